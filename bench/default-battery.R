# Candidates for the default test, side by side on the same simulated data
# sets: size and coverage in short samples under volatility designs the
# bars were not tuned to, size-adjusted power where the bootstrap holds
# its level, how far the p-value moves when one observation moves by 1e-6,
# and how it spreads over seeds on one pair.
#
#   Rscript bench/default-battery.R [reps] [cores] [cells] [resamples] [calibrate] [first]
#
# cells: "short" (T = 120 and 240, the default), "full" (also T = 1000), or
#        a regular expression on the cell's key "<design> T=<T> SR=<SR>
#        rho=<rho> diff=<difference>".
#
# The tests, each on every data set of a cell:
#   default      sharpe_test() as a user runs it: method = "auto", the
#                bootstrap (automatic block size) and the self-normalized
#                test blended by the weight the data's readings give
#   switch       the default before the blend: the self-normalized test
#                where a strategy's Sharpe ratio is 0.08 or more and its
#                volatility persistence at its bar or above, the
#                bootstrap with the automatic block size elsewhere
#   boot-cube    the studentized bootstrap, block round(T^(1/3))
#   boot-auto    the same with the automatic block size
#                (automatic_block_size(): Politis-White on the influence
#                series of the estimate, no draws)
#   sn           the self-normalized test against its limit
#   snb-auto     the self-normalized statistic bootstrapped: each resample
#                normalised by its own path, the automatic block size
#   boot-cal     with a fifth argument "calibrate" also the bootstrap with
#                its block size calibrated by simulation (what the default
#                ran before its block size was read from the data; slow:
#                the pair only)
# Data set i of a cell is simulated after set.seed(1e6 * cell + i), so the
# tables do not depend on the cores. Writes bench/results/default-battery.md
# (with "calibrate", default-battery-calibrated.md).
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 400L
cores <- if (length(args) >= 2) as.integer(args[2]) else parallel::detectCores()
which_cells <- if (length(args) >= 3) args[3] else "short"
resamples <- if (length(args) >= 4) as.integer(args[4]) else 499L
burn <- 500L
calibrate <- length(args) >= 5 && args[5] == "calibrate"
# The data sets from this one on (a sixth argument; 1 by default), so that
# a battery can be rerun on data sets the default's ramps were not chosen
# on.
first <- if (length(args) >= 6) as.integer(args[6]) else 1L
tests <- c("default", "switch", "boot-cube", "boot-auto", "sn", "snb-auto",
           if (calibrate) "boot-cal")

# Correlated shocks of unit variance: normal, t(5), or negatively skewed
# (a centred chi-squared with 10 degrees of freedom, negated).
shocks <- function(n, rho, tails) {
  draw <- function() {
    switch(tails,
      normal = stats::rnorm(n),
      t = stats::rt(n, 5) / sqrt(5 / 3),
      skewed = -(stats::rchisq(n, 10) - 10) / sqrt(20))
  }
  z1 <- draw()
  cbind(z1, rho * z1 + sqrt(1 - rho^2) * draw())
}

# GARCH(1,1) filtering of shocks z, with leverage `gamma` on negative
# shocks (GJR); persistence a + gamma / 2 + b, unit variance.
garch <- function(z, a, b, gamma = 0) {
  omega <- 1 - a - gamma / 2 - b
  h <- matrix(1, nrow(z), ncol(z))
  e <- z
  for (t in 2:nrow(z)) {
    h[t, ] <- omega + (a + gamma * (e[t - 1, ] < 0)) * e[t - 1, ]^2 + b * h[t - 1, ]
    e[t, ] <- sqrt(h[t, ]) * z[t, ]
  }
  e
}

# Weekly log returns of two European indices (R's EuStockMarkets), each
# standardised: resampled by a stationary bootstrap of mean block 10, so
# that their volatility clustering and tails are the market's.
weekly <- local({
  prices <- datasets::EuStockMarkets[seq(1, nrow(datasets::EuStockMarkets), by = 5), 1:2]
  r <- diff(log(prices))
  scale(r)
})
resample_weekly <- function(n) {
  rows <- integer(n)
  at <- sample.int(nrow(weekly), 1)
  for (t in seq_len(n)) {
    if (t > 1 && stats::runif(1) < 0.1) at <- sample.int(nrow(weekly), 1)
    rows[t] <- at
    at <- at %% nrow(weekly) + 1L
  }
  weekly[rows, ]
}

