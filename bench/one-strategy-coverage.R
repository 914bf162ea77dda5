# Coverage of the 95% interval and size of the 5% one-sided tests of one
# strategy's Sharpe ratio, by simulation: the studentized block bootstrap
# (a fixed block size, or calibrated per data set), the normal interval on
# the same HAC standard error, and the textbook iid interval
# SR +/- z sqrt((1 + SR^2 / 2) / T) (Lo 2002), on returns whose true
# per-period Sharpe ratio is known.
#
#   Rscript bench/one-strategy-coverage.R [reps] [cores] [calibrate: 0/1] [sharpe]
#
# Each data set i of a cell is simulated after set.seed(seed of the cell + i),
# so the table does not depend on the number of cores.
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("one-strategy-coverage")
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 2000L
cores <- if (length(args) >= 2) as.integer(args[2]) else parallel::detectCores()
calibrate <- length(args) >= 3 && args[3] == "1"
resamples <- 999L
# The true per-period Sharpe ratio of every design.
sharpe <- if (length(args) >= 4) as.numeric(args[4]) else 0.15
burn <- 200L

# Every design has unit variance and mean `sharpe`, so its Sharpe ratio is
# `sharpe` exactly.
designs <- list(
  "iid normal" = function(T) sharpe + rnorm(T),
  "t(5)" = function(T) sharpe + rt(T, 5) / sqrt(5 / 3),
  "GARCH(1,1), persistence 0.95" = function(T) {
    a <- 0.10
    b <- 0.85
    omega <- 1 - a - b
    n <- T + burn
    z <- rnorm(n)
    h <- numeric(n)
    e <- numeric(n)
    h[1] <- 1
    e[1] <- sqrt(h[1]) * z[1]
    for (t in 2:n) {
      h[t] <- omega + a * e[t - 1]^2 + b * h[t - 1]
      e[t] <- sqrt(h[t]) * z[t]
    }
    sharpe + e[(burn + 1):n]
  },
  "AR(1), coefficient 0.3" = function(T) {
    phi <- 0.3
    n <- T + burn
    u <- rnorm(n, sd = sqrt(1 - phi^2))
    y <- numeric(n)
    for (t in 2:n) y[t] <- phi * y[t - 1] + u[t]
    sharpe + y[(burn + 1):n]
  }
)
lengths <- c(60L, 120L, 240L, 1000L)

# One data set: for each interval, whether it covers the true Sharpe ratio
# and whether each one-sided 5% test of the true value rejects.
one_data_set <- function(design, T, i, cell_seed) {
  set.seed(cell_seed + i)
  x <- designs[[design]](T)
  b <- max(1L, round(T^(1 / 3)))
  test <- if (calibrate) {
    suppressMessages(sharpe_test(x, method = "bootstrap", resamples = resamples,
      null_difference = sharpe, threads = 1, pseudo_series = 200, progress = FALSE))
  } else {
    sharpe_test(x, method = "bootstrap", block_size = b, resamples = resamples,
      null_difference = sharpe, threads = 1)
  }
  t_star <- test$statistics
  t_obs <- unname(test$statistic)
  hac <- sharpe_test(x, method = "hac", null_difference = sharpe)
  estimate <- unname(test$estimate[[1]])
  iid_se <- sqrt((1 + estimate^2 / 2) / T)
  z <- qnorm(0.975)
  # The self-normalized test, and the default's blend of it and the
  # bootstrap above.
  sn <- function(alternative) {
    sharpe_test(x, method = "self-normalized", null_difference = sharpe,
      alternative = alternative)$p.value
  }
  sn_p <- c(sn("two.sided"), sn("greater"), sn("less"))
  boot_p <- c(test$p.value, (1 + sum(t_star >= t_obs)) / (resamples + 1),
    (1 + sum(t_star <= t_obs)) / (resamples + 1))
  weight <- corvex:::default_weight(corvex:::library_returns(as.matrix(x), TRUE))
  auto_p <- (1 - weight) * boot_p + weight * sn_p
  c(
    sn_cover = sn_p[1] > 0.05, sn_greater = sn_p[2] <= 0.05, sn_less = sn_p[3] <= 0.05,
    auto_cover = auto_p[1] > 0.05, auto_greater = auto_p[2] <= 0.05,
    auto_less = auto_p[3] <= 0.05,
    boot_cover = test$p.value > 0.05,
    boot_greater = (1 + sum(t_star >= t_obs)) / (resamples + 1) <= 0.05,
    boot_less = (1 + sum(t_star <= t_obs)) / (resamples + 1) <= 0.05,
    hac_cover = abs(estimate - sharpe) <= z * hac$stderr,
    hac_greater = (estimate - sharpe) / hac$stderr > qnorm(0.95),
    hac_less = (estimate - sharpe) / hac$stderr < -qnorm(0.95),
    iid_cover = abs(estimate - sharpe) <= z * iid_se,
    iid_greater = (estimate - sharpe) / iid_se > qnorm(0.95),
    iid_less = (estimate - sharpe) / iid_se < -qnorm(0.95),
    block_size = test$parameter[["block size"]]
  )
}

