# Benchmarks: corvex against a plain-R peer, in one run, with the same seed
# on both sides and the results compared. The peer is an outside one when
# present (CORVEX_PEER, or ../shared/bench/peer.R), otherwise the project's
# own plain-R reference (bench/reference.R), which is slower: its
# calibration then runs fewer pseudo series. Run with `make bench`.
# Single-threaded, except the sections on threads and future workers.
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("bench")
peer_file <- Sys.getenv("CORVEX_PEER", file.path("..", "shared", "bench", "peer.R"))
outside_peer <- file.exists(peer_file)
source(if (outside_peer) peer_file else file.path("bench", "reference.R"))
cat("peer:", if (outside_peer) peer_file else "the plain-R reference (bench/reference.R)", "\n")
quick <- nzchar(Sys.getenv("CORVEX_BENCH_QUICK"))
# The session's end of every socket plan sends at once, as the package's
# documentation advises; the screening section also times a plan without it.
options(socketOptions = "no-delay")

all_returns <- matrix(as.numeric(diff(log(EuStockMarkets[, c("DAX", "FTSE")]))), ncol = 2)
returns_of <- function(rows) all_returns[seq_len(rows), , drop = FALSE]

# Minimum elapsed time over `reps` runs of `expr`, each from the same seed.
timed <- function(expr, reps = 3) {
  expr <- substitute(expr)
  env <- parent.frame()
  best <- Inf
  value <- NULL
  for (i in seq_len(reps)) {
    set.seed(20261222)
    started <- Sys.time()  # microseconds, where proc.time() counts milliseconds
    value <- eval(expr, env)
    best <- min(best, as.numeric(Sys.time() - started, units = "secs"))
  }
  list(time = best, value = value)
}

rows <- list()
add_row <- function(case, ours, peer, equal) {
  rows[[length(rows) + 1]] <<- data.frame(
    case = case, corvex_s = round(ours, 4), peer_s = round(peer, 3),
    ratio = round(peer / ours, 1), same_result = equal
  )
}

cat("== bootstrap test ==\n")
test_cases <- list(c(120, 5), c(1000, 5), c(120, 1), c(120, 20))
M <- if (quick || !outside_peer) 499L else 4999L
for (case in test_cases) {
  r <- returns_of(case[1])
  ours <- timed(.Call("corvex_corvex", r, as.integer(case[2]), M, 0), reps = 5)
  peer <- timed(p_test(r, case[2], M, 0), reps = if (outside_peer) 3 else 1)
  add_row(sprintf("test T=%d b=%d M=%d", case[1], case[2], M), ours$time, peer$time,
    identical(ours$value$p.Value, peer$value$p.Value))
}

cat("== calibration ==\n")
sizes <- c(1L, 2L, 4L, 6L, 8L, 10L)
P <- if (quick || !outside_peer) 20L else 200L
r <- returns_of(120)
ours <- timed(.Call("corvex_blockSizeCalibrate", r, sizes, 0.05, 499L, P, 5L, 100L), reps = 1)
peer <- timed(p_calibrate(r, sizes, 0.05, 499L, P, 5L, 100L), reps = 1)
add_row(sprintf("calibration T=120 J=6 M=499 P=%d", P), ours$time, peer$time,
  isTRUE(all.equal(ours$value, peer$value, tolerance = 0)))
table <- do.call(rbind, rows)
print(table, row.names = FALSE)

cat("\n== the signed statistics against the p-value (T = 120, b = 5, M = 4999) ==\n")
# The interface's entry point runs the same loop and keeps every statistic;
# keeping them must not slow the loop. Interleaved runs, minimum of each.
r <- returns_of(120)
best <- c(p_value = Inf, statistics = Inf)
for (i in 1:15) {
  best[["p_value"]] <- min(best[["p_value"]], timed(.Call("corvex_corvex", r, 5L, 4999L, 0),
    reps = 1)$time)
  best[["statistics"]] <- min(best[["statistics"]],
    timed(.Call("corvex_bootstrapStatistics", r, 5L, 4999L, 1L), reps = 1)$time)
}
set.seed(1)
fit <- .Call("corvex_bootstrapStatistics", r, 5L, 4999L, 1L)
set.seed(1)
same <- identical((1 + sum(abs(fit$statistics) >= abs(fit$difference) / fit$std.error,
  na.rm = TRUE)) / 5000, .Call("corvex_corvex", r, 5L, 4999L, 0)$p.Value)
