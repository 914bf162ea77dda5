# Can a power-aware estimator of the share of funds at the null do better
# than Storey's where the skilled funds' tests have little power? On the
# universes of bench/skill-luck.R (read back from its cache), this compares
# Storey's share at the null (sharpe_skill(correction = "none")) with
# maximum-likelihood fits of a mixture of the funds' signed normal scores
# z = qnorm(1 - p): a standard normal at the null and one normal on each side
# for the funds above and below it, with the scores beyond the 1% two-sided
# critical values censored (bootstrap p-values stop at 1 / (resamples + 1),
# and a normal tail is least trustworthy there). Three shapes of the two
# alternative components: unit variance ("location"), one variance of at
# least one for both ("common"), a variance of at least one each ("free").
# Standard errors by the sandwich over funds, times the design effect
# sharpe_skill() reads from the funds' dependence.
#
# It also measures the part of Storey's bias that no choice of lambda
# removes: the skilled and unskilled funds whose p-values lie above lambda,
# over N (1 - lambda), at lambda = 0.5, 0.7 and 0.9, counted with the true
# kinds. sharpe_skill()'s default takes that part out with a mixture of
# its own (R/skill_power.R, an empirical null's centre, unit scales, the
# alternatives a standard error or more away, counted above one half);
# bench/skill-luck.R measures it.
#
# Run: CORVEX_BENCH_CACHE=DIR Rscript bench/skill-luck.R 200 300 120,240 8 1000 14 999
#      CORVEX_BENCH_CACHE=DIR Rscript bench/skill-null-share.R [universes] [cores]
# Writes bench/results/skill-null-share.md.
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(trailingOnly = TRUE)
universes <- if (length(args) > 0) as.integer(args[1]) else 200L
cores <- if (length(args) > 1) as.integer(args[2]) else parallel::detectCores()
cache <- Sys.getenv("CORVEX_BENCH_CACHE")
if (!nzchar(cache) || !dir.exists(cache)) {
  stop("set CORVEX_BENCH_CACHE to the folder bench/skill-luck.R cached its universes in")
}
funds <- 300L
resamples <- 999L
truth <- c(zero = 0.7, positive = 0.2, negative = 0.1)
designs <- c("iid", "persistent volatility, smoothed", "factor (0.2 of variance), persistent",
             "survivorship, persistent")
# bench/skill-luck.R numbers its cells over T, then the gap, then the design.
cells <- expand.grid(design = designs, gap = c(0.3, 0.2), periods = c(120L, 240L),
                     stringsAsFactors = FALSE)
cut <- stats::qnorm(1 - 0.01 / 2)

mixture_parts <- function(theta, shape) {
  w <- exp(c(theta[1], theta[2], 0))
  s <- switch(shape, location = c(1, 1, 1), common = c(1, 1, 1) + c(0, 1, 1) * exp(theta[5]),
              free = c(1, 1 + exp(theta[5]), 1 + exp(theta[6])))
  list(share = w / sum(w), mean = c(0, exp(theta[3]), -exp(theta[4])), sd = s)
}
mixture_terms <- function(theta, z, shape) {
  m <- mixture_parts(theta, shape)
  above <- z >= cut
  below <- z <= -cut
  middle <- !above & !below
  density <- vapply(1:3, function(k) {
    d <- numeric(length(z))
    d[middle] <- stats::dnorm(z[middle], m$mean[k], m$sd[k])
    d[above] <- stats::pnorm(cut, m$mean[k], m$sd[k], lower.tail = FALSE)
    d[below] <- stats::pnorm(-cut, m$mean[k], m$sd[k])
    d
  }, numeric(length(z)))
  log(drop(density %*% m$share))
}
# The fit from nine starts (shares at the null 0.5, 0.7, 0.9; means 1, 2,
# 3), and the share at the null's sandwich standard error.
mixture_fit <- function(z, shape) {
  size <- c(location = 4, common = 5, free = 6)[[shape]]
  loss <- function(theta) -sum(mixture_terms(theta, z, shape))
  best <- NULL
  for (zero in c(0.5, 0.7, 0.9)) {
    for (mean in 1:3) {
      start <- c(log(2 * zero / (1 - zero)), 0, log(mean), log(mean), log(0.2),
                 log(0.2))[seq_len(size)]
      fit <- stats::optim(start, loss, method = "BFGS",
                          control = list(maxit = 500, reltol = 1e-12))
      if (is.null(best) || fit$value < best$value) best <- fit
    }
  }
  theta <- best$par
  step <- 1e-5
  nudge <- function(j) replace(numeric(size), j, step)
  scores <- vapply(seq_len(size), function(j) {
    (mixture_terms(theta + nudge(j), z, shape) - mixture_terms(theta - nudge(j), z, shape)) /
      (2 * step)
  }, numeric(length(z)))
  gradient <- vapply(seq_len(size), function(j) {
    (mixture_parts(theta + nudge(j), shape)$share[1] -
       mixture_parts(theta - nudge(j), shape)$share[1]) / (2 * step)
  }, numeric(1))
  hessian <- stats::optimHess(theta, loss)
  inverse <- tryCatch(solve(hessian), error = function(e) MASS::ginv(hessian))
  influence <- scores %*% inverse %*% gradient
  c(estimate = mixture_parts(theta, shape)$share[1], std_error = sqrt(sum(influence^2)))
}