designs <- list(
  iid = list(label = "iid normal", make = function(n, rho) shocks(n, rho, "normal")),
  ar = list(label = "AR(1) 0.3", make = function(n, rho) {
    y <- shocks(n, rho, "normal") * sqrt(1 - 0.09)
    for (t in 2:n) y[t, ] <- 0.3 * y[t - 1, ] + y[t, ]
    y
  }),
  garch = list(label = "GARCH normal 0.9",
               make = function(n, rho) garch(shocks(n, rho, "normal"), 0.1, 0.8)),
  sv = list(label = "stochastic vol., kurtosis 9", make = function(n, rho) {
    # log h an AR(1) of coefficient 0.95 with variance log 3: kurtosis
    # 3 exp(log 3) = 9.
    phi <- 0.95
    sigma <- sqrt(log(3) * (1 - phi^2))
    h <- matrix(0, n, 2)
    eta <- matrix(stats::rnorm(2 * n, 0, sigma), n)
    for (t in 2:n) h[t, ] <- phi * h[t - 1, ] + eta[t, ]
    shocks(n, rho, "normal") * exp((h - log(3) / 2) / 2)
  }),
  gjr = list(label = "GJR skewed 0.95",
             make = function(n, rho) garch(shocks(n, rho, "skewed"), 0.05, 0.85, 0.1)),
  unequal = list(label = "GARCH 0.9, vols 1 and 2",
                 make = function(n, rho) garch(shocks(n, rho, "normal"), 0.1, 0.8)),
  weekly = list(label = "weekly index returns", make = function(n, rho) resample_weekly(n)),
  garch_t = list(label = "GARCH t(5) 0.95 (no 8th moment)",
                 make = function(n, rho) garch(shocks(n, rho, "t"), 0.1, 0.85))
)

simulate <- function(key, T, sr) {
  n <- T + burn
  e <- designs[[key]]$make(n, 0.5)[(burn + 1):n, , drop = FALSE]
  r <- sweep(e, 2, sr, "+")
  if (key == "unequal") r[, 2] <- 2 * r[, 2]
  r
}

size_cells <- expand.grid(design = names(designs), T = c(120L, 240L, 1000L), sr = c(0.1, 0.3),
                          difference = 0, stringsAsFactors = FALSE)
power_cells <- expand.grid(design = c("iid", "ar", "garch"), T = c(120L, 240L, 1000L),
                           sr = 0.1, difference = c(0.1, 0.2), stringsAsFactors = FALSE)
cells <- rbind(size_cells, power_cells)
cells$key <- sprintf("%s T=%d SR=%.1f rho=0.5 diff=%.1f", cells$design, cells$T, cells$sr,
                     cells$difference)
cells$seed <- seq_len(nrow(cells))
keep <- if (which_cells == "short") cells$T < 1000 else if (which_cells == "full") {
  rep(TRUE, nrow(cells))
} else {
  grepl(which_cells, cells$key)
}
cells <- cells[keep, ]

# The self-normalized bootstrap through the library's entry: the p-value
# and interval counted from the resamples as the bootstrap's are.
snb <- function(r, b, null) {
  scaled <- corvex:::library_returns(r, TRUE)
  conf <- 0.95
  fit <- corvex:::call_library("corvex_selfNormalizedTest", scaled, as.integer(b), resamples,
                               null, 0L, as.integer(corvex:::required_exceedances(resamples,
                                                                                 conf)),
                               FALSE, 1L)
  counted <- list(difference = fit$difference, std.error = fit$normalizer,
                  exceedances = fit$exceedances, any.finite = fit$any.finite, kth = fit$kth)
  list(p = corvex:::bootstrap_p_value(counted, null, "two.sided", resamples),
       interval = corvex:::bootstrap_interval(counted, "two.sided", resamples))
}

