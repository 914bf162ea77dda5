# R-level calibrations: short samples, series that cannot be simulated,
# and what a calibration says when it cannot decide.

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

test_that("calibrations say how decided they are, and sharpe_test() keeps its own", {
  # Off the grid: the largest candidate chosen, no rate near the level.
  # Both at once: the largest candidate, and no rate near the level.
  expect_warning(expect_warning(corvex:::warn_undecided(c(1, 2, 5), c(0.1, 0.09, 0.08), 1000,
    0.05, rows = 200, chosen = 5), "largest candidate.*block_sizes = c\\(5, 10, 15, 20\\)"),
    "no candidate's rejection rate is within two standard errors")
  expect_warning(corvex:::warn_undecided(c(1, 2, 5), c(0.1, 0.09, 0.08), 1000, 0.05,
    rows = 200, chosen = 1), "no candidate's rejection rate is within two standard errors")
  expect_warning(corvex:::warn_undecided(c(1, 2, 5), c(0.1, 0.05, 0.08), 1000, 0.05,
    rows = 200, chosen = 2), NA)
  expect_warning(corvex:::warn_undecided(c(1, 30), c(0.1, 0.05), 1000, 0.05,
    rows = 200, chosen = 30), "No larger size keeps 10 blocks")
  r <- eu_returns(1:300)
  set.seed(1)
  expect_message(expect_message(h <- suppressWarnings(sharpe_test(r, resamples = 199,
    pseudo_series = 40, block_sizes = c(1, 2, 4))), "other candidates are not distinguishable"),
    "Calibrating the block size")
  expect_s3_class(h$calibration, "corvex_calibration")
  expect_identical(h$calibration$block_size, h$parameter[["block size"]])
  verdict <- corvex:::calibration_verdict(h$calibration)
  expect_output(print(h$calibration), "other candidates are within twice the Monte Carlo")
  expect_true(verdict$tied <= 2)
})
