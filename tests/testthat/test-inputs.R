# Users' data as they come: the units of the returns, degenerate series,
# time-indexed series paired by date.

test_that("the p-value does not depend on the units of the returns", {
  datasets <- list(daily = unclass(daily())[1:400, ], monthly = unname(monthly()))
  for (name in names(datasets)) {
    r <- datasets[[name]]
    p <- vapply(c(1e-4, 1e-2, 1, 100, 1e4), function(k) {
      set.seed(31)
      sharpe_test(k * r, block_size = 3, resamples = 999)$p.value
    }, numeric(1))
    # The default's weight on the self-normalized test is read on the
    # rescaled returns, the same in any units up to rounding.
    expect_equal(p, rep(p[1], 5), tolerance = 1e-12, info = name)
    # The raw library on the same data moves with the units: rescale = FALSE
    # reproduces it.
    raw <- vapply(c(1, 1e4), function(k) {
      set.seed(31)
      sharpe_test(k * r, method = "bootstrap", block_size = 3, resamples = 999,
        rescale = FALSE)$p.value
    }, numeric(1))
    set.seed(31)
    expect_identical(raw[2], .Call("corvex_corvex", 1e4 * r, 3L, 999L, 0)$p.Value)
  }
  # Monthly DAX/SMI as fractions and as basis points: the raw library gives
  # different answers, the interface one.
  r <- unname(monthly())
  set.seed(1)
  a <- .Call("corvex_corvex", r, 3L, 9999L, 0)$p.Value
  set.seed(1)
  b <- .Call("corvex_corvex", 1e4 * r, 3L, 9999L, 0)$p.Value
  expect_false(identical(a, b))
})

test_that("degenerate data are refused in the user's terms", {
  r <- unclass(daily())[1:300, ]
  x <- r[, 1]
  prices <- unclass(datasets::EuStockMarkets[1:300, 1:2])
  cases <- list(
    list(cbind(x, rep(0.001, 300)), "returns of second are constant"),
    list(cbind(x, 2 * x), "perfectly collinear \\(correlation 1\\)"),
    list(cbind(x, -x), "perfectly collinear \\(correlation -1\\)"),
    list(cbind(x, x), "perfectly collinear"),
    list(cbind(x, 0.5 * x + 0.001), "perfectly collinear"),
    list(prices, "returns of DAX look like prices or cumulative returns"),
    list(cumsum(as.data.frame(r)), "returns of DAX look like prices.*diff\\(log\\(prices\\)\\)"),
    list(cbind(x, cumsum(rnorm(300))), "returns of second look like prices")
  )
  for (case in cases) {
    set.seed(3)
    e <- caught(suppressWarnings(sharpe_test(case[[1]], block_size = 2, resamples = 19)))
    expect_match(conditionMessage(e), case[[2]], info = case[[2]])
    expect_false(grepl(internal_words, conditionMessage(e)), info = conditionMessage(e))
    expect_null(conditionCall(e))
    # Refused before any draw.
    expect_identical(.Random.seed, seed_after(3, function() NULL), info = case[[2]])
  }
  e <- caught(calibrate_block_size(prices, pseudo_series = 2))
  expect_match(conditionMessage(e), "look like prices")
  # Where the automatic bandwidth still exceeds the sample, the library's
  # check is translated.
  e <- caught(corvex:::call_library("corvex_bootstrapStatistics", prices, 2L, 0L, 1L))
  expect_match(conditionMessage(e), "bandwidth of the HAC standard error exceeds the 300 periods")
  expect_false(grepl(internal_words, conditionMessage(e)))
})

test_that("time-indexed series are paired by date", {
  skip_if_not_installed("xts")
  r <- unclass(daily())[1:120, ]
  dates <- as.Date("2020-01-01") + 0:119
  a <- xts::xts(r[, 1], dates)
  b <- xts::xts(r[11:120, 2], dates[11:120])
  set.seed(5)
  expect_message(got <- sharpe_test(a, b, block_size = 2, resamples = 99, rescale = FALSE),
    "110 common periods")
  set.seed(5)
  expected <- .Call("corvex_corvex", cbind(r[11:120, 1], r[11:120, 2]), 2L, 99L, 0)
  expect_identical(got$p.value, expected$p.Value)
  # The order of the dates does not matter, only the dates.
  shuffled <- sample(110)
  set.seed(5)
  again <- suppressMessages(sharpe_test(a, b[shuffled], block_size = 2, resamples = 99,
    rescale = FALSE))
  expect_identical(again$p.value, got$p.value)
  later <- xts::xts(r[, 2], dates + 1000)
  expect_error(sharpe_test(a, later, block_size = 2), "share no dates")

  # A data frame with a date column, returns chosen by name.
  df <- data.frame(date = dates, DAX = r[, 1], SMI = r[, 2])
  set.seed(6)
  got <- sharpe_test(df, columns = c("DAX", "SMI"), block_size = 2, resamples = 99,
    rescale = FALSE)
  set.seed(6)
  expect_identical(got$p.value, .Call("corvex_corvex", r, 2L, 99L, 0)$p.Value)
  expect_error(sharpe_test(df, block_size = 2), "column 1 \\(date\\) of `x` holds dates")
})
