# The test for superior predictive ability (superior_test()'s consistent,
# lower and upper p-values, with its recentering) with the joint resamples'
# statistics as they are ("as_is") and mapped from the t of K - 1 degrees
# of freedom onto a t of nu per pair ("t_bandwidth": nu = T / (0.539 B), B
# the pair's automatic HAC bandwidth). Three designs as in
# bench/best-of-many.R: the least favourable null ("lfc": the benchmark and
# all N strategies at Sharpe ratio 0.05 per period), poor strategies under
# the null ("poor_null": c(0, 0, rep(-0.3, N - 1)), a size) and with a
# leader ahead by 2 / sqrt(T) ("poor_power", a power). GARCH(1,1) of
# persistence 0.95, one factor of correlation 0.5, block size
# round(T^(1/3)), 499 resamples, one-sided ("greater").
#
#   Rscript bench/spa-recentred-mapping.R [universes] [cores] [N values] [designs] [offset]
#     [T values]
#
# e.g. Rscript bench/spa-recentred-mapping.R 600 8 10,100,500 lfc,poor_null,poor_power
# (N = 500 is run at T = 120 and 250 only, unless the T values are given:
# then every N at every T). Data set i of a cell is
# simulated after set.seed(cell seed + offset + i), the cell seed fixed by
# design, N and T whichever cells are chosen; an offset (0 by default)
# draws data sets of their own, for a run that checks an earlier one.
# Writes bench/results/spa-recentred-mapping.md, or with an offset
# spa-recentred-mapping-from-<offset>.md.
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
args <- commandArgs(TRUE)
universes <- if (length(args) >= 1) as.integer(args[1]) else 600L
cores <- if (length(args) >= 2) as.integer(args[2]) else 8L
n_values <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(10L, 100L, 500L)
designs <- if (length(args) >= 4) strsplit(args[4], ",")[[1]] else
  c("lfc", "poor_null", "poor_power")
offset <- if (length(args) >= 5) as.integer(args[5]) else 0L
results_page(paste0("spa-recentred-mapping", if (offset > 0) paste0("-from-", offset)),
             "spa-recentred-mapping")
resamples <- 499L
options(width = 250)

source(file.path("bench", "garch_universe.R"))
source(file.path("bench", "batch_means.R"))
source(file.path("bench", "spa_shared.R"))


sharpe_ratios <- function(design, N, T) {
  edge <- 2 / sqrt(T)
  switch(design,
    lfc = rep(0.05, N + 1),
    poor_null = c(0, 0, rep(-0.3, N - 1)),
    poor_power = c(0, edge, rep(-0.3, N - 1))
  )
}

# One data set's consistent, lower and upper p-values, as superior_test()
# computes them (superiority_p_values() on the stepdown's joint resamples),
# with the statistics as they are and mapped onto the t of nu per pair.
p_values <- function(design, N, T, seed) {
  set.seed(seed)
  r <- simulate(sharpe_ratios(design, N, T), T)
  run <- spa_joint(r, resamples)
  b <- run$block_size
  K <- run$blocks
  u <- run$universe
  joint <- run$joint
  t <- joint$difference / joint$se
  spa <- function(statistics) {
    corvex:::superiority_p_values(t, joint$valid, statistics, "greater", T,
                                  resamples)$p_values
  }
  # Rows of joint$statistics are the valid pairs in pair order
  # (screen_stepdown() puts them back with order(use)), so nu_pair[i]
  # belongs to row i.
  scaled <- sweep(r, 2, apply(r, 2, stats::sd), "/")
  valid <- which(joint$valid)
  stopifnot(nrow(joint$statistics) == length(valid))
  hb <- vapply(valid, function(k) {
    hac_bandwidth(scaled[, u$pairs$first[k]], scaled[, u$pairs$second[k]])
  }, numeric(2))
  nu_pair <- T / (0.539 * hb[1, ])
  mapped <- joint$statistics
  for (i in seq_len(nrow(mapped))) mapped[i, ] <- to_t(mapped[i, ], K, nu_pair[i])
  a <- spa(joint$statistics)
  m <- spa(mapped)
  c(as_cons = a[["consistent"]], as_low = a[["lower"]], as_up = a[["upper"]],
    t_cons = m[["consistent"]], t_low = m[["lower"]], t_up = m[["upper"]],
    recentred = mean(t[valid] <= -sqrt(2 * log(log(T)))),
    nu_median = stats::median(nu_pair), nu_min = min(nu_pair),
    se_check = max(abs(hb[2, ] / joint$se[valid] - 1)))
}

mc_se <- function(p, n) sqrt(p * (1 - p) / n)
cells <- rbind(expand.grid(N = c(10, 100, 500), T = c(120, 250)),
               data.frame(N = c(10, 100), T = 1000))
cells <- cells[cells$N %in% n_values, , drop = FALSE]
if (length(args) >= 6) {
  cells <- expand.grid(N = n_values, T = as.integer(strsplit(args[6], ",")[[1]]))
}
columns <- c("as_cons", "as_low", "as_up", "t_cons", "t_low", "t_up")
cat(sprintf(paste0("%d data sets per cell, %d resamples, block size round(T^(1/3)); ",
                   "rejection rates at 5%%, each followed by its Monte Carlo standard ",
                   "error (se_*).\n"), universes, resamples))
for (design in designs) {
  started <- Sys.time()
  rows <- lapply(seq_len(nrow(cells)), function(k) {
    N <- cells$N[k]
    T <- cells$T[k]
    seed <- 880000 + 100000 * match(design, c("lfc", "poor_null", "poor_power")) +
      10000 * match(N, c(10, 100, 500)) + 1000 * match(T, c(120, 250, 1000))
    p <- do.call(rbind, parallel::mclapply(seq_len(universes), function(i) {
      p_values(design, N, T, seed + offset + i)
    }, mc.cores = cores))
    if (nrow(p) != universes) stop("some data sets failed in cell ", k)
    rates <- colMeans(p[, columns] <= 0.05)
    out <- data.frame(N = N, T = T, blocks = T %/% as.integer(round(T^(1 / 3))))
    for (col in columns) {
      out[[col]] <- rates[[col]]
      out[[paste0("se_", col)]] <- mc_se(rates[[col]], universes)
    }
    out$recentred <- mean(p[, "recentred"])
    out$nu_median <- stats::median(p[, "nu_median"])
    out$nu_min <- min(p[, "nu_min"])
    out$se_check <- max(p[, "se_check"])
    out
  })
  cat(sprintf("\n## %s\n", design))
  print(do.call(rbind, rows), row.names = FALSE, digits = 3)
  cat(sprintf("(%s: %.1f minutes)\n", design,
              as.numeric(difftime(Sys.time(), started, units = "mins"))))
}
cat(paste0("\nColumns: rejection rates at 5% of the consistent, lower and upper (reality ",
           "check) p-values of superiority_p_values(), the resampled statistics as they are ",
           "(as_*) and mapped by to_t(x, K, nu) per pair with nu = T / (0.539 B) ",
           "(t_*); se_*: their Monte Carlo standard errors; recentred: mean share of valid ",
           "pairs the consistent p-value recentres; nu_median: median over data sets of ",
           "the pairs' median nu; nu_min: ",
           "smallest nu; se_check: largest relative gap between the rebuilt and the ",
           "package's HAC standard error.\n"))
