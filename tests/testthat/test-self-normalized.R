# The self-normalized test: its statistic against the estimate's path
# computed plainly, its limiting distribution against simulated Brownian
# motion, and the default that chooses it where volatility persists.

# G = sqrt(T) (d - null) / sqrt(W), W = T^-2 sum_t t^2 ((d_t - d)^2 +
# (d'_t - d)^2) / 2, with d_t the estimate on the first t periods and d'_t
# on the last t, written as a loop.
plain_statistic <- function(x, null) {
  x <- as.matrix(x)
  T <- nrow(x)
  estimate <- function(rows) {
    ratios <- apply(x[rows, , drop = FALSE], 2, function(v) mean(v) / sd(v))
    if (length(ratios) == 2) ratios[1] - ratios[2] else ratios
  }
  d <- estimate(seq_len(T))
  W <- 0
  for (t in 2:T) {
    W <- W + (t * (estimate(seq_len(t)) - d))^2 + (t * (estimate((T - t + 1):T) - d))^2
  }
  W <- W / (2 * T^2)
  list(G = sqrt(T) * (d - null) / sqrt(W), d = d, normalizer = sqrt(W / T))
}

test_that("the statistic is the estimate's own path, for a pair and for one strategy", {
  set.seed(11)
  x <- matrix(rnorm(160, 0.1), 80) %*% matrix(c(1, 0.5, 0, 0.8), 2)
  colnames(x) <- c("A", "B")
  cases <- list(
    list(x = x, null = 0.1, alternative = "two.sided"),
    list(x = x, null = -0.2, alternative = "greater"),
    list(x = x[, 1], null = 0.05, alternative = "less"),
    list(x = 100 * x, null = 0, alternative = "two.sided")
  )
  for (case in cases) {
    plain <- plain_statistic(case$x, case$null)
    got <- sharpe_test(case$x, method = "self-normalized", null_difference = case$null,
      alternative = case$alternative)
    info <- paste(ncol(as.matrix(case$x)), case$alternative)
    expect_equal(unname(got$statistic), unname(plain$G), tolerance = 1e-10, info = info)
    expect_equal(got$normalizer, unname(plain$normalizer), tolerance = 1e-10, info = info)
    expect_identical(names(got$statistic), "G")
    expect_identical(got$test, "self-normalized")
    # The standard error reported is the HAC test's.
    hac <- sharpe_test(case$x, method = "hac", null_difference = case$null)
    expect_identical(got$stderr, hac$stderr, info = info)
    expect_identical(got$estimate, hac$estimate, info = info)
  }
  # Annualising scales the estimate, the interval and the normalizer, and
  # leaves the statistic and the p-value.
  daily <- sharpe_test(x, method = "self-normalized", null_difference = 0.01)
  yearly <- sharpe_test(x, method = "self-normalized", null_difference = 0.01 * sqrt(252),
    scale = 252)
  expect_equal(yearly$statistic, daily$statistic, tolerance = 1e-12)
  expect_equal(yearly$p.value, daily$p.value, tolerance = 1e-10)
  expect_equal(yearly$conf.int, daily$conf.int * sqrt(252), tolerance = 1e-12,
    ignore_attr = TRUE)
})

test_that("the self-normalized test answers where the HAC bandwidth would exceed the sample", {
  # Twelve periods of two AR(1) series (coefficient 0.85): the automatic
  # bandwidth of the HAC standard error reaches past the sample (a track
  # record shorter than `min_periods`, tested all the same).
  set.seed(2)
  e <- matrix(rnorm(24), 12)
  x <- e
  for (t in 2:12) x[t, ] <- 0.85 * x[t - 1, ] + e[t, ]
  expect_error(suppressWarnings(sharpe_test(x, method = "hac", min_periods = 1)),
    "the automatic bandwidth of the HAC standard error exceeds the 12 periods")
  set.seed(3)
  before <- .Random.seed
  got <- suppressWarnings(sharpe_test(x, method = "self-normalized", min_periods = 1))
  expect_identical(.Random.seed, before)
  plain <- plain_statistic(x, 0)
  expect_equal(unname(got$statistic), unname(plain$G), tolerance = 1e-10)
  expect_equal(got$p.value, corvex:::self_normalized_tail(plain$G), tolerance = 1e-10)
  expect_identical(got$stderr, NaN)
  # And as a screen's pair.
  screen <- suppressMessages(suppressWarnings(sharpe_screen(x, method = "self-normalized",
    adjust = "none", min_periods = 1, progress = FALSE)))
  expect_identical(screen$p_value, got$p.value)
  expect_true(is.na(screen$message))
})

