# Threads and future workers: every result, and R's random stream
# afterwards, is that of the single-threaded call in one session.

test_that("resample statistics and stream are identical for 1, 2, 3 and 8 threads", {
  r <- eu_returns(1:400)
  r <- r / sd(r)
  cases <- data.frame(
    rows = c(400, 400, 400, 400, 120, 37, 400, 400),
    b = c(5, 1, 7, 3, 4, 18, 200, 2),
    M = c(999, 300, 1, 2, 0, 50, 30, 2600)
  )
  for (k in seq_len(nrow(cases))) {
    x <- r[seq_len(cases$rows[k]), ]
    runs <- lapply(c(1L, 2L, 3L, 8L), function(threads) {
      seeded(k, .Call("corvex_bootstrapStatistics", x, as.integer(cases$b[k]),
                      as.integer(cases$M[k]), threads))
    })
    for (run in runs[-1]) expect_identical(run, runs[[1]], label = paste("case", k))
  }
  # The single-threaded statistics are the original entry point's: its p-value
  # recounted from them, with the same stream.
  x <- r[1:400, ]
  threaded <- seeded(9, .Call("corvex_bootstrapStatistics", x, 5L, 999L, 8L))
  original <- seeded(9, .Call("corvex_corvex", x, 5L, 999L, 0))
  fit <- threaded$value
  expect_identical(
    (1 + sum(abs(fit$statistics) >= abs(fit$difference) / fit$std.error)) / 1000,
    original$value$p.Value
  )
  expect_identical(threaded$seed, original$seed)
})

test_that("threaded draws follow R's stream under every generator, from any position", {
  old <- RNGkind()
  on.exit(do.call(RNGkind, as.list(old)), add = TRUE)
  x <- eu_returns(1:400)
  x <- x / sd(x)
  # b = 1 and 2700 resamples: more than one batch of a million rows, so
  # the stream is read in several pieces, across Mersenne-Twister's
  # regenerations, from states used up to different points.
  run <- function(kind, offset, threads) {
    set.seed(4, kind = kind)
    invisible(runif(offset))
    fit <- .Call("corvex_bootstrapStatistics", x, 1L, 2700L, threads)
    list(fit = fit, seed = .Random.seed)
  }
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG", "Knuth-TAOCP-2002")) {
    for (offset in c(0, 1, 623)) {
      expect_identical(run(kind, offset, 3L), run(kind, offset, 1L),
                       label = sprintf("%s after %d draws", kind, offset))
    }
  }
})

test_that("joint resampling is identical for 1, 2, 3 and 8 threads", {
  set.seed(30)
  x <- matrix(rnorm(400 * 7), 400) + 0.3 * rnorm(400)
  pairs <- t(utils::combn(7, 2))
  fits <- apply(pairs, 1, function(p) {
    .Call("corvex_bootstrapStatistics", x[, p], 5L, 0L, 1L)
  })
  observed <- vapply(fits, function(f) f$difference, numeric(1))
  distance <- abs(observed) / vapply(fits, function(f) f$std.error, numeric(1))
  # 6000 resamples are two batches of this universe's work; M = 1 and 0
  # the edges.
  for (M in c(6000L, 1L, 0L)) {
    for (direction in c(0L, -1L)) {
      runs <- lapply(c(1L, 2L, 3L, 8L), function(threads) {
        seeded(M, .Call("corvex_jointResampling", x, 5L, M, pairs[, 1], pairs[, 2],
                        nrow(pairs), observed, distance, order(-distance), direction, M < 100,
                        threads))
      })
      for (run in runs[-1]) {
        expect_identical(run, runs[[1]], label = sprintf("M = %d, direction %d", M, direction))
      }
      if (M == 6000L) {
        counts <- runs[[1]]$value$exceedances
        expect_true(any(counts > 0 & counts < M))
      }
    }
  }
})