# The five tests' p-values on `r` (a pair, or one strategy), and whether
# each 95% interval covers `null`.
all_tests <- function(r, null) {
  T <- nrow(r)
  cube <- max(1L, round(T^(1 / 3)))
  auto_b <- corvex:::automatic_block_size(r)
  boot <- function(b) {
    suppressWarnings(sharpe_test(r, method = "bootstrap", block_size = b, resamples = resamples,
                                 null_difference = null, threads = 1))
  }
  cube_test <- boot(cube)
  auto_test <- if (auto_b == cube) cube_test else boot(auto_b)
  sn_test <- sharpe_test(r, method = "self-normalized", null_difference = null)
  snb_test <- snb(r, auto_b, null)
  default_test <- suppressMessages(suppressWarnings(
    sharpe_test(r, resamples = resamples, null_difference = null, threads = 1)))
  readings <- corvex:::sample_readings(r)
  switched <- any(readings$sharpe >= 0.08 & !is.na(readings$persistence) &
                    readings$persistence >= readings$bar)
  switch_test <- if (switched) sn_test else auto_test
  # The calibration (slow) for the pair only.
  calibrated <- if (calibrate && ncol(r) == 2) {
    suppressMessages(suppressWarnings(sharpe_test(r, method = "bootstrap",
                                                  resamples = resamples,
                                                  null_difference = null, threads = 1)))
  }
  covers <- function(interval) interval[1] <= null && null <= interval[2]
  # What the default's weight reads, so that its ramps can be studied on
  # saved tables (CORVEX_BATTERY_TABLE) without running the tests again.
  pad <- function(v) c(v, NA)[1:2]
  c(p = c(default_test$p.value, switch_test$p.value, cube_test$p.value, auto_test$p.value, sn_test$p.value, snb_test$p,
          if (calibrate) if (is.null(calibrated)) NA else calibrated$p.value),
    cover = c(covers(default_test$conf.int), covers(switch_test$conf.int),
              covers(cube_test$conf.int), covers(auto_test$conf.int),
              covers(sn_test$conf.int), covers(snb_test$interval),
              if (calibrate) if (is.null(calibrated)) NA else covers(calibrated$conf.int)),
    b = auto_b,
    weight = if (is.null(default_test$weight)) as.numeric(default_test$test ==
                                                            "self-normalized") else
      default_test$weight,
    sharpe = pad(readings$sharpe), persistence = pad(readings$persistence / readings$bar),
    auto_interval = auto_test$conf.int[1:2], sn_interval = sn_test$conf.int[1:2])
}

one_data_set <- function(cell, i) {
  set.seed(1e6 * cell$seed + i)
  r <- simulate(cell$design, cell$T, c(cell$sr + cell$difference, cell$sr))
  # H0: equal Sharpe ratios, true in the size cells, false in the power
  # cells.
  pair <- all_tests(r, 0)
  # One strategy: the first, its true Sharpe ratio the null (in the second
  # strategy's units where the volatilities differ, the first is unscaled).
  one <- if (cell$difference == 0) all_tests(r[, 1, drop = FALSE], cell$sr + cell$difference)
  c(pair = pair, one = if (is.null(one)) rep(NA, length(pair)) else one)
}

started <- proc.time()[["elapsed"]]
results <- lapply(seq_len(nrow(cells)), function(k) {
  cell <- cells[k, ]
  # A data set a test refuses (too short for the HAC bandwidth, say)
  # counts as missing for every test, and the table says how many.
  out <- parallel::mclapply(first - 1L + seq_len(reps), function(i) {
    tryCatch(one_data_set(cell, i), error = function(e) NULL)
  }, mc.cores = cores)
  do.call(rbind, out[!vapply(out, is.null, logical(1))])
})
names(results) <- cells$key
elapsed <- proc.time()[["elapsed"]] - started

