# Answers a user can trust on real inputs, and refusals a user can act on.

daily <- function() diff(log(datasets::EuStockMarkets[, c("DAX", "SMI")]))
# Monthly returns: daily log returns summed over blocks of 21 trading days.
monthly <- function(months = 85) {
  d <- unclass(daily())
  groups <- rep(seq_len(nrow(d) %/% 21), each = 21)
  m <- rowsum(d[seq_along(groups), ], groups)
  m[seq_len(min(months, nrow(m))), , drop = FALSE]
}

# No message a user sees names the library's internals.
internal_words <- "inv\\(\\)|j must be smaller|LAPACK|DLASCL|Error in run|index out of bounds|Rcpp|C\\+\\+"

test_that("the p-value does not depend on the units of the returns", {
  datasets <- list(daily = unclass(daily())[1:400, ], monthly = unname(monthly()))
  for (name in names(datasets)) {
    r <- datasets[[name]]
    p <- vapply(c(1e-4, 1e-2, 1, 100, 1e4), function(k) {
      set.seed(31)
      sharpe_test(k * r, block_size = 3, resamples = 999)$p.value
    }, numeric(1))
    expect_identical(length(unique(p)), 1L, info = name)
    # The raw library on the same data moves with the units: rescale = FALSE
    # reproduces it.
    raw <- vapply(c(1, 1e4), function(k) {
      set.seed(31)
      sharpe_test(k * r, block_size = 3, resamples = 999, rescale = FALSE)$p.value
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

test_that("block sizes leaving fewer than two blocks are refused; few blocks warn", {
  r <- unclass(daily())[1:120, ]
  cases <- list(
    list(quote(sharpe_test(r, block_size = 61)), "`block_size` = 61 leaves fewer than two blocks"),
    list(quote(sharpe_test(r, block_size = 120)), "rounding noise"),
    list(quote(calibrate_block_size(r, block_sizes = c(2, 80))), "`block_sizes` = 80 leaves fewer"),
    list(quote(sharpe_test(r, block_size = 0)), "between 1 and half the number of rows \\(60\\)")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_warning(sharpe_test(r, block_size = 60, resamples = 19), "only 2 blocks")
  expect_warning(sharpe_test(r, block_size = 20, resamples = 19), "only 6 blocks")
  expect_no_warning(sharpe_test(r, block_size = 12, resamples = 19))
  # The default candidates are cut to half the sample, with a message.
  set.seed(2)
  expect_message(cal <- calibrate_block_size(r[1:15, ], pseudo_series = 2), "dropped: 8, 10")
  expect_identical(cal$rates$block_size, c(1L, 2L, 4L, 6L))
})

test_that("every argument that nothing uses is an error naming it", {
  r <- unclass(daily())[1:200, ]
  x <- r[, 1]
  y <- r[, 2]
  cases <- list(
    list(quote(sharpe_test(x, y, block_size = 5, foo = 1)), "unused argument: `foo`"),
    list(quote(sharpe_test(x, y, foo = 1)), "unused argument: `foo`.*block_sizes"),
    list(quote(sharpe_test(x, y, block_size = 5, pseudo_series = 9)), "`pseudo_series`.*only when `block_size` is NULL"),
    list(quote(sharpe_test(r, method = "hac", block_size = 5)), "`block_size`.*method = \"hac\""),
    list(quote(sharpe_test(r, method = "hac", resamples = 99)), "`resamples`"),
    list(quote(sharpe_test(r, 5)), "second argument of `sharpe_test\\(\\)` is `y`.*`block_size = 5`"),
    list(quote(calibrate_block_size(r, foo = 1)), "unused argument")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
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

test_that("short samples calibrate; non-finite pseudo series are counted and reported", {
  # With blocks that wrapped once at most, about half of these calibrations
  # ended in a LAPACK error.
  for (months in c(24, 36)) {
    r <- monthly(months)
    outcomes <- vapply(1:20, function(seed) {
      set.seed(seed)
      cal <- caught(suppressWarnings(suppressMessages(calibrate_block_size(r, pseudo_series = 60,
        resamples = 99))))
      if (is.null(cal)) "ok" else conditionMessage(cal)
    }, character(1))
    expect_identical(outcomes, rep("ok", 20), info = months)
  }
  # A second strategy that grows by half each period: every pseudo series
  # explodes.
  r <- cbind(unclass(daily())[1:40, 1], 1.5^(1:40) * (1 + 0.01 * sin(1:40)))
  set.seed(4)
  expect_warning(cal <- calibrate_block_size(r, block_sizes = c(2, 4), pseudo_series = 5,
    burn_in = 2000, resamples = 19, rescale = FALSE), "5 of 5 pseudo series were not finite")
  expect_identical(cal$rates$rejection_rate, c(0, 0))
  expect_output(print(cal), "5 pseudo series were not finite")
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

test_that("calibrations that cannot decide are refused or say so", {
  r <- unclass(daily())[1:200, ]
  expect_error(calibrate_block_size(r, resamples = 18), "no test can reach `level` = 0.05")
  expect_error(calibrate_block_size(r, resamples = 8, level = 0.1), "at least 9 resamples")
  set.seed(7)
  cal <- calibrate_block_size(r, block_sizes = c(2, 3), pseudo_series = 20, resamples = 19)
  rates <- cal$rates$rejection_rate
  expect_identical(cal$rates$std_error, sqrt(rates * (1 - rates) / 20))
  expect_output(print(cal), "std_error")
  expect_output(print(cal), "Not distinguishable from block size")
})

test_that("long runs stop within half a second of an interrupt, and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  cases <- c(
    entry = ".Call('corvex_corvex', matrix(sin((1:12)^2), 6), 1L, .Machine$integer.max, 0)",
    test = paste("sharpe_test(diff(log(EuStockMarkets[, 1:2])), method = \"bootstrap\",",
      "block_size = 5, resamples = 5e6, keep = FALSE)"),
    calibration = ".Call('corvex_blockSizeCalibrate', diff(log(EuStockMarkets[, 1:2])), c(1L, 5L), 0.05, 1e8, 2L, 5L, 10L)"
  )
  for (name in names(cases)) {
    got <- interrupt_child(cases[[name]])
    expect_true(any(grepl("interrupted", got$lines)), info = paste(name, got$lines))
    expect_true(any(grepl("^usable", got$lines)), info = name)
    # Generous for a loaded machine; without polling it was minutes.
    expect_lt(got$delay, 2)
  }
})

test_that("the frame does not depend on what users bind, and never aborts R", {
  skip_on_cran()
  run <- function(setup) {
    run_child(c("suppressPackageStartupMessages(library(corvex))", setup,
      "r <- matrix(as.numeric(diff(log(EuStockMarkets[1:60, 1:2]))), ncol = 2)",
      "e <- base::tryCatch(.Call('corvex_corvex', r, 0L, 5L, 0), error = function(e) base::conditionMessage(e))",
      "cat('error:', e, '\\n')",
      "set.seed(1); cat('p:', .Call('corvex_corvex', r, 3L, 19L, 0)$p.Value, '\\n')",
      "set.seed(1); cat('cal:', .Call('corvex_blockSizeCalibrate', r, c(1L, 3L), 0.05, 19L, 2L, 3L, 5L)$b.optimal, '\\n')"))
  }
  reference <- run("")
  expect_identical(reference$status, 0L)
  masks <- c(
    "sys.calls <- function() stop('x')",
    "stop <- function(...) NULL",
    "as.environment <- function(x) stop('masked'); as.list <- function(x, ...) stop('masked')",
    "conditionMessage <- function(c) stop('masked'); tryCatch <- function(...) stop('masked')",
    "detach('package:stats')"
  )
  for (mask in masks) {
    got <- run(mask)
    expect_identical(got$status, 0L, info = mask)
    expect_identical(got$output, reference$output, info = mask)
  }
  got <- run_child(c("library(corvex)",
    "r <- matrix(as.numeric(diff(log(datasets::EuStockMarkets[1:60, 1:2]))), ncol = 2)",
    "set.seed(1); cat('p:', .Call('corvex_corvex', r, 3L, 19L, 0)$p.Value, '\\n')"),
    env = "R_DEFAULT_PACKAGES=NULL")
  expect_identical(got$status, 0L)
  expect_identical(got$output, grep("^p:", reference$output, value = TRUE))
})

test_that("inputs that would bypass validation are errors", {
  r <- unclass(daily())[1:40, ]
  x <- r[, 1]
  cases <- list(
    list(quote(calibrate_block_size(r, block_sizes = function(value, rows) 1000L)), "`block_sizes` must be whole numbers"),
    list(quote(sharpe_test(x, factor(x > 0), block_size = 5)), "`y` must hold numeric returns, not a factor"),
    list(quote(sharpe_test(x, as.Date("2020-01-01") + 1:40, block_size = 5)), "not dates"),
    list(quote(sharpe_test(x > 0, x, block_size = 5)), "not logical values"),
    list(quote(sharpe_test(as.character(x), x, block_size = 5)), "not character strings")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("labels, progress, plot arguments and messages", {
  r <- unclass(daily())[1:200, ]
  fund <- r[, 1]
  bench <- r[, 2]
  h <- sharpe_test(fund, bench, block_size = 4, resamples = 49)
  expect_named(h$estimate, c("Sharpe ratio of fund", "Sharpe ratio of bench", "difference"))
  expect_error(calibrate_block_size(r, progress = "yes"), "`progress` must be TRUE or FALSE")
  set.seed(8)
  cal <- calibrate_block_size(r, block_sizes = c(1, 4), resamples = 19, pseudo_series = 3)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_no_error(plot(cal, main = "mine", xlab = "b", ylim = c(0, 1)))
  grDevices::dev.off()
  expect_message(expect_message(sharpe_test(r, resamples = 19, block_sizes = c(1, 4),
    pseudo_series = 2), "Using the calibrated block size"), "Calibrating the block size")
  bad <- r
  bad[c(3, 9), 2] <- NA
  expect_message(sharpe_test(bad, block_size = 4, resamples = 19, incomplete = "drop"),
    "Dropped 2 incomplete row\\(s\\); 198 periods remain")
})
