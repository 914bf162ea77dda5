# The test of one strategy's Sharpe ratio, its interval and its block-size
# calibration, against plain-R computations and the pair test's contracts.

dax <- function(rows = 1:300) eu_returns(rows)[, 1]

test_that("the standard error is the prewhitened HAC one of the two moment series", {
  for (x in list(dax(), 100 * dax(1:120), eu_returns(301:700)[, 2])) {
    fit <- .Call("corvex_sharpeRatioTest", matrix(x), 1L, 0L, 0, 0L, 0L, FALSE, 1L,
      PACKAGE = "corvex")
    expect_identical(fit$difference, sharpe_plain(x))
    expect_equal(fit$std.error, se_one_plain(x), tolerance = 1e-12)
  }

  # Independently of the plain replay: sandwich's prewhitened Parzen
  # long-run covariance of (x, x^2) (its meat divides by T), scaled to the
  # library's divisor T - 3 (T - 1 residuals less two moments), through the
  # delta method.
  skip_if_not_installed("sandwich")
  x <- 100 * dax()
  T <- length(x)
  V <- cbind(x - mean(x), x^2 - mean(x^2))
  expect_lt(max(svd(t(qr.solve(V[-T, ], V[-1, ])))$d), 0.97)
  holder <- structure(list(E = V), class = "corvex_one_moments")
  registerS3method("estfun", "corvex_one_moments", function(x, ...) x$E,
    envir = asNamespace("sandwich"))
  bw <- sandwich::bwAndrews(V, kernel = "Parzen", prewhite = 1)
  meat <- sandwich::kernHAC(holder, kernel = "Parzen", bw = bw, prewhite = 1, adjust = FALSE,
    sandwich = FALSE)
  g <- gradient_one_plain(x)
  se <- sqrt(drop(t(g) %*% meat %*% g) * T / (T - 3) / T)
  h <- sharpe_test(x, method = "hac", rescale = FALSE)
  expect_equal(h$stderr, se, tolerance = 1e-10)
  expect_equal(h$p.value, 2 * pnorm(-abs(mean(x) / sd(x) / se)), tolerance = 1e-9)
})

test_that("every resample statistic replays from runif, and so do the draws", {
  cases <- list(list(rows = 1:120, b = 1L), list(rows = 1:120, b = 4L),
    list(rows = 1:101, b = 5L), list(rows = 1:64, b = 8L))
  for (case in cases) {
    x <- dax(case$rows)
    M <- 40L
    set.seed(11)
    fit <- .Call("corvex_sharpeRatioTest", matrix(x), case$b, M, 0, 0L, 0L, TRUE, 1L,
      PACKAGE = "corvex")
    after <- .Random.seed
    set.seed(11)
    expected <- statistics_one_plain(x, case$b, M)
    expect_equal(fit$statistics, expected, tolerance = 1e-10, info = toString(case))
    expect_identical(after, .Random.seed, info = toString(case))
    expect_identical(after, seed_after(11, function() runif(M * (length(x) %/% case$b))))
  }
})

test_that("the one-strategy test follows the pair test's counting and its threads", {
  x <- dax(1:250)
  set.seed(12)
  one <- sharpe_test(x, block_size = 5, resamples = 499, null_difference = 0.05,
    threads = 1)
  t_star <- one$statistics
  t_obs <- unname(one$statistic)
  expect_identical(one$p.value, (1 + sum(abs(t_star) >= abs(t_obs))) / 500)
  for (threads in c(2, 8)) {
    set.seed(12)
    again <- sharpe_test(x, block_size = 5, resamples = 499, null_difference = 0.05,
      threads = threads)
    expect_identical(again, one, info = threads)
  }
  set.seed(12)
  greater <- sharpe_test(x, block_size = 5, resamples = 499, null_difference = 0.05,
    alternative = "greater")
  expect_identical(greater$p.value, (1 + sum(t_star >= t_obs)) / 500)
  set.seed(12)
  less <- sharpe_test(x, block_size = 5, resamples = 499, null_difference = 0.05,
    alternative = "less", keep = FALSE)
  expect_identical(less$p.value, (1 + sum(t_star <= t_obs)) / 500)
  expect_null(less$statistics)
})

test_that("the interval is exactly the set of nulls the test does not reject", {
  x <- dax(1:400)
  # The level as the interval forms it, 1 - conf.level in double precision.
  alpha <- 1 - 0.9
  run <- function(null, alternative = "two.sided") {
    set.seed(13)
    sharpe_test(x, block_size = 4, resamples = 199, null_difference = null,
      alternative = alternative, conf.level = 0.9)
  }
  for (alternative in c("two.sided", "greater", "less")) {
    ci <- run(0, alternative)$conf.int
    for (end in ci[is.finite(ci)]) {
      step <- 1e-9 * max(1, abs(end))
      inside <- if (end == min(ci)) end + step else end - step
      outside <- if (end == min(ci)) end - step else end + step
      expect_gt(run(inside, alternative)$p.value, alpha)
      expect_lte(run(outside, alternative)$p.value, alpha)
    }
  }
})