cat(sprintf("  corvex_corvex %.2f ms, corvex_bootstrapStatistics %.2f ms: %+.1f%%, same p-value: %s\n",
  best[["p_value"]] * 1e3, best[["statistics"]] * 1e3,
  100 * (best[["statistics"]] / best[["p_value"]] - 1), same))

# A plan's workers start, load the package and find their share of the
# machine (parallelly::availableCores(), a fraction of a second the first
# time in a process) on first use: every one is made to before anything is
# timed (a session pays this once per plan).
warm_workers <- function(workers) {
  invisible(future.apply::future_lapply(seq_len(2 * workers), function(i) {
    requireNamespace("corvex", quietly = TRUE)
    corvex::corvex_threads()
    Sys.sleep(0.2)
  }, future.seed = NULL, future.chunk.size = 1))
}

# Timings on this machine drift by tens of percent within minutes, so a
# sequential run and a run on the workers are timed alternately, each the
# minimum over its runs. The workers are those plan(multisession) starts,
# made once and kept across plans: parallelly::makeClusterPSOCK(), under
# plan(cluster).
versus_workers <- function(workers, expr, reps, socket_options = "no-delay") {
  expr <- substitute(expr)
  env <- parent.frame()
  old <- options(socketOptions = socket_options)
  cluster <- parallelly::makeClusterPSOCK(workers)
  options(old)
  on.exit({
    future::plan(future::sequential)
    parallel::stopCluster(cluster)
  })
  future::plan(future::cluster, workers = cluster)
  warm_workers(workers)
  runs <- list(sequential = list(time = Inf), workers = list(time = Inf))
  for (i in seq_len(reps)) {
    for (where in c("sequential", "workers")) {
      if (where == "sequential") future::plan(future::sequential)
      else future::plan(future::cluster, workers = cluster)
      run <- eval(bquote(timed(.(expr), reps = 1)), env)
      if (run$time < runs[[where]]$time) runs[[where]] <- run
    }
  }
  runs
}

cat("\n== screening 30 strategies (435 pairs), T = 120, b = 5, M = 999 ==\n")
# Sequential against 4 workers, same seed, results compared; and 4 workers
# whose sockets the session opened without socketOptions = "no-delay".
set.seed(3)
common <- rnorm(120)
universe <- sapply(1:30, function(i) 0.01 * (0.5 * common + rnorm(120)) + 0.001 * (i %% 5))
colnames(universe) <- sprintf("F%02d", 1:30)
screen_run <- quote(list(screen = suppressMessages(sharpe_screen(universe, method = "bootstrap",
                                                                 block_size = 5, resamples = 999)),
                         seed = .Random.seed))
screen_reps <- if (quick) 1 else 5
fast <- eval(bquote(versus_workers(4, .(screen_run), screen_reps)))
delayed <- eval(bquote(versus_workers(4, .(screen_run), screen_reps, socket_options = NULL)))
same <- identical(fast$sequential$value, fast$workers$value) &&
  identical(fast$sequential$value, delayed$workers$value)
cat(sprintf(paste0("  sequential %.2f s (%.0f pairs/s), 4 workers %.2f s (%.0f pairs/s): ",
  "%.1fx; without socketOptions = \"no-delay\" %.2f s against %.2f s (%.1fx); same result ",
  "and seed: %s\n"),
  fast$sequential$time, 435 / fast$sequential$time, fast$workers$time,
  435 / fast$workers$time, fast$sequential$time / fast$workers$time, delayed$workers$time,
  delayed$sequential$time, delayed$sequential$time / delayed$workers$time, same))

