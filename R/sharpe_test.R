#' Test the difference of two Sharpe ratios
#'
#' A studentized circular block bootstrap test of the hypothesis that the
#' Sharpe ratio of the first strategy minus that of the second equals
#' `null_difference`. The observed difference is standardised by a
#' prewhitened Parzen-kernel HAC standard error; each bootstrap resample by a
#' block-based standard error of its own. Sharpe ratios are plain mean over
#' standard deviation of the returns as given (no risk-free rate, no
#' annualisation).
#'
#' @param x Returns: a numeric matrix, data frame, `xts` or `zoo` object with
#'   at least two columns (one strategy per column, one period per row), or
#'   a numeric vector of the first strategy's returns when `y` is given.
#' @param y Optional numeric vector of the second strategy's returns.
#' @param block_size Block length of the circular block bootstrap. `NULL`
#'   (the default) calibrates one first with [calibrate_block_size()] and
#'   reports which it used.
#' @param resamples Number of bootstrap resamples.
#' @param null_difference Hypothesised difference of the Sharpe ratios
#'   (first minus second).
#' @param columns The two columns of `x` to compare, by name or position.
#' @param incomplete `"error"` (the default) refuses returns with `NA`,
#'   `NaN` or infinite values; `"drop"` drops such rows first.
#' @param ... Passed on to [calibrate_block_size()] when `block_size` is
#'   `NULL`, for example `block_sizes` or `pseudo_series`.
#'
#' @return An object of class `"htest"`: `statistic` (the observed
#'   difference), `p.value`, `estimate` (both Sharpe ratios and their
#'   difference), `null.value`, `alternative`, `method`, `data.name` and
#'   `parameter` (block size and number of resamples).
#'
#' @details The p-value is `(1 + x) / (resamples + 1)`, where `x` counts the
#'   resamples whose studentized distance from the observed difference
#'   reaches the observed studentized distance from `null_difference`; the
#'   smallest attainable value is `1 / (resamples + 1)`. Results are
#'   reproducible with [set.seed()].
#' @seealso [calibrate_block_size()] to choose `block_size`.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' sharpe_test(r, block_size = 5, resamples = 999)
sharpe_test <- function(x, y = NULL, block_size = NULL, resamples = 4999,
                        null_difference = 0, columns = c(1, 2),
                        incomplete = c("error", "drop"), ...) {
  data_name <- if (is.null(y)) deparse1(substitute(x)) else
    paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  incomplete <- match.arg(incomplete)
  returns <- return_matrix(x, y, columns, incomplete)
  resamples <- whole_number(resamples, "resamples", 1)
  if (!is.numeric(null_difference) || length(null_difference) != 1 || !is.finite(null_difference)) {
    abort("`null_difference` must be a single finite number.")
  }
  if (is.null(block_size)) {
    calibration <- calibrate_block_size(returns, ...)
    block_size <- calibration$block_size
    message("Using the calibrated block size ", block_size, ".")
  } else {
    block_size <- block_sizes(block_size, nrow(returns), "block_size", single = TRUE)
  }
  result <- .Call("corvex_corvex", returns, block_size, resamples, as.double(null_difference))
  ratios <- colMeans(returns) / apply(returns, 2, stats::sd)
  names(ratios) <- paste("Sharpe ratio of", sharpe_names(returns))
  structure(list(
    statistic = c("difference" = result$Difference),
    parameter = c("block size" = block_size, "resamples" = resamples),
    p.value = result$p.Value,
    estimate = c(ratios, "difference" = result$Difference),
    null.value = c("difference in Sharpe ratios" = null_difference),
    alternative = "two.sided",
    method = "Studentized circular block bootstrap test of a Sharpe ratio difference",
    data.name = data_name
  ), class = "htest")
}

sharpe_names <- function(returns) {
  n <- colnames(returns)
  if (is.null(n) || anyNA(n) || any(n == "") || n[1] == n[2]) c("first", "second") else n
}
