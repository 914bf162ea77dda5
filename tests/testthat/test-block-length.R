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
