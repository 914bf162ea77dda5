# The calibration's engine: the counts of rejections over the pseudo series,
# in chunks in this process or in pieces on the workers of a future plan,
# summed into the rates the calibration chooses from.

# The calibration on a prepared return matrix (checked, rescaled as asked).
# Its draws are those corvex_skipCalibration replays for the same rows and
# settings, which the screen and the workers' pieces rely on
# (ARCHITECTURE.md, "Replay").
calibrate_prepared <- function(returns, block_sizes = NULL, level = 0.05, resamples = 199,
                               pseudo_series = 500, mean_block_length = 5, burn_in = 100,
                               progress = interactive(), threads = NULL) {
  rows <- nrow(returns)
  checked <- calibration_settings(rows, block_sizes, level, resamples, pseudo_series,
                                  mean_block_length, burn_in, progress)
  sizes <- calibration_candidates(checked, rows)
  if (is.null(block_sizes) && length(sizes) < length(default_block_sizes)) {
    message("Candidate block sizes above half the ", rows, " periods dropped: ",
            toString(setdiff(default_block_sizes, sizes)), ".")
  }
  level <- checked$level
  resamples <- checked$resamples
  pseudo_series <- checked$pseudo_series
  mean_block_length <- checked$mean_block_length
  burn_in <- checked$burn_in

  workers <- future::nbrOfWorkers()
  # Checked here, before anything is drawn; a default is resolved where
  # the pseudo series run, since a worker's is its own share of the
  # machine, not the session's.
  if (!is.null(threads)) threads <- corvex_threads(threads)
  inexact <- stream_not_replayable(normals = TRUE)
  if (workers > 1 && pseudo_series > 1 && !is.null(inexact)) {
    in_session_message(inexact)
    workers <- 1
  }
  counts <- if (workers > 1 && pseudo_series > 1) {
    calibrate_on_workers(returns, sizes, checked, threads, workers, checked$progress)
  } else {
    run_calibration(returns, sizes, checked, pseudo_series, corvex_threads(threads),
                    checked$progress)
  }
  if (counts$non.finite > 0) {
    warning(counts$non.finite, " of ", pseudo_series, " pseudo series were not finite (the ",
            "autoregression fitted to the returns is explosive); they count as not ",
            "rejecting.", call. = FALSE)
  }
  if (counts$singular > 0) {
    warning(counts$singular, " of ", pseudo_series, " pseudo series had no standard error ",
            "(their moments were linearly dependent, a degenerate simulated sample); they ",
            "count as not rejecting.", call. = FALSE)
  }
  if (counts$no.standard.error > 0) {
    warning(counts$no.standard.error, " of ", pseudo_series, " pseudo series had no ",
            "standard error (the automatic bandwidth exceeded their ", rows, " periods); ",
            "they count as not rejecting.", call. = FALSE)
  }
  rates <- counts$rejections / pseudo_series
  chosen <- sizes[order(abs(rates - level))[1]]
  warn_undecided(sizes, rates, pseudo_series, level, rows, chosen)
  structure(list(
    block_size = chosen,
    rates = data.frame(block_size = sizes, rejection_rate = rates,
                       std_error = sqrt(rates * (1 - rates) / pseudo_series)),
    level = level, resamples = resamples, pseudo_series = pseudo_series,
    mean_block_length = mean_block_length, burn_in = burn_in,
    non_finite = counts$non.finite, no_standard_error = counts$no.standard.error,
    singular = counts$singular
  ), class = "corvex_calibration")
}

# Runs `total` pseudo series as calls of `run(chunk)` returning rejection
# counts, summed. Each pseudo series draws its own stretch of R's stream
# and nothing carries over between them, so chunks replay one long call
# exactly. Chunks are sized to about a quarter of a second, which lets a
# progress bar move; the compiled loops answer interrupts within a chunk.
run_in_chunks <- function(total, progress, run) {
  bar <- if (progress) utils::txtProgressBar(min = 0, max = total, style = 3) else NULL
  if (!is.null(bar)) on.exit(close(bar))
  done <- 0L
  chunk <- 1L
  counts <- NULL
  while (done < total) {
    chunk <- min(chunk, total - done)
    started <- proc.time()[["elapsed"]]
    more <- run(chunk)
    counts <- if (is.null(counts)) more else add_counts(counts, more)
    elapsed <- proc.time()[["elapsed"]] - started
    done <- done + chunk
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    chunk <- as.integer(max(1, min(4 * chunk, chunk * 0.25 / max(elapsed, 1e-3))))
  }
  counts
}