test_that("calibration counts are identical for 1, 2, 3 and 8 threads", {
  r <- eu_returns(1:150)
  r <- r / sd(r)
  for (M in c(0L, 1L, 39L)) {
    runs <- lapply(c(1L, 2L, 3L, 8L), function(threads) {
      seeded(4, .Call("corvex_calibrationCounts", r, c(1L, 3L, 10L), 0.05, M, 12L, 4L,
                      30L, threads))
    })
    for (run in runs[-1]) expect_identical(run, runs[[1]], label = paste("M =", M))
  }
  # The threaded calibration runs pseudo series two at a time: pseudo series
  # that are not finite (an explosive autoregression) or have no standard
  # error (seven periods), a candidate with no complete block, a generator
  # whose stream is read draw by draw, each against one thread, draws
  # included.
  explosive <- cbind(eu_returns(1:40)[, 1], 1.5^(1:40) * (1 + 0.01 * sin(1:40)))
  cases <- list(
    list(r = explosive, sizes = c(2L, 4L), burn = 2000L, kind = "Mersenne-Twister"),
    list(r = eu_returns(1:7), sizes = c(1L, 2L), burn = 5L, kind = "Mersenne-Twister"),
    list(r = eu_returns(1:30), sizes = c(1L, 31L, 5L), burn = 10L, kind = "Mersenne-Twister"),
    list(r = eu_returns(1:60), sizes = c(1L, 4L), burn = 10L, kind = "Wichmann-Hill"))
  old <- RNGkind()
  on.exit(RNGkind(old[1]), add = TRUE)
  for (case in cases) {
    RNGkind(case$kind)
    runs <- lapply(c(1L, 4L), function(threads) {
      seeded(5, .Call("corvex_calibrationCounts", case$r, case$sizes, 0.1, 19L, 9L, 3L,
        case$burn, threads))
    })
    expect_identical(runs[[2]], runs[[1]], label = paste(case$kind, nrow(case$r)))
  }
})

test_that("the R functions give the same answer on every thread count", {
  r <- eu_returns(1:300)
  base <- seeded(2, sharpe_test(r, block_size = 4, resamples = 499, threads = 1))
  for (threads in c(2, 3, 8)) {
    expect_identical(seeded(2, sharpe_test(r, block_size = 4, resamples = 499,
                                           threads = threads)), base)
  }
  # The short grid's warnings are the calibration's own, not under test.
  cal <- function(threads) {
    seeded(5, suppressWarnings(calibrate_block_size(r, block_sizes = c(2, 5), resamples = 39,
                                   pseudo_series = 20, threads = threads, progress = FALSE)))
  }
  expect_identical(cal(3), cal(1))
})

test_that("a calibration on 2 or 3 multisession workers equals the sequential one", {
  skip_on_cran()
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  r <- eu_returns(1:200)
  cases <- list(
    list(block_sizes = c(1, 4), resamples = 19, pseudo_series = 7),
    list(block_sizes = c(2, 3, 8), resamples = 39, pseudo_series = 25, burn_in = 0),
    list(block_sizes = 5, resamples = 19, pseudo_series = 2, mean_block_length = 2)
  )
  for (case in cases) {
    # The tiny designs' calibration warnings are not under test.
    run <- function() {
      seeded(11, suppressWarnings(do.call(calibrate_block_size,
        c(list(r), case, list(progress = FALSE)))))
    }
    future::plan(future::sequential)
    expected <- run()
    for (workers in 2:3) {
      future::plan(future::multisession, workers = workers)
      expect_identical(run(), expected, label = paste(workers, "workers"))
    }
  }
  # One strategy's calibration is spread over the workers alike.
  one <- function() {
    seeded(12, calibrate_block_size(r[, 1], block_sizes = c(1, 4), resamples = 19,
                                    pseudo_series = 7, progress = FALSE))
  }
  future::plan(future::sequential)
  expected <- one()
  future::plan(future::multisession, workers = 2)
  expect_identical(one(), expected)
  # A test that calibrates first, on workers, is the sequential test too.
  future::plan(future::sequential)
  expected <- seeded(3, suppressMessages(sharpe_test(r, resamples = 199,
    block_sizes = c(2, 6), pseudo_series = 9, progress = FALSE)))
  future::plan(future::multisession, workers = 2)
  expect_identical(seeded(3, suppressMessages(sharpe_test(r, resamples = 199,
    block_sizes = c(2, 6), pseudo_series = 9, progress = FALSE))), expected)
})

test_that("a socket plan whose session end delays messages is pointed out once", {
  skip_on_cran()
  old <- options(socketOptions = NULL)
  on.exit(options(old), add = TRUE)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  hints <- get("hints", asNamespace("corvex"))
  forget <- function() rm(list = ls(hints), envir = hints)
  r <- eu_returns(1:120)
  screen <- function() invisible(suppressWarnings(without_announcements(sharpe_screen(r,
    block_size = 5, resamples = 9))))
  calibrate <- function() {
    invisible(calibrate_block_size(r, block_sizes = 2, resamples = 19, pseudo_series = 4,
                                   progress = FALSE))
  }
  future::plan(future::multisession, workers = 2)
  forget()
  expect_message(screen(), "socketOptions = \"no-delay\"", fixed = TRUE)
  expect_no_message(screen(), message = "socketOptions")
  expect_no_message(calibrate())
  forget()
  expect_message(calibrate(), "socketOptions = \"no-delay\"", fixed = TRUE)
  # Not with the option set, nor where there is no socket.
  forget()
  options(socketOptions = "no-delay")
  expect_no_message(screen(), message = "socketOptions")
  options(socketOptions = NULL)
  future::plan(future::sequential)
  expect_no_message(screen(), message = "socketOptions")
  future::plan(future::multicore, workers = 2)
  expect_no_message(screen(), message = "socketOptions")
  forget()
})

