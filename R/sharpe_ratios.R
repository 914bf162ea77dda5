#' Each strategy's Sharpe ratio with its standard error and interval
#'
#' Tests every strategy of a universe on its own, as [sharpe_test()] tests
#' one strategy: its Sharpe ratio, the prewhitened HAC standard error of it,
#' the studentized circular block bootstrap interval and the p-value of
#' `H0: Sharpe ratio = null_difference`. One row per strategy, in column
#' order. With a `benchmark`, each strategy is tested against it as
#' [sharpe_test()] tests a pair, on the periods the two have in common:
#' `H0: Sharpe ratio - benchmark's Sharpe ratio = null_difference`.
#'
#' Results follow [set.seed()] exactly: the strategies are tested one after
#' another in column order, each drawing what its own `sharpe_test()` draws
#' (its calibration first when it calibrates), so the table and
#' the state of R's random numbers afterwards are those of calling
#' `sharpe_test(x[, k], ...)` (with a benchmark, `sharpe_test(x[, k],
#' benchmark, ...)`) for every column `k` in turn. A strategy its test
#' refuses (constant, too short, price-like) gets `NA` and its `message`,
#' and draws nothing. Messages and warnings of a strategy's test are
#' prefixed with its name.
#'
#' Which funds are above zero (or above the benchmark): `alternative =
#' "greater"` gives each fund's one-sided p-value, `p_adjusted` adjusts them
#' over the funds with [stats::p.adjust()] (`adjust`), and `q_value` is each
#' fund's q-value, the smallest false discovery rate at which a selection
#' that includes it can be made, with the conservative share of nulls that
#' keeps such a selection's rate at or below its level (see
#' [sharpe_skill()], which also estimates how many funds truly are above and
#' below).
#'
#' @inheritParams sharpe_test
#' @param x The strategies' returns, one column per strategy, one row per
#'   period: a numeric matrix, data frame, `xts` or `zoo` object; or long
#'   data named by `strategy`, `period` and `value`.
#' @param benchmark `NULL` (the default) to test each Sharpe ratio against
#'   `null_difference`; or a column of `x` (by name or position) or a series
#'   with one value per period, to test each strategy's Sharpe ratio minus
#'   the benchmark's.
#' @param null_difference The hypothesised Sharpe ratio of every strategy,
#'   or with a `benchmark` the hypothesised difference from it (annualised
#'   when `scale` is given).
#' @param alternative `"two.sided"` (the default), `"greater"` (above the
#'   null) or `"less"`. One-sided, the interval is one-sided too.
#' @param adjust The adjustment of the p-values over the strategies, one of
#'   [stats::p.adjust.methods] (`"holm"` by default, as in
#'   [sharpe_screen()]).
#' @param incomplete `"error"` (the default) refuses a strategy with `NA`,
#'   `NaN` or infinite values (its row gets the message); `"drop"` tests each
#'   strategy on its own complete periods (with a benchmark, those it shares
#'   with the benchmark; `periods` says how many).
#' @param min_periods The fewest periods a strategy is tested on (default
#'   24): a strategy with fewer (its complete periods with `incomplete =
#'   "drop"`, with a benchmark those it shares with it) is not tested; one
#'   message lists every such strategy with its periods, before anything is
#'   drawn, and its row gets `NA` and the reason. On shorter track records
#'   the default test can reject a true null more often than its level
#'   (`bench/results/min-periods.md`).
#' @param calibration Settings passed to [calibrate_block_size()] when
#'   `block_size` is `NULL` (giving any calibrates, as `method =
#'   "bootstrap"` does; otherwise each strategy's block size is read from
#'   its data), as in [sharpe_screen()].
#' @param progress Show a progress bar (`TRUE` or `FALSE`; the default when
#'   interactive), through `progressr`. A line saying what runs is always
#'   shown first.
#' @param ... Not used: a mistyped argument name gets "did you mean".
#' @return A data frame of class `"corvex_sharpe_ratios"`: `strategy`,
#'   `sharpe`, (with a benchmark, `benchmark_sharpe` and `difference`, the
#'   two on the pair's periods) `std_error`, `conf_low`, `conf_high` (the
#'   interval at `conf.level`, of the difference with a benchmark),
#'   `p_value`, `p_adjusted`, `q_value`, `method` (the test that ran, as
#'   its own [sharpe_test()] runs it: by default `"bootstrap"`,
#'   `"self-normalized"` for a strategy whose Sharpe ratio is not small and
#'   whose volatility is persistent, or `"blend"` between the two),
#'   `block_size`, `periods` and `message`
#'   (why a strategy has no result, otherwise `NA`); annualised when `scale`
#'   is given.
#' @seealso [sharpe_test()] for one strategy; [sharpe_skill()] for the
#'   shares of skilled and lucky funds; `summary()` of a [sharpe_screen()]
#'   adds these columns to its per-strategy table.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' sharpe_ratios(r, block_size = 5, resamples = 999, scale = 260)
#' # Which indices are above the FTSE, one-sided, on the HAC test:
#' sharpe_ratios(r, benchmark = "FTSE", method = "hac", alternative = "greater")
sharpe_ratios <- function(x, benchmark = NULL, block_size = NULL, resamples = 4999,
                          null_difference = 0,
                          alternative = c("two.sided", "greater", "less"),
                          method = c("auto", "bootstrap", "hac", "self-normalized"),
                          adjust = "holm", conf.level = 0.95, rf = NULL,
                          scale = NULL, incomplete = c("error", "drop"), min_periods = 24,
                          rescale = TRUE, calibration = list(), threads = NULL,
                          progress = interactive(),
                          strategy = NULL, period = NULL, value = NULL, ...) {
  refuse_null_spelling(sys.call())
  refuse_unknown_arguments(list(...), sharpe_ratios, "sharpe_ratios")
  method <- one_of(method, c("auto", "bootstrap", "hac", "self-normalized"), "method")
  alternative <- one_of(alternative, c("two.sided", "greater", "less"), "alternative")
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  adjust <- one_of(adjust, stats::p.adjust.methods, "adjust")
  progress <- flag(progress, "progress")
  x <- long_data_input(x, NULL, strategy, period, value)
  annualisation(scale)
  warn_scale_frequency(scale, x)
  universe <- strategy_universe(x, benchmark, at_least = 1)
  report_gaps(universe$index)
  universe <- subtract_rf(universe, rf)
  if (method %in% c("bootstrap", "hac")) {
    warn_clustering(universe$returns, "the strategies' tests")
  }
  strategy_rows(universe$returns, list(
    block_size = block_size, resamples = resamples, null_difference = null_difference,
    alternative = alternative, method = method, adjust = adjust,
    conf.level = conf.level, scale = scale, incomplete = incomplete, rescale = rescale,
    calibration = calibration, threads = threads, progress = progress,
    min_periods = min_periods
  ), universe$benchmark)
}

