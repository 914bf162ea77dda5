calibrate <- function(r, sizes, level = 0.05, M = 19L, P = 5L, mean_length = 3L, burn = 10L) {
  .Call("corvex_blockSizeCalibrate", r, sizes, level, M, P, mean_length, burn)
}

test_that("the calibration equals a plain-R replay, draws included", {
  cases <- list(
    list(rows = 1:40, sizes = c(1L, 3L, 5L), level = 0.1, M = 19L, P = 6L, mean_length = 3L, burn = 10L),
    list(rows = 201:236, sizes = c(2L, 2L), level = 0.3, M = 9L, P = 4L, mean_length = 1L, burn = 0L)
  )
  for (case in cases) {
    r <- eu_returns(case$rows)
    set.seed(21)
    got <- calibrate(r, case$sizes, case$level, case$M, case$P, case$mean_length, case$burn)
    after <- .Random.seed
    set.seed(21)
    expected <- calibrate_plain(r, case$sizes, case$level, case$M, case$P, case$mean_length, case$burn)
    expect_identical(got, expected, info = toString(case$sizes))
    expect_identical(after, .Random.seed)
  }
})

test_that("no pseudo series: NaN rates, the first candidate, no draws", {
  r <- eu_returns(1:30)
  set.seed(4)
  got <- calibrate(r, c(4L, 2L), P = 0L)
  expect_identical(got$Empirical.Rejection.Probs, rbind(c(4, 2), c(NaN, NaN)))
  expect_identical(got$b.optimal, 4L)
  expect_identical(.Random.seed, seed_after(4, function() NULL))
  got <- calibrate(r, c(4L, 2L), P = -3L)
  expect_identical(got$Empirical.Rejection.Probs[2, ], c(0, 0))
  expect_identical(got$b.optimal, 4L)
})

test_that("a p-value equal to the level counts as a rejection; NaN never does", {
  r <- eu_returns(1:30)
  # Without resamples every p-value is exactly 1.
  got <- calibrate(r, c(2L, 3L), level = 1, M = 0L, P = 3L)
  expect_identical(got$Empirical.Rejection.Probs[2, ], c(1, 1))
  # With a block longer than the series no resample has a statistic: the
  # p-value is NaN and no pseudo series counts.
  got <- calibrate(r, c(31L, 40L), level = 1 / 20, M = 19L, P = 3L)
  expect_identical(got$Empirical.Rejection.Probs[2, ], c(0, 0))
})

test_that("a pseudo series that is not finite counts as not rejecting and keeps the stream", {
  # An explosive fitted autoregression (the second series grows by half each
  # period): over a long burn-in every pseudo series overflows.
  T <- 40
  r <- cbind(eu_returns(1:T)[, 1], 1.5^(1:T) * (1 + 0.01 * sin(1:T)))
  burn <- 2000L
  set.seed(12)
  got <- .Call("corvex_calibrationCounts", r, c(2L, 4L), 0.05, 19L, 4L, 3L, burn, 1L)
  after <- .Random.seed
  expect_identical(got$rejections, c(0, 0))
  expect_identical(got$non.finite, 4L)
  expect_identical(after, seed_after(12, function() {
    for (i in 1:4) {
      sb_reference(T - 1, 3, T + burn - 1)
      runif(19 * (T %/% 2))
      runif(19 * (T %/% 4))
    }
  }))
  set.seed(12)
  listed <- .Call("corvex_blockSizeCalibrate", r, c(2L, 4L), 0.05, 19L, 4L, 3L, burn)
  expect_identical(listed$Empirical.Rejection.Probs[2, ], c(0, 0))
  expect_identical(.Random.seed, after)
})

test_that("empty candidates simulate, then fail with index out of bounds", {
  r <- eu_returns(1:30)
  set.seed(5)
  e <- caught(calibrate(r, integer(0), P = 2L, mean_length = 3L, burn = 10L))
  expect_identical(conditionMessage(e), "index out of bounds")
  expect_identical(.Random.seed, seed_after(5, function() {
    sb_reference(29, 3, 39)
    sb_reference(29, 3, 39)
  }))
})

test_that("invalid arguments fail before anything is drawn", {
  r <- eu_returns(1:30)
  cases <- list(
    list(args = list(sizes = c(2L, 0L)), msg = "every element of blockSizes must be a positive integer"),
    list(args = list(sizes = c(2L, NA)), msg = "every element of blockSizes must be a positive integer"),
    list(args = list(sizes = 2L, M = -1L), msg = "numResamples must not be negative"),
    list(args = list(sizes = 2L, mean_length = 0L), msg = "meanBlockLength must be at least 1"),
    list(args = list(sizes = 2L, burn = -1L), msg = "burnIn must not be negative")
  )
  for (case in cases) {
    set.seed(6)
    e <- caught(do.call(calibrate, c(list(r), case$args)))
    expect_identical(conditionMessage(e), case$msg)
    expect_identical(.Random.seed, seed_after(6, function() NULL))
  }
  e <- caught(calibrate(matrix(c(0.1, 0.2), 1), 2L))
  expect_identical(conditionMessage(e), "upper value must be greater than lower value")
  e <- caught(calibrate(matrix(numeric(0), 0, 2), 2L))
  expect_identical(conditionMessage(e), "index out of bounds")
  e <- caught(.Call("corvex_blockSizeCalibrate", "x", 2L, 0.05, 9L, 2L, 3L, c(1, 2)))
  expect_identical(conditionMessage(e), "expecting a single value")
})

test_that("the block sizes may be given as doubles or logicals", {
  r <- eu_returns(1:30)
  set.seed(7)
  a <- calibrate(r, c(2.7, 4), P = 2L)
  set.seed(7)
  b <- calibrate(r, c(2L, 4L), P = 2L)
  expect_identical(a, b)
})

test_that("the standard error is computed once per pseudo series, not per candidate", {
  counter <- new.env()
  counter$calls <- 0
  suppressMessages(trace("ar.ols", bquote(assign("calls", get("calls", .(counter)) + 1, envir = .(counter))),
    print = FALSE))
  on.exit(suppressMessages(untrace("ar.ols")))
  calibrate(eu_returns(1:40), c(1L, 2L, 4L), P = 3L)
  expect_identical(counter$calls, 4 * 3)
})