test_that("the default thread count follows the option, the check limit and the machine", {
  withr_local <- function(option, env) {
    old <- options(corvex.threads = option)
    on.exit(options(old))
    old_env <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
    on.exit(if (is.na(old_env)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else
      Sys.setenv("_R_CHECK_LIMIT_CORES_" = old_env), add = TRUE)
    if (is.na(env)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else
      Sys.setenv("_R_CHECK_LIMIT_CORES_" = env)
    # What parallelly grants in the same settings (R CMD check limits the
    # cores of the session that runs this).
    list(threads = corvex_threads(), granted = as.integer(parallelly::availableCores()))
  }
  expect_identical(withr_local(3, NA)$threads, 3L)
  expect_lte(withr_local(NULL, "TRUE")$threads, 2L)
  unlimited <- withr_local(NULL, NA)
  expect_identical(unlimited$threads, unlimited$granted)
  expect_identical(corvex_threads(5), 5L)
  for (bad in list(0, 1.5, NA, "2", c(1, 2))) {
    expect_error(corvex_threads(bad), "`threads` must be a whole number of at least 1")
  }
  expect_error(sharpe_test(eu_returns(1:100), block_size = 2, threads = 0), "`threads`")
  expect_error(.Call("corvex_bootstrapStatistics", eu_returns(1:50), 2L, 9L, 0L),
               "threads must be a positive integer")
})

test_that("the stream replay leaves the stream the draws leave, whatever the generator", {
  old <- RNGkind()
  on.exit(do.call(RNGkind, as.list(old)), add = TRUE)
  kinds <- c("Mersenne-Twister", "L'Ecuyer-CMRG", "Wichmann-Hill", "Knuth-TAOCP-2002")
  # Counts around the Mersenne-Twister's 624-word regeneration, from
  # several positions in the state.
  for (kind in kinds) {
    for (offset in c(0, 1, 600)) {
      for (count in c(1, 23, 624, 625, 1249, 5000)) {
        set.seed(8, kind = kind)
        invisible(runif(offset))
        .Call("corvex_skipTest", as.integer(count), 1L, 1L)
        replayed <- .Random.seed
        set.seed(8, kind = kind)
        invisible(runif(offset + count))
        expect_identical(replayed, .Random.seed,
                         label = sprintf("%s, offset %d, %d draws", kind, offset, count))
      }
    }
  }
  # A calibration's replay against the calibration itself.
  r <- eu_returns(1:80)
  set.seed(12)
  invisible(.Call("corvex_calibrationCounts", r, c(1L, 5L), 0.05, 19L, 6L, 3L, 10L, 2L))
  ran <- .Random.seed
  set.seed(12)
  .Call("corvex_skipCalibration", 80L, c(1L, 5L), 19L, 6L, 3L, 10L)
  expect_identical(.Random.seed, ran)
  # A screen's tests replayed in one pass: each state is the one the runif()
  # draws of the tests before it leave (a test's draws: one per block of
  # each resample), NA block sizes and tests without a whole block drawing
  # nothing; also from a session that has not drawn yet.
  rows <- c(120L, 120L, 7L, 60L, 3L)
  sizes <- c(5L, NA, 4L, 1L, 5L)
  draws <- ifelse(is.na(sizes), 0, (rows %/% sizes) * 99)
  for (kind in kinds) {
    set.seed(13, kind = kind)
    expected <- lapply(cumsum(c(0, draws)), function(before) {
      set.seed(13, kind = kind)
      invisible(runif(before))
      .Random.seed
    })
    set.seed(13, kind = kind)
    got <- corvex:::test_stream_states(rows, sizes, 99)
    expect_identical(got$states, do.call(cbind, expected[1:5]), label = kind)
    expect_identical(got$final, expected[[6]], label = kind)
    expect_identical(.Random.seed, expected[[6]], label = kind)
    # Only some of the states kept: the same columns and the same end.
    set.seed(13, kind = kind)
    some <- corvex:::test_stream_states(rows, sizes, 99, keep = c(2L, 5L))
    expect_identical(some$states, do.call(cbind, expected[c(2, 5)]), label = kind)
    expect_identical(some$final, expected[[6]], label = kind)
    expect_identical(.Random.seed, expected[[6]], label = kind)
  }
  expect_error(corvex:::test_stream_states(rows, sizes, 99, keep = c(3L, 2L)),
               "keep must be positions of tests in increasing order")
  rm(".Random.seed", envir = globalenv())
  first <- corvex:::test_stream_states(120L, 5L, 9L)
  expect_identical(.Random.seed, first$final)
  expect_identical(dim(first$states), c(length(.Random.seed), 1L))
})
