# Size-adjusted power of the default test (`method = "auto"`) against the
# bootstrap and the self-normalized test alone, on the designs where the
# bootstrap holds its level: iid normal and AR(1) returns, two strategies
# with Sharpe ratios 0.1 + difference and 0.1. Each test's critical
# p-value is its own 5% quantile on the null cell, so the three are
# compared at the same true size.
#
#   Rscript bench/default-power.R [reps] [cores]
#
# Data set i of a cell is simulated after set.seed(cell seed + i).
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("default-power")
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 1000L
cores <- if (length(args) >= 2) as.integer(args[2]) else parallel::detectCores()
resamples <- 499L

# Unit-variance returns with correlation rho: iid, or AR(1) with
# coefficient 0.3 (200 periods of burn-in).
simulate <- function(ar, T, sr, rho) {
  n <- T + 200
  z1 <- stats::rnorm(n)
  z <- cbind(z1, rho * z1 + sqrt(1 - rho^2) * stats::rnorm(n))
  if (ar) {
    phi <- 0.3
    y <- z * sqrt(1 - phi^2)
    for (t in 2:n) y[t, ] <- phi * y[t - 1, ] + y[t, ]
    z <- y
  }
  sweep(z[201:n, , drop = FALSE], 2, sr, "+")
}

cells <- expand.grid(ar = c(FALSE, TRUE), T = c(240L, 1000L), rho = c(0.5, 0.9), step = 0:2)
# Alternatives that give the bootstrap power of roughly 0.3 and 0.85.
cells$difference <- cells$step * 0.1 * ifelse(cells$T == 240, 1, 0.5) *
  ifelse(cells$rho == 0.9, 0.5, 1)
p_values <- function(k) {
  cell <- cells[k, ]
  t(vapply(seq_len(reps), function(i) {
    set.seed(1e6 * k + i)
    r <- simulate(cell$ar, cell$T, c(0.1 + cell$difference, 0.1), cell$rho)
    boot <- sharpe_test(r, method = "bootstrap", block_size = round(cell$T^(1 / 3)),
                        resamples = resamples, threads = 1)$p.value
    sn <- sharpe_test(r, method = "self-normalized")$p.value
    # The default: both p-values averaged with the readings' weight.
    weight <- corvex:::default_weight(corvex:::library_returns(r, TRUE))
    auto <- (1 - weight) * boot + weight * sn
    c(bootstrap = boot, normalized = sn, default = auto)
  }, numeric(3)))
}
started <- proc.time()[["elapsed"]]
out <- parallel::mclapply(seq_len(nrow(cells)), p_values, mc.cores = cores)
elapsed <- proc.time()[["elapsed"]] - started

cat(sprintf("Size-adjusted power at 5%%, %d data sets per cell, %d resamples; %.0f s on %d cores.\n\n",
            reps, resamples, elapsed, cores))
cat("| returns | T | rho | difference | bootstrap | default | self-normalized |\n")
cat("|---|---|---|---|---|---|---|\n")
for (k in which(cells$step > 0)) {
  cell <- cells[k, ]
  null <- which(cells$ar == cell$ar & cells$T == cell$T & cells$rho == cell$rho &
                  cells$step == 0)
  power <- vapply(c("bootstrap", "default", "normalized"), function(test) {
    mean(out[[k]][, test] <= stats::quantile(out[[null]][, test], 0.05))
  }, numeric(1))
  cat(sprintf("| %s | %d | %.1f | %.3f | %.1f | %.1f | %.1f |\n",
              if (cell$ar) "AR(1) 0.3" else "iid normal", cell$T, cell$rho, cell$difference,
              100 * power[1], 100 * power[2], 100 * power[3]))
}