test_that("the resampled self-normalized statistic draws as the bootstrap, on any thread count", {
  set.seed(12)
  x <- matrix(rnorm(300, 0.1), 150)
  plain <- plain_statistic(x, 0)
  fit <- function(r, threads, keep = TRUE) {
    corvex:::call_library("corvex_selfNormalizedTest", r, 4L, 199L, 0, 0L, 5L, keep, threads)
  }
  set.seed(13)
  one <- fit(x, 1L)
  after <- .Random.seed
  set.seed(13)
  corvex:::call_library("corvex_bootstrapTest", x, 4L, 199L, 0, 0L, 5L, FALSE, 1L)
  expect_identical(.Random.seed, after)
  expect_equal(one$normalizer, plain$normalizer, tolerance = 1e-10)
  expect_equal(one$difference, plain$d, tolerance = 1e-12)
  set.seed(13)
  expect_identical(fit(x, 3L), one)
  # Each resample statistic is its own estimate minus the observed one
  # over its own path: the first resample recomputed plainly.
  set.seed(13)
  starts <- floor(150 * runif(37))
  rows <- as.vector(outer(0:3, starts, function(i, s) (s + i) %% 150 + 1))
  again <- plain_statistic(x[rows, ], one$difference)
  expect_equal(one$statistics[1], unname(again$G), tolerance = 1e-10)
  # The counts are those of the kept statistics.
  expect_identical(one$exceedances, as.double(
    sum(abs(one$statistics) >= abs(one$difference) / one$normalizer)))
  set.seed(13)
  expect_identical(fit(x, 1L, keep = FALSE)$exceedances, one$exceedances)
})

test_that("the limit's tail is that of simulated Brownian motion and of the published table", {
  # G = B(1) / sqrt(int_0^1 (B(r) - r B(1))^2 dr), on a grid of 400 steps.
  set.seed(12)
  steps <- 400
  r <- seq_len(steps) / steps
  G <- replicate(20000, {
    B <- cumsum(rnorm(steps)) / sqrt(steps)
    B[steps] / sqrt(mean((B - r * B[steps])^2))
  })
  for (g in c(0.5, 2, 5.32, 6.74, 10)) {
    simulated <- mean(abs(G) > g)
    expect_lt(abs(corvex:::self_normalized_tail(g) - simulated),
      4 * sqrt(simulated * (1 - simulated) / 20000) + 0.002)
  }
  # Lobato (2001), Table 1: the 90%, 95% and 99% points of G^2.
  expect_equal(corvex:::self_normalized_tail(sqrt(c(28.31, 45.40, 99.76))),
    c(0.10, 0.05, 0.01), tolerance = 0.02)
  for (alpha in c(0.01, 0.05, 0.1, 0.5)) {
    expect_equal(corvex:::self_normalized_tail(corvex:::self_normalized_quantile(alpha)),
      alpha, tolerance = 1e-8)
  }
  expect_identical(corvex:::self_normalized_tail(c(0, Inf, NaN)), c(1, 0, NaN))
  # The density the plot draws integrates to one.
  expect_equal(stats::integrate(corvex:::self_normalized_density, -Inf, Inf)$value, 1,
    tolerance = 1e-4)
})

test_that("the interval is the set of nulls the test does not reject", {
  set.seed(13)
  x <- matrix(rnorm(300, 0.05), 150)
  for (alternative in c("two.sided", "greater", "less")) {
    for (level in c(0.3, 0.9, 0.95)) {
      got <- sharpe_test(x, method = "self-normalized", alternative = alternative,
        conf.level = level)
      ends <- got$conf.int[is.finite(got$conf.int)]
      expect_length(ends, if (alternative == "two.sided") 2 else 1)
      for (end in ends) {
        at_end <- sharpe_test(x, method = "self-normalized", alternative = alternative,
          null_difference = end)
        expect_equal(at_end$p.value, 1 - level, tolerance = 1e-6,
          info = paste(alternative, level))
      }
    }
  }
  # One-sided p-values are halves of the two-sided one, on the side the
  # estimate lies.
  two <- sharpe_test(x, method = "self-normalized")$p.value
  greater <- sharpe_test(x, method = "self-normalized", alternative = "greater")$p.value
  less <- sharpe_test(x, method = "self-normalized", alternative = "less")$p.value
  expect_equal(min(greater, less), two / 2)
  expect_equal(greater + less, 1)
})