# A calibration whose answer may lie off its grid: the largest candidate
# chosen (larger sizes might hold the level better), or no candidate whose
# rate is within two standard errors of the level. The standard error is
# that of a rate whose truth is the level, the hypothesis being judged (the
# estimated one is 0 at a rate of 0, which a few pseudo series often give).
warn_undecided <- function(sizes, rates, pseudo_series, level, rows, chosen) {
  se <- sqrt(level * (1 - level) / pseudo_series)
  if (length(sizes) > 1 && chosen == max(sizes)) {
    larger <- unique(round(seq(max(sizes), rows %/% 10, length.out = 4)))[-1]
    warning("the chosen block size ", chosen, " is the largest candidate: the grid may be ",
            "too short. ", if (length(larger) > 0 && max(sizes) < rows %/% 10) {
              paste0("Try larger sizes that keep at least 10 blocks, for example ",
                     "`block_sizes = c(", paste(c(chosen, larger), collapse = ", "), ")`.")
            } else {
              "No larger size keeps 10 blocks of these periods."
            }, call. = FALSE)
  }
  if (length(rates) > 0 && !any(abs(rates - level) <= 2 * se)) {
    warning("no candidate's rejection rate is within two standard errors of the level ",
            format(level), " (rates ", format(round(min(rates), 3)), " to ",
            format(round(max(rates), 3)), "): the test may not hold its level at any of ",
            "these block sizes.", call. = FALSE)
  }
  invisible()
}

# Two pieces' counts added, their warnings pooled.
add_counts <- function(a, b) {
  sum <- Map(`+`, a[names(a) != "warnings"], b[names(b) != "warnings"])
  sum$warnings <- unique(c(a$warnings, b$warnings))
  sum
}

# A calibration's pseudo series split into one piece per worker of the
# current plan. The session replays the draws of each piece (the
# stationary sequences, the tests' uniforms) to find the stream state at
# its start; each worker restores its piece's state and runs the
# calibration that one long call would have run on those pseudo series.
# The counts are summed and the session ends with the stream of the long
# call.
calibrate_on_workers <- function(returns, sizes, settings, threads, workers, progress) {
  total <- settings$pseudo_series
  pieces <- min(total, workers)
  counts <- diff(round(seq(0, total, length.out = pieces + 1)))
  starts <- stream_states(pieces, function(k) {
    call_library("corvex_skipCalibration", nrow(returns), sizes, settings$resamples,
                 counts[k], settings$mean_block_length, settings$burn_in)
  })
  payloads <- lapply(seq_len(pieces), function(k) {
    list(count = as.integer(counts[k]), state = starts$states[[k]])
  })
  run <- function() {
    progressor <- progressr::progressor(steps = total)
    on_workers(payloads, calibrate_piece, returns = returns, sizes = sizes,
               settings = settings, threads = threads, progressor = progressor)
  }
  results <- if (progress) progressr::with_progress(run()) else run()
  assign(".Random.seed", starts$final, envir = globalenv())
  Reduce(add_counts, results)
}

calibrate_piece <- function(piece, returns, sizes, settings, threads, progressor) {
  assign(".Random.seed", piece$state, envir = globalenv())
  run_calibration(returns, sizes, settings, piece$count, corvex_threads(threads), FALSE,
                  progressor)
}

# `total` pseudo series in process, in chunks of about a quarter of a
# second; each chunk is reported to `progressor` when one is given. The
# threads share each pseudo series' tests of every candidate, so the work
# that pays for a thread is all of them together.
run_calibration <- function(returns, sizes, settings, total, threads, progress,
                            progressor = NULL) {
  run_in_chunks(total, progress, function(chunk) {
    # One strategy's calibration runs its own test on AR(1) pseudo series.
    entry <- if (ncol(returns) == 1) "corvex_sharpeRatioCalibrationCounts" else
      "corvex_calibrationCounts"
    counts <- call_library(
      entry, returns, sizes, settings$level, settings$resamples,
      chunk, settings$mean_block_length, settings$burn_in,
      threads_for(threads, nrow(returns), settings$resamples * max(1, length(sizes)),
                  per_thread = 2^15),
      context = "a simulated pseudo series"
    )
    if (!is.null(progressor)) progressor(amount = chunk)
    counts
  })
}
