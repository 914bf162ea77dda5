# The interface's compiled entry points called as an outside caller may call
# them: every malformed argument is a "corvex_argument_error" that names it,
# raised before the stream is read or anything is drawn or allocated.

entry_calls <- function() {
  set.seed(11)
  r <- matrix(rnorm(120, sd = 0.01), 40, 3)
  list(
    corvex_bootstrapStatistics = list(returns = r[, 1:2], blockSize = 2L, numResamples = 9L,
      threads = 1L),
    corvex_bootstrapTest = list(returns = r[, 1:2], blockSize = 2L, numResamples = 9L,
      nullDifference = 0, direction = 0L, rank = 1L, keep = FALSE, threads = 1L),
    corvex_sharpeRatioTest = list(returns = r[, 1, drop = FALSE], blockSize = 2L,
      numResamples = 9L, nullRatio = 0, direction = 0L, rank = 1L, keep = TRUE, threads = 1L),
    corvex_calibrationCounts = list(returns = r[, 1:2], blockSizes = c(1L, 2L), level = 0.05,
      numResamples = 9L, numPseudoSeries = 2L, meanBlockLength = 2L, burnIn = 5L,
      threads = 1L),
    corvex_sharpeRatioCalibrationCounts = list(returns = r[, 1, drop = FALSE],
      blockSizes = 1L, level = 0.05, numResamples = 9L, numPseudoSeries = 2L,
      meanBlockLength = 2L, burnIn = 5L, threads = 1L),
    corvex_jointResampling = list(returns = r, blockSize = 2L, numResamples = 9L,
      first = c(1L, 1L, 2L), second = c(2L, 3L, 3L), complete = 3L,
      observedDifference = c(0.1, 0, -0.1),
      observedDistance = c(1, 0.5, 2), order = c(3L, 1L, 2L), direction = 0L, keep = TRUE,
      threads = 1L),
    corvex_observedPairs = list(returns = r, first = c(1L, 2L), second = c(2L, 3L),
      common = FALSE, rescale = TRUE, threads = 1L),
    corvex_testPairs = list(returns = r, first = c(1L, 2L), second = c(2L, 3L),
      blockSizes = c(2L, NA), rows = c(40L, 40L), batched = c(1L, 0L), numResamples = 9L,
      nullDifference = 0, direction = 0L, rank = 1L, threads = 1L),
    corvex_selfNormalizedTest = list(returns = r[, 1:2], blockSize = 2L, numResamples = 9L,
      nullValue = 0, direction = 0L, rank = 1L, keep = FALSE, threads = 1L),
    corvex_skipTest = list(rows = 40L, blockSize = 2L, numResamples = 9L),
    corvex_testStreamStates = list(rows = c(40L, 40L), blockSizes = c(2L, NA),
      numResamples = 9L, keep = NULL),
    corvex_skipCalibration = list(rows = 40L, blockSizes = c(1L, 2L), numResamples = 9L,
      numPseudoSeries = 2L, meanBlockLength = 2L, burnIn = 5L)
  )
}

# Argument `name` of `entry` replaced by each of `values`.
bad <- function(entry, name, ...) list(entry = entry, name = name, values = list(...))

malformed_arguments <- list(
  bad("corvex_bootstrapStatistics", "returns", "a", 1:10, matrix(1, 0, 2), matrix(1, 5, 1),
    list(1, 2), NULL),
  bad("corvex_bootstrapStatistics", "blockSize", 0L, NA, 2.5, "2", c(1L, 2L), integer()),
  bad("corvex_bootstrapStatistics", "numResamples", -1L, NA, 3e9, 1.5, TRUE),
  bad("corvex_bootstrapStatistics", "threads", 0L, -1, NA, "4", 2.5),
  bad("corvex_bootstrapTest", "nullDifference", NA, NaN, Inf, "0", c(0, 0)),
  bad("corvex_bootstrapTest", "direction", 2L, -2L, NA, 0.5),
  bad("corvex_bootstrapTest", "rank", -1L, 10L, NA),
  bad("corvex_bootstrapTest", "keep", NA, 2, "yes", logical()),
  bad("corvex_sharpeRatioTest", "returns", matrix(1, 0, 1), "x"),
  bad("corvex_sharpeRatioTest", "nullRatio", NaN, -Inf),
  bad("corvex_calibrationCounts", "returns", matrix(1, 5, 1), data.frame(a = 1:5, b = 1:5)),
  bad("corvex_calibrationCounts", "blockSizes", c(1L, NA), 0L, "1", c(1, 2.5)),
  bad("corvex_calibrationCounts", "level", NA, 2, 0, 1, -0.1, "0.05"),
  bad("corvex_calibrationCounts", "numPseudoSeries", 0L, -3L, NA),
  bad("corvex_calibrationCounts", "meanBlockLength", 0L, NA),
  bad("corvex_calibrationCounts", "burnIn", -1L, NA, 1e10),
  bad("corvex_sharpeRatioCalibrationCounts", "level", NA, 2),
  bad("corvex_sharpeRatioCalibrationCounts", "numPseudoSeries", 0L, NA),
  bad("corvex_jointResampling", "first", c(1L, 1L, 4L), c(0L, 1L, 2L), c(1L, NA, 2L), "1"),
  bad("corvex_jointResampling", "second", c(2L, 3L), c(2L, 3L, 9L)),
  bad("corvex_jointResampling", "observedDifference", c(0.1, 0), "a"),
  bad("corvex_jointResampling", "observedDistance", c(1, 2, 3, 4)),
  bad("corvex_jointResampling", "order", c(1L, 1L, 1L), c(1L, 2L, 4L), c(1L, 2L),
    c(1L, NA, 2L)),
  bad("corvex_jointResampling", "direction", 3L, NA),
  bad("corvex_jointResampling", "keep", NA, "TRUE"),
  bad("corvex_observedPairs", "first", c(1L, 7L), NA_integer_),
  bad("corvex_observedPairs", "second", c(2L, 0L), 1L),
  bad("corvex_testPairs", "blockSizes", c(2L, 0L), 2L, c(2.5, 2)),
  bad("corvex_testPairs", "rows", c(40L, -1L), 40L, c(40L, NA)),
  bad("corvex_testPairs", "batched", c(1L, 2L), 1L, c(NA, 1L)),
  bad("corvex_jointResampling", "complete", 4L, -1L, NA),
  bad("corvex_observedPairs", "common", NA, "yes"),
  bad("corvex_selfNormalizedTest", "nullValue", NaN, "0"),
  bad("corvex_testPairs", "direction", 5L, NA),
  bad("corvex_testPairs", "rank", -1L, 99L, NA),
  bad("corvex_testPairs", "nullDifference", NaN, Inf),
  bad("corvex_skipTest", "rows", -1L, NA, "40"),
  bad("corvex_skipTest", "blockSize", 0L, NA),
  bad("corvex_skipTest", "numResamples", -1L, 2^31),
  bad("corvex_testStreamStates", "rows", c(40L, -1L), "40"),
  bad("corvex_testStreamStates", "blockSizes", c(2L, 0L), 2L),
  bad("corvex_testStreamStates", "keep", c(2L, 1L), 3L, 0L),
  bad("corvex_skipCalibration", "rows", 1L, NA),
  bad("corvex_skipCalibration", "numPseudoSeries", -1L, NA),
  bad("corvex_skipCalibration", "burnIn", -1L, .Machine$integer.max)
)

