# Memory and large problems: peak memory against resamples, periods and
# threads (each case in a fresh process, VmHWM from /proc), threads on one
# long series and on a wide universe (the same bits on every count), and a
# large multisession screen run repeatedly to completion. Run with
# `make bench` (or Rscript bench/session.R against an installed package).
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("session")
options(socketOptions = "no-delay", corvex.max_threads = 8)

child <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressPackageStartupMessages(library(corvex))",
               "options(corvex.max_threads = 64)", code,
               "s <- readLines('/proc/self/status')",
               "cat(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', s, value = TRUE)), '\\n')"),
             script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  as.numeric(out[length(out)]) / 1024
}

cat("== peak memory (MB, whole R process) ==\n")
base <- child("invisible(0)")
cat(sprintf("  an R session with corvex loaded: %.0f\n", base))
for (M in c(1e5, 1e6, 1e7)) {
  mb <- child(sprintf(paste0("r <- diff(log(EuStockMarkets[1:200, 1:2])); set.seed(1); ",
                             "h <- sharpe_test(r, block_size = 5, resamples = %.0f, keep = FALSE, ",
                             "threads = 1)"), M))
  cat(sprintf("  test, T = 200, resamples = %.0e, keep = FALSE: %.0f\n", M, mb))
}
for (threads in c(1, 4, 16, 64)) {
  mb <- child(sprintf(paste0("set.seed(1); r <- matrix(rnorm(2e6, sd = 0.01), 1e6); ",
                             "h <- sharpe_test(r, block_size = 5, resamples = 9, threads = %d)"),
                      threads))
  cat(sprintf("  test, T = 1e6, resamples = 9, %2d threads asked: %.0f\n", threads, mb))
}

cat("\n== threads on large problems ==\n")
set.seed(1)
long <- matrix(rnorm(2e6, sd = 0.01), 1e6)
wide <- matrix(rnorm(300 * 2500, sd = 0.01), 2500)
runs <- list(
  "test, T = 1e6, b = 5, M = 99" = function(threads) {
    .Call("corvex_bootstrapStatistics", long, 5L, 99L, as.integer(threads))
  },
  "joint, N = 300, T = 2500, b = 5, M = 99" = function(threads) {
    pairs <- utils::combn(300, 2)
    .Call("corvex_jointResampling", wide, 5L, 99L, pairs[1, ], pairs[2, ],
          numeric(ncol(pairs)), rep(1, ncol(pairs)), seq_len(ncol(pairs)), 0L, FALSE,
          as.integer(threads))
  })
for (name in names(runs)) {
  reference <- NULL
  cells <- character()
  for (threads in c(1, 2, 4, 8)) {
    set.seed(2)
    elapsed <- system.time(value <- runs[[name]](threads))[["elapsed"]]
    value <- list(value, .Random.seed)
    if (is.null(reference)) reference <- value
    cells <- c(cells, sprintf("%d: %.2f s", threads, elapsed))
  }
  cat(sprintf("  %s: %s; same bits: %s\n", name, paste(cells, collapse = ", "),
              identical(value, reference)))
}

cat("\n== multisession screen, 150 strategies x 2500 rows, M = 19, 3 workers ==\n")
future::plan(future::multisession, workers = 3)
set.seed(3)
universe <- matrix(rnorm(150 * 2500, sd = 0.01), 2500,
                   dimnames = list(NULL, paste0("s", 1:150)))
completed <- 0
for (run in 1:5) {
  ok <- tryCatch({
    set.seed(run)
    s <- sharpe_screen(universe, block_size = 5, resamples = 19)
    nrow(s) == choose(150, 2)
  }, error = function(e) FALSE)
  completed <- completed + ok
}
future::plan(future::sequential)
cat(sprintf("  completed %d of 5 runs\n", completed))
