# The threaded entry points on several thread counts, each once to its end
# and then interrupted at random moments, for a run under ThreadSanitizer
# (tools/memcheck/tsan.sh). Every result must equal the single-threaded one.
#   Rscript tools/memcheck/threads-battery.R [interrupts]
# The sanitizer's runtime is preloaded into R; the shells that send the
# interrupts must start without it (they are not instrumented and crash).
Sys.unsetenv("LD_PRELOAD")
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(trailingOnly = TRUE)
interrupts <- if (length(args) > 0) as.integer(args[1]) else 30L
r <- matrix(as.numeric(diff(log(EuStockMarkets[, 1:2]))), ncol = 2)
u <- matrix(as.numeric(diff(log(EuStockMarkets))), ncol = 4)
pairs <- utils::combn(4, 2)
# Twenty strategies (the indices at five lags): 190 pairs, a dozen tasks.
w <- do.call(cbind, lapply(0:4, function(k) u[(1 + k):(1500 + k), ]))
all_pairs <- utils::combn(ncol(w), 2)
# The same with funds that start late, end early or have gaps: pairs that
# miss periods, after the one pair that has them all.
gappy <- w
for (k in 3:ncol(w)) gappy[c(seq_len(20 * k), 1500 - seq_len(10 * (k %% 7))), k] <- NA
gappy[700:720, 5] <- NA
# A batch of a screen's tests runs twelve pairs in order, every third left
# to R (its draws skipped, its state handed back).
calls <- list(
  statistics = function(threads) .Call("corvex_bootstrapStatistics", r, 5L, 3000L, threads),
  test = function(threads) .Call("corvex_bootstrapTest", r, 5L, 3000L, 0, 0L, 150L, FALSE,
                                 threads),
  calibration = function(threads) .Call("corvex_calibrationCounts", r[1:300, ], c(2L, 5L),
                                        0.05, 199L, 20L, 5L, 10L, threads),
  joint = function(threads) .Call("corvex_jointResampling", u, 5L, 3000L, pairs[1, ],
                                  pairs[2, ], 6L, numeric(6), rep(1, 6), 1:6, 0L, FALSE, threads),
  one = function(threads) .Call("corvex_sharpeRatioTest", r[, 1, drop = FALSE], 5L, 3000L, 0,
                                0L, 150L, FALSE, threads),
  one_calibration = function(threads) .Call("corvex_sharpeRatioCalibrationCounts",
                                            r[1:300, 1, drop = FALSE], c(2L, 5L), 0.05, 199L,
                                            20L, 5L, 10L, threads),
  observed = function(threads) .Call("corvex_observedPairs", w, all_pairs[1, ],
                                     all_pairs[2, ], FALSE, FALSE, threads),
  pairwise = function(threads) .Call("corvex_jointResampling", gappy, 5L, 300L,
                                     all_pairs[1, ], all_pairs[2, ], 1L, numeric(190),
                                     rep(1, 190), 1:190, 0L, FALSE, threads),
  observed_pairwise = function(threads) .Call("corvex_observedPairs", gappy, all_pairs[1, ],
                                              all_pairs[2, ], TRUE, TRUE, threads),
  batch = function(threads) .Call("corvex_testPairs", w, all_pairs[1, 1:12],
                                  all_pairs[2, 1:12], rep(5L, 12), rep(nrow(w), 12),
                                  rep(c(1L, 0L, 1L), 4), 300L, 0, 0L, 15L, threads, NULL,
                                  NULL),
  batch_known = function(threads) .Call("corvex_testPairs", w, all_pairs[1, 1:12],
                                        all_pairs[2, 1:12], rep(5L, 12), rep(nrow(w), 12),
                                        rep(c(1L, 0L, 1L), 4), 300L, 0, 0L, 15L, threads,
                                        rep(c(0.01, NA), 6), rep(c(0.05, NA), 6))
)
wrong <- 0
for (name in names(calls)) {
  set.seed(1)
  one <- list(calls[[name]](1L), .Random.seed)
  for (threads in c(2L, 4L)) {
    set.seed(1)
    if (!identical(list(calls[[name]](threads), .Random.seed), one)) wrong <- wrong + 1
  }
}
set.seed(2)
delays <- stats::runif(interrupts, 0.005, 0.2)
answered <- 0
for (i in seq_len(interrupts)) {
  answered <- answered + tryCatch({
    system(sprintf("(sleep %.3f; kill -INT %d) >/dev/null 2>&1 &", delays[i], Sys.getpid()))
    invisible(calls[[1 + i %% length(calls)]](4L))
    Sys.sleep(2)
    0
  }, interrupt = function(e) 1)
}
cat(sprintf("threads battery: %d calls on 1, 2 and 4 threads, %d different; %d of %d interrupts answered\n",
            length(calls), wrong, answered, interrupts))
quit(status = if (wrong > 0 || answered < interrupts) 1L else 0L)
