# One pair fully answered: the signed resample statistics, one-sided tests,
# the interval, the HAC test, excess and annualised returns, tidy output.

pair <- function(rows = 1:200) unclass(diff(log(datasets::EuStockMarkets[, c("DAX", "FTSE")])))[rows, ]
statistics_of <- function(r, b, M) .Call("corvex_bootstrapStatistics", r, as.integer(b), as.integer(M), 1L)

test_that("the signed statistics give corvex_corvex's two-sided p-value to the bit", {
  skip_on_cran()
  grid <- expand.grid(T = c(24, 60, 150), b = c(1, 2, 5, 0), null = c(0, 0.05),
    M = c(0, 1, 300))
  grid$b[grid$b == 0] <- grid$T[grid$b == 0]
  for (i in seq_len(nrow(grid))) {
    case <- grid[i, ]
    r <- pair(seq_len(case$T) + 300)
    set.seed(40 + i)
    expected <- .Call("corvex_corvex", r, as.integer(case$b), as.integer(case$M), case$null)
    after <- .Random.seed
    set.seed(40 + i)
    fit <- statistics_of(r, case$b, case$M)
    expect_identical(.Random.seed, after, info = toString(case))
    expect_length(fit$statistics, case$M)
    expect_identical(fit$difference, expected$Difference)
    # The two-sided count, written plainly.
    s_obs <- abs(fit$difference - case$null) / fit$std.error
    p <- if (case$M > 0 && !any(is.finite(fit$statistics))) NaN else
      (1 + sum(abs(fit$statistics) >= s_obs, na.rm = TRUE)) / (case$M + 1)
    expect_identical(p, expected$p.Value, info = toString(case))
    # The running count of the test itself, from the same draws.
    set.seed(40 + i)
    counted <- .Call("corvex_bootstrapTest", r, as.integer(case$b), as.integer(case$M),
      case$null, 0L, 0L, FALSE, 1L)
    expect_identical(.Random.seed, after, info = toString(case))
    expect_identical(corvex:::bootstrap_p_value(counted, case$null, "two.sided", case$M),
      expected$p.Value, info = toString(case))
  }
  # Without resamples nothing is drawn and no seed is needed or made.
  got <- run_child(c("library(corvex)",
    "r <- matrix(as.numeric(diff(log(EuStockMarkets[1:80, 1:2]))), ncol = 2)",
    "h <- sharpe_test(r, method = 'hac')",
    "cat(exists('.Random.seed', globalenv()), is.finite(h$p.value), '\\n')"))
  expect_identical(got$output, "FALSE TRUE ")
})

test_that("without the statistics, the counts and the order statistic are those of the kept ones", {
  # The interval and p-values written plainly from every kept statistic:
  # the k-th most extreme (NaN never ranks, Inf does), k from the level.
  plain <- function(t, d, se, null, alternative, conf.level) {
    M <- length(t)
    k <- corvex:::required_exceedances(M, conf.level)
    ranked <- switch(alternative, two.sided = sort(abs(t), decreasing = TRUE),
      greater = sort(t, decreasing = TRUE), less = sort(t))
    kth <- if (k == 0) switch(alternative, less = -Inf, Inf) else
      if (k > length(ranked)) NaN else ranked[k]
    t_obs <- (d - null) / se
    count <- switch(alternative, two.sided = sum(abs(t) >= abs(d - null) / se, na.rm = TRUE),
      greater = sum(t >= t_obs, na.rm = TRUE), less = sum(t <= t_obs, na.rm = TRUE))
    none <- M > 0 && !any(is.finite(t))
    list(p = if (none || is.nan(t_obs)) NaN else (1 + count) / (M + 1),
      interval = if (none) c(NaN, NaN) else switch(alternative,
        two.sided = c(d - kth * se, d + kth * se), greater = c(d - kth * se, Inf),
        less = c(-Inf, d - kth * se)))
  }
  r <- pair()
  cases <- expand.grid(alternative = c("two.sided", "greater", "less"), M = c(9, 19, 999),
    b = c(3, 100), conf.level = c(0.9, 0.95), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    set.seed(70 + i)
    fit <- statistics_of(r, case$b, case$M)
    after <- .Random.seed
    expected <- plain(fit$statistics, fit$difference, fit$std.error, 0.01, case$alternative,
      case$conf.level)
    for (keep in c(TRUE, FALSE)) {
      set.seed(70 + i)
      h <- suppressWarnings(sharpe_test(r, block_size = case$b, resamples = case$M, null_difference = 0.01,
        alternative = case$alternative, conf.level = case$conf.level, rescale = FALSE,
        keep = keep))
      expect_identical(.Random.seed, after)
      expect_identical(h$p.value, expected$p, info = toString(case))
      expect_identical(as.vector(h$conf.int), expected$interval, info = toString(case))
      expect_identical(h$statistics, if (keep) fit$statistics)
    }
  }
})