pct <- function(v) sprintf("%.1f", 100 * v)
mc <- function(p, n = reps) sqrt(p * (1 - p) / n)
with_se <- function(p, n = reps) sprintf("%s (%s)", pct(p), pct(mc(p, n)))
lines <- c(
  "# Candidates for the default test",
  "",
  sprintf(paste0("Written by bench/default-battery.R: %d data sets per cell (numbers %d to ",
                 "%d), %d resamples, correlation 0.5; %.0f s on %d cores. Monte Carlo ",
                 "standard errors in brackets (binomial)."), reps, first, first + reps - 1L,
          resamples, elapsed, cores),
  "",
  paste0("Tests: default = `sharpe_test()` with its defaults (the bootstrap with the automatic ",
         "block size and the self-normalized test, blended by the readings' weight); switch = ",
         "the default before the blend (the self-normalized test where a Sharpe ratio is 0.08 ",
         "or more and its volatility persistence at its bar, else the bootstrap with the ",
         "automatic block size); boot-cube = the bootstrap with block round(T^(1/3)); ",
         "boot-auto = the bootstrap with the automatic block size; sn = the self-normalized ",
         "test; snb-auto = the self-normalized statistic bootstrapped with the automatic block ",
         "size."),
  "",
  "## Two-sided size at 5%, pair (true difference 0)",
  "",
  paste0("| design | T | SR | ", paste(tests, collapse = " | "), " | mean automatic b |",
         " mean weight | data sets |"),
  paste0("|---|---|---|", paste(rep("---", length(tests)), collapse = "|"), "|---|---|---|"))
null_cells <- which(cells$difference == 0)
for (k in null_cells) {
  out <- results[[k]]
  size <- colMeans(out[, paste0("pair.p", seq_along(tests)), drop = FALSE] <= 0.05)
  lines <- c(lines, sprintf("| %s | %d | %.1f | %s | %.1f | %.2f | %d |",
                            designs[[cells$design[k]]]$label, cells$T[k], cells$sr[k],
                            paste(with_se(size, nrow(out)), collapse = " | "),
                            mean(out[, "pair.b"]), mean(out[, "pair.weight"]), nrow(out)))
}
lines <- c(lines, "", "## Coverage of the 95% interval, one strategy (its true Sharpe ratio)", "",
           paste0("| design | T | SR | ", paste(tests, collapse = " | "), " | mean automatic b |"),
           paste0("|---|---|---|", paste(rep("---", length(tests)), collapse = "|"), "|---|"))
for (k in null_cells) {
  out <- results[[k]]
  cover <- colMeans(out[, paste0("one.cover", seq_along(tests)), drop = FALSE])
  lines <- c(lines, sprintf("| %s | %d | %.1f | %s | %.1f |", designs[[cells$design[k]]]$label,
                            cells$T[k], cells$sr[k],
                            paste(with_se(cover, nrow(out)), collapse = " | "),
                            mean(out[, "one.b"])))
}
lines <- c(lines, "", paste0("## Size-adjusted power at 5%, pair (each test's critical p-value ",
                             "its own 5% quantile on the null cell of the same design, T and ",
                             "SR 0.1)"), "",
           paste0("| design | T | difference | ", paste(tests, collapse = " | "), " |"),
           paste0("|---|---|---|", paste(rep("---", length(tests)), collapse = "|"), "|"))
for (k in which(cells$difference > 0)) {
  null_key <- sprintf("%s T=%d SR=0.1 rho=0.5 diff=0.0", cells$design[k], cells$T[k])
  if (is.null(results[[null_key]])) next
  columns <- paste0("pair.p", seq_along(tests))
  critical <- apply(results[[null_key]][, columns, drop = FALSE], 2, stats::quantile, 0.05)
  power <- colMeans(sweep(results[[k]][, columns, drop = FALSE], 2, critical, "<="))
  lines <- c(lines, sprintf("| %s | %d | %.1f | %s |", designs[[cells$design[k]]]$label,
                            cells$T[k], cells$difference[k],
                            paste(with_se(power, nrow(results[[k]])), collapse = " | ")))
}
dir.create("bench/results", showWarnings = FALSE)
page <- if (calibrate) "default-battery-calibrated.md" else "default-battery.md"
writeLines(lines, file.path("bench/results", page))
saved <- Sys.getenv("CORVEX_BATTERY_TABLE")
if (nzchar(saved)) saveRDS(list(cells = cells, results = results), saved)
cat(lines, sep = "\n")
