# How the default's answer moves with things that should not move it:
# the seed, on one pair (the block size calibrated by simulation moves
# with it; an automatic block size does not), and one observation moved
# by 1e-6 under a fixed seed (a hard switch can jump there; a block size
# read from the data steps now and then).
#
#   Rscript bench/default-stability.R [seeds] [data sets] [cores] [resamples]
#
# Tests: the bootstrap with its block size calibrated by simulation (what
# `method = "auto"` runs today where it keeps the bootstrap), boot-auto (the bootstrap with the
# automatic block size), sn (the self-normalized test) and snb-auto (the
# self-normalized statistic bootstrapped with the automatic block size).
# Writes bench/results/default-stability.md.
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

# The four p-values of `r`, each test started from the same seed.
p_values <- function(r, seed, today = TRUE) {
  b <- corvex:::automatic_block_size(r)
  at <- function(f) {
    set.seed(seed)
    suppressMessages(suppressWarnings(f()))
  }
  c(today = if (today) at(function() sharpe_test(r, resamples = resamples, threads = 1))$p.value
    else NA,
    "boot-auto" = at(function() {
      sharpe_test(r, method = "bootstrap", block_size = b, resamples = resamples, threads = 1)
    })$p.value,
    sn = at(function() sharpe_test(r, method = "self-normalized"))$p.value,
    "snb-auto" = at(function() snb(r, b)),
    b = b)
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
others <- do.call(rbind, lapply(seq_len(seeds), function(s) p_values(pair, s, today = FALSE)))

# One observation moved by 1e-6 on null data sets: GARCH normal 0.9 and
# weekly-like heavy tails at T = 240, Sharpe ratios 0.1 and 0.3.
moved <- parallel::mclapply(seq_len(sets), function(i) {
  sr <- if (i %% 2 == 0) 0.3 else 0.1
  r <- garch_pair(240, c(sr, sr), 1e5 + i)
  row <- 1 + (i * 37) %% 240
  r2 <- r
  r2[row, 1] <- r2[row, 1] + 1e-6
  rbind(p_values(r, i, today = FALSE), p_values(r2, i, today = FALSE),
        c(today = corvex:::automatic_method(r) != corvex:::automatic_method(r2), rep(NA, 4)))
}, mc.cores = cores)
elapsed <- proc.time()[["elapsed"]] - started

tests <- c("boot-auto", "sn", "snb-auto")
lines <- c(
  "# How the default's answer moves with the seed and with a tiny change of the data",
  "",
  sprintf(paste0("Written by bench/default-stability.R: %d seeds on one pair, %d data sets ",
                 "moved, %d resamples; %.0f s on %d cores."), seeds, sets, resamples, elapsed,
          cores),
  "",
  "## One pair (T = 207, GARCH 0.9, Sharpe ratios 0.17 and 0.05), over seeds",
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
lines <- c(lines, row("bootstrap, calibrated (today's default where it keeps the bootstrap)",
                      calibrated[, "p"], calibrated[, "b"]))
for (test in tests) lines <- c(lines, row(test, others[, test], others[, "b"]))

deltas <- t(vapply(moved, function(m) abs(m[1, tests] - m[2, tests]), numeric(length(tests))))
steps <- vapply(moved, function(m) m[1, "b"] != m[2, "b"], logical(1))
switched <- vapply(moved, function(m) m[3, "today"] == 1, logical(1))
lines <- c(lines, "",
           "## One observation moved by 1e-6, same seed (T = 240, GARCH 0.9, true nulls)", "",
           sprintf(paste0("The automatic block size stepped on %d of %d data sets (%.1f%%); ",
                          "today's switch changed test on %d."), sum(steps), sets,
                   100 * mean(steps), sum(switched)), "",
           "| test | median abs change of p | largest | largest where the block size stepped |",
           "|---|---|---|---|")
for (k in seq_along(tests)) {
  lines <- c(lines, sprintf("| %s | %.2g | %.2g | %s |", tests[k], stats::median(deltas[, k]),
                            max(deltas[, k]),
                            if (any(steps)) sprintf("%.3f", max(deltas[steps, k])) else "none"))
}
dir.create("bench/results", showWarnings = FALSE)
writeLines(lines, "bench/results/default-stability.md")
cat(lines, sep = "\n")
