# A pairwise screen of 100 strategies under two builds of the package: the
# installed one and an earlier one installed in another library (its path
# the first argument). Each screen runs in a fresh process on 1 and 8
# threads and on 3 multisession workers (with the default thread count);
# the tables (the columns both builds report) and .Random.seed after the
# call are compared bit for bit, and the elapsed times set side by side
# (the median of `repeats` runs of each, the builds taking turns).
# Writes bench/results/screen-identity.md.
# Run: Rscript bench/screen-identity.R /path/to/earlier/library [resamples] [repeats]
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("give the library of the earlier build")
earlier <- normalizePath(args[1])
resamples <- if (length(args) > 1) as.integer(args[2]) else 999L
repeats <- if (length(args) > 2) as.integer(args[3]) else 3L
results_page("screen-identity")

# 100 strategies x 240 months: a common AR(1) factor, AR(1) idiosyncratic
# parts, Sharpe ratios spread over 0 to 0.2 per month.
universe_code <- c(
  "set.seed(20261225)",
  "factor <- as.numeric(stats::arima.sim(list(ar = 0.2), 240))",
  "x <- sapply(seq_len(100), function(i) 0.002 * (i %% 10) + 0.04 *",
  "  (0.6 * factor + 0.8 * as.numeric(stats::arima.sim(list(ar = 0.2), 240))))",
  "colnames(x) <- sprintf('S%03d', seq_len(100))"
)

run <- function(library_path, setup, threads) {
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(script, out)))
  writeLines(c(
    sprintf("suppressPackageStartupMessages(library(corvex, lib.loc = %s))",
            deparse(library_path)),
    "options(corvex.max_threads = 8, socketOptions = 'no-delay')",
    universe_code, setup,
    "set.seed(1)",
    sprintf(paste0("elapsed <- system.time(s <- suppressWarnings(suppressMessages(",
                   "sharpe_screen(x, method = 'bootstrap', block_size = 4, resamples = %d, ",
                   "threads = %s))))[['elapsed']]"), resamples,
            if (is.na(threads)) "NULL" else threads),
    "seed <- .Random.seed",
    "future::plan(future::sequential)",
    sprintf("saveRDS(list(table = as.data.frame(s), seed = seed, elapsed = elapsed), %s)",
            deparse(out))
  ), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script))
  if (status != 0) stop("the screen failed under ", library_path)
  readRDS(out)
}

now <- dirname(system.file(package = "corvex"))
configurations <- list(
  "1 thread" = list(setup = character(), threads = 1L),
  "8 threads" = list(setup = character(), threads = 8L),
  "3 multisession workers" = list(
    setup = c("future::plan(future::multisession, workers = 3)",
              # Each worker loads the package before the clock starts, as in a
              # session whose plan has served before.
              "invisible(future.apply::future_lapply(1:3, function(i) loadNamespace('corvex')))"),
    # The default thread count: in the session, its cores; on each worker,
    # what the plan leaves it.
    threads = NA)
)
cat(sprintf(paste0("100 strategies x 240 months, 4950 pairs, bootstrap, block size 4, ",
                   "%d resamples; median seconds of %d runs.\n"), resamples, repeats))
cat(sprintf("Earlier build: %s\n\n", earlier))
rows <- list()
reference <- NULL
for (name in names(configurations)) {
  configuration <- configurations[[name]]
  runs <- lapply(seq_len(repeats), function(r) {
    list(before = run(earlier, configuration$setup, configuration$threads),
         after = run(now, configuration$setup, configuration$threads))
  })
  before <- runs[[1]]$before
  after <- runs[[1]]$after
  elapsed <- function(build) stats::median(vapply(runs, function(r) r[[build]]$elapsed, 0))
  shared <- intersect(names(before$table), names(after$table))
  same <- identical(before$table[shared], after$table[shared]) &&
    identical(before$seed, after$seed)
  if (is.null(reference)) reference <- after
  rows[[name]] <- data.frame(
    run = name, identical_to_earlier = same,
    identical_to_1_thread = identical(after$table, reference$table) &&
      identical(after$seed, reference$seed),
    earlier_s = elapsed("before"), now_s = elapsed("after")
  )
}
print(do.call(rbind, rows), row.names = FALSE)
cat(sprintf("\nColumns compared: %s\n", paste(shared, collapse = ", ")))
