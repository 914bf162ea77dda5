# The one-sided p-values of funds at the null (Sharpe ratio 0) under each
# of the package's tests, as sharpe_skill() reads them: how far each test's
# p-values are from uniform where the shares of skill assume they are. Per
# test, twice the share of p-values between 1/4 and 3/4 (1 for uniform
# p-values; above 1, p-values pulled towards the middle, where the shares'
# mixture expects the null's normal scores to spread as a standard
# normal's), the rejection rates at 5% and 10% and the share at 95% or
# above, each with its Monte Carlo standard error. The default test
# ("auto") beside its two parts: the bootstrap with the block size the
# default read for the fund (or, where it ran the self-normalized test
# alone, the median of the others'), and the self-normalized test; and the
# HAC test. For the default, the share of funds it blended and ran on the
# self-normalized test alone. Fund returns as in bench/skill-luck.R: iid
# normal, or GARCH(1,1) of persistence 0.95 with t(5) shocks smoothed by an
# AR(1) of 0.3.
#
#   Rscript bench/skill-null-pvalues.R [funds per cell] [threads] [resamples]
#     [periods] [tests]
#
# periods: comma-separated (default 120,240); tests: "all" (the default) or
# "closed" (the self-normalized and HAC tests alone, which draw nothing).
# The funds of a cell are simulated after set.seed(cell seed); each test
# runs after set.seed(cell seed + 1). Writes
# bench/results/skill-null-pvalues.md, or with periods or tests given
# skill-null-pvalues-<tests>-<periods>.md.
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
source(file.path("bench", "fund_noise.R"))
args <- commandArgs(TRUE)
funds <- if (length(args) >= 1) as.integer(args[1]) else 4000L
threads <- if (length(args) >= 2) as.integer(args[2]) else 8L
resamples <- if (length(args) >= 3) as.integer(args[3]) else 999L
lengths <- if (length(args) >= 4) as.integer(strsplit(args[4], ",")[[1]]) else c(120L, 240L)
parts <- if (length(args) >= 5) args[5] else "all"
stopifnot(parts %in% c("all", "closed"))
results_page(if (length(args) >= 4) {
  paste0("skill-null-pvalues-", parts, "-", paste(lengths, collapse = "-"))
} else {
  "skill-null-pvalues"
}, "skill-null-pvalues")
options(width = 200)

readings <- function(p) {
  n <- length(p)
  share <- function(hit) c(mean(hit), sqrt(mean(hit) * (1 - mean(hit)) / n))
  mid <- share(p > 0.25 & p < 0.75)
  low5 <- share(p <= 0.05)
  low10 <- share(p <= 0.1)
  high5 <- share(p >= 0.95)
  c(middle = 2 * mid[1], se_middle = 2 * mid[2], at_5 = low5[1], se_5 = low5[2],
    at_10 = low10[1], se_10 = low10[2], above_95 = high5[1], se_95 = high5[2])
}

cells <- expand.grid(persistent = c(FALSE, TRUE), periods = lengths)
rows <- list()
for (k in seq_len(nrow(cells))) {
  started <- Sys.time()
  persistent <- cells$persistent[k]
  periods <- cells$periods[k]
  seed <- 7100 + 10 * k
  set.seed(seed)
  x <- vapply(seq_len(funds), function(i) noise(periods, persistent), numeric(periods))
  colnames(x) <- sprintf("F%05d", seq_len(funds))
  table <- function(method) {
    set.seed(seed + 1)
    suppressMessages(suppressWarnings(sharpe_ratios(x, alternative = "greater",
      method = method, resamples = resamples, threads = threads, progress = FALSE)))
  }
  tests <- list(`self-normalized` = table("self-normalized")$p_value,
                hac = table("hac")$p_value)
  if (parts == "all") {
    auto <- table("auto")
    sizes <- auto$block_size
    sizes[is.na(sizes)] <- as.integer(stats::median(sizes, na.rm = TRUE))
    set.seed(seed + 1)
    bootstrap <- vapply(seq_len(funds), function(i) {
      suppressWarnings(sharpe_test(x[, i], alternative = "greater", method = "bootstrap",
        block_size = sizes[i], resamples = resamples, threads = 1))$p.value
    }, numeric(1))
    tests <- c(list(auto = auto$p_value, bootstrap = bootstrap), tests)
  }
  for (name in names(tests)) {
    rows[[length(rows) + 1]] <- data.frame(
      returns = if (persistent) "persistent" else "iid", periods = periods, test = name,
      t(readings(tests[[name]])),
      blended = if (name == "auto") mean(auto$method == "blend") else NA,
      self_normalized = if (name == "auto") mean(auto$method == "self-normalized") else NA,
      check.names = FALSE)
  }
  message(sprintf("cell %d: %.1f minutes", k,
                  as.numeric(difftime(Sys.time(), started, units = "mins"))))
}
cat(sprintf("%d funds at the null per cell, %d resamples, one-sided p-values (\"greater\").\n\n",
            funds, resamples))
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
cat(paste0("\nmiddle: twice the share of p-values in (1/4, 3/4); at_5, at_10: the shares ",
           "at or below 5% and 10%; above_95: the share at 95% or above; se_*: ",
           "Monte Carlo standard errors; blended, self_normalized: the shares of funds the ",
           "default test blended, and ran on the self-normalized test alone.\n"))
