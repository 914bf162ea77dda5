#' Choose the bootstrap block size by simulation
#'
#' Fits a first-order vector autoregression with intercept to the two
#' return series, simulates `pseudo_series` pseudo return series from it
#' (innovations drawn by the stationary bootstrap), runs [sharpe_test()]'s
#' bootstrap on each for every candidate block size with the observed
#' difference as the null, and picks the candidate whose rejection rate
#' lies closest to `level` (ties go to the candidate listed first).
#'
#' @inheritParams sharpe_test
#' @param block_sizes Candidate block sizes, in the order they are reported.
#' @param level Nominal significance level, in (0, 1).
#' @param resamples Bootstrap resamples per test.
#' @param pseudo_series Number of simulated pseudo series.
#' @param mean_block_length Mean block length of the stationary bootstrap
#'   that draws the innovations.
#' @param burn_in Simulated rows discarded at the start of each pseudo
#'   series.
#' @param progress Show a progress bar (the default when interactive). The
#'   simulation runs in chunks, so it can be interrupted within about a
#'   second; the result equals that of one uninterrupted run.
#'
#' @return An object of class `"corvex_calibration"`: a list with
#'   `block_size` (the chosen size), `rates` (a data frame of
#'   `block_size` and `rejection_rate`), and the settings. It has `print`,
#'   `plot` and `as.data.frame` methods.
#' @seealso [sharpe_test()]
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' cal <- calibrate_block_size(r[1:250, ], block_sizes = c(1, 3, 6),
#'   resamples = 99, pseudo_series = 20)
#' cal
#' as.data.frame(cal)
calibrate_block_size <- function(x, y = NULL, block_sizes = c(1, 2, 4, 6, 8, 10),
                                 level = 0.05, resamples = 199, pseudo_series = 500,
                                 mean_block_length = 5, burn_in = 100,
                                 columns = c(1, 2), incomplete = c("error", "drop"),
                                 progress = interactive()) {
  incomplete <- match.arg(incomplete)
  returns <- return_matrix(x, y, columns, incomplete)
  sizes <- block_sizes(block_sizes, nrow(returns))
  if (!is.numeric(level) || length(level) != 1 || is.na(level) || level <= 0 || level >= 1) {
    abort("`level` must be a single number strictly between 0 and 1.")
  }
  resamples <- whole_number(resamples, "resamples", 1)
  pseudo_series <- whole_number(pseudo_series, "pseudo_series", 1)
  mean_block_length <- whole_number(mean_block_length, "mean_block_length", 1)
  burn_in <- whole_number(burn_in, "burn_in", 0, .Machine$integer.max - nrow(returns))

  counts <- run_in_chunks(pseudo_series, isTRUE(progress), function(chunk) {
    out <- .Call(
      "corvex_blockSizeCalibrate", returns, sizes, as.double(level), resamples, chunk,
      mean_block_length, burn_in
    )
    round(out$Empirical.Rejection.Probs[2, ] * chunk)
  })
  rates <- counts / pseudo_series
  structure(list(
    block_size = sizes[order(abs(rates - level))[1]],
    rates = data.frame(block_size = sizes, rejection_rate = rates),
    level = level, resamples = resamples, pseudo_series = pseudo_series,
    mean_block_length = mean_block_length, burn_in = burn_in
  ), class = "corvex_calibration")
}

# Runs `total` pseudo series as calls of `run(chunk)` returning rejection
# counts, summed. Each pseudo series draws its own stretch of R's stream
# and nothing carries over between them, so chunks replay one long call
# exactly. Chunks are sized to about a quarter of a second, which keeps the
# session responsive to interrupts and lets a progress bar move.
run_in_chunks <- function(total, progress, run) {
  bar <- if (progress) utils::txtProgressBar(min = 0, max = total, style = 3) else NULL
  if (!is.null(bar)) on.exit(close(bar))
  done <- 0L
  chunk <- 1L
  counts <- 0
  while (done < total) {
    chunk <- min(chunk, total - done)
    started <- proc.time()[["elapsed"]]
    counts <- counts + run(chunk)
    elapsed <- proc.time()[["elapsed"]] - started
    done <- done + chunk
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    chunk <- as.integer(max(1, min(4 * chunk, chunk * 0.25 / max(elapsed, 1e-3))))
  }
  counts
}

#' @export
print.corvex_calibration <- function(x, ...) {
  cat("Block size calibration by simulation\n")
  cat(sprintf("  %d pseudo series, %d resamples per test, level %g\n",
    x$pseudo_series, x$resamples, x$level))
  cat(sprintf("  stationary bootstrap mean block length %d, burn-in %d\n\n",
    x$mean_block_length, x$burn_in))
  print(x$rates, row.names = FALSE)
  cat(sprintf("\nChosen block size: %d\n", x$block_size))
  invisible(x)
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
#' @param x A `"corvex_calibration"` object from [calibrate_block_size()].
#' @param ... Further graphical parameters passed to [plot()].
#' @return `x`, invisibly.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' cal <- calibrate_block_size(r[1:200, ], block_sizes = c(1, 4),
#'   resamples = 49, pseudo_series = 10)
#' plot(cal)
plot.corvex_calibration <- function(x, ...) {
  rates <- x$rates
  graphics::plot(rates$block_size, rates$rejection_rate, type = "b", pch = 19,
    xlab = "block size", ylab = "empirical rejection rate",
    ylim = range(c(0, rates$rejection_rate, x$level), na.rm = TRUE),
    main = "Block size calibration", ...)
  graphics::abline(h = x$level, lty = 2, col = "grey40")
  chosen <- rates$block_size == x$block_size
  graphics::points(rates$block_size[chosen], rates$rejection_rate[chosen], pch = 1, cex = 2.5,
    col = "red", lwd = 2)
  graphics::legend("topright", c("nominal level", "chosen"), lty = c(2, NA), pch = c(NA, 1),
    col = c("grey40", "red"), bty = "n")
  invisible(x)
}