test_that("one-sided p-values are the plain recount of the signed statistics", {
  r <- pair()
  for (null in c(0, 0.03, -0.05)) {
    set.seed(11)
    fit <- statistics_of(r, 4, 499)
    t_obs <- (fit$difference - null) / fit$std.error
    t <- fit$statistics
    for (alternative in c("greater", "less")) {
      count <- if (alternative == "greater") sum(t >= t_obs, na.rm = TRUE) else
        sum(t <= t_obs, na.rm = TRUE)
      set.seed(11)
      h <- sharpe_test(r, block_size = 4, resamples = 499, null_difference = null,
        alternative = alternative, rescale = FALSE)
      expect_identical(h$p.value, (1 + count) / 500, info = paste(null, alternative))
      expect_identical(h$statistic[["t"]], t_obs)
      expect_identical(h$statistics, t)
    }
  }
})

test_that("the interval is exactly the set of nulls the test does not reject", {
  r <- pair()
  cases <- expand.grid(alternative = c("two.sided", "greater", "less"),
    conf.level = c(0.9, 0.95), scale = c(1, 252), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    test <- function(null) {
      set.seed(12)
      sharpe_test(r, block_size = 4, resamples = 399, null_difference = null,
        alternative = case$alternative, conf.level = case$conf.level,
        scale = if (case$scale > 1) case$scale)
    }
    h <- test(0)
    alpha <- 1 - case$conf.level
    expect_identical(attr(h$conf.int, "conf.level"), case$conf.level)
    ends <- h$conf.int[is.finite(h$conf.int)]
    expect_length(ends, if (case$alternative == "two.sided") 2 else 1)
    width <- diff(range(c(ends, h$estimate[["difference"]])))
    for (end in ends) {
      inward <- sign(h$estimate[["difference"]] - end)
      inside <- test(end + inward * 1e-9 * width)
      outside <- test(end - inward * 1e-9 * width)
      expect_gt(inside$p.value, alpha)
      expect_lte(outside$p.value, alpha)
    }
    if (case$alternative == "greater") expect_identical(h$conf.int[2], Inf)
    if (case$alternative == "less") expect_identical(h$conf.int[1], -Inf)
  }
  # Too few resamples for the level: nothing can be rejected.
  set.seed(13)
  expect_warning(h <- sharpe_test(r, block_size = 4, resamples = 10, conf.level = 0.95),
    "no test at that level can reject")
  expect_identical(as.vector(h$conf.int), c(-Inf, Inf))
})

test_that("the HAC test: its standard error, p-value and interval", {
  r <- 100 * pair(1:300)
  T <- nrow(r)
  set.seed(14)
  boot <- sharpe_test(r, block_size = 5, resamples = 99, rescale = FALSE)
  hac <- sharpe_test(r, method = "hac", rescale = FALSE)
  expect_identical(hac$stderr, boot$stderr)
  expect_match(hac$method, "Asymptotic test .* prewhitened HAC standard error")
  expect_null(hac$parameter)
  z <- hac$estimate[["difference"]] / hac$stderr
  expect_identical(hac$statistic, c(z = z))
  expect_equal(hac$p.value, 2 * pnorm(-abs(z)), tolerance = 1e-15)
  expect_equal(as.vector(hac$conf.int), hac$estimate[["difference"]] + c(-1, 1) *
    qnorm(0.975) * hac$stderr, tolerance = 1e-14)
  less <- sharpe_test(r, method = "hac", rescale = FALSE, alternative = "less",
    null_difference = 0.02)
  expect_equal(less$p.value, pnorm((less$estimate[["difference"]] - 0.02) / less$stderr),
    tolerance = 1e-15)

  # An independent computation with sandwich: the prewhitened Parzen meat of
  # the moment series, scaled to the library's T/(T - 5), where the bound on
  # the singular values does not bind.
  skip_if_not_installed("sandwich")
  V <- moments_plain(r)
  A <- t(qr.solve(V[-T, ], V[-1, ]))
  expect_lt(max(svd(A)$d), 0.97)
  holder <- structure(list(E = V), class = "corvex_moments")
  registerS3method("estfun", "corvex_moments", function(x, ...) x$E,
    envir = asNamespace("sandwich"))
  bw <- sandwich::bwAndrews(V, kernel = "Parzen", prewhite = 1)
  meat <- sandwich::kernHAC(holder, kernel = "Parzen", bw = bw, prewhite = 1, adjust = FALSE,
    sandwich = FALSE)
  g <- gradient_plain(r[, 1], r[, 2])
  se <- sqrt(drop(t(g) %*% meat %*% g) * T / (T - 5) / T)
  expect_equal(hac$stderr, se, tolerance = 1e-10)
})

