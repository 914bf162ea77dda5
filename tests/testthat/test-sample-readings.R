# What the default's choice and the size warning read from the returns:
# the persistence against R's own autocorrelations, and every bar pinned by
# cases just below and just above it, in the decision itself and through
# each function that reads it.

# A series with the given per-period Sharpe ratio, exactly up to rounding,
# and the volatility clustering of `z`: the Sharpe ratio moves, the
# persistence (of deviations from the mean) does not.
with_sharpe <- function(z, sharpe) (z - mean(z)) / stats::sd(z) + sharpe

test_that("each bar decides on its own side, in long and in short samples", {
  # The weight written out: a smooth step from 0 at 0.04 to 1 at 0.12 in the
  # Sharpe ratio, times one from 0 at half the persistence bar to 1 at the
  # bar.
  step <- function(u) {
    u <- min(max(u, 0), 1)
    3 * u^2 - 2 * u^3
  }
  plain_weight <- function(sharpe, persistence, bar) {
    if (is.na(persistence) || !is.finite(sharpe)) return(0)
    step((sharpe - 0.04) / 0.08) * step((persistence / bar - 0.5) / 0.5)
  }
  decide <- function(sharpe, persistence, rows, lags = 20L) {
    got <- corvex:::readings_decide(sharpe, persistence, lags, rows)
    list(weight = got$weight, at_risk = got$at_risk)
  }
  # rows, lags, Sharpe ratio, persistence -> weight 0, between or 1, at
  # risk. At T = 1000 the persistence bar is its floor, 0.5; at T = 120 over
  # 20 lags it is 2 sqrt(20 / 120) = 0.816, at T = 60 over 15 lags 1.
  cases <- list(
    list(1000, 20, 0.0399, 0.6, "none", FALSE),
    list(1000, 20, 0.0401, 0.6, "some", FALSE),
    list(1000, 20, 0.1199, 0.6, "some", FALSE),
    list(1000, 20, 0.1201, 0.6, "all", FALSE),
    list(1000, 20, 0.1499, 0.6, "all", FALSE),
    list(1000, 20, 0.1501, 0.6, "all", TRUE),
    list(1000, 20, -0.3, 0.6, "none", FALSE),
    list(1000, 20, 0.3, 0.2499, "none", FALSE),
    list(1000, 20, 0.3, 0.2501, "some", FALSE),
    list(120, 20, 0.3, 0.4081, "none", FALSE),
    list(120, 20, 0.3, 0.4083, "some", FALSE),
    list(1000, 20, 0.3, 0.4999, "some", FALSE),
    list(1000, 20, 0.3, 0.5001, "all", TRUE),
    list(120, 20, 0.3, 0.8164, "some", FALSE),
    list(120, 20, 0.3, 0.8166, "all", TRUE),
    list(60, 15, 0.3, 0.9999, "some", FALSE),
    list(60, 15, 0.3, 1.0001, "all", TRUE),
    list(1000, 20, 0.3, NA, "none", FALSE),
    list(1000, 20, NaN, 0.6, "none", FALSE)
  )
  for (case in cases) {
    info <- paste(unlist(case[1:4]), collapse = " ")
    got <- decide(case[[3]], case[[4]], case[[1]], case[[2]])
    bar <- max(0.5, 2 * sqrt(case[[2]] / case[[1]]))
    expect_equal(got$weight, plain_weight(case[[3]], case[[4]], bar), tolerance = 1e-14,
      info = info)
    expect_identical(switch(case[[5]], none = got$weight == 0, all = got$weight == 1,
      some = got$weight > 0 && got$weight < 1), TRUE, info = info)
    expect_identical(got$at_risk, case[[6]], info = info)
  }
  expect_identical(corvex:::persistence_bar(20L, 120L), 2 * sqrt(20 / 120))
  # The middle of both ramps: a weight of a half times a half.
  expect_equal(decide(0.08, 0.375, 1000)$weight, 0.25)
})

test_that("the readings are the plain persistence over 20 lags, fewer in short samples", {
  z <- garch_pair(1000, 0, 31)
  # rows -> lags read (NA: too few periods to read any).
  cases <- list(c(1000, 20), c(200, 20), c(80, 20), c(79, 19), c(60, 15), c(20, 5), c(19, NA))
  for (case in cases) {
    x <- z[seq_len(case[1]), ]
    got <- corvex:::sample_readings(x)
    info <- paste("T =", case[1])
    expect_identical(got$sharpe, unname(abs(colMeans(x) / apply(x, 2, sd))), info = info)
    if (is.na(case[2])) {
      expect_identical(got$persistence, c(NA_real_, NA_real_), info = info)
      expect_identical(got$weight, c(0, 0), info = info)
      next
    }
    expect_identical(got$lags, as.integer(case[2]), info = info)
    expect_equal(got$persistence, unname(apply(x, 2, plain_persistence, lags = case[2])),
      tolerance = 1e-10, info = info)
    expect_identical(got$bar, max(0.5, 2 * sqrt(case[2] / case[1])), info = info)
  }
  # A strategy with gaps is read on its own periods.
  gappy <- z[1:400, ]
  gappy[c(5, 300), 2] <- NA
  got <- corvex:::sample_readings(gappy)
  expect_equal(got$persistence[2], plain_persistence(gappy[-c(5, 300), 2], 20),
    tolerance = 1e-10)
  # Scale and level leave the persistence as it is.
  expect_equal(corvex:::sample_readings(3 * z + 1)$persistence,
    corvex:::sample_readings(z)$persistence, tolerance = 1e-10)
})

