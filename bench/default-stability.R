# How the default's answer moves with things that should not move it:
# the seed, on one pair (the block size calibrated by simulation moves
# with it; an automatic block size does not), and one observation moved
# by 1e-6 under a fixed seed (a hard switch can jump there; a block size
# read from the data steps now and then), on realistic data sets and on
# data sets sitting exactly at the bar where the default used to switch
# tests.
#
#   Rscript bench/default-stability.R [seeds] [data sets] [cores] [resamples]
#
# Tests: default (sharpe_test() with its defaults: the bootstrap with the
# automatic block size and the self-normalized test, blended by the
# readings' weight), switch (the default before the blend: the
# self-normalized test where a Sharpe ratio is 0.08 or more with its
# volatility persistence at its bar, boot-auto elsewhere), the bootstrap
# with its block size calibrated by simulation, boot-auto (the bootstrap
# with the automatic block size), sn (the self-normalized test) and
# snb-auto (the self-normalized statistic bootstrapped with the automatic
# block size). Writes bench/results/default-stability.md.
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(TRUE)
seeds <- if (length(args) >= 1) as.integer(args[1]) else 30L
sets <- if (length(args) >= 2) as.integer(args[2]) else 200L
cores <- if (length(args) >= 3) as.integer(args[3]) else parallel::detectCores()
resamples <- if (length(args) >= 4) as.integer(args[4]) else 4999L

garch_pair <- function(T, sr, seed, rho = 0.6) {
  set.seed(seed)
  n <- T + 500
  z1 <- stats::rnorm(n)
  z <- cbind(z1, rho * z1 + sqrt(1 - rho^2) * stats::rnorm(n))
  h <- matrix(1, n, 2)
  e <- z
  for (t in 2:n) {
    h[t, ] <- 0.1 + 0.1 * e[t - 1, ]^2 + 0.8 * h[t - 1, ]
    e[t, ] <- sqrt(h[t, ]) * z[t, ]
  }
  sweep(e[501:n, ], 2, sr, "+")
}

snb <- function(r, b) {
  scaled <- corvex:::library_returns(r, TRUE)
  fit <- corvex:::call_library("corvex_selfNormalizedTest", scaled, as.integer(b), resamples,
                               0, 0L, 0L, FALSE, 1L)
  counted <- list(difference = fit$difference, std.error = fit$normalizer,
                  exceedances = fit$exceedances, any.finite = fit$any.finite)
  corvex:::bootstrap_p_value(counted, 0, "two.sided", resamples)
}

# The old rule: the self-normalized test where any strategy's Sharpe ratio
# is 0.08 or more and its persistence at its bar or above.
old_switch <- function(r) {
  readings <- corvex:::sample_readings(r)
  any(readings$sharpe >= 0.08 & !is.na(readings$persistence) &
        readings$persistence >= readings$bar)
}

# The p-values of `r`, each test started from the same seed.
p_values <- function(r, seed) {
  b <- corvex:::automatic_block_size(r)
  at <- function(f) {
    set.seed(seed)
    suppressMessages(suppressWarnings(f()))
  }
  default <- at(function() sharpe_test(r, resamples = resamples, threads = 1))
  boot <- at(function() {
    sharpe_test(r, method = "bootstrap", block_size = b, resamples = resamples, threads = 1)
  })$p.value
  sn <- at(function() sharpe_test(r, method = "self-normalized"))$p.value
  c(default = default$p.value, switch = if (old_switch(r)) sn else boot, "boot-auto" = boot,
    sn = sn, "snb-auto" = at(function() snb(r, b)), b = b,
    weight = if (is.null(default$weight)) as.numeric(default$test == "self-normalized") else
      default$weight, switched = old_switch(r))
}

started <- proc.time()[["elapsed"]]
# One pair of 207 monthly-like returns, GARCH volatility of persistence
# 0.9 and Sharpe ratios 0.17 and 0.05 per period, under `seeds` seeds.
pair <- garch_pair(207, c(0.17, 0.05), 215)
calibrated <- parallel::mclapply(seq_len(seeds), function(s) {
  set.seed(s)
  h <- suppressMessages(suppressWarnings(sharpe_test(pair, method = "bootstrap",
                                                    resamples = resamples, threads = 1)))
  c(p = h$p.value, b = if (!is.null(h$parameter)) h$parameter[["block size"]] else NA)
}, mc.cores = cores)
calibrated <- do.call(rbind, calibrated)
others <- do.call(rbind, lapply(seq_len(seeds), function(s) p_values(pair, s)))