test_that("the default runs the self-normalized test where volatility persists, the bootstrap where it does not, and blends them between", {
  clustered <- garch_pair(600, 0.3, 5)
  calm <- garch_pair(600, 0, 5)
  set.seed(14)
  iid <- matrix(rnorm(1200), 600) + 0.3
  small <- garch_pair(600, -0.04, 5)
  # Autocorrelated returns (AR(1), coefficient 0.6) whose squares inherit
  # persistence (their autocorrelations over 20 lags sum to more than 0.5)
  # without any clustering of volatility: the autoregression's deviations
  # show none.
  set.seed(24)
  e <- matrix(rnorm(2200), 1100)
  ar <- e
  for (t in 2:1100) ar[t, ] <- 0.6 * ar[t - 1, ] + e[t, ]
  ar <- 0.8 * ar[101:1100, ] + 0.3
  expect_gt(min(apply(ar, 2, corvex:::volatility_persistence, lags = 20)), 0.5)
  # Persistent volatility under a large Sharpe ratio: no draws, no
  # calibration, and a message that says why.
  set.seed(15)
  before <- .Random.seed
  expect_message(chosen <- sharpe_test(clustered),
    "Volatility is persistent in first and second, whose Sharpe ratios are not small")
  expect_identical(.Random.seed, before)
  expect_null(chosen$calibration)
  expect_identical(chosen, sharpe_test(clustered, method = "self-normalized"))
  expect_identical(suppressMessages(sharpe_test(clustered[, 1], block_size = 5))$test,
    "self-normalized")
  # Elsewhere the bootstrap, with the same draws and result as asked for by
  # name, and no warning that the level may not hold (the warning reads
  # persistence as the default does); and the bootstrap by name still runs
  # it on clustered returns.
  for (x in list(iid, small, ar)) {
    set.seed(16)
    expect_no_warning(auto <- sharpe_test(x, block_size = 5, resamples = 199),
                      class = "corvex_size_warning")
    after <- .Random.seed
    set.seed(16)
    named <- sharpe_test(x, method = "bootstrap", block_size = 5, resamples = 199)
    expect_identical(auto, named)
    expect_identical(.Random.seed, after)
    expect_identical(auto$test, "bootstrap")
  }
  # In between (clustered volatility under a Sharpe ratio of about 0.077
  # in the second strategy): the bootstrap's draws, and its p-value and
  # interval averaged with the self-normalized test's by the weight the
  # readings give, written out here.
  set.seed(16)
  said <- capture_messages(expect_no_warning(
    blend <- sharpe_test(calm, block_size = 5, resamples = 199), class = "corvex_size_warning"))
  after <- .Random.seed
  expect_match(said, "Volatility is persistent in second, whose Sharpe ratio is not small")
  set.seed(16)
  named <- sharpe_test(calm, method = "bootstrap", block_size = 5, resamples = 199)
  expect_identical(.Random.seed, after)
  normalized <- sharpe_test(calm, method = "self-normalized")
  sharpe <- abs(colMeans(calm) / apply(calm, 2, sd))
  persistence <- apply(calm, 2, plain_persistence, lags = 20)
  step <- function(u) {
    u <- pmin(pmax(u, 0), 1)
    3 * u^2 - 2 * u^3
  }
  weight <- max(step((sharpe - 0.04) / 0.08) * step((persistence / 0.5 - 0.5) / 0.5))
  expect_gt(weight, 0.1)
  expect_lt(weight, 0.9)
  expect_equal(blend$weight, weight, tolerance = 1e-10)
  expect_identical(blend$test, "blend")
  expect_equal(blend$p.value, (1 - weight) * named$p.value + weight * normalized$p.value,
    tolerance = 1e-10)
  expect_equal(blend$conf.int, (1 - weight) * named$conf.int + weight * normalized$conf.int,
    tolerance = 1e-10)
  expect_identical(blend$statistics, named$statistics)
  expect_identical(blend$statistic, named$statistic)
  expect_identical(blend$stderr, named$stderr)
  expect_match(blend$method, sprintf("weight %.2f on it", weight))
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    picture <- ggplot2::autoplot(blend)
    expect_match(picture$labels$title, "^Bootstrap distribution, p-value")
    expect_identical(picture$labels$subtitle, sprintf(
      "blended with the self-normalized test (weight %.2f on it)", weight))
  }
  set.seed(17)
  expect_identical(suppressWarnings(sharpe_test(clustered, method = "bootstrap",
    block_size = 5, resamples = 199))$test, "bootstrap")
  # The self-normalized test by name neither warns nor takes resamples.
  expect_no_warning(sharpe_test(clustered, method = "self-normalized"),
    class = "corvex_size_warning")
  expect_error(sharpe_test(clustered, method = "self-normalized", resamples = 99),
    "the self-normalized test \\(method = \"self-normalized\"\\) uses neither block sizes")
  expect_error(sharpe_ratios(clustered, method = "self-normalized", block_size = 5),
    "the self-normalized intervals \\(method = \"self-normalized\"\\) use neither block")
})