cat("\n== threads: the test, b = 5, M = 4999 ==\n")
# The same test on 1, 2, 4 and 8 threads from the same seed; every result
# (statistics and .Random.seed) compared with the single-threaded one.
set.seed(7)
long_returns <- matrix(0.01 * rt(2 * 5000, df = 4), ncol = 2)
for (rows in c(1000, 5000)) {
  r <- long_returns[seq_len(rows), ]
  r <- r / sd(r)
  runs <- lapply(c(1L, 2L, 4L, 8L), function(threads) {
    timed(list(fit = .Call("corvex_bootstrapStatistics", r, 5L, 4999L, threads),
               seed = .Random.seed), reps = if (quick) 1 else 5)
  })
  same <- all(vapply(runs[-1], function(x) identical(x$value, runs[[1]]$value), logical(1)))
  cat(sprintf("  T = %d: %s; speed-up on 8 threads %.1fx; same result and seed: %s\n", rows,
    paste(sprintf("%d threads %.1f ms", c(1, 2, 4, 8),
                  vapply(runs, function(x) 1e3 * x$time, numeric(1))), collapse = ", "),
    runs[[1]]$time / runs[[4]]$time, same))
}

cat("\n== calibration on future workers and threads: 6 candidates, M = 499, 200 pseudo series ==\n")
# Sequential (one thread) against 2, 4 and 8 workers, timed alternately as
# above, and in one process on 8 threads; same seed, results compared. A
# worker's default is one thread.
calibration_run <- function(r, threads = 1) {
  list(cal = calibrate_block_size(r, resamples = 499, pseudo_series = 200, progress = FALSE,
                                  threads = threads),
       seed = .Random.seed)
}
for (rows in c(120, 1000)) {
  r <- returns_of(rows)
  reps <- if (quick) 1 else if (rows > 500) 2 else 4
  threaded <- timed(calibration_run(r, threads = 8), reps = reps)
  line <- sprintf("  T = %d:", rows)
  same <- TRUE
  sequential <- Inf
  for (workers in c(2, 4, 8)) {
    run <- versus_workers(workers, calibration_run(r), reps)
    sequential <- min(sequential, run$sequential$time)
    same <- same && identical(run$workers$value, run$sequential$value) &&
      identical(threaded$value, run$sequential$value)
    line <- paste0(line, sprintf(" %d workers %.2f s against %.2f s (%.1fx);", workers,
                                 run$workers$time, run$sequential$time,
                                 run$sequential$time / run$workers$time))
  }
  cat(line, sprintf("8 threads %.2f s (%.1fx); same result and seed: %s\n", threaded$time,
                    sequential / threaded$time, same))
}

cat("\n== joint resampling and stepdown: N = 50 (1225 pairs), T = 120, b = 5, M = 999 ==\n")
# One thread, then 2, 4 and 8. The per-strategy work is timed with the
# same 50 strategies and one pair; what every further pair adds is per pair.
set.seed(1)
universe50 <- matrix(rnorm(120 * 50), 120)
all_pairs <- t(utils::combn(50, 2))
joint_run <- function(pairs, b, threads = 1L) {
  n <- nrow(pairs)
  timed(list(fit = .Call("corvex_jointResampling", universe50, b, 999L, pairs[, 1],
                         pairs[, 2], rep(0, n), rep(1, n), seq_len(n), 0L, FALSE, threads),
             seed = .Random.seed), reps = if (quick) 1 else 7)
}
joint_time <- function(pairs, b) joint_run(pairs, b)$time
for (b in c(5L, 1L, 20L)) {
  blocks <- 120 %/% b
  full <- joint_time(all_pairs, b)
  one <- joint_time(all_pairs[1, , drop = FALSE], b)
  cat(sprintf(paste0("  b = %2d: all pairs %.3f s; per strategy %.2f us per resample; ",
                     "per pair %.1f ns per resample, %.2f ns per resampled block\n"),
              b, full, 1e6 * one / (50 * 999), 1e9 * (full - one) / (1224 * 999),
              1e9 * (full - one) / (1224 * 999 * blocks)))
}
threaded <- lapply(c(1L, 2L, 4L, 8L), function(threads) joint_run(all_pairs, 5L, threads))
cat(sprintf("  b =  5 on %s; same result and seed: %s\n",
            paste(sprintf("%d threads %.3f s", c(1, 2, 4, 8),
                          vapply(threaded, function(x) x$time, numeric(1))), collapse = ", "),
            all(vapply(threaded[-1], function(x) identical(x$value, threaded[[1]]$value),
                       logical(1)))))
