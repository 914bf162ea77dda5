# The stepdown on a fund database with survivorship: 1,000 funds over 240
# months, each reporting over one stretch of 120 months placed at random
# (funds that die early, launch late, or span the whole window), so that a
# third of the funds report at each date; each pair judged on the months
# both report (`incomplete = "pairwise"`). Time on 1 and 8 threads, the
# two results compared bit for bit, and the peak memory of the session.
# Writes bench/results/stepdown-pairwise.md.
# Run: Rscript bench/stepdown-pairwise.R [funds] [resamples]
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(trailingOnly = TRUE)
funds <- if (length(args) > 0) as.integer(args[1]) else 1000L
resamples <- if (length(args) > 1) as.integer(args[2]) else 4999L
months <- 240L
life <- 120L
block_size <- 6L

set.seed(20261225)
factor <- as.numeric(stats::arima.sim(list(ar = 0.2), months))
x <- sapply(seq_len(funds), function(i) {
  0.004 + 0.04 * (0.6 * factor + 0.8 * as.numeric(stats::arima.sim(list(ar = 0.2), months)))
})
# Every fund reports in at least 6 months.
start <- sample(seq(7L - life, months - 5L), funds, replace = TRUE)
for (i in seq_len(funds)) {
  x[!(seq_len(months) %in% seq(start[i], length.out = life)), i] <- NA
}
# A few gaps inside the track records.
gaps <- sample(seq_len(funds), funds %/% 20)
for (i in gaps) x[sample(which(is.finite(x[, i])), 3), i] <- NA
colnames(x) <- sprintf("F%04d", seq_len(funds))
present <- mean(is.finite(x))

peak_kb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
}
before_kb <- peak_kb()
run <- function(threads) {
  set.seed(1)
  elapsed <- system.time(screen <- suppressMessages(suppressWarnings(
    sharpe_screen(x, method = "stepdown", block_size = block_size, resamples = resamples,
                  incomplete = "pairwise", threads = threads)
  )))[["elapsed"]]
  list(screen = screen, elapsed = elapsed, seed = .Random.seed)
}
eight <- run(8L)
peak_eight_kb <- peak_kb()
one <- run(1L)
identical_results <- identical(one$screen, eight$screen) && identical(one$seed, eight$seed)

pairs <- nrow(eight$screen)
tested <- sum(is.na(eight$screen$message))
lines <- c(
  "# Stepdown with pairwise-complete periods on a fund database with survivorship",
  "",
  sprintf("Written by `bench/stepdown-pairwise.R` (%s, R %s, %d cores).",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
          getRversion(), parallel::detectCores()),
  "",
  sprintf(paste0("%d funds x %d months, each reporting over a stretch of %d months at a ",
                 "random place (a few with three missing months inside): %.1f%% of the ",
                 "cells present, so about a third of the funds at each date. Block size %d, ",
                 "%d resamples, `incomplete = \"pairwise\"`."),
          ncol(x), months, life, 100 * present, block_size, resamples),
  "",
  "| | value |",
  "|---|---|",
  sprintf("| pairs | %d |", pairs),
  sprintf("| pairs tested (at least 6 common months and two blocks) | %d |", tested),
  sprintf("| median common months of a tested pair | %g |",
          stats::median(eight$screen$periods[is.na(eight$screen$message)])),
  sprintf("| elapsed, 8 threads | %.1f s |", eight$elapsed),
  sprintf("| elapsed, 1 thread | %.1f s |", one$elapsed),
  sprintf("| 1 and 8 threads identical (table and .Random.seed) | %s |", identical_results),
  sprintf("| peak resident memory of the session before the screens | %.0f MB |",
          before_kb / 1024),
  sprintf("| peak resident memory after the 8-thread screen | %.0f MB |",
          peak_eight_kb / 1024),
  sprintf("| pairs declared different at 5%% | %d |",
          sum(eight$screen$decision != "no difference", na.rm = TRUE))
)
dir.create("bench/results", showWarnings = FALSE)
writeLines(lines, "bench/results/stepdown-pairwise.md")
cat(lines, sep = "\n")