test_that("a default screen gives each pair the test it would get alone, with its draws", {
  skip_on_cran()
  clustered <- garch_pair(600, 0.3, 5)
  set.seed(18)
  x <- cbind(A = clustered[, 1], B = clustered[, 2],
    C = rnorm(600, 0.02), D = 0.5 * rnorm(600, 0.02) + 0.01 * clustered[, 1])
  pairs <- t(utils::combn(4, 2))
  # The loop a user would write, and the choices it makes.
  set.seed(19)
  alone <- lapply(seq_len(nrow(pairs)), function(k) {
    suppressMessages(sharpe_test(x[, pairs[k, ]], block_size = 5, resamples = 99))
  })
  seed <- .Random.seed
  methods <- vapply(alone, function(h) h$test, character(1))
  expect_identical(methods, c(rep("self-normalized", 5), "bootstrap"))
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (workers in c(1, 2)) {
    if (workers == 1) future::plan(future::sequential) else
      future::plan(future::multisession, workers = 2)
    set.seed(19)
    said <- capture_messages(got <- sharpe_screen(x, block_size = 5, resamples = 99,
      adjust = "none", progress = FALSE))
    expect_match(said, "5 of the 6 pairs involve a strategy whose volatility is persistent",
      all = FALSE)
    expect_identical(.Random.seed, seed)
    expect_identical(got$method, methods)
    expect_identical(got$p_value, vapply(alone, function(h) h$p.value, numeric(1)))
    expect_identical(got$conf_low, vapply(alone, function(h) h$conf.int[1], numeric(1)))
    expect_identical(got$block_size, ifelse(methods == "bootstrap", 5L, NA_integer_))
  }
  future::plan(future::sequential)
  # Calibrating, only the bootstrap's pairs calibrate: every calibration
  # first, then every test.
  calibration <- list(block_sizes = c(2, 4), pseudo_series = 3, resamples = 19)
  set.seed(20)
  sizes <- rep(NA_integer_, nrow(pairs))
  for (k in which(methods == "bootstrap")) {
    sizes[k] <- do.call(calibrate_block_size, c(list(x[, pairs[k, ]]),
      calibration))$block_size
  }
  p <- vapply(seq_len(nrow(pairs)), function(k) {
    suppressMessages(sharpe_test(x[, pairs[k, ]], block_size = if (!is.na(sizes[k])) sizes[k],
      resamples = 99))$p.value
  }, numeric(1))
  seed <- .Random.seed
  set.seed(20)
  got <- suppressMessages(sharpe_screen(x, resamples = 99, adjust = "none",
    calibration = calibration,
    progress = FALSE))
  expect_identical(got$p_value, p)
  expect_identical(got$block_size, sizes)
  expect_identical(.Random.seed, seed)
  expect_true(all(is.na(got$message)))
  # With a gap, a pair is judged on the periods both strategies have.
  gappy <- x
  gappy[c(3, 400), "B"] <- NA
  set.seed(23)
  own <- lapply(seq_len(nrow(pairs)), function(k) {
    suppressMessages(sharpe_test(gappy[, pairs[k, ]], block_size = 5, resamples = 99,
      incomplete = "drop"))
  })
  seed <- .Random.seed
  set.seed(23)
  got <- suppressMessages(sharpe_screen(gappy, block_size = 5, resamples = 99,
    incomplete = "pairwise", adjust = "none", progress = FALSE))
  expect_identical(got$method, vapply(own, function(h) h$test, character(1)))
  expect_identical(got$p_value, vapply(own, function(h) h$p.value, numeric(1)))
  expect_identical(.Random.seed, seed)
  # The strategies' table chooses strategy by strategy, as their own tests.
  set.seed(21)
  ratios <- suppressMessages(sharpe_ratios(x, block_size = 5, resamples = 99))
  set.seed(21)
  own <- lapply(colnames(x), function(s) {
    suppressMessages(sharpe_test(x[, s], block_size = 5, resamples = 99))
  })
  expect_identical(ratios$method, vapply(own, function(h) h$test, character(1)))
  expect_identical(ratios$p_value, vapply(own, function(h) h$p.value, numeric(1)))
})

