# Size, coverage and the spread of the standard error of the pair test
# under volatility clustering with non-zero Sharpe ratios: a battery of
# simulated designs whose true Sharpe ratios are known.
#
#   Rscript bench/size-battery.R [reps] [cores] [cells] [blocks]
#
# cells:  "headline" (the cells where the level is known to be at risk),
#         "full" (every design below), or a regular expression on the
#         cell's key, "<design> T=<T> SR=<SR> rho=<rho> diff=<difference>"
#         (for example "persistence 0.95 T=240 SR=0.3").
# blocks: "cuberoot" (round(T^(1/3)), the default), "sqrt" (round(T^(1/2))),
#         a number (that block size everywhere), or "calibrate:L" (the
#         block size calibrated per data set, 200 pseudo series, candidates
#         from 1 to about sqrt(T), innovations drawn with mean block
#         length L).
#
# Per cell: two-sided size at 5% and 10%, one-sided sizes at 5% (greater,
# less), coverage of the 95% interval, the same two-sided size of the HAC
# test, and the ratio of the estimate's spread over the data sets to the
# root mean square of its standard error, each with its Monte Carlo
# standard error. A second table gives the same sizes and coverage for the
# default (`method = "auto"`: this bootstrap's and the self-normalized
# test's p-values averaged with the weight the readings give the latter),
# that weight's mean over the data sets, and the self-normalized test's
# own sizes. Data set i of a cell is simulated after
# set.seed(cell seed + i), so the table does not depend on the cores.
# CORVEX_BATTERY_TABLE=<file.rds> also saves the table.
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("size-battery")
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 1000L
cores <- if (length(args) >= 2) as.integer(args[2]) else parallel::detectCores()
which_cells <- if (length(args) >= 3) args[3] else "headline"
blocks <- if (length(args) >= 4) args[4] else "cuberoot"
resamples <- 499L
burn <- 500L

# Correlated standardised shocks, normal or t(5) scaled to unit variance.
shocks <- function(n, rho, tails) {
  z1 <- if (tails == "t") stats::rt(n, 5) / sqrt(5 / 3) else stats::rnorm(n)
  z2 <- if (tails == "t") stats::rt(n, 5) / sqrt(5 / 3) else stats::rnorm(n)
  cbind(z1, rho * z1 + sqrt(1 - rho^2) * z2)
}

# Unit-variance returns of two strategies with Sharpe ratios `sr` (a pair).
simulate <- function(design, T, sr, rho) {
  n <- T + burn
  z <- shocks(n, rho, design$tails)
  e <- switch(design$kind,
    iid = z,
    garch = {
      a <- 0.10
      b <- design$persistence - a
      omega <- 1 - a - b
      h <- matrix(1, n, 2)
      e <- z
      for (t in 2:n) {
        h[t, ] <- omega + a * e[t - 1, ]^2 + b * h[t - 1, ]
        e[t, ] <- sqrt(h[t, ]) * z[t, ]
      }
      e
    },
    regime = {
      # Two volatility regimes, calm and turbulent, that persist (switch
      # with probability 0.02), scaled to unit variance overall.
      state <- numeric(n)
      state[1] <- 1
      u <- stats::runif(n)
      for (t in 2:n) state[t] <- if (u[t] < 0.02) 3 - state[t - 1] else state[t - 1]
      vol <- c(0.6, 1.8)[state]
      z * vol / sqrt(mean(c(0.6, 1.8)^2))
    },
    ar = {
      phi <- 0.3
      y <- z * sqrt(1 - phi^2)
      for (t in 2:n) y[t, ] <- phi * y[t - 1, ] + y[t, ]
      y
    })
  e <- e[(burn + 1):n, , drop = FALSE]
  sweep(e, 2, sr, "+")
}

garch <- function(p, tails = "t") {
  list(kind = "garch", persistence = p, tails = tails,
       label = sprintf("GARCH(1,1)-%s, persistence %.2f", tails, p))
}
designs <- list(
  list(kind = "iid", tails = "normal", label = "iid normal"),
  garch(0.90), garch(0.95), garch(0.99), garch(0.95, "normal"),
  list(kind = "regime", tails = "normal", label = "regime-switching volatility"),
  list(kind = "ar", tails = "normal", label = "AR(1) 0.3")
)
cells <- expand.grid(design = seq_along(designs), T = c(120L, 240L, 1000L, 2500L),
                     sr = c(0, 0.1, 0.2, 0.3), rho = c(0.5, 0.9), difference = c(0, 0.2))
