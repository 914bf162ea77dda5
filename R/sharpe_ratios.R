#' Each strategy's Sharpe ratio with its standard error and interval
#'
#' Tests every strategy of a universe on its own, as [sharpe_test()] tests
#' one strategy: its Sharpe ratio, the prewhitened HAC standard error of it,
#' the studentized circular block bootstrap interval and the p-value of
#' `H0: Sharpe ratio = null`. One row per strategy, in column order.
#'
#' Results follow [set.seed()] exactly: the strategies are tested one after
#' another in column order, each drawing what its own `sharpe_test()` draws
#' (its calibration first when `block_size` is `NULL`), so the table and
#' the state of R's random numbers afterwards are those of calling
#' `sharpe_test(x[, k], ...)` for every column `k` in turn. A strategy its
#' test refuses (constant, too short, price-like) gets `NA` and its
#' `message`, and draws nothing.
#'
#' @inheritParams sharpe_test
#' @param x The strategies' returns, one column per strategy, one row per
#'   period: a numeric matrix, data frame, `xts` or `zoo` object; or long
#'   data named by `strategy`, `period` and `value`.
#' @param null The hypothesised Sharpe ratio of every strategy (annualised
#'   when `scale` is given).
#' @param incomplete `"error"` (the default) refuses a strategy with `NA`,
#'   `NaN` or infinite values (its row gets the message); `"drop"` tests each
#'   strategy on its own complete periods (`periods` says how many).
#' @param min_periods The fewest periods a strategy is tested on (default
#'   24): a strategy with fewer (its complete periods with `incomplete =
#'   "drop"`) is not tested; one message lists every such strategy with its
#'   periods, and its row gets `NA` and the reason. On shorter track records
#'   the default test rejects a true null more often than its level
#'   (`bench/results/min-periods.md`).
#' @param calibration Settings passed to [calibrate_block_size()] when
#'   `block_size` is `NULL`, as in [sharpe_screen()].
#' @return A data frame of class `"corvex_sharpe_ratios"`: `strategy`,
#'   `sharpe`, `std_error`, `conf_low`, `conf_high` (the two-sided interval
#'   at `conf.level`), `p_value`, `method` (the test that ran; by default
#'   the self-normalized one for a strategy whose Sharpe ratio is not small
#'   and whose volatility is persistent, as its own [sharpe_test()] would
#'   choose), `block_size`, `periods` and `message`
#'   (why a strategy has no result, otherwise `NA`); annualised when `scale`
#'   is given.
#' @seealso [sharpe_test()] for one strategy; `summary()` of a
#'   [sharpe_screen()] adds these columns to its per-strategy table.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' sharpe_ratios(r, block_size = 5, resamples = 999, scale = 260)
sharpe_ratios <- function(x, block_size = NULL, resamples = 4999, null = 0,
                          method = c("auto", "bootstrap", "hac", "self-normalized"),
                          conf.level = 0.95, rf = NULL,
                          scale = NULL, incomplete = c("error", "drop"), min_periods = 24,
                          rescale = TRUE, calibration = list(), threads = NULL, strategy = NULL,
                          period = NULL, value = NULL) {
  method <- one_of(method, c("auto", "bootstrap", "hac", "self-normalized"), "method")
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  x <- long_data_input(x, NULL, strategy, period, value)
  universe <- strategy_universe(x, NULL, at_least = 1)
  report_gaps(universe$index)
  universe <- subtract_rf(universe, rf)
  if (method %in% c("bootstrap", "hac")) {
    warn_clustering(universe$returns, "the strategies' tests")
  }
  strategy_rows(universe$returns, list(
    block_size = block_size, resamples = resamples, null = null, method = method,
    conf.level = conf.level, scale = scale, incomplete = incomplete, rescale = rescale,
    calibration = calibration, threads = threads, min_periods = min_periods
  ))
}