test_that("every test reads the bars the same way, just below and above each", {
  clustered <- garch_pair(600, 0, 5)
  expect_gt(min(corvex:::sample_readings(clustered)$persistence), 1)
  calm_second <- function(sharpe) {
    set.seed(32)
    cbind(first = with_sharpe(clustered[, 1], sharpe), second = rnorm(600, 0.01))
  }
  # The ends of the default's Sharpe ratio ramp: sharpe_test(),
  # sharpe_ratios(), the screen and the calibration's note all read it
  # alike, the bootstrap alone below 0.04, the blend above it and below
  # 0.12, the self-normalized test alone above that.
  cases <- list(c(0.0399, "bootstrap"), c(0.0401, "blend"), c(0.1199, "blend"),
    c(0.1201, "self-normalized"))
  for (case in cases) {
    sharpe <- as.numeric(case[1])
    chosen <- case[2]
    x <- calm_second(sharpe)
    said <- capture_messages(h <- sharpe_test(x, block_size = 5, resamples = 99))
    expect_identical(h$test, chosen, info = sharpe)
    expect_identical(any(grepl("Volatility is persistent in first", said)),
      chosen != "bootstrap", info = sharpe)
    said <- capture_messages(one <- sharpe_test(x[, 1], block_size = 5, resamples = 99))
    expect_identical(one$test, chosen, info = sharpe)
    ratios <- suppressMessages(sharpe_ratios(x, block_size = 5, resamples = 99))
    expect_identical(ratios$method, c(chosen, "bootstrap"), info = sharpe)
    screen <- suppressMessages(sharpe_screen(cbind(x, third = rnorm(600)), block_size = 5,
      resamples = 99, adjust = "none", progress = FALSE))
    expect_identical(screen$method, c(chosen, chosen, "bootstrap"), info = sharpe)
    said <- capture_messages(calibrate_block_size(x, block_sizes = c(2, 4), pseudo_series = 2,
      resamples = 19))
    expect_identical(any(grepl("this calibration is for", said)), chosen == "self-normalized",
      info = sharpe)
  }
  # The warning's bar, for the bootstrap and the HAC test alike; the
  # warning states the persistence as a mean autocorrelation.
  for (sharpe in c(0.1499, 0.1501)) {
    x <- calm_second(sharpe)
    for (method in c("bootstrap", "hac")) {
      w <- NULL
      withCallingHandlers(
        do.call(sharpe_test, c(list(x, method = method),
          if (method == "bootstrap") list(block_size = 5, resamples = 99))),
        corvex_size_warning = function(c) {
          w <<- c
          invokeRestart("muffleWarning")
        })
      expect_identical(!is.null(w), sharpe > 0.15, info = paste(method, sharpe))
    }
  }
  readings <- corvex:::sample_readings(calm_second(0.1501))
  expect_match(conditionMessage(w), sprintf(
    "first \\(Sharpe ratio 0.15 per period, squared returns autocorrelated by %.3f on average\\)",
    readings$persistence[1] / 20))
  expect_match(conditionMessage(w), "autocorrelated by 0.025 or more on average over their first 20 lags")
})

test_that("a large Sharpe ratio with persistent volatility warns that the level may not hold", {
  clustered <- garch_pair(600, 0.3, 5)
  expect_warning(sharpe_test(clustered, method = "hac"),
    "may reject a true null too often: first \\(Sharpe ratio 0\\.[0-9]+ per period",
    class = "corvex_size_warning")
  # It names the test that holds its level there.
  expect_warning(sharpe_test(clustered, method = "hac"),
    "The self-normalized test \\(`method = \"self-normalized\"`", class = "corvex_size_warning")
  # The warning changes nothing: the same draws and the same answer.
  set.seed(6)
  warned <- suppressWarnings(sharpe_test(clustered, method = "bootstrap", block_size = 8,
    resamples = 199))
  set.seed(6)
  quiet <- withCallingHandlers(sharpe_test(clustered, method = "bootstrap", block_size = 8,
    resamples = 199),
    corvex_size_warning = function(w) invokeRestart("muffleWarning"))
  expect_identical(warned, quiet)
  # Neither a zero Sharpe ratio with the same volatility nor a large one
  # without clustering warns.
  calm <- garch_pair(600, 0, 5)
  expect_no_warning(sharpe_test(calm, method = "hac"), class = "corvex_size_warning")
  set.seed(7)
  iid <- matrix(rnorm(1200), 600) + 0.3
  expect_no_warning(sharpe_test(iid, method = "hac"), class = "corvex_size_warning")
  # One strategy's test and the strategies' table warn alike.
  expect_warning(sharpe_test(clustered[, 1], method = "hac"),
    "one strategy's interval covers less than its level",
    class = "corvex_size_warning")
  expect_warning(suppressMessages(sharpe_ratios(cbind(A = clustered[, 1], C = calm[, 1]),
    method = "hac")),
    "the strategies' tests may reject a true null too often: A \\(", class = "corvex_size_warning")
  # A screen says it once, naming the strategies at risk.
  universe <- cbind(A = clustered[, 1], B = clustered[, 2], C = calm[, 1])
  expect_warning(suppressMessages(sharpe_screen(universe, method = "hac")),
    "the screen's tests may reject a true null too often: A .*; B ", class = "corvex_size_warning")
})