test_that("inputs of one strategy: vectors, single columns, columns = and long data", {
  r <- eu_returns(1:200)
  colnames(r) <- c("DAX", "FTSE")
  set.seed(14)
  plain <- sharpe_test(r[, 1], block_size = 4, resamples = 99)
  expect_identical(names(plain$estimate), "Sharpe ratio")
  expect_identical(plain$null.value, c("Sharpe ratio" = 0))
  expect_match(plain$method, "bootstrap test of a Sharpe ratio$")
  same <- list(
    quote(sharpe_test(r[, 1, drop = FALSE], block_size = 4, resamples = 99)),
    quote(sharpe_test(r, columns = "DAX", block_size = 4, resamples = 99)),
    quote(sharpe_test(as.data.frame(r), columns = 1, block_size = 4, resamples = 99)),
    quote(sharpe_test(data.frame(strategy = "DAX", period = 1:200, value = r[, 1]),
      strategy = "strategy", period = "period", value = "value", block_size = 4,
      resamples = 99))
  )
  for (call in same) {
    set.seed(14)
    h <- eval(call)
    expect_identical(h$p.value, plain$p.value, info = deparse(call))
    expect_identical(h$conf.int, plain$conf.int, info = deparse(call))
  }
  expect_identical(generics::tidy(h)$first, "DAX")
  expect_true(is.na(generics::tidy(h)$second))

  # Units and the risk-free rate as for a pair.
  set.seed(14)
  excess <- sharpe_test(r[, 1], block_size = 4, resamples = 99, rf = 1e-4, scale = 252)
  set.seed(14)
  shifted <- sharpe_test(r[, 1] - 1e-4, block_size = 4, resamples = 99)
  expect_identical(excess$p.value, shifted$p.value)
  expect_equal(excess$conf.int / sqrt(252), shifted$conf.int, ignore_attr = TRUE,
    tolerance = 1e-14)
  expect_output(print(excess), "The Sharpe ratio, the null and the interval are annualised")

  refusals <- list(
    list(quote(sharpe_test(rep(0.01, 50), block_size = 2)), "constant"),
    list(quote(sharpe_test(cumsum(abs(r[, 1])) + 1, block_size = 2)), "prices"),
    list(quote(sharpe_test(c(r[1:50, 1], NA), block_size = 2)), "incomplete = \"drop\""),
    list(quote(sharpe_test(r[1:5, 1], block_size = 2)), "at least 6 complete rows")
  )
  for (case in refusals) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("one strategy's calibration is the plain AR(1) design and draws as replayed", {
  x <- dax(1:60)
  sizes <- c(1L, 3L, 6L)
  set.seed(15)
  counts <- .Call("corvex_sharpeRatioCalibrationCounts", matrix(x), sizes, 0.1, 19L, 12L, 3L,
    10L, 1L, PACKAGE = "corvex")
  after <- .Random.seed
  set.seed(15)
  expect_identical(counts$rejections, calibrate_one_plain(x, sizes, 0.1, 19L, 12L, 3L, 10L))
  expect_identical(after, .Random.seed)
  set.seed(15)
  .Call("corvex_skipCalibration", length(x), sizes, 19L, 12L, 3L, 10L, PACKAGE = "corvex")
  expect_identical(after, .Random.seed)
  for (threads in c(2L, 8L)) {
    set.seed(15)
    again <- .Call("corvex_sharpeRatioCalibrationCounts", matrix(x), sizes, 0.1, 19L, 12L, 3L,
      10L, threads, PACKAGE = "corvex")
    expect_identical(again, counts, info = threads)
  }

  # Through the interface, and as sharpe_test() calibrates without a size.
  y <- dax(1:240)
  set.seed(16)
  cal <- calibrate_block_size(y, block_sizes = c(1, 4, 8), pseudo_series = 20)
  expect_s3_class(cal, "corvex_calibration")
  set.seed(16)
  expect_message(expect_message(h <- sharpe_test(y, resamples = 99, block_sizes = c(1, 4, 8),
    pseudo_series = 20), "Calibrating the block size"), "Using the calibrated block size")
  expect_identical(h$calibration, cal)
  expect_identical(h$parameter[["block size"]], cal$block_size)
})

test_that("sharpe_ratios() is each strategy's own test in column order", {
  r <- eu_returns(1:240)
  r <- cbind(r, flat = 0.001, late = c(rep(NA, 40), r[41:240, 1]))
  colnames(r)[1:2] <- c("DAX", "FTSE")
  set.seed(17)
  expect_message(expect_message(
    table <- sharpe_ratios(r, block_size = 4, resamples = 199, null_difference = 0.01,
      incomplete = "drop", scale = 12),
    "^Testing the Sharpe ratios of 4 strategies"), "^late: Dropped 40 incomplete row")
  after <- .Random.seed
  set.seed(17)
  for (k in seq_len(ncol(r))) {
    h <- tryCatch(suppressMessages(sharpe_test(r[, k, drop = FALSE], block_size = 4,
      resamples = 199, null_difference = 0.01, incomplete = "drop", scale = 12)),
    error = function(e) e)
    row <- table[k, ]
    if (inherits(h, "error")) {
      expect_identical(row$message, conditionMessage(h), info = k)
      expect_true(is.na(row$sharpe))
      next
    }
    expect_identical(row$sharpe, unname(h$estimate[[1]]), info = k)
    expect_identical(row$std_error, h$stderr, info = k)
    expect_identical(c(row$conf_low, row$conf_high), as.vector(h$conf.int), info = k)
    expect_identical(row$p_value, h$p.value, info = k)
    expect_identical(row$periods, sum(is.finite(r[, k])), info = k)
  }
  expect_identical(.Random.seed, after)
  expect_match(table$message[3], "constant")
  expect_output(print(table), "Sharpe ratios of 4 strategies: 95% studentized block bootstrap")
})

test_that("a screen's summary adds each strategy's interval, drawn only when asked", {
  r <- eu_returns(1:240)
  colnames(r) <- c("DAX", "FTSE")
  r <- cbind(r, Mix = (r[, 1] + r[, 2]) / 2 + 1e-4)
  set.seed(18)
  s <- suppressMessages(sharpe_screen(r, block_size = 4, resamples = 199))
  before <- .Random.seed
  counts <- summary(s, intervals = FALSE)
  expect_identical(.Random.seed, before)
  # Drawn from the stream the screen carries: the session's stays where
  # the screen left it, and a second call gives the same table.
  expect_silent(table <- summary(s))
  expect_identical(.Random.seed, before)
  expect_identical(summary(s), table)
  expect_identical(.Random.seed, before)
  expect_identical(names(table), c("strategy", "sharpe", "std_error", "conf_low", "conf_high",
    names(counts)[-1]))
  expect_identical(table[names(counts)], counts)
  ratios <- suppressMessages(sharpe_ratios(r, block_size = 4, resamples = 199))
  expect_identical(table$conf_low, ratios$conf_low)
  expect_identical(table$std_error, ratios$std_error)
  hac <- suppressMessages(sharpe_screen(r, method = "hac", scale = 252))
  before <- .Random.seed
  expect_identical(summary(hac)$conf_high,
    suppressMessages(sharpe_ratios(r, method = "hac", scale = 252))$conf_high)
  expect_identical(.Random.seed, before)
})

test_that("a calibrated screen's summary says nothing again and moves no stream", {
  # Strategies whose calibrations warn and whose screen drops periods: the
  # screen says so once, its summary never.
  r <- eu_returns(1:120)
  colnames(r) <- c("DAX", "FTSE")
  r <- cbind(r, Mix = (r[, 1] + r[, 2]) / 2 + 1e-4)
  r[3, "Mix"] <- NA
  calibration <- list(block_sizes = c(1, 2), pseudo_series = 4, resamples = 19)
  set.seed(20)
  said <- capture_messages(s <- suppressWarnings(sharpe_screen(r, resamples = 99,
    incomplete = "drop", calibration = calibration, progress = FALSE)))
  expect_match(said, "Dropped 1 period", all = FALSE)
  after <- .Random.seed
  expect_silent(first <- summary(s))
  expect_silent(second <- summary(s))
  expect_identical(second, first)
  expect_identical(.Random.seed, after)
  # The intervals are those sharpe_ratios() gives right after the screen,
  # on the screen's periods.
  ratios <- suppressWarnings(suppressMessages(sharpe_ratios(r[-3, ], resamples = 99,
    calibration = calibration)))
  expect_identical(first$conf_low, ratios$conf_low)
  expect_identical(first$std_error, ratios$std_error)
  # A session that has drawn nothing keeps drawing nothing.
  had <- .Random.seed
  on.exit(assign(".Random.seed", had, envir = globalenv()), add = TRUE)
  rm(".Random.seed", envir = globalenv())
  normalized <- suppressMessages(sharpe_screen(r[-3, ], method = "self-normalized"))
  expect_false(exists(".Random.seed", envir = globalenv()))
  table <- summary(normalized)
  expect_false(exists(".Random.seed", envir = globalenv()))
  expect_identical(summary(normalized), table)
})

test_that("a one-strategy test reports as one strategy's row", {
  x <- dax(1:300)
  set.seed(19)
  h <- sharpe_test(x, block_size = 5, resamples = 199, scale = 252)
  row <- as.data.frame(h)
  expect_identical(row$strategy, "x")
  expect_identical(row$sharpe, unname(h$estimate[[1]]))
  expect_identical(row$decision, if (h$p.value <= 0.05) {
    if (row$sharpe > 0) "above the null" else "below the null"
  } else "not distinguishable from the null")
  text <- format(h)
  expect_identical(names(text)[2], "Sharpe ratio, annualised")
  hac <- sharpe_test(x, method = "hac")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_silent(plot(h))
  expect_silent(plot(hac))
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})
