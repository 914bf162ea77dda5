#' Choose the bootstrap block size by simulation
#'
#' Fits a first-order vector autoregression with intercept to the two
#' return series, simulates `pseudo_series` pseudo return series from it
#' (innovations drawn by the stationary bootstrap), runs [sharpe_test()]'s
#' bootstrap on each for every candidate block size with the observed
#' difference as the null, and picks the candidate whose rejection rate
#' lies closest to `level` (ties go to the candidate listed first).
#'
#' Each rate is a Monte Carlo estimate from `pseudo_series` simulations;
#' its standard error is printed beside it, and `print()` says when the
#' chosen candidate is not distinguishable from the next best at that
#' precision. A pseudo series that is not finite (an explosive fitted
#' autoregression) counts as not rejecting, with a warning.
#'
#' **Cores and clusters.** The resamples of every test run on `threads`
#' threads. Under a [future::plan()] with several workers (for example
#' `plan(multisession, workers = 8)`, a PSOCK cluster, or a scheduler
#' through future.batchtools), the pseudo series are split into one piece
#' per worker: the session first replays the draws alone (the stationary
#' sequences and the tests' uniforms, no statistics) to find the state of
#' R's random stream at the start of each piece, each worker restores its
#' piece's state and runs that piece, and the counts are summed. The rates,
#' the choice and `.Random.seed` afterwards are those of one sequential
#' call, whatever the plan, the worker count and the thread count. Socket
#' plans (multisession, cluster) are much faster for short jobs with
#' `options(socketOptions = "no-delay")` set before [future::plan()]:
#' otherwise every message to a worker can wait tens of milliseconds for an
#' acknowledgement (corvex says so once per session).
#'
#' @inheritParams sharpe_test
#' @param block_sizes Candidate block sizes, in the order they are
#'   reported, each at most half the number of periods. The default,
#'   `c(1, 2, 4, 6, 8, 10)`, drops (and says so) those above half the
#'   periods.
#' @param level Nominal significance level, in (0, 1).
#' @param resamples Bootstrap resamples per test; at least
#'   `1 / level - 1`, since with fewer no test can reject.
#' @param pseudo_series Number of simulated pseudo series.
#' @param mean_block_length Mean block length of the stationary bootstrap
#'   that draws the innovations, at most the number of residuals (periods
#'   less one).
#' @param burn_in Simulated rows discarded at the start of each pseudo
#'   series.
#' @param progress Show a progress bar (`TRUE` or `FALSE`; the default
#'   when interactive). The simulation runs in chunks whose result equals
#'   that of one uninterrupted run; Ctrl-C stops it within half a second.
#'   On several workers progress is reported through `progressr`.
#' @param threads Threads for the bootstrap resamples; see
#'   [corvex_threads()] for the default (on the workers of a plan, what the
#'   plan leaves each worker). The result does not depend on it.
#'
#' @return An object of class `"corvex_calibration"`: a list with
#'   `block_size` (the chosen size), `rates` (a data frame of `block_size`,
#'   `rejection_rate` and its Monte Carlo `std_error`), `non_finite` (the
#'   pseudo series that were not finite) and the settings. It has `print`,
#'   `plot` and `as.data.frame` methods.
#' @seealso [sharpe_test()]
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' cal <- calibrate_block_size(r[1:500, ], block_sizes = c(1, 5, 25),
#'   resamples = 99, pseudo_series = 100)
#' # 100 pseudo series estimate each rate to about +/- 0.02: print() says
#' # when that is too coarse to tell the candidates apart.
#' cal
#' as.data.frame(cal)
calibrate_block_size <- function(x, y = NULL, block_sizes = NULL,
                                 level = 0.05, resamples = 199, pseudo_series = 500,
                                 mean_block_length = 5, burn_in = 100,
                                 columns = c(1, 2), incomplete = c("error", "drop"),
                                 rf = NULL, rescale = TRUE, progress = interactive(),
                                 threads = NULL) {
  labels <- c(argument_label(substitute(x), "x"), argument_label(substitute(y), "y"))
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  rescale <- flag(rescale, "rescale")
  returns <- prepare_returns(x, y, columns, incomplete, rf, labels)
  returns <- library_returns(returns, rescale)
  calibrate_prepared(returns, block_sizes = block_sizes, level = level,
                     resamples = resamples, pseudo_series = pseudo_series,
                     mean_block_length = mean_block_length, burn_in = burn_in,
                     progress = progress, threads = threads)
}