test_that("the self-normalized test is drawn as its limiting density", {
  set.seed(22)
  h <- sharpe_test(matrix(rnorm(400, 0.05), 200), method = "self-normalized",
    alternative = "greater")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(h), h)
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(h)
  expect_identical(p$labels$x, "self-normalized statistic G")
  expect_match(p$labels$title, "^Self-normalized test, p-value")
  # The shaded tail is the one-sided p-value's: from the observed G up (the
  # area's edge is padded by one grid step).
  shaded <- ggplot2::layer_data(p, 1)
  expect_equal(range(shaded$x), c(unname(h$statistic), 12), tolerance = 0.01)
})

test_that("a default screen blends where each pair's own test blends, with gaps and on workers", {
  skip_on_cran()
  one <- garch_pair(300, 0, 41)
  two <- garch_pair(300, 0, 42)
  x <- cbind(A = one[, 1] + 0.07, B = one[, 2] + 0.02, C = two[, 1] + 0.09,
    D = two[, 2] - 0.01)
  x[1:40, "B"] <- NA
  x[261:300, "D"] <- NA
  pairs <- t(utils::combn(4, 2))
  set.seed(43)
  alone <- lapply(seq_len(nrow(pairs)), function(k) {
    suppressMessages(sharpe_test(x[, pairs[k, ]], resamples = 99, incomplete = "drop"))
  })
  seed <- .Random.seed
  methods <- vapply(alone, function(h) h$test, character(1))
  # The fixture holds pairs of every kind the default makes.
  expect_true("blend" %in% methods)
  expect_true(any(methods != "blend"))
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (workers in c(1, 2)) {
    if (workers == 1) future::plan(future::sequential) else
      future::plan(future::multisession, workers = 2)
    set.seed(43)
    said <- capture_messages(got <- sharpe_screen(x, resamples = 99, adjust = "none",
      method = "auto", progress = FALSE))
    expect_match(said, sprintf("%d blend it with the bootstrap", sum(methods == "blend")),
      all = FALSE)
    expect_identical(.Random.seed, seed)
    expect_identical(got$method, methods)
    expect_identical(got$p_value, vapply(alone, function(h) h$p.value, numeric(1)))
    expect_identical(got$conf_high, vapply(alone, function(h) h$conf.int[2], numeric(1)))
    expect_identical(got$block_size, vapply(alone, function(h) {
      if (is.null(h$parameter)) NA_integer_ else as.integer(h$parameter[["block size"]])
    }, integer(1)))
  }
  future::plan(future::sequential)
  # A blend on any thread count is the same test.
  k <- which(methods == "blend")[1]
  blends <- lapply(c(1, 2, 4), function(threads) {
    set.seed(44)
    suppressMessages(sharpe_test(x[, pairs[k, ]], resamples = 999, incomplete = "drop",
      threads = threads))
  })
  expect_identical(blends[[1]], blends[[2]])
  expect_identical(blends[[1]], blends[[3]])
})

test_that("the default's answer moves with the data, not across a bar", {
  # The first strategy's Sharpe ratio put just below and just above where
  # the default used to switch tests outright (0.08), its volatility
  # persistent: moving one observation by 1e-6 moves the p-value and the
  # interval by rounding-size amounts, as the weight moves.
  clustered <- garch_pair(400, 0, 45)
  at_bar <- function(sharpe) {
    cbind(first = (clustered[, 1] - mean(clustered[, 1])) / sd(clustered[, 1]) + sharpe,
      second = clustered[, 2])
  }
  expect_gt(corvex:::sample_readings(at_bar(0.08))$persistence[1],
    corvex:::sample_readings(at_bar(0.08))$bar)
  run <- function(x) {
    set.seed(46)
    suppressMessages(sharpe_test(x, block_size = 4, resamples = 999))
  }
  below <- run(at_bar(0.08 - 1e-9))
  moved <- at_bar(0.08 - 1e-9)
  moved[17, 1] <- moved[17, 1] + 1e-6
  above <- run(moved)
  expect_gt(corvex:::sample_readings(moved)$sharpe[1], 0.08)
  expect_identical(below$test, "blend")
  expect_lt(abs(below$weight - above$weight), 1e-6)
  expect_lt(abs(below$p.value - above$p.value), 1e-4)
  expect_lt(max(abs(below$conf.int - above$conf.int)), 1e-6)
  # A switch from one test to the other there would have jumped: their
  # p-values on these data are far apart.
  set.seed(46)
  bootstrap <- sharpe_test(moved, method = "bootstrap", block_size = 4, resamples = 999)
  normalized <- sharpe_test(moved, method = "self-normalized")
  expect_gt(abs(bootstrap$p.value - normalized$p.value), 0.05)
})