# The per-strategy table of the strategies in the columns of `returns` (rf
# already subtracted; the `benchmark` column, when named, is every
# strategy's partner), every setting checked before anything is drawn.
strategy_rows <- function(returns, settings, benchmark = NULL) {
  bootstrap <- settings$method %in% c("auto", "bootstrap")
  alternative <- settings$alternative %||% "two.sided"
  adjust <- settings$adjust %||% "holm"
  conf_level <- probability(settings$conf.level, "conf.level")
  rescale <- flag(settings$rescale, "rescale")
  null <- settings$null_difference
  require_null_difference(null)
  annualisation(settings$scale)
  threads <- if (!is.null(settings$threads)) corvex_threads(settings$threads)
  calibration <- settings$calibration
  if (!is.list(calibration)) abort("`calibration` must be a list of settings.")
  block_size <- settings$block_size
  resamples <- 0L
  if (bootstrap) {
    resamples <- whole_number(settings$resamples, "resamples", 1)
    warn_too_few_resamples(resamples, conf_level, alternative)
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
  names <- setdiff(colnames(returns), benchmark)
  periods <- vapply(names, function(name) {
    if (!identical(settings$incomplete, "drop")) return(nrow(returns))
    sum(apply(is.finite(returns[, c(name, benchmark), drop = FALSE]), 1, all))
  }, numeric(1))
  short <- periods < min_periods
  set_aside_message(names[short], periods[short], min_periods)
  # sharpe_ratios() says what runs; a screen's summary() adds its columns quietly.
  if (!is.null(settings$progress)) {
    ratios_start_message(length(names), benchmark, settings$method, resamples,
                         bootstrap && is.null(block_size))
  }
  run <- function() {
    step <- progressr::progressor(steps = length(names))
    lapply(names, function(name) {
      on.exit(step())
      named_conditions(name, tryCatch(
        strategy_row(returns[, c(name, benchmark), drop = FALSE], block_size, resamples,
                     null, alternative, settings$method, conf_level, settings$scale,
                     settings$incomplete, rescale, calibration, threads, min_periods),
        error = function(e) list(message = conditionMessage(e))
      ))
    })
  }
  rows <- with_progress_if(isTRUE(settings$progress), run())
  field <- function(name, type = NA_real_) {
    vapply(rows, function(row) if (is.null(row[[name]])) type else row[[name]], type)
  }
  p_value <- field("p_value")
  against <- if (is.null(benchmark)) field("sharpe") else field("difference")
  table <- data.frame(strategy = names, sharpe = field("sharpe"), stringsAsFactors = FALSE)
  if (!is.null(benchmark)) {
    table$benchmark_sharpe <- field("benchmark_sharpe")
    table$difference <- against
  }
  table <- cbind(table, data.frame(
    std_error = field("std_error"), conf_low = field("conf_low"),
    conf_high = field("conf_high"), p_value = p_value,
    p_adjusted = stats::p.adjust(p_value, method = adjust),
    q_value = storey_q_values(p_value, against - null, alternative),
    method = field("method", NA_character_),
    block_size = field("block_size", NA_integer_),
    periods = field("periods", NA_integer_), message = field("message", NA_character_),
    stringsAsFactors = FALSE
  ))
  # How the funds' estimates move together, for sharpe_skill()'s standard
  # errors: kept now, since the table does not keep the returns.
  dependence <- estimate_dependence(returns, names, benchmark,
                                    is.finite(p_value) & is.finite(against - null))
  structure(table, class = c("corvex_sharpe_ratios", "data.frame"),
            settings = list(method = settings$method, resamples = if (bootstrap) resamples,
                            conf_level = conf_level, null_difference = null,
                            alternative = alternative, adjust = adjust,
                            benchmark = benchmark, scale = settings$scale),
            dependence = dependence)
}

# A strategy's messages and warnings, named by the strategy they are about:
# a table of hundreds of funds otherwise prints hundreds of anonymous lines.
named_conditions <- function(name, expr) {
  withCallingHandlers(expr, message = function(m) {
    m$message <- paste0(name, ": ", conditionMessage(m))
    message(m)
    invokeRestart("muffleMessage")
  }, warning = function(w) {
    w$message <- paste0(name, ": ", conditionMessage(w))
    w$call <- NULL
    warning(w)
    invokeRestart("muffleWarning")
  })
}

ratios_start_message <- function(strategies, benchmark, method, resamples, calibrate) {
  what <- switch(method,
    hac = "the HAC test of each",
    "self-normalized" = "the self-normalized test of each",
    if (calibrate) {
      sprintf("calibrating each block size, then a bootstrap test of %d resamples", resamples)
    } else {
      sprintf("a bootstrap test of %d resamples of each", resamples)
    })
  start_message("Testing the Sharpe ratio", if (strategies != 1) "s", " of ", strategies,
                " strateg", if (strategies != 1) "ies" else "y",
                if (!is.null(benchmark)) paste0(" against ", benchmark), ": ", what, " ...")
}

# One strategy's row (with a benchmark, the pair's): its test exactly as
# sharpe_test() runs it.
strategy_row <- function(returns, block_size, resamples, null, alternative, method,
                         conf_level, scale, incomplete, rescale, calibration, threads,
                         min_periods = 1L) {
  prepared <- complete_returns(returns, incomplete)
  require_track_record(prepared, min_periods)
  scaled <- library_returns(prepared, rescale)
  calibrate <- method == "bootstrap" || length(calibration) > 0
  weight <- NULL
  if (method == "auto") {
    weight <- default_weight(scaled)
    method <- automatic_method(weight)
  }
  bootstrap <- method %in% c("bootstrap", "blend")
  if (bootstrap && is.null(block_size) && !calibrate) {
    block_size <- automatic_block_size(prepared)
  } else if (bootstrap && is.null(block_size)) {
    block_size <- do.call(calibrate_prepared, c(list(scaled), calibration,
                                                list(progress = FALSE,
                                                     threads = threads)))$block_size
  }
  test <- test_prepared(prepared, scaled, block_size, resamples, null, alternative, method,
                        conf_level, scale, FALSE, rescale, colnames(returns)[1],
                        corvex_threads(threads), weight)
  paired <- ncol(returns) == 2
  list(sharpe = unname(test$estimate[[1]]),
       benchmark_sharpe = if (paired) unname(test$estimate[[2]]),
       difference = if (paired) unname(test$estimate[["difference"]]),
       std_error = test$stderr,
       conf_low = test$conf.int[1], conf_high = test$conf.int[2], p_value = test$p.value,
       method = method,
       block_size = if (bootstrap) as.integer(block_size) else NA_integer_,
       periods = nrow(prepared))
}

#' @export
print.corvex_sharpe_ratios <- function(x, ...) {
  settings <- attr(x, "settings")
  # Rows or columns taken with `[` keep the class but not the settings.
  if (is.null(settings)) {
    print(plain_table(x), ...)
    return(invisible(x))
  }
  bootstrap <- sprintf("studentized block bootstrap intervals (%d resamples)",
                       settings$resamples %||% 0L)
  normalized <- "self-normalized intervals"
  ran <- unique(x$method[!is.na(x$method)])
  how <- switch(settings$method,
    hac = "normal intervals on the HAC standard error",
    "self-normalized" = normalized,
    bootstrap = bootstrap,
    if (identical(ran, "self-normalized")) normalized else if (length(ran) > 1) {
      paste0(bootstrap, ", blended with ", normalized, " where volatility is persistent ",
             "(`method`: \"blend\" or \"self-normalized\")")
    } else if (identical(ran, "blend")) {
      paste0(bootstrap, " blended with ", normalized)
    } else {
      bootstrap
    })
  alternative <- settings$alternative %||% "two.sided"
  what <- if (is.null(settings$benchmark)) "Sharpe ratio" else
    paste0("Sharpe ratio - ", settings$benchmark, "'s")
  relation <- switch(alternative, two.sided = "=", greater = "<=", less = ">=")
  cat(sprintf("Sharpe ratios of %d strateg%s: %g%% %s%s; p-values of H0: %s %s %s%s.\n",
              nrow(x), if (nrow(x) == 1) "y" else "ies", 100 * settings$conf_level, how,
              if (!is.null(settings$scale)) sprintf(", annualised (scale = %s)",
                                                    format(settings$scale)) else "",
              what, relation, format(settings$null_difference),
              if (settings$adjust != "none") sprintf(", adjusted (%s)", settings$adjust)
              else ""))
  shown <- format_numbers(plain_table(x))
  if (all(is.na(shown$message))) shown$message <- NULL
  print(shown, row.names = FALSE)
  invisible(x)
}