cells <- cells[cells$difference == 0 | (cells$sr == 0 & cells$rho == 0.9), ]
label <- vapply(cells$design, function(d) designs[[d]]$label, character(1))
headline <- (grepl("persistence 0.95", label) & cells$sr %in% c(0, 0.3) & cells$rho == 0.5 &
               cells$T %in% c(240L, 1000L) & cells$difference == 0) |
  (label == "iid normal" & cells$sr == 0.3 & cells$T == 1000L & cells$rho == 0.5 &
     cells$difference == 0) |
  (grepl("persistence 0.95", label) & cells$difference == 0.2 & cells$T %in% c(240L, 1000L))
cells <- if (which_cells == "headline") cells[headline, ] else if (which_cells == "full") {
  cells
} else {
  key <- sprintf("%s T=%d SR=%g rho=%g diff=%g", label, cells$T, cells$sr, cells$rho,
                 cells$difference)
  cells[grepl(which_cells, key), ]
}

calibrating <- startsWith(blocks, "calibrate")
mean_block <- if (calibrating) as.integer(sub("calibrate:?", "", blocks)) else NA
if (calibrating && is.na(mean_block)) mean_block <- 5L
candidates_for <- function(T) unique(round(c(1, 2, 4, 0.5 * sqrt(T), sqrt(T))))
block_size_for <- function(T, r = NULL) {
  if (calibrating) {
    if (is.null(r)) return(NA_integer_)
    cal <- suppressWarnings(suppressMessages(calibrate_block_size(
      r, block_sizes = candidates_for(T), pseudo_series = 200, mean_block_length = mean_block,
      progress = FALSE, threads = 1)))
    return(cal$block_size)
  }
  switch(blocks, cuberoot = max(1L, round(T^(1 / 3))), sqrt = max(1L, round(sqrt(T))),
         as.integer(blocks))
}

source(file.path("bench", "batch_means.R"))

one_data_set <- function(cell, i) {
  design <- designs[[cell$design]]
  set.seed(1e6 * cell$seed + i)
  # The first strategy's Sharpe ratio exceeds the second's by `difference`.
  r <- simulate(design, cell$T, c(cell$sr + cell$difference, cell$sr), cell$rho)
  b <- block_size_for(cell$T, r)
  test <- sharpe_test(r, method = "bootstrap", block_size = b, resamples = resamples,
                      null_difference = cell$difference, threads = 1)
  t_star <- test$statistics
  t_obs <- unname(test$statistic)
  p <- function(hits) (1 + sum(hits)) / (resamples + 1)
  hac <- sharpe_test(r, method = "hac", null_difference = cell$difference)
  # The same resamples with the observed statistic studentized by batch
  # means (on the rescaled data the library sees; the ratio is free of it).
  scaled <- r / rep(apply(r, 2, stats::sd), each = nrow(r))
  d <- unname(test$estimate[["difference"]])
  se_bm <- se_batch_means(scaled, b)
  t_bm <- (d - cell$difference) / se_bm
  # The self-normalized test, and what the default (`method = "auto"`)
  # makes of it and the bootstrap above: their p-values averaged with the
  # weight the readings give the self-normalized test (0 keeps the
  # bootstrap's, 1 the self-normalized test's).
  sn <- function(alternative) {
    sharpe_test(r, method = "self-normalized", null_difference = cell$difference,
                alternative = alternative)$p.value
  }
  sn_p <- c(sn("two.sided"), sn("greater"), sn("less"))
  boot_p <- c(test$p.value, p(t_star >= t_obs), p(t_star <= t_obs))
  weight <- corvex:::default_weight(corvex:::library_returns(r, TRUE))
  chosen <- weight
  auto_p <- (1 - weight) * boot_p + weight * sn_p
  c(two5 = test$p.value <= 0.05, two10 = test$p.value <= 0.10,
    greater5 = p(t_star >= t_obs) <= 0.05, less5 = p(t_star <= t_obs) <= 0.05,
    sn5 = sn_p[1] <= 0.05, sn10 = sn_p[1] <= 0.10, auto5 = auto_p[1] <= 0.05,
    auto10 = auto_p[1] <= 0.10, auto_greater5 = auto_p[2] <= 0.05,
    auto_less5 = auto_p[3] <= 0.05, chosen = chosen,
    hac5 = hac$p.value <= 0.05, estimate = d, se = test$stderr,
    bm5 = p(abs(t_star) >= abs(t_bm)) <= 0.05, se_bm = se_bm, b = b)
}

