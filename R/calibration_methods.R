# What a calibration shows: its print() verdict, its table and its plot.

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