default_block_sizes <- c(1L, 2L, 4L, 6L, 8L, 10L)

# The calibration on a prepared return matrix (checked, rescaled as asked).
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

# The calibration's settings for `rows` periods, checked before anything
# runs (also by a screen, before it replays the calibrations' draws).
calibration_settings <- function(rows, block_sizes = NULL, level = 0.05, resamples = 199,
                                 pseudo_series = 500, mean_block_length = 5, burn_in = 100,
                                 progress = FALSE) {
  if (!is.null(block_sizes)) block_sizes <- check_block_sizes(block_sizes, rows)
  level <- probability(level, "level")
  resamples <- whole_number(resamples, "resamples", 1)
  if (1 / (resamples + 1) > level) {
    abort("with `resamples` = ", resamples, " no test can reach `level` = ", format(level),
          " (the smallest p-value is 1 / (resamples + 1)), so every rate would be 0; ",
          "use at least ", ceiling(1 / level - 1), " resamples.")
  }
  list(candidates = block_sizes, level = level, resamples = resamples,
       progress = flag(progress, "progress"),
       pseudo_series = whole_number(pseudo_series, "pseudo_series", 1),
       mean_block_length = whole_number(mean_block_length, "mean_block_length", 1,
                                        max(1L, rows - 1L)),
       burn_in = require_burn_in(burn_in, rows))
}

# A pseudo series is simulated over its burn-in and then its periods, in
# two columns of doubles and a stationary sequence of integers, 20 bytes a
# period: the burn-in is refused before anything is drawn when that does
# not fit.
require_burn_in <- function(burn_in, rows) {
  burn_in <- whole_number(burn_in, "burn_in", 0, .Machine$integer.max - rows)
  require_memory(20 * (as.double(rows) + burn_in),
                 paste0("`burn_in` = ", format(as.double(burn_in))))
  burn_in
}

# The candidates a calibration of `rows` periods tries: the given ones, or
# the defaults up to half the periods.
calibration_candidates <- function(settings, rows) {
  if (is.null(settings$candidates)) {
    default_block_sizes[default_block_sizes <= rows %/% 2L]
  } else {
    settings$candidates
  }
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
            } else "No larger size keeps 10 blocks of these periods.", call. = FALSE)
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

#' @export
print.corvex_calibration <- function(x, ...) {
  cat("Block size calibration by simulation\n")
  cat(sprintf("  %d pseudo series, %d resamples per test, level %g\n",
    x$pseudo_series, x$resamples, x$level))
  cat(sprintf("  stationary bootstrap mean block length %d, burn-in %d\n\n",
    x$mean_block_length, x$burn_in))
  shown <- x$rates
  shown$rejection_rate <- sprintf("%.3f", shown$rejection_rate)
  shown$std_error <- sprintf("%.3f", shown$std_error)
  print(shown, row.names = FALSE)
  cat(sprintf("\nChosen block size: %d\n", x$block_size))
  runner_up <- closest_rival(x)
  if (!is.null(runner_up)) {
    cat(sprintf(paste0(
      "Not distinguishable from block size %d at this precision: their distances from ",
      "the level differ by %.3f, within twice the Monte Carlo standard error (%.3f).\n",
      "More pseudo series would sharpen the choice.\n"),
      runner_up$block_size, runner_up$gap, runner_up$se))
  }
  verdict <- calibration_verdict(x)
  if (verdict$others > 0) cat(verdict$text, "\n", sep = "")
  if (x$non_finite > 0) {
    cat(sprintf("%d pseudo series were not finite and count as not rejecting.\n",
      x$non_finite))
  }
  invisible(x)
}

