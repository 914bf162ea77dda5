
test_that("every input type gives the answer of the plain matrix", {
  r <- dax_ftse()
  m <- matrix(as.numeric(r), ncol = 2)
  set.seed(1)
  expected <- .Call("corvex_corvex", m, 4L, 199L, 0)
  inputs <- list(
    matrix = unclass(r),
    ts = r,
    data_frame = as.data.frame(r),
    wider = cbind(CAC = 1, unclass(r))[, c("DAX", "FTSE", "CAC")]
  )
  if (requireNamespace("zoo", quietly = TRUE)) inputs$zoo <- zoo::as.zoo(r)
  if (requireNamespace("xts", quietly = TRUE)) {
    inputs$xts <- xts::xts(unclass(r), order.by = as.Date("2000-01-01") + seq_len(nrow(r)))
  }
  for (name in names(inputs)) {
    set.seed(1)
    got <- sharpe_test(inputs[[name]], block_size = 4, resamples = 199, rescale = FALSE)
    expect_identical(got$p.value, expected$p.Value, info = name)
    expect_identical(got$estimate[["difference"]], expected$Difference, info = name)
  }
  set.seed(1)
  got <- sharpe_test(m[, 1], m[, 2], block_size = 4, resamples = 199, rescale = FALSE)
  expect_identical(got$p.value, expected$p.Value)
  set.seed(1)
  got <- sharpe_test(cbind(x = 0, unclass(r)), columns = c("DAX", "FTSE"), block_size = 4,
    resamples = 199, rescale = FALSE)
  expect_identical(got$p.value, expected$p.Value)
  set.seed(1)
  got <- sharpe_test(cbind(0, m), columns = 2:3, block_size = 4, resamples = 199, rescale = FALSE)
  expect_identical(got$p.value, expected$p.Value)
  # By default each series is divided by its own standard deviation.
  set.seed(1)
  scaled <- .Call("corvex_corvex", cbind(m[, 1] / sd(m[, 1]), m[, 2] / sd(m[, 2])), 4L,
    199L, 0)
  set.seed(1)
  expect_identical(sharpe_test(m, block_size = 4, resamples = 199)$p.value, scaled$p.Value)
})

test_that("the result is a complete htest", {
  r <- dax_ftse()
  set.seed(2)
  h <- sharpe_test(r, block_size = 3, resamples = 99, null_difference = 0.01)
  expect_s3_class(h, c("corvex_test", "htest"), exact = TRUE)
  expect_named(h$estimate, c("Sharpe ratio of DAX", "Sharpe ratio of FTSE", "difference"))
  expect_equal(h$estimate[[1]] - h$estimate[[2]], h$estimate[[3]], tolerance = 1e-12)
  expect_identical(h$parameter, c("block size" = 3L, "resamples" = 99L))
  expect_identical(h$null.value, c("difference in Sharpe ratios" = 0.01))
  expect_identical(h$alternative, "two.sided")
  expect_identical(h$data.name, "r")
  expect_true(h$p.value >= 1 / 100 && h$p.value <= 1)
  expect_output(print(h), "Studentized circular block bootstrap")
  skip_if_not_installed("broom")
  expect_silent(tidied <- broom::tidy(h))
  expect_identical(tidied$p.value, h$p.value)
  expect_identical(tidied$statistic, h$statistic[["t"]])
  expect_identical(tidied$method, h$method)
})

test_that("without a block size the test calibrates one and says so", {
  r <- dax_ftse()
  set.seed(3)
  expect_message(expect_message(
    h <- sharpe_test(r, resamples = 49, block_sizes = c(2, 5), pseudo_series = 3),
    "Calibrating the block size"),
    "Using the calibrated block size"
  )
  set.seed(3)
  cal <- calibrate_block_size(r, block_sizes = c(2, 5), pseudo_series = 3)
  expect_identical(h$parameter[["block size"]], cal$block_size)
})

test_that("a chunked calibration equals one uninterrupted call", {
  r <- unclass(dax_ftse())
  sizes <- c(1L, 3L, 6L)
  set.seed(5)
  one <- .Call("corvex_blockSizeCalibrate", unname(r), sizes, 0.2, 19L, 25L, 4L, 20L)
  after <- .Random.seed
  set.seed(5)
  cal <- calibrate_block_size(r, block_sizes = sizes, level = 0.2, resamples = 19,
    pseudo_series = 25, mean_block_length = 4, burn_in = 20, rescale = FALSE)
  expect_identical(cal$rates$rejection_rate, one$Empirical.Rejection.Probs[2, ])
  expect_identical(cal$block_size, one$b.optimal)
  expect_identical(.Random.seed, after)
  expect_identical(as.data.frame(cal), data.frame(block_size = sizes,
    rejection_rate = cal$rates$rejection_rate,
    std_error = sqrt(cal$rates$rejection_rate * (1 - cal$rates$rejection_rate) / 25)))
  expect_output(print(cal), "Chosen block size")
})

test_that("the calibration plot draws to a file device", {
  r <- dax_ftse()
  set.seed(6)
  cal <- calibrate_block_size(r, block_sizes = c(1, 4), resamples = 19, pseudo_series = 3)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_no_error(plot(cal))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
})

test_that("the test is free of each strategy's own units, alone and in a universe", {
  r <- diff(log(datasets::EuStockMarkets[1:400, ]))
  test <- function(x) {
    set.seed(4)
    sharpe_test(x, block_size = 5, resamples = 999)
  }
  base <- test(r[, c("DAX", "SMI")])
  for (unit in c(1e-4, 1e-2, 100, 1e4)) {
    for (k in 1:2) {
      x <- r[, c("DAX", "SMI")]
      x[, k] <- unit * x[, k]
      h <- test(x)
      expect_identical(h$p.value, base$p.value, info = paste(unit, k))
      expect_equal(h$stderr, base$stderr, tolerance = 1e-12)
      expect_equal(unname(h$estimate), unname(base$estimate), tolerance = 1e-12)
    }
  }
  # In a universe of five, every pair's standard error in the stepdown is
  # its own test's, to the bit.
  u <- cbind(r, Mix = r[, 1] - r[, 4] / 2)
  s <- without_announcements(sharpe_screen(u, block_size = 5, resamples = 99, method = "stepdown"))
  for (k in seq_len(nrow(s))) {
    own <- sharpe_test(u[, c(s$first[k], s$second[k])], method = "hac")
    expect_identical(s$std_error[k], own$stderr, info = paste(s$first[k], s$second[k]))
    expect_identical(s$difference[k], own$estimate[["difference"]])
  }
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

test_that("names and wording: series names, annualised figures, linear functions", {
  skip_if_not_installed("xts")
  m <- eu_returns(1:300)
  e <- xts::xts(m, order.by = as.Date("2000-01-01") + 1:300)
  colnames(e) <- c("DAX", "FTSE")
  h <- sharpe_test(e[, "DAX"], e[, "FTSE"], method = "hac")
  expect_identical(names(h$estimate)[1:2], c("Sharpe ratio of DAX", "Sharpe ratio of FTSE"))
  expect_output(print(sharpe_test(m, method = "hac", scale = 260)),
    "annualised \\(scale = 260: times sqrt\\(260\\)\\)")
  expect_error(sharpe_test(cbind(m[, 1], 2 * m[, 1] + 0.001), method = "hac"),
    "one is a linear function of the other")
})