cells$seed <- seq_len(nrow(cells))
started <- proc.time()[["elapsed"]]
rows <- lapply(seq_len(nrow(cells)), function(k) {
  cell <- cells[k, ]
  # A data set the tests refuse (the heaviest-tailed designs at T = 2500 can
  # draw a return the plausibility check takes for a data error) counts as
  # missing; rates are over the data sets tested.
  out <- parallel::mclapply(seq_len(reps), function(i) {
    tryCatch(one_data_set(cell, i), error = function(e) NULL)
  }, mc.cores = cores)
  out <- do.call(rbind, out[!vapply(out, is.null, logical(1))])
  rate <- function(name) mean(out[, name])
  mc <- function(p) sqrt(p * (1 - p) / nrow(out))
  ratio <- stats::sd(out[, "estimate"]) / sqrt(mean(out[, "se"]^2))
  data.frame(design = designs[[cell$design]]$label, T = cell$T, sr = cell$sr, rho = cell$rho,
             difference = cell$difference, b = mean(out[, "b"]),
             size5 = rate("two5"), size5_se = mc(rate("two5")), size10 = rate("two10"),
             greater5 = rate("greater5"), less5 = rate("less5"),
             coverage = 1 - rate("two5"), hac5 = rate("hac5"), bm5 = rate("bm5"),
             ratio_bm = stats::sd(out[, "estimate"]) / sqrt(mean(out[, "se_bm"]^2)),
             ratio = ratio, sn5 = rate("sn5"), sn10 = rate("sn10"), auto5 = rate("auto5"),
             auto5_se = mc(rate("auto5")), auto10 = rate("auto10"),
             auto_greater5 = rate("auto_greater5"), auto_less5 = rate("auto_less5"),
             chosen = rate("chosen"),
             ratio_se = ratio / sqrt(2 * (reps - 1)))
})
table <- do.call(rbind, rows)
elapsed <- proc.time()[["elapsed"]] - started

pct <- function(v) sprintf("%.1f", 100 * v)
cat(sprintf(paste0("Pair test, %d data sets per cell, %d resamples, block size %s; ",
                   "%.0f s on %d cores.\n\n"), reps, resamples, blocks, elapsed, cores))
cat("| design | T | SR | rho | true diff | b | size 5% (se) | size 10% | >, < at 5% |",
    " 95% cover | HAC 5% | sd / rms se (se) | batch-means 5% | sd / rms se |\n", sep = "")
cat("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
for (k in seq_len(nrow(table))) {
  r <- table[k, ]
  cat(sprintf(paste0("| %s | %d | %.1f | %.1f | %.1f | %.1f | %s (%s) | %s | %s, %s | %s | %s |",
                     " %.2f (%.2f) | %s | %.2f |\n"),
              r$design, r$T, r$sr, r$rho, r$difference, r$b, pct(r$size5), pct(r$size5_se),
              pct(r$size10), pct(r$greater5), pct(r$less5), pct(r$coverage), pct(r$hac5),
              r$ratio, r$ratio_se, pct(r$bm5), r$ratio_bm))
}

cat("\nThe default (`method = \"auto\"`): the bootstrap above and the self-normalized test,",
    "their p-values averaged with the weight on the latter whose mean (in %) is shown.\n\n")
cat("| design | T | SR | rho | true diff | mean self-normalized weight | default 5% (se) |",
    " default 10% | >, < at 5% | 95% cover | self-normalized 5% | 10% | bootstrap 5% |\n",
    sep = "")
cat("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
for (k in seq_len(nrow(table))) {
  r <- table[k, ]
  cat(sprintf("| %s | %d | %.1f | %.1f | %.1f | %s | %s (%s) | %s | %s, %s | %s | %s | %s | %s |\n",
              r$design, r$T, r$sr, r$rho, r$difference, pct(r$chosen), pct(r$auto5),
              pct(r$auto5_se), pct(r$auto10), pct(r$auto_greater5), pct(r$auto_less5),
              pct(1 - r$auto5), pct(r$sn5), pct(r$sn10), pct(r$size5)))
}
saved <- Sys.getenv("CORVEX_BATTERY_TABLE")
if (nzchar(saved)) saveRDS(table, saved)