# One observation moved by 1e-6 on null data sets: GARCH normal 0.9 at
# T = 240, Sharpe ratios 0.1 and 0.3 ("realistic"); and the same with the
# first strategy's sample Sharpe ratio put 1e-9 below the old bar of 0.08,
# which the move crosses ("at the old bar"; only data sets whose first
# strategy's persistence reads at its bar, where the old rule switched).
move <- function(r, i) {
  row <- 1 + (i * 37) %% 240
  r2 <- r
  r2[row, 1] <- r2[row, 1] + 1e-6
  rbind(p_values(r, i), p_values(r2, i))
}
moved <- parallel::mclapply(seq_len(sets), function(i) {
  sr <- if (i %% 2 == 0) 0.3 else 0.1
  move(garch_pair(240, c(sr, sr), 1e5 + i), i)
}, mc.cores = cores)
# AR(1) returns of coefficient 0.3, whose automatic block size is about 4,
# where a step from one block size to the next is likeliest.
moved_ar <- parallel::mclapply(seq_len(sets), function(i) {
  set.seed(3e5 + i)
  e <- matrix(stats::rnorm(2 * 440), 440)
  for (t in 2:440) e[t, ] <- 0.3 * e[t - 1, ] + e[t, ]
  move(e[201:440, ] * sqrt(1 - 0.09) + 0.1, i)
}, mc.cores = cores)
# Where the block size does step, the p-value moves from the test with one
# block size to the test with the next: measured directly on the AR(1)
# data sets, the default at the automatic block size b against b + 1 (the
# same seed, the same weight).
step_sizes <- unlist(parallel::mclapply(seq_len(sets), function(i) {
  set.seed(3e5 + i)
  e <- matrix(stats::rnorm(2 * 440), 440)
  for (t in 2:440) e[t, ] <- 0.3 * e[t - 1, ] + e[t, ]
  r <- e[201:440, ] * sqrt(1 - 0.09) + 0.1
  b <- corvex:::automatic_block_size(r)
  p <- vapply(c(b, b + 1L), function(size) {
    set.seed(i)
    suppressMessages(sharpe_test(r, block_size = size, resamples = resamples,
                                 threads = 1))$p.value
  }, numeric(1))
  abs(diff(p))
}, mc.cores = cores))
at_bar <- parallel::mclapply(seq_len(sets), function(i) {
  r <- garch_pair(240, c(0, 0.05), 2e5 + i)
  r[, 1] <- (r[, 1] - mean(r[, 1])) / stats::sd(r[, 1]) + (0.08 - 1e-9)
  readings <- corvex:::sample_readings(r)
  if (is.na(readings$persistence[1]) || readings$persistence[1] < readings$bar) return(NULL)
  move(r, i)
}, mc.cores = cores)
at_bar <- Filter(Negate(is.null), at_bar)
elapsed <- proc.time()[["elapsed"]] - started

tests <- c("default", "switch", "boot-auto", "sn", "snb-auto")
lines <- c(
  "# How the default's answer moves with the seed and with a tiny change of the data",
  "",
  sprintf(paste0("Written by bench/default-stability.R: %d seeds on one pair, %d data sets ",
                 "moved, %d resamples; %.0f s on %d cores."), seeds, sets, resamples, elapsed,
          cores),
  "",
  "## One pair (T = 207, GARCH 0.9, Sharpe ratios 0.17 and 0.05), over seeds",
  "",
  sprintf("The default's weight on the self-normalized test on this pair: %.3f.",
          others[1, "weight"]),
  "",
  paste0("| test | mean p | sd of p over seeds | binomial sd sqrt(p (1 - p) / M) | ",
         "block sizes chosen | share of seeds rejecting at 1% |"),
  "|---|---|---|---|---|---|")
row <- function(name, p, b) {
  sizes <- table(b)
  sprintf("| %s | %.4f | %.4f | %.4f | %s | %.2f |", name, mean(p), stats::sd(p),
          sqrt(mean(p) * (1 - mean(p)) / resamples),
          paste(sprintf("%s: %d", names(sizes), as.integer(sizes)), collapse = ", "),
          mean(p <= 0.01))
}
lines <- c(lines, row("bootstrap, calibrated", calibrated[, "p"], calibrated[, "b"]))
for (test in tests) lines <- c(lines, row(test, others[, test], others[, "b"]))

moves_table <- function(moved, title) {
  deltas <- t(vapply(moved, function(m) abs(m[1, tests] - m[2, tests]), numeric(length(tests))))
  steps <- vapply(moved, function(m) m[1, "b"] != m[2, "b"], logical(1))
  flipped <- vapply(moved, function(m) m[1, "switched"] != m[2, "switched"], logical(1))
  weights <- vapply(moved, function(m) m[1, "weight"], numeric(1))
  out <- c("", title, "",
           sprintf(paste0("%d data sets. The automatic block size stepped on %d (%.1f%%); the old ",
                          "switch changed test on %d; the default's weight was strictly between ",
                          "0 and 1 on %d (mean %.2f)."), length(moved), sum(steps),
                   100 * mean(steps), sum(flipped), sum(weights > 0 & weights < 1),
                   mean(weights)), "",
           paste0("| test | median abs change of p | largest | share above 0.01 | ",
                  "largest where the block size stepped |"),
           "|---|---|---|---|---|")
  for (k in seq_along(tests)) {
    out <- c(out, sprintf("| %s | %.2g | %.2g | %.3f | %s |", tests[k],
                          stats::median(deltas[, k]), max(deltas[, k]), mean(deltas[, k] > 0.01),
                          if (any(steps)) sprintf("%.3f", max(deltas[steps, k])) else "none"))
  }
  out
}
lines <- c(lines,
           moves_table(moved, paste0("## One observation moved by 1e-6, same seed (T = 240, ",
                                     "GARCH 0.9, true nulls, Sharpe ratios 0.1 and 0.3)")),
           moves_table(moved_ar, paste0("## The same on AR(1) returns (coefficient 0.3, ",
                                        "T = 240, Sharpe ratios 0.1)")),
           moves_table(at_bar, paste0("## The same at the old bar (first strategy's Sharpe ",
                                      "ratio 1e-9 below 0.08, its persistence at its bar)")))
lines <- c(lines, "", "## Where the automatic block size steps", "",
           sprintf(paste0("On the AR(1) data sets, the default with the automatic block size ",
                          "against the next one up, same seed: the p-value moved by a median ",
                          "%.3f, by more than 0.01 on %.0f%% of data sets, at most %.3f."),
                   stats::median(step_sizes), 100 * mean(step_sizes > 0.01), max(step_sizes)))
dir.create("bench/results", showWarnings = FALSE)
writeLines(lines, "bench/results/default-stability.md")
cat(lines, sep = "\n")