cells <- expand.grid(T = lengths, design = names(designs), stringsAsFactors = FALSE)
started <- proc.time()[["elapsed"]]
rows <- lapply(seq_len(nrow(cells)), function(k) {
  cell <- cells[k, ]
  out <- parallel::mclapply(seq_len(reps), function(i) {
    one_data_set(cell$design, cell$T, i, 1e6 * k)
  }, mc.cores = cores)
  m <- do.call(rbind, out)
  rate <- colMeans(m[, -ncol(m), drop = FALSE])
  data.frame(design = cell$design, T = cell$T,
    block = if (calibrate) sprintf("%.1f", mean(m[, "block_size"])) else
      as.character(max(1L, round(cell$T^(1 / 3)))),
    boot = rate[["boot_cover"]], boot_greater = rate[["boot_greater"]],
    boot_less = rate[["boot_less"]], hac = rate[["hac_cover"]],
    hac_greater = rate[["hac_greater"]], hac_less = rate[["hac_less"]],
    iid = rate[["iid_cover"]], iid_greater = rate[["iid_greater"]],
    iid_less = rate[["iid_less"]], sn = rate[["sn_cover"]],
    sn_greater = rate[["sn_greater"]], sn_less = rate[["sn_less"]],
    auto = rate[["auto_cover"]], auto_greater = rate[["auto_greater"]],
    auto_less = rate[["auto_less"]])
})
table <- do.call(rbind, rows)
elapsed <- proc.time()[["elapsed"]] - started

percent <- function(v) sprintf("%.1f", 100 * v)
cat(sprintf(paste0("One strategy, true per-period Sharpe ratio %.2f, %d data sets per cell, ",
  "%d resamples, block size %s; %.0f s on %d cores.\n"), sharpe, reps, resamples,
  if (calibrate) "calibrated per data set (200 pseudo series, mean shown)" else
    "round(T^(1/3))", elapsed, cores))
cat(sprintf(paste0("Monte Carlo standard error: %.1f points for a coverage of 95%%, %.1f for ",
  "a size of 5%%.\n\n"), 100 * sqrt(0.95 * 0.05 / reps), 100 * sqrt(0.05 * 0.95 / reps)))
cat("| design | T | b | bootstrap 95% cover | boot. >, < at 5% | HAC cover | HAC >, < |",
  "iid (Lo) cover | iid >, < |\n", sep = "")
cat("|---|---|---|---|---|---|---|---|---|\n")
for (k in seq_len(nrow(table))) {
  r <- table[k, ]
  cat(sprintf("| %s | %d | %s | %s | %s, %s | %s | %s, %s | %s | %s, %s |\n", r$design, r$T,
    r$block, percent(r$boot), percent(r$boot_greater), percent(r$boot_less),
    percent(r$hac), percent(r$hac_greater), percent(r$hac_less), percent(r$iid),
    percent(r$iid_greater), percent(r$iid_less)))
}

cat("\n| design | T | default 95% cover | default >, < at 5% | self-normalized cover |",
  " self-normalized >, < |\n", sep = "")
cat("|---|---|---|---|---|---|\n")
for (k in seq_len(nrow(table))) {
  r <- table[k, ]
  cat(sprintf("| %s | %d | %s | %s, %s | %s | %s, %s |\n", r$design, r$T, percent(r$auto),
    percent(r$auto_greater), percent(r$auto_less), percent(r$sn), percent(r$sn_greater),
    percent(r$sn_less)))
}
