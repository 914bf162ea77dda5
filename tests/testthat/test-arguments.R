# Argument checks, in tables: the interface's compiled entry points called
# as an outside caller may call them (every malformed argument a
# "corvex_argument_error" that names it, raised before the stream is read or
# anything is drawn or allocated), and the user-facing functions' own
# refusals of their arguments, mistyped names and unused settings.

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
      nullDifference = 0, direction = 0L, rank = 1L, threads = 1L, knownDifference = NULL,
      knownError = NULL),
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
  bad("corvex_testPairs", "knownDifference", 0.1, "a", c(0.1, 0.2, 0.3)),
  bad("corvex_testPairs", "knownError", 0.1, c(0.1, 0.2, 0.3)),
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

test_that("block sizes leaving fewer than two blocks are refused; few blocks warn", {
  r <- unclass(daily())[1:120, ]
  cases <- list(
    list(quote(sharpe_test(r, block_size = 61)), "`block_size` = 61 leaves fewer than two blocks"),
    list(quote(sharpe_test(r, block_size = 120)), "rounding noise"),
    list(quote(calibrate_block_size(r, block_sizes = c(2, 80))), "`block_sizes` = 80 leaves fewer"),
    list(quote(sharpe_test(r, block_size = 0)), "between 1 and half the number of rows \\(60\\)")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_warning(sharpe_test(r, block_size = 60, resamples = 19), "only 2 blocks")
  expect_warning(sharpe_test(r, block_size = 20, resamples = 19), "only 6 blocks")
  expect_no_warning(sharpe_test(r, block_size = 12, resamples = 19))
  # The default candidates are cut to half the sample, with a message.
  set.seed(2)
  expect_message(cal <- calibrate_block_size(r[1:15, ], pseudo_series = 2), "dropped: 8, 10")
  expect_identical(cal$rates$block_size, c(1L, 2L, 4L, 6L))
})

test_that("every argument that nothing uses is an error naming it", {
  r <- unclass(daily())[1:200, ]
  x <- r[, 1]
  y <- r[, 2]
  cases <- list(
    list(quote(sharpe_test(x, y, block_size = 5, foo = 1)), "unused argument: `foo`"),
    list(quote(sharpe_test(x, y, foo = 1)), "unused argument: `foo`.*block_sizes"),
    list(quote(sharpe_test(x, y, block_size = 5, pseudo_series = 9)), "`pseudo_series`.*only when `block_size` is NULL"),
    list(quote(sharpe_test(r, method = "hac", block_size = 5)), "`block_size`.*method = \"hac\""),
    list(quote(sharpe_test(r, method = "hac", resamples = 99)), "`resamples`"),
    list(quote(sharpe_test(r, 5)), "second argument of `sharpe_test\\(\\)` is `y`.*`block_size = 5`"),
    list(quote(calibrate_block_size(r, foo = 1)), "unused argument")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("inputs that would bypass validation are errors", {
  r <- unclass(daily())[1:40, ]
  x <- r[, 1]
  cases <- list(
    list(quote(calibrate_block_size(r, block_sizes = function(value, rows) 1000L)), "`block_sizes` must be whole numbers"),
    list(quote(sharpe_test(x, factor(x > 0), block_size = 5)), "`y` must hold numeric returns, not a factor"),
    list(quote(sharpe_test(x, as.Date("2020-01-01") + 1:40, block_size = 5)), "not dates"),
    list(quote(sharpe_test(x > 0, x, block_size = 5)), "not logical values"),
    list(quote(sharpe_test(as.character(x), x, block_size = 5)), "not character strings")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("mistyped arguments get a did-you-mean, long data the way to pass it", {
  r <- eu_returns(1:200)
  colnames(r) <- c("DAX", "FTSE")
  long <- data.frame(fund = rep(c("a", "b"), each = 5), ret = rnorm(10))
  cases <- list(
    list(quote(sharpe_test(r, block_size = 5, R = 999)), "`R` (did you mean `resamples`?)"),
    list(quote(sharpe_test(r, block_size = 5, altenative = "less")),
      "`altenative` (did you mean `alternative`?)"),
    list(quote(sharpe_test(r, altenative = "less")), "did you mean `alternative`?"),
    list(quote(sharpe_test(r, method = "hac", conf_level = 0.9)), "did you mean `conf.level`?"),
    list(quote(sharpe_test(r, pseudoseries = 10)), "did you mean `pseudo_series`?"),
    list(quote(sharpe_screen(r, calibration = list(resample = 9))),
      "`resample` (did you mean `resamples`?)"),
    # Every exported function, not only the one whose dots reach the calibration.
    list(quote(sharpe_screen(r, scales = 260)), "`scales` (did you mean `scale`?)"),
    list(quote(sharpe_ratios(r, resamles = 9)), "`resamles` (did you mean `resamples`?)"),
    list(quote(calibrate_block_size(r, pseudoseries = 10)), "did you mean `pseudo_series`?"),
    list(quote(corvex_threads(treads = 2)), "`treads` (did you mean `threads`?)"),
    list(quote(sharpe_screen(r, foo = 1)), "`foo`; `sharpe_screen()` takes x, benchmark,"),
    list(quote(sharpe_ratios(r, data = long)), "`data =` is not how corvex"),
    list(quote(sharpe_test(ret ~ fund, data = long)), "A formula is not how corvex takes"),
    list(quote(sharpe_test(r, block_size = 5, data = long)), "`data =` is not how corvex"),
    list(quote(sharpe_test(r, block_size = 5, foo = 1)),
      "`foo`; settings of the calibration apply only when `block_size` is NULL"),
    list(quote(sharpe_test(r, method = "hac", block_size = 5)),
      "`block_size`; the HAC test")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("validation names the argument and what is allowed", {
  r <- unclass(dax_ftse())
  bad <- r
  bad[5, 1] <- NA
  cases <- list(
    list(quote(sharpe_test(letters)), "`x` must hold numeric returns, not character strings"),
    list(quote(sharpe_test(matrix(letters[1:20], 10))), "`x` must be numeric"),
    list(quote(sharpe_test(data.frame(a = 1:10, b = letters[1:10]))), "column 2 \\(b\\) of `x` holds character strings, not returns"),
    list(quote(sharpe_test(r[, 0, drop = FALSE])), "`x` has no columns"),
    list(quote(sharpe_test(r, columns = 1:3)), "two columns \\(a pair\\), or one"),
    list(quote(sharpe_test(r[, 1], columns = 2)), "`x` is a single series"),
    list(quote(sharpe_test(r[, 1], r[1:10, 2])), "same length"),
    list(quote(sharpe_test(bad, block_size = 2)), "incomplete = \"drop\""),
    list(quote(sharpe_test(r[1:5, ], block_size = 2)), "at least 6 complete rows"),
    list(quote(sharpe_test(r, block_size = 0)), "`block_size` must be a whole number between 1"),
    list(quote(sharpe_test(r, block_size = 201)), "fewer than two blocks per resample of 200"),
    list(quote(sharpe_test(r, block_size = 2.5)), "`block_size` must be a whole number"),
    list(quote(sharpe_test(r, block_size = c(2, 3))), "`block_size` must be a whole number"),
    list(quote(sharpe_test(r, block_size = 2, resamples = 0)), "`resamples` must be a whole number of at least 1"),
    list(quote(sharpe_test(r, block_size = 2, null_difference = NA)), "`null_difference`"),
    list(quote(sharpe_test(r, block_size = 2, columns = c("A", "FTSE"))), "not found in `x`: A"),
    list(quote(calibrate_block_size(r, level = 1)), "`level` must be a single number strictly between 0 and 1"),
    list(quote(calibrate_block_size(r, level = 0)), "strictly between 0 and 1"),
    list(quote(calibrate_block_size(r, pseudo_series = 0)), "`pseudo_series`"),
    list(quote(calibrate_block_size(r, mean_block_length = 0)), "`mean_block_length`"),
    list(quote(calibrate_block_size(r, burn_in = -1)), "`burn_in`"),
    list(quote(calibrate_block_size(r, block_sizes = integer(0))), "`block_sizes`")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  set.seed(4)
  expect_message(dropped <- sharpe_test(bad, block_size = 2, resamples = 49, incomplete = "drop"),
    "Dropped 1 incomplete row")
  set.seed(4)
  expect_identical(dropped$p.value, sharpe_test(r[-5, ], block_size = 2, resamples = 49)$p.value)
})