test_that("excess returns and annualised units", {
  r <- pair()
  set.seed(15)
  excess <- sharpe_test(r, block_size = 4, resamples = 199, rf = 1e-4)
  set.seed(15)
  shifted <- sharpe_test(r - 1e-4, block_size = 4, resamples = 199)
  shifted$data.name <- excess$data.name
  expect_identical(excess, shifted)
  rf <- seq(0, 2e-4, length.out = nrow(r))
  set.seed(15)
  a <- sharpe_test(r, block_size = 4, resamples = 199, rf = rf)
  set.seed(15)
  expect_identical(a$p.value, sharpe_test(r - rf, block_size = 4, resamples = 199)$p.value)
  expect_error(sharpe_test(r, block_size = 4, rf = 1:3), "`rf` must be one number or one value per period \\(200\\)")
  if (requireNamespace("xts", quietly = TRUE)) {
    dates <- as.Date("2020-01-01") + seq_len(nrow(r))
    rx <- xts::xts(r, dates)
    rf_x <- xts::xts(rev(rf), rev(dates))
    set.seed(15)
    b <- sharpe_test(rx, block_size = 4, resamples = 199, rf = rf_x)
    expect_identical(b$p.value, a$p.value)
    expect_error(sharpe_test(rx, block_size = 4, rf = rf_x[-1]), "no value for 1")
  }

  # Annualised: the estimates, difference, standard error and interval scale
  # by sqrt(scale); the p-value does not move.
  for (null in c(0, 0.02)) {
    set.seed(16)
    per_period <- sharpe_test(r, block_size = 4, resamples = 199, null_difference = null)
    set.seed(16)
    yearly <- sharpe_test(r, block_size = 4, resamples = 199, scale = 252,
      null_difference = null * sqrt(252))
    expect_identical(yearly$p.value, per_period$p.value)
    expect_equal(yearly$estimate, per_period$estimate * sqrt(252), tolerance = 1e-14)
    expect_equal(yearly$stderr, per_period$stderr * sqrt(252), tolerance = 1e-14)
    expect_equal(as.vector(yearly$conf.int), as.vector(per_period$conf.int) * sqrt(252),
      tolerance = 1e-14)
  }
})

test_that("tidy and glance give one syntactic row and print nothing", {
  r <- pair()
  set.seed(17)
  h <- sharpe_test(r, block_size = 4, resamples = 199, alternative = "less")
  for (f in list(generics::tidy, generics::glance)) {
    expect_silent(row <- f(h))
    expect_identical(names(row), c("first", "second", "sharpe_first", "sharpe_second",
      "estimate", "std.error", "statistic", "p.value", "conf.low", "conf.high", "block_size",
      "resamples", "method", "alternative"))
    expect_identical(nrow(row), 1L)
    expect_identical(row$p.value, h$p.value)
    expect_identical(row$conf.high, h$conf.int[2])
    expect_identical(row$block_size, 4L)
  }
  hac <- generics::tidy(sharpe_test(r, method = "hac"))
  expect_identical(hac$resamples, NA_integer_)
  skip_if_not_installed("broom")
  expect_silent(broom::tidy(h))
})

test_that("the statistics are kept below the bound and plotted", {
  r <- pair()
  set.seed(18)
  h <- sharpe_test(r, block_size = 4, resamples = 999)
  expect_length(h$statistics, 999)
  set.seed(18)
  expect_null(sharpe_test(r, block_size = 4, resamples = 999, keep = FALSE)$statistics)
  for (x in list(h, sharpe_test(r, method = "hac"))) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file)
    expect_no_error(plot(x, main = "custom"))
    grDevices::dev.off()
    expect_gt(file.size(file), 1000)
  }
  set.seed(18)
  bare <- sharpe_test(r, block_size = 4, resamples = 99, keep = FALSE)
  expect_error(plot(bare), "keep = TRUE")
})

test_that("new arguments are checked before anything runs", {
  r <- pair()
  cases <- list(
    list(quote(sharpe_test(r, block_size = 4, alternative = "bigger")), "`alternative` must be one of \"two.sided\", \"greater\", \"less\""),
    list(quote(sharpe_test(r, block_size = 4, method = "asymptotic")), "`method` must be one of"),
    list(quote(sharpe_test(r, block_size = 4, conf.level = 1)), "`conf.level` must be a single number strictly between 0 and 1"),
    list(quote(sharpe_test(r, block_size = 4, conf.level = NA)), "`conf.level`"),
    list(quote(sharpe_test(r, block_size = 4, scale = -12)), "`scale` must be the number of periods per year"),
    list(quote(sharpe_test(r, block_size = 4, scale = c(12, 4))), "`scale`"),
    list(quote(sharpe_test(r, block_size = 4, rf = "a")), "`rf` must hold numeric returns"),
    list(quote(sharpe_test(r, block_size = 4, keep = "yes")), "`keep` must be TRUE or FALSE"),
    list(quote(sharpe_test(r, block_size = 4, rescale = NA)), "`rescale` must be TRUE or FALSE")
  )
  for (case in cases) {
    set.seed(19)
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    expect_identical(.Random.seed, seed_after(19, function() NULL))
  }
})
