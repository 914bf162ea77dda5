# The block size read from the data: against the optimum the theory gives
# for an AR(1) series, free of draws, and within its bounds.

test_that("the automatic length finds an AR(1) series' optimal circular block length", {
  # For AR(1) with coefficient phi, sum_k |k| gamma(k) over the spectrum at
  # zero is 2 phi / (1 - phi^2), and the optimal circular block length for
  # the mean is (3/2 (2 phi / (1 - phi^2))^2)^(1/3) n^(1/3).
  n <- 40000
  for (phi in c(0.3, 0.5)) {
    set.seed(41)
    x <- stats::filter(rnorm(n), phi, method = "recursive")
    theory <- (1.5 * (2 * phi / (1 - phi^2))^2)^(1 / 3) * n^(1 / 3)
    expect_equal(corvex:::automatic_block_length(as.numeric(x)), theory, tolerance = 0.15,
      info = phi)
  }
  # Without autocorrelation nothing stands out of the noise: length 1.
  set.seed(42)
  expect_identical(corvex:::automatic_block_length(rnorm(2000)), 1)
})

test_that("the automatic block size draws nothing and keeps ten blocks", {
  set.seed(43)
  x <- matrix(stats::filter(rnorm(1200), 0.9, method = "recursive"), 600)
  set.seed(44)
  before <- .Random.seed
  b <- corvex:::automatic_block_size(x)
  expect_identical(.Random.seed, before)
  # The influence series of a difference of Sharpe ratios, plainly.
  one <- function(v) {
    s <- sqrt(mean((v - mean(v))^2))
    (v - mean(v)) / s - mean(v) / (2 * s) * ((v - mean(v))^2 / s^2 - 1)
  }
  expect_identical(b, as.integer(round(corvex:::automatic_block_length(one(x[, 1]) -
    one(x[, 2])))))
  expect_gt(b, 5L)
  # Scale leaves it; short samples cap it at a tenth of the periods.
  expect_identical(corvex:::automatic_block_size(100 * x), b)
  expect_identical(corvex:::automatic_block_size(x[1:40, ]), 4L)
  expect_identical(corvex:::automatic_block_size(x[1:9, ]), 1L)
})

test_that("the default reads its block size from the data; the calibration runs when asked", {
  set.seed(45)
  e <- matrix(rnorm(600), 300)
  x <- e
  for (t in 2:300) x[t, ] <- 0.4 * x[t - 1, ] + e[t, ]
  x <- x + 0.05
  colnames(x) <- c("A", "B")
  b <- corvex:::automatic_block_size(x)
  expect_gt(b, 1L)
  # The same block size under any seed, and the draws of the bootstrap
  # with that block size given; no calibration. (These returns lean a
  # little on the self-normalized test, whose part draws nothing.)
  for (seed in c(46, 47)) {
    set.seed(seed)
    expect_no_message(auto <- sharpe_test(x, resamples = 199), message = "Calibrating")
    after <- .Random.seed
    set.seed(seed)
    named <- sharpe_test(x, method = "bootstrap", block_size = b, resamples = 199)
    expect_identical(.Random.seed, after)
    expect_identical(auto$parameter, named$parameter)
    expect_identical(auto$statistics, named$statistics)
    expect_null(auto$calibration)
  }
  # Calibration settings, or the bootstrap by name, calibrate.
  set.seed(48)
  given <- suppressMessages(sharpe_test(x, resamples = 99, block_sizes = c(1, 3),
    pseudo_series = 3))
  expect_s3_class(given$calibration, "corvex_calibration")
  set.seed(48)
  said <- capture_messages(named <- sharpe_test(x, method = "bootstrap", resamples = 99,
    block_sizes = c(1, 3), pseudo_series = 3))
  expect_match(said, "Calibrating the block size", all = FALSE)
  expect_identical(named$calibration, given$calibration)
  expect_identical(named$statistics, given$statistics)
  # Strategy by strategy, and pair by pair in a screen, each its own.
  wide <- cbind(x, C = rnorm(300))
  set.seed(49)
  ratios <- without_announcements(sharpe_ratios(wide, resamples = 99))
  sizes <- vapply(1:3, function(k) corvex:::automatic_block_size(wide[, k, drop = FALSE]),
    integer(1))
  expect_identical(ratios$block_size, sizes)
  set.seed(49)
  own <- vapply(1:3, function(k) sharpe_test(wide[, k], resamples = 99)$p.value, numeric(1))
  expect_identical(ratios$p_value, own)
  set.seed(50)
  screen <- suppressMessages(sharpe_screen(wide, resamples = 99, adjust = "none",
    progress = FALSE))
  pairs <- list(c(1, 2), c(1, 3), c(2, 3))
  expect_identical(screen$block_size, vapply(pairs, function(p) {
    corvex:::automatic_block_size(wide[, p])
  }, integer(1)))
  set.seed(50)
  own <- vapply(pairs, function(p) sharpe_test(wide[, p], resamples = 99)$p.value, numeric(1))
  expect_identical(screen$p_value, own)
})
