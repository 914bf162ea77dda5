# The test for superior predictive ability's size under the least
# favourable null with the joint resamples' studentization as it is and
# with the degrees-of-freedom factor of the resamples' block-based
# variance: a resample's K block sums are centred on its own mean, so
# their mean square is (K - 1) / K of the variance it estimates, and the
# resampled statistics come out wider than the observed ones by about
# sqrt(K / (K - 1)). Multiplying them by sqrt((K - 1) / K) is one candidate
# measured here; the other maps each onto the normal's scale through the
# Student t of K - 1 degrees of freedom; it over-rejects in short samples,
# where the observed statistic's own tails are heavier than the normal's.
# A third
# studentizes the observed statistics by batch means of the block size,
# the resamples' own kind of standard error. The last ones map each
# resampled statistic from the t of K - 1 degrees of freedom onto a t of
# nu, between the resamples' tails and the normal's: nu fixed at 30, 60 and
# 120, and nu per pair from its HAC standard error's own degrees of
# freedom, T / (B times the integral of the squared Parzen kernel, 0.539),
# B the pair's automatic bandwidth: the map superior_test() applies. Same
# design as bench/best-of-many.R (GARCH(1,1) of persistence 0.95, one
# factor of correlation 0.5, block size round(T^(1/3)), 499 resamples,
# one-sided).
#
#   Rscript bench/spa-studentization.R [universes] [cores]
#
# Data set i of a cell is simulated after set.seed(cell seed + i). Writes
# bench/results/spa-studentization.md.
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
args <- commandArgs(TRUE)
universes <- if (length(args) >= 1) as.integer(args[1]) else 400L
cores <- if (length(args) >= 2) as.integer(args[2]) else parallel::detectCores()
results_page("spa-studentization")
resamples <- 499L

source(file.path("bench", "garch_universe.R"))
source(file.path("bench", "batch_means.R"))
source(file.path("bench", "spa_shared.R"))


# One data set's p-values: the largest observed studentized difference
# against the resampled largest, each resample's statistics as the
# package has them and multiplied by the factor.
p_values <- function(N, T, seed) {
  set.seed(seed)
  r <- simulate(rep(0.05, N + 1), T)
  run <- spa_joint(r, resamples)
  b <- run$block_size
  K <- run$blocks
  u <- run$universe
  joint <- run$joint
  observed <- max(0, joint$difference / joint$se, na.rm = TRUE)
  p <- function(factor) {
    maxima <- pmax(apply(joint$statistics * factor, 2, max, na.rm = TRUE), 0)
    (1 + sum(maxima >= observed)) / (resamples + 1)
  }
  # The statistics' Student-t tails mapped onto the normal's: each
  # resample's studentized statistic would be sqrt(K / (K - 1)) times a
  # t(K - 1) variable were its block means iid normal, while the observed
  # one, on the HAC standard error, is nearer a normal.
  scores <- stats::qnorm(stats::pt(joint$statistics * sqrt((K - 1) / K), K - 1))
  maxima <- pmax(apply(scores, 2, max, na.rm = TRUE), 0)
  # The observed statistics studentized by batch means of the block size,
  # the resamples' own kind of standard error, against the resamples as
  # they are.
  scaled <- sweep(r, 2, apply(r, 2, stats::sd), "/")
  t_bm <- joint$difference / vapply(seq_len(nrow(u$pairs)), function(k) {
    se_batch_means(scaled[, c(u$pairs$first[k], u$pairs$second[k])], b)
  }, numeric(1))
  raw <- pmax(apply(joint$statistics, 2, max, na.rm = TRUE), 0)
  # Candidates: the resamples mapped onto a t of nu, nu fixed, and nu per
  # pair T / (0.539 B) from the package's bandwidth B of that pair.
  p_t <- function(nu) {
    m <- pmax(apply(to_t(joint$statistics, K, nu), 2, max, na.rm = TRUE), 0)
    (1 + sum(m >= observed)) / (resamples + 1)
  }
  valid <- which(joint$valid)
  hb <- vapply(valid, function(k) {
    hac_bandwidth(scaled[, u$pairs$first[k]], scaled[, u$pairs$second[k]])
  }, numeric(2))
  nu_pair <- T / (0.539 * hb[1, ])
  c(as_is = p(1), corrected = p(sqrt((K - 1) / K)),
    normal_scores = (1 + sum(maxima >= observed)) / (resamples + 1),
    batch_means = (1 + sum(raw >= max(0, t_bm, na.rm = TRUE))) / (resamples + 1),
    t30 = p_t(30), t60 = p_t(60), t120 = p_t(120), t_bandwidth = p_t(nu_pair),
    nu_median = stats::median(nu_pair), nu_min = min(nu_pair),
    se_check = max(abs(hb[2, ] / joint$se[valid] - 1)))
}

cells <- rbind(expand.grid(N = c(10, 100, 500), T = c(120, 250)),
               data.frame(N = c(10, 100), T = 1000))
rows <- lapply(seq_len(nrow(cells)), function(k) {
  N <- cells$N[k]
  T <- cells$T[k]
  p <- do.call(rbind, parallel::mclapply(seq_len(universes), function(i) {
    p_values(N, T, 880000 + 10000 * k + i)
  }, mc.cores = cores))
  rates <- colMeans(p <= 0.05)
  data.frame(N = N, T = T, blocks = T %/% as.integer(round(T^(1 / 3))),
             as_is = rates[["as_is"]], corrected = rates[["corrected"]],
             normal_scores = rates[["normal_scores"]], batch_means = rates[["batch_means"]],
             t30 = rates[["t30"]], t60 = rates[["t60"]], t120 = rates[["t120"]],
             t_bandwidth = rates[["t_bandwidth"]],
             se = sqrt(0.05 * 0.95 / universes),
             nu_median = stats::median(p[, "nu_median"]),
             nu_min = min(p[, "nu_min"]),
             se_check = max(p[, "se_check"]))
})
cat(sprintf("%d data sets per cell; rejection rates at 5%% under the least favourable null.\n",
            universes))
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