# The per-strategy table of the strategies in the columns of `returns` (rf
# already subtracted), every setting checked before anything is drawn.
strategy_rows <- function(returns, settings) {
  bootstrap <- settings$method %in% c("auto", "bootstrap")
  conf_level <- probability(settings$conf.level, "conf.level")
  rescale <- flag(settings$rescale, "rescale")
  null <- settings$null
  if (!is.numeric(null) || length(null) != 1 || !is.finite(null)) {
    abort("`null` must be a single finite number, the hypothesised Sharpe ratio.")
  }
  annualisation(settings$scale)
  threads <- if (!is.null(settings$threads)) corvex_threads(settings$threads)
  calibration <- settings$calibration
  if (!is.list(calibration)) abort("`calibration` must be a list of settings.")
  block_size <- settings$block_size
  resamples <- 0L
  if (bootstrap) {
    resamples <- whole_number(settings$resamples, "resamples", 1)
    warn_too_few_resamples(resamples, conf_level, "two.sided")
    if (is.null(block_size)) {
      do.call(calibration_settings, c(list(nrow(returns)), calibration))
    } else {
      block_size <- check_block_sizes(block_size, nrow(returns), "block_size", single = TRUE)
    }
  } else if (length(calibration) > 0 || !is.null(block_size)) {
    abort(if (settings$method == "hac") "the HAC intervals" else
      "the self-normalized intervals", " (method = \"", settings$method, "\") use neither ",
      "block sizes nor a calibration.")
  }
  min_periods <- check_min_periods(settings$min_periods %||% 1L)
  names <- colnames(returns)
  periods <- if (identical(settings$incomplete, "drop")) strategy_periods(returns) else
    rep(nrow(returns), ncol(returns))
  short <- periods < min_periods
  set_aside_message(names[short], periods[short], min_periods)
  rows <- lapply(seq_along(names), function(k) {
    tryCatch(
      strategy_row(returns[, k, drop = FALSE], block_size, resamples, null, settings$method,
                   conf_level, settings$scale, settings$incomplete, rescale, calibration,
                   threads, min_periods),
      error = function(e) list(message = conditionMessage(e))
    )
  })
  field <- function(name, type = NA_real_) {
    vapply(rows, function(row) if (is.null(row[[name]])) type else row[[name]], type)
  }
  structure(data.frame(
    strategy = names, sharpe = field("sharpe"), std_error = field("std_error"),
    conf_low = field("conf_low"), conf_high = field("conf_high"),
    p_value = field("p_value"), method = field("method", NA_character_),
    block_size = field("block_size", NA_integer_),
    periods = field("periods", NA_integer_), message = field("message", NA_character_),
    stringsAsFactors = FALSE
  ), class = c("corvex_sharpe_ratios", "data.frame"),
  settings = list(method = settings$method, resamples = if (bootstrap) resamples,
                  conf_level = conf_level, null = null, scale = settings$scale))
}

# One strategy's row: its test exactly as sharpe_test() runs it.
strategy_row <- function(returns, block_size, resamples, null, method, conf_level, scale,
                         incomplete, rescale, calibration, threads, min_periods = 1L) {
  prepared <- complete_returns(returns, incomplete)
  require_track_record(prepared, min_periods)
  scaled <- library_returns(prepared, rescale)
  if (method == "auto") method <- automatic_method(prepared)
  bootstrap <- method == "bootstrap"
  if (bootstrap && is.null(block_size)) {
    block_size <- do.call(calibrate_prepared, c(list(scaled), calibration,
                                                list(progress = FALSE,
                                                     threads = threads)))$block_size
  }
  test <- test_prepared(prepared, scaled, block_size, resamples, null, "two.sided", method,
                        conf_level, scale, FALSE, rescale, colnames(returns),
                        corvex_threads(threads))
  list(sharpe = unname(test$estimate[[1]]), std_error = test$stderr,
       conf_low = test$conf.int[1], conf_high = test$conf.int[2], p_value = test$p.value,
       method = method,
       block_size = if (bootstrap) as.integer(block_size) else NA_integer_,
       periods = nrow(prepared))
}

#' @export
print.corvex_sharpe_ratios <- function(x, ...) {
  settings <- attr(x, "settings")
  bootstrap <- sprintf("studentized block bootstrap intervals (%d resamples)",
                       settings$resamples %||% 0L)
  normalized <- "self-normalized intervals"
  ran <- unique(x$method[!is.na(x$method)])
  how <- switch(settings$method,
    hac = "normal intervals on the HAC standard error",
    "self-normalized" = normalized,
    bootstrap = bootstrap,
    if (identical(ran, "self-normalized")) normalized else if (length(ran) > 1) {
      paste0(normalized, " where volatility is persistent, ", bootstrap, " elsewhere")
    } else {
      bootstrap
    })
  cat(sprintf("Sharpe ratios of %d strateg%s: %g%% %s%s; p-values of H0: Sharpe ratio = %s.\n",
              nrow(x), if (nrow(x) == 1) "y" else "ies", 100 * settings$conf_level, how,
              if (!is.null(settings$scale)) sprintf(", annualised (scale = %s)",
                                                    format(settings$scale)) else "",
              format(settings$null)))
  shown <- format_numbers(plain_table(x))
  if (all(is.na(shown$message))) shown$message <- NULL
  print(shown, row.names = FALSE)
  invisible(x)
}