test_that("every malformed argument of an entry point is refused by name, drawing nothing", {
  calls <- entry_calls()
  for (case in malformed_arguments) {
    for (value in case$values) {
      args <- calls[[case$entry]]
      args[case$name] <- list(value)
      info <- paste(case$entry, case$name, paste(deparse(value), collapse = " "))
      set.seed(5)
      before <- .Random.seed
      e <- tryCatch(do.call(.Call, c(list(case$entry), unname(args), PACKAGE = "corvex")),
        error = identity)
      expect_s3_class(e, "corvex_argument_error")
      expect_true(startsWith(conditionMessage(e), paste(case$name, "must be")), info = info)
      expect_identical(.Random.seed, before, info = info)
    }
  }
})

test_that("a refused call creates no stream where there was none", {
  calls <- entry_calls()
  for (entry in c("corvex_calibrationCounts", "corvex_testPairs", "corvex_skipTest",
                  "corvex_jointResampling")) {
    args <- calls[[entry]]
    args[[if (entry == "corvex_skipTest") "blockSize" else "threads"]] <- 0L
    if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
    expect_error(do.call(.Call, c(list(entry), unname(args), PACKAGE = "corvex")),
      class = "corvex_argument_error", info = entry)
    expect_false(exists(".Random.seed", envir = globalenv()), info = entry)
  }
  set.seed(1)
})

test_that("valid calls still run, a huge thread count is cut, not started", {
  calls <- entry_calls()
  for (entry in names(calls)) {
    args <- calls[[entry]]
    expect_no_error(do.call(.Call, c(list(entry), unname(args), PACKAGE = "corvex")))
  }
  # The same answer on a million threads asked for as on one.
  args <- calls$corvex_bootstrapTest
  set.seed(3)
  one <- do.call(.Call, c(list("corvex_bootstrapTest"), unname(args), PACKAGE = "corvex"))
  args$threads <- 1e6
  set.seed(3)
  many <- do.call(.Call, c(list("corvex_bootstrapTest"), unname(args), PACKAGE = "corvex"))
  expect_identical(many, one)
})

test_that("draw counts past 64 bits are refused rather than skipping nothing", {
  largest <- .Machine$integer.max
  set.seed(8)
  before <- .Random.seed
  # Each test alone counts below 2^63 uniforms (4.6e18); three do not.
  expect_error(.Call("corvex_testStreamStates", rep(largest, 3), rep(1L, 3), largest, 1L,
    PACKAGE = "corvex"), "^numResamples must be small enough", class = "corvex_argument_error")
  expect_identical(.Random.seed, before)
})

test_that("the compiled memory guard refuses a request past half the available memory", {
  available <- corvex:::available_memory()
  skip_if_not(is.finite(available), "the available memory cannot be read here")
  calls <- entry_calls()
  # Three pairs' kept statistics of 8 bytes each, as much as is available.
  resamples <- ceiling(available / 3 / 8)
  skip_if(resamples > .Machine$integer.max, "more memory than a count can ask for")
  args <- calls$corvex_jointResampling
  args$numResamples <- resamples
  set.seed(9)
  before <- .Random.seed
  e <- tryCatch(do.call(.Call, c(list("corvex_jointResampling"), unname(args),
    PACKAGE = "corvex")), error = identity)
  expect_s3_class(e, "corvex_memory_error")
  expect_match(conditionMessage(e), "needs .* use keep = FALSE")
  expect_gt(e$bytes, available / 2)
  expect_identical(.Random.seed, before)
  skip_if(20 * 2^31 < available / 2, "more memory than a burn-in can ask for")
  args <- calls$corvex_calibrationCounts
  args$burnIn <- .Machine$integer.max - 100L
  expect_error(do.call(.Call, c(list("corvex_calibrationCounts"), unname(args),
    PACKAGE = "corvex")), "burn-in", class = "corvex_memory_error")
  expect_identical(.Random.seed, before)
})
