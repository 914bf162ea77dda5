# Universes of strategies: the stepdown and the pairwise screen at N = 100,
# 300 and 1000 strategies, T = 120 and 1000 periods, M = 999, block size 5,
# on 1 and 8 threads: time, pairs per second, peak resident memory and the
# share of the time spent outside compiled code. Each case runs in a child
# process of its own, so that its peak memory is its own.
#
#   Rscript bench/universe.R          (CORVEX_BENCH_QUICK=1: N = 100 only)
#
# The pairwise screen's cost grows with the pairs, so past N = 100 it is
# measured on the first 50 strategies' pairs (1225 of them) and its time
# per pair scaled to the universe: those rows say "scaled".
quick <- nzchar(Sys.getenv("CORVEX_BENCH_QUICK"))
sizes <- if (quick) 100L else c(100L, 300L, 1000L)
lengths <- if (quick) 120L else c(120L, 1000L)

# One case in a child process: prints "seconds compiled_seconds peak_kb".
# The compiled time is that of the same library calls made directly: for
# the stepdown the pairs' observed side and the joint resampling, for the
# pairwise screen every pair's test.
child <- function(method, N, T, threads) {
  code <- sprintf('
    suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("universe")
    set.seed(1)
    x <- matrix(rnorm(%d * %d, sd = 0.01), %d)
    threads <- %d
    started <- Sys.time()
    s <- suppressWarnings(suppressMessages(sharpe_screen(x, method = "%s", block_size = 5,
      resamples = 999, threads = threads, progress = FALSE)))
    seconds <- as.numeric(Sys.time() - started, units = "secs")
    scaled <- x / rep(apply(x, 2, sd), each = nrow(x))
    grid <- utils::combn(ncol(x), 2)
    started <- Sys.time()
    if ("%s" == "stepdown") {
      fit <- .Call("corvex_observedPairs", scaled, grid[1, ], grid[2, ], as.integer(threads),
                   PACKAGE = "corvex")
      distance <- abs(fit$difference) / fit$std.error
      .Call("corvex_jointResampling", scaled, 5L, 999L, grid[1, ], grid[2, ], fit$difference,
            distance, order(distance, decreasing = TRUE), 0L, FALSE, as.integer(threads),
            PACKAGE = "corvex")
    } else {
      for (k in seq_len(ncol(grid))) {
        .Call("corvex_bootstrapTest", scaled[, grid[, k]], 5L, 999L, 0, 0L, 50L, FALSE, 1L,
              PACKAGE = "corvex")
      }
    }
    compiled <- as.numeric(Sys.time() - started, units = "secs")
    peak <- sub("[^0-9]*([0-9]+).*", "\\\\1",
      grep("VmHWM", readLines("/proc/self/status"), value = TRUE))
    cat(seconds, compiled, peak, "\\n")', T, N, T, threads, method, method)
  out <- system2("Rscript", c("-e", shQuote(code)), stdout = TRUE, stderr = FALSE)
  as.numeric(strsplit(trimws(utils::tail(out, 1)), " +")[[1]])
}

rows <- list()
for (T in lengths) {
  for (N in sizes) {
    pairs <- N * (N - 1) / 2
    for (threads in c(1L, 8L)) {
      got <- child("stepdown", N, T, threads)
      rows[[length(rows) + 1]] <- data.frame(
        method = "stepdown", N = N, T = T, threads = threads, pairs = pairs,
        seconds = got[1], pairs_per_s = pairs / got[1], peak_mb = got[3] / 1024,
        outside_compiled = max(0, 1 - got[2] / got[1]), note = "")
    }
    measured <- min(N, if (N > 100) 50L else N)
    got <- child("bootstrap", measured, T, 1L)
    measured_pairs <- measured * (measured - 1) / 2
    seconds <- got[1] * pairs / measured_pairs
    rows[[length(rows) + 1]] <- data.frame(
      method = "pairwise", N = N, T = T, threads = 1L, pairs = pairs, seconds = seconds,
      pairs_per_s = pairs / seconds, peak_mb = got[3] / 1024,
      outside_compiled = max(0, 1 - got[2] / got[1]),
      note = if (measured < N) sprintf("scaled from %d pairs", measured_pairs) else "")
  }
}
table <- do.call(rbind, rows)
table$seconds <- signif(table$seconds, 3)
table$pairs_per_s <- round(table$pairs_per_s)
table$peak_mb <- round(table$peak_mb)
table$outside_compiled <- sprintf("%.0f%%", 100 * table$outside_compiled)
cat("\n== universes: stepdown and pairwise screen, M = 999, block size 5 ==\n")
print(table, row.names = FALSE)

# The pairwise screen of 100 strategies on 8 multisession workers (the
# session's sockets sending at once, as the documentation advises): a
# sequential run, the first run on fresh workers (which load the package
# first), two more on the same workers, and a sequential run again; the
# speed-ups are against the two sequential runs.
cat("\n== pairwise screen, 100 strategies (4950 pairs), T = 120, M = 999: 8 workers ==\n")
suppressPackageStartupMessages(library(corvex))
options(socketOptions = "no-delay")
set.seed(1)
x <- matrix(rnorm(120 * 100, sd = 0.01), 120)
screened <- function() {
  set.seed(9)
  started <- Sys.time()
  s <- suppressWarnings(suppressMessages(sharpe_screen(x, method = "bootstrap", block_size = 5,
                                                       resamples = 999, threads = 1,
                                                       progress = FALSE)))
  list(seconds = as.numeric(Sys.time() - started, units = "secs"),
       value = list(unclass(s), .Random.seed))
}
future::plan(future::sequential)
before <- screened()
future::plan(future::multisession, workers = 8)
parallel <- list(fresh = screened(), again = screened(), third = screened())
future::plan(future::sequential)
after <- screened()
sequential <- range(before$seconds, after$seconds)
print(do.call(rbind, lapply(names(parallel), function(run) {
  data.frame(run = run, workers_s = signif(parallel[[run]]$seconds, 3),
             sequential_s = paste(signif(sequential, 3), collapse = "-"),
             speed_up = paste(round(sequential / parallel[[run]]$seconds, 1), collapse = "-"),
             same_result = identical(parallel[[run]]$value, before$value) &&
               identical(after$value, before$value))
})), row.names = FALSE)
