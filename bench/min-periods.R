# The shortest track record on which the default test holds its level: the
# rejection rate of sharpe_test() with every setting at its default (block
# size calibrated, 4999 resamples, the automatic choice of test) under a
# true null, for short samples. Writes bench/results/min-periods.md. Run with
#   R_LIBS=.lib Rscript bench/min-periods.R [data sets] [cores]
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 2000L
cores <- if (length(args) >= 2) as.integer(args[2]) else 2L
lengths <- c(10L, 12L, 18L, 24L, 30L, 36L, 48L)
level <- 0.05

# Two strategies with equal Sharpe ratios, correlated 0.5: normal returns,
# and Student t(5) returns (heavy tails, as monthly fund returns have).
simulate <- function(T, design) {
  z <- matrix(if (design == "normal") rnorm(2 * T) else rt(2 * T, 5) / sqrt(5 / 3), T)
  cbind(0.1 + z[, 1], 0.1 + 0.5 * z[, 1] + sqrt(0.75) * z[, 2])
}

rows <- list()
designs <- c("normal", "t5")
for (d in seq_along(designs)) {
  design <- designs[d]
  for (T in lengths) {
    p <- unlist(parallel::mclapply(seq_len(sets), function(i) {
      # One stream per design, length and data set.
      set.seed(1e6 * d + 1e4 * T + i)
      r <- simulate(T, design)
      # A test refused (its standard error's bandwidth longer than the
      # sample, returns all positive as prices are) rejects nothing; the
      # share refused is shown.
      tryCatch(
        suppressMessages(suppressWarnings(sharpe_test(r, min_periods = 1, threads = 1)))$p.value,
        error = function(e) NA_real_)
    }, mc.cores = cores))
    stopifnot(is.numeric(p), length(p) == sets)
    rate <- sum(p <= level, na.rm = TRUE) / sets
    rows[[length(rows) + 1]] <- data.frame(design = design, periods = T, data_sets = sets,
      rejection = rate, mc_se = sqrt(rate * (1 - rate) / sets), refused = mean(is.na(p)))
  }
}
table <- do.call(rbind, rows)
# Holding the level: the rate is not above the nominal one by more than two
# Monte Carlo standard errors of a test that rejects at exactly the level.
table$holds <- table$rejection <= level + 2 * sqrt(level * (1 - level) / sets)
held <- vapply(lengths, function(T) all(table$holds[table$periods >= T]), logical(1))
smallest <- if (any(held)) lengths[which(held)[1]] else NA
out <- c(
  "# The default test's size on short track records",
  "",
  sprintf(paste0("`sharpe_test()` with its defaults under a true null (equal Sharpe ratios, ",
                 "correlation 0.5), %d data sets per row, nominal level %g. Rejection rates ",
                 "with their Monte Carlo standard errors; `holds`: at most the level plus ",
                 "two standard errors of an exact test (%.4f); `refused`: the share of data sets the ",
                 "test refuses (counted as not rejecting)."), sets, level,
          level + 2 * sqrt(level * (1 - level) / sets)),
  "",
  "| design | periods | rejection | MC s.e. | refused | holds |",
  "| --- | ---: | ---: | ---: | ---: | --- |",
  sprintf("| %s | %d | %.4f | %.4f | %.4f | %s |", table$design, table$periods,
          table$rejection, table$mc_se, table$refused, ifelse(table$holds, "yes", "no")),
  "",
  sprintf("Smallest length from which every longer one holds its level: %s periods.",
          format(smallest)),
  "",
  sprintf("Command: `R_LIBS=.lib Rscript bench/min-periods.R %d %d`", sets, cores)
)
dir.create("bench/results", showWarnings = FALSE)
writeLines(out, "bench/results/min-periods.md")
cat(out, sep = "\n")