whole <- timed(sharpe_screen(universe50, method = "stepdown", block_size = 5,
                             resamples = 999), reps = 1)$time
cat(sprintf("  sharpe_screen(method = \"stepdown\") with the 1225 observed standard errors: %.2f s\n",
            whole))

cat("\n== cost per resample and per resampled row (T = 120, M = 49999) ==\n")
r <- returns_of(120)
se_only <- timed(.Call("corvex_corvex", r, 5L, 0L, 0), reps = 20)$time
for (b in c(1L, 5L, 20L)) {
  t <- timed(.Call("corvex_corvex", r, b, 49999L, 0), reps = 3)$time - se_only
  cat(sprintf("  b = %2d: %6.2f us per resample, %5.1f ns per resampled row\n",
    b, t / 49999 * 1e6, t / (49999 * (120 %/% b) * b) * 1e9))
}
cat(sprintf("  observed standard error (four ar.ols fits): %.2f ms per test\n", se_only * 1e3))

cat("\n== share of calibration time inside R's ar.ols ==\n")
# ar.ols is called as the library calls it: the closure with the column
# inlined as a value, evaluated in the global environment.
P_share <- if (quick) 10L else 60L
calibration_time <- timed(.Call("corvex_blockSizeCalibrate", r, sizes, 0.05, 499L, P_share, 5L, 100L),
  reps = 1)$time
column <- rnorm(119)
inline_call <- as.call(list(stats::ar.ols, column, aic = FALSE, order.max = 1L))
per_fit <- timed(for (i in 1:200) eval(inline_call, globalenv()), reps = 3)$time / 200
cat(sprintf("  %.2f ms per ar.ols fit; %.1f%% of a calibration's time (4 fits per pseudo series)\n",
  per_fit * 1e3, 100 * 4 * P_share * per_fit / calibration_time))

cat("\n== memory as M and the pseudo series grow ==\n")
# The compiled loops allocate nothing from R per resample or pseudo series:
# their buffers are sized by T, N and the candidates and reused. What R
# allocates per pseudo series is ar.ols's own work (four fits for the
# standard error), collected as garbage; the memory retained after a call
# stays flat.
retained_mb <- function() {
  invisible(gc(full = TRUE))
  sum(gc()[, 2])
}
allocated <- function(expr) {
  if (requireNamespace("bench", quietly = TRUE)) {
    as.numeric(bench::bench_memory(expr)$mem_alloc)
  } else {
    NA_real_
  }
}
invisible(allocated(.Call("corvex_corvex", r, 5L, 1L, 0)))  # loads what measuring needs
base <- retained_mb()
for (m in c(499L, 4999L, 49999L)) {
  a <- allocated(.Call("corvex_corvex", r, 5L, m, 0))
  cat(sprintf("  test, M = %5d: R allocations %7.0f kB, retained afterwards %+.2f MB\n",
    m, a / 1024, retained_mb() - base))
}
for (p in c(5L, 20L, 80L)) {
  a <- allocated(.Call("corvex_blockSizeCalibrate", r, 5L, 0.05, 99L, p, 5L, 100L))
  cat(sprintf("  calibration, %2d pseudo series: R allocations %5.0f kB per pseudo series, retained afterwards %+.2f MB\n",
    p, a / 1024 / p, retained_mb() - base))
}
peak_kb <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1",
  grep("VmHWM", readLines("/proc/self/status"), value = TRUE)))
cat(sprintf("  peak resident memory of this process: %.0f MB\n", peak_kb / 1024))