one_universe <- function(cell, i, source) {
  file <- file.path(cache, sprintf("skill-%d-%d-%d-%d-%d.rds", cell, i, funds,
                                   cells$periods[cell], resamples))
  tables <- readRDS(file)
  table <- tables[[source]]
  p <- table$p_value
  kept <- is.finite(p)
  kind <- tables$kind[table$strategy[kept]]
  p <- p[kept]
  z <- stats::qnorm(pmin(1 - 1e-12, pmax(1e-12, 1 - p)))
  p2 <- pmin(1, 2 * pmin(p, 1 - p))
  skill <- sharpe_skill(table, correction = "none")
  inflation <- sqrt(skill$design_effect)
  unremovable <- vapply(c(0.5, 0.7, 0.9), function(lambda) {
    sum(kind != "zero" & p2 > lambda) / (length(p2) * (1 - lambda))
  }, numeric(1))
  mixtures <- vapply(c("location", "common", "free"), function(shape) {
    fit <- mixture_fit(z, shape)
    c(fit[["estimate"]], fit[["std_error"]] * inflation)
  }, numeric(2))
  mixtures <- unname(mixtures)
  c(storey = skill$shares$estimate[1], storey_se = skill$shares$std_error[1],
    location = mixtures[1, 1], location_se = mixtures[2, 1], common = mixtures[1, 2],
    common_se = mixtures[2, 2], free = mixtures[1, 3], free_se = mixtures[2, 3],
    unremovable_50 = unremovable[1], unremovable_70 = unremovable[2],
    unremovable_90 = unremovable[3])
}

fmt <- function(x, digits = 3) formatC(x, digits = digits, format = "f")
md_row <- function(values) paste0("| ", paste(values, collapse = " | "), " |")
estimators <- c("storey", "location", "common", "free")
rows <- character(0)
for (cell in seq_len(nrow(cells))) {
  for (source in c("default", "hac")) {
    m <- do.call(rbind, parallel::mclapply(seq_len(universes), one_universe, cell = cell,
                                           source = source, mc.cores = cores))
    summary <- vapply(estimators, function(e) {
      error <- m[, e] - truth[["zero"]]
      covered <- abs(error) <= stats::qnorm(0.975) * m[, paste0(e, "_se")]
      sprintf("%s +- %s / %s / %s", fmt(mean(error)), fmt(stats::sd(error) / sqrt(universes)),
              fmt(sqrt(mean(error^2))), fmt(mean(covered), 2))
    }, character(1))
    rows <- c(rows, md_row(c(cells$periods[cell], fmt(cells$gap[cell], 1), cells$design[cell],
                             source, summary,
                             paste(fmt(colMeans(m[, c("unremovable_50", "unremovable_70",
                                                       "unremovable_90")])),
                                   collapse = " / "))))
    cat(rows[length(rows)], "\n")
  }
}

lines <- c(
  "# The share at the null under low power: Storey's estimator against mixture fits",
  "",
  sprintf(paste0("Written by `bench/skill-null-share.R` (%d universes per design of ",
                 "`bench/skill-luck.R`, %d funds, true share at the null 0.7), R %s, %s."),
          universes, funds, getRversion(),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  paste0("Each estimator's cell: bias +- its Monte Carlo standard error / RMSE / coverage of ",
         "the 95% interval (coverage's Monte Carlo standard error about 0.015 near 0.95, up ",
         "to 0.035 near 0.5). \"storey\" is `sharpe_skill()`; the mixtures are fitted to the ",
         "funds' signed normal scores, censored beyond the 1% two-sided critical values, with ",
         "alternatives of unit variance (\"location\"), one common variance (\"common\") or one ",
         "each (\"free\"). The last column is the part of Storey's bias that no lambda ",
         "removes: the funds away from the null whose two-sided p-values exceed lambda, over ",
         "N (1 - lambda), at lambda = 0.5 / 0.7 / 0.9."),
  "",
  md_row(c("T", "gap", "design", "p-values", "storey", "mixture, location", "mixture, common",
           "mixture, free", "skilled funds above lambda")),
  md_row(rep("---", 9)),
  rows
)
writeLines(lines, file.path("bench", "results", "skill-null-share.md"))
