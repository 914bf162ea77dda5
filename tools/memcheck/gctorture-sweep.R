# Every .Call entry point under gctorture2(step) for a range of small steps:
# a collection every few allocations finds results left unprotected while
# the entry frame is still allocating (storing the random seed, say), which
# plain gctorture(TRUE) can miss. Each result must be the one computed
# without torture, to the bit, and leave the same .Random.seed.
#   Rscript tools/memcheck/gctorture-sweep.R [first step] [last step]
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(trailingOnly = TRUE)
steps <- seq(if (length(args) > 0) as.integer(args[1]) else 2L,
             if (length(args) > 1) as.integer(args[2]) else 40L)
set.seed(1)
r <- matrix(stats::rnorm(40, sd = 0.01), 20, 2)
u <- matrix(stats::rnorm(60, sd = 0.01), 20, 3)
# The same with strategies that miss periods.
gappy <- u
gappy[1:4, 2] <- NA
gappy[17:20, 3] <- NA
calls <- list(
  corvex = function() .Call("corvex_corvex", r, 2L, 5L, 0),
  blockSizeCalibrate = function() .Call("corvex_blockSizeCalibrate", r, c(1L, 2L), 0.2, 4L,
                                        2L, 2L, 3L),
  bootstrapStatistics = function() .Call("corvex_bootstrapStatistics", r, 2L, 5L, 2L),
  bootstrapTest = function() .Call("corvex_bootstrapTest", r, 2L, 5L, 0, 0L, 1L, TRUE, 2L),
  calibrationCounts = function() .Call("corvex_calibrationCounts", r, c(1L, 2L), 0.2, 4L, 2L,
                                       2L, 3L, 2L),
  jointResampling = function() .Call("corvex_jointResampling", u, 2L, 5L, c(1L, 1L, 2L),
                                     c(2L, 3L, 3L), 3L, c(0, 0, 0), c(1, 1, 1), 1:3, 0L, TRUE,
                                     2L),
  # The pairs that miss periods, each on its common rows of every resample.
  jointResamplingPairwise = function() .Call("corvex_jointResampling", gappy, 2L, 5L,
                                             c(1L, 1L, 2L), c(2L, 3L, 3L), 0L, c(0, 0, 0),
                                             c(1, 1, 1), 1:3, 0L, TRUE, 2L),
  sharpeRatioTest = function() .Call("corvex_sharpeRatioTest", r[, 1, drop = FALSE], 2L, 5L,
                                     0, 0L, 1L, TRUE, 2L),
  sharpeRatioCalibrationCounts = function() .Call("corvex_sharpeRatioCalibrationCounts",
                                                  r[, 1, drop = FALSE], c(1L, 2L), 0.2, 4L,
                                                  2L, 2L, 3L, 2L),
  observedPairs = function() .Call("corvex_observedPairs", u, rep(c(1L, 1L, 2L), 6),
                                   rep(c(2L, 3L, 3L), 6), FALSE, FALSE, 2L),
  observedPairsCommon = function() .Call("corvex_observedPairs", gappy, c(1L, 1L, 2L),
                                         c(2L, 3L, 3L), TRUE, TRUE, 2L),
  selfNormalizedTest = function() .Call("corvex_selfNormalizedTest", r, 2L, 5L, 0, 0L, 1L,
                                        TRUE, 2L),
  loadStream = function() .Call("corvex_loadStream"),
  skipTest = function() .Call("corvex_skipTest", 20L, 2L, 5L),
  skipCalibration = function() .Call("corvex_skipCalibration", 20L, c(1L, 2L), 4L, 2L, 2L, 3L),
  testStreamStates = function() .Call("corvex_testStreamStates", c(20L, 20L, 9L),
                                      c(2L, NA, 3L), 5L, NULL),
  testStreamStatesKept = function() .Call("corvex_testStreamStates", c(20L, 20L, 9L),
                                          c(2L, NA, 3L), 5L, 2L),
  testPairs = function() .Call("corvex_testPairs", u, c(1L, 1L, 2L), c(2L, 3L, 3L),
                               c(2L, 3L, 2L), rep(nrow(u), 3), c(1L, 0L, 1L), 5L, 0, 0L, 1L,
                               2L, c(0.01, NA, NA), c(0.05, NA, NA)),
  testPairsComputed = function() .Call("corvex_testPairs", u, c(1L, 1L, 2L), c(2L, 3L, 3L),
                                       c(2L, 3L, 2L), rep(nrow(u), 3), c(1L, 0L, 1L), 5L, 0,
                                       0L, 1L, 2L, NULL, NULL)
)
wrong <- character()
only <- Sys.getenv("CORVEX_SWEEP_ONLY")
if (nzchar(only)) calls <- calls[strsplit(only, ",")[[1]]]
for (name in names(calls)) {
  set.seed(7)
  expected <- calls[[name]]()
  after <- .Random.seed
  for (step in steps) {
    set.seed(7)
    gctorture2(step)
    got <- tryCatch(calls[[name]](), error = function(e) e)
    gctorture2(0)
    if (!identical(got, expected) || !identical(.Random.seed, after)) {
      wrong <- c(wrong, sprintf("%s at step %d", name, step))
    }
  }
}
cat(sprintf("gctorture sweep: %d entry points, steps %d to %d, %d wrong\n", length(calls),
            min(steps), max(steps), length(wrong)))
if (length(wrong) > 0) cat(wrong, sep = "\n")
quit(status = if (length(wrong) > 0) 1L else 0L)