# How decided a calibration is: how many of the other candidates are not
# distinguishable from the chosen one (their distances from the level
# within twice the Monte Carlo standard error of the difference), and how
# many pseudo series would separate the best two at the observed spread.
calibration_verdict <- function(x) {
  rates <- x$rates
  distance <- abs(rates$rejection_rate - x$level)
  best <- match(x$block_size, rates$block_size)
  others <- setdiff(seq_len(nrow(rates)), best)
  se <- sqrt(rates$std_error[best]^2 + rates$std_error[others]^2)
  tied <- sum(distance[others] - distance[best] <= 2 * se, na.rm = TRUE)
  text <- if (length(others) == 0) "" else if (tied == length(others)) {
    sprintf("All %d other candidates are within twice the Monte Carlo standard error of it.",
            length(others))
  } else {
    sprintf("%d of the %d other candidates are within twice the Monte Carlo standard error of it.",
            tied, length(others))
  }
  runner_up <- closest_rival(x)
  if (!is.null(runner_up) && runner_up$gap > 0) {
    needed <- ceiling(x$pseudo_series * (2 * runner_up$se / runner_up$gap)^2)
    text <- paste0(text, sprintf(" About %s pseudo series would separate it from block size %d.",
                                 format(needed, big.mark = ","), runner_up$block_size))
  }
  list(others = length(others), tied = tied, text = text)
}

# The next best candidate when the chosen one is not ahead of it by more
# than twice the Monte Carlo standard error of the difference of their
# distances from the level; NULL otherwise.
closest_rival <- function(x) {
  rates <- x$rates
  if (nrow(rates) < 2) return(NULL)
  distance <- abs(rates$rejection_rate - x$level)
  ranked <- order(distance)
  best <- ranked[1]
  second <- ranked[2]
  gap <- distance[second] - distance[best]
  se <- sqrt(rates$std_error[best]^2 + rates$std_error[second]^2)
  if (is.na(gap) || gap > 2 * se) return(NULL)
  list(block_size = rates$block_size[second], gap = gap, se = se)
}

#' @export
as.data.frame.corvex_calibration <- function(x, ...) {
  x$rates
}

#' Plot a block size calibration
#'
#' Draws each candidate's empirical rejection rate, the nominal level as a
#' horizontal line, and marks the chosen block size.
#'
#' Each rate is drawn with bars of two Monte Carlo standard errors.
#'
#' @param x A `"corvex_calibration"` object from [calibrate_block_size()].
#' @param ... Graphical parameters passed to [plot()], which replace the
#'   defaults (`main`, `xlab`, `ylim`, ...).
#' @return `x`, invisibly.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' cal <- calibrate_block_size(r[1:500, ], block_sizes = c(1, 5, 25),
#'   resamples = 99, pseudo_series = 100)
#' plot(cal, main = "DAX against FTSE, 500 days")
plot.corvex_calibration <- function(x, ...) {
  rates <- x$rates
  upper <- rates$rejection_rate + 2 * rates$std_error
  lower <- pmax(0, rates$rejection_rate - 2 * rates$std_error)
  defaults <- list(x = rates$block_size, y = rates$rejection_rate, type = "b", pch = 19,
    xlab = "block size", ylab = "empirical rejection rate",
    ylim = range(c(0, upper, x$level), na.rm = TRUE),
    main = "Block size calibration")
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  spread <- upper > lower
  graphics::arrows(rates$block_size[spread], lower[spread], rates$block_size[spread],
    upper[spread], angle = 90, code = 3, length = 0.04, col = "grey50")
  graphics::abline(h = x$level, lty = 2, col = "grey40")
  chosen <- rates$block_size == x$block_size
  graphics::points(rates$block_size[chosen], rates$rejection_rate[chosen], pch = 1, cex = 2.5,
    col = "red", lwd = 2)
  graphics::legend("topright", c("nominal level", "chosen"), lty = c(2, NA), pch = c(NA, 1),
    col = c("grey40", "red"), bty = "n")
  invisible(x)
}
