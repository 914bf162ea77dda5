# Results as report tables: one row per pair with what a report shows, as
# numbers (as.data.frame()) or as text ready for knitr::kable() (format()).

#' Report tables of a test or a screen
#'
#' `as.data.frame()` gives one row per pair (one for a test) with what a
#' report shows: `first` and `second` (the strategies), `sharpe_first` and
#' `sharpe_second`, `difference` (first minus second), `std_error` (its HAC
#' standard error), `conf_low` and
#' `conf_high` (its interval at `conf_level`), `p_value`, `p_adjusted` (the
#' screen's adjusted p-value; for a test, the p-value itself), `decision`
#' (`"first better"`, `"second better"` or `"no difference"` at `level`, a
#' significant difference called by its sign), the settings that matter:
#' `method`, `block_size`, `resamples` and `scale`, then `periods` (the
#' periods the pair was judged on, which differ between a pairwise screen's
#' pairs) and `message` (why a pair has no result, otherwise `NA`). When `scale` is set, the
#' Sharpe ratios, the difference and the interval are annualised; the
#' attribute `"annualised"` says so (`TRUE` or `FALSE`), as `format()`'s
#' column headings do.
#'
#' For the test of one strategy the row is that strategy's: `strategy`,
#' `sharpe`, `std_error`, `conf_low`, `conf_high`, `conf_level`, `null`,
#' `p_value`, `decision` (`"above the null"`, `"below the null"` or
#' `"not distinguishable from the null"` at `level`), `method`,
#' `block_size`, `resamples`, `scale` and `periods`.
#'
#' `format()` gives the same rows as text, numbers rounded to `digits`
#' significant digits and p-values as [format.pval()] writes them, under
#' headings a reader understands: a table that [knitr::kable()] or any
#' report writer takes as it is.
#'
#' @param x A `"corvex_test"` result of [sharpe_test()] or a
#'   `"corvex_screen"` result of [sharpe_screen()].
#' @param row.names,optional Not used (for the generic).
#' @param level For a test, the level of its decision; by default one minus
#'   the interval's confidence level. A screen decides at its own `level`.
#' @param digits Significant digits of the numbers.
#' @param ... Not used.
#' @return A data frame: numeric columns from `as.data.frame()`, character
#'   columns with readable names from `format()`.
#' @name report
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' test <- sharpe_test(r[, c("DAX", "FTSE")], block_size = 5, resamples = 999,
#'   scale = 260)
#' as.data.frame(test)
#' format(test)
#' set.seed(1)
#' screen <- sharpe_screen(r, block_size = 5, resamples = 499, scale = 260)
#' as.data.frame(screen)
#' # In a report: knitr::kable(format(screen))
#' format(screen)
NULL

#' @rdname report
#' @export
as.data.frame.corvex_test <- function(x, row.names = NULL, optional = FALSE, ...,
                                      level = NULL) {
  conf_level <- attr(x$conf.int, "conf.level")
  level <- if (is.null(level)) 1 - conf_level else probability(level, "level")
  bootstrap <- !is.null(x$parameter)
  if (is_one_strategy(x)) return(one_strategy_row(x, conf_level, level))
  names <- sub("^Sharpe ratio of ", "", names(x$estimate)[1:2])
  difference <- unname(x$estimate[["difference"]])
  report_rows(
    first = names[1], second = names[2],
    sharpe = matrix(unname(x$estimate[1:2]), 1),
    difference = difference, std_error = x$stderr, conf_low = x$conf.int[1],
    conf_high = x$conf.int[2], conf_level = conf_level, p_value = x$p.value,
    p_adjusted = x$p.value,
    decision = decide(x$p.value, difference, x$null.value[[1]], level),
    method = test_kind(x),
    block_size = if (bootstrap) as.integer(x$parameter[["block size"]]) else NA_integer_,
    resamples = if (bootstrap) as.integer(x$parameter[["resamples"]]) else NA_integer_,
    scale = x$scale, periods = x$periods %||% NA_integer_, message = NA_character_
  )
}

#' @rdname report
#' @export
as.data.frame.corvex_screen <- function(x, row.names = NULL, optional = FALSE, ...) {
  settings <- attr(x, "settings")
  table <- plain_table(x)
  stepdown <- settings$method == "stepdown"
  report_rows(
    first = table$first, second = table$second,
    sharpe = cbind(table$sharpe_first, table$sharpe_second),
    difference = table$difference, std_error = table$std_error, conf_low = table$conf_low,
    conf_high = table$conf_high,
    conf_level = if (stepdown) NA_real_ else 0.95, p_value = table$p_value,
    p_adjusted = table$p_adjusted, decision = table$decision,
    method = table$method %||% settings$method, block_size = as.integer(table$block_size),
    resamples = ifelse((table$method %||% settings$method) %in% c("hac", "self-normalized"),
                       NA_integer_, as.integer(settings$resamples %||% NA_integer_)),
    scale = settings$scale, periods = as.integer(table$periods), message = table$message
  )
}

# The report's columns, in one order for tests and screens.
report_rows <- function(first, second, sharpe, difference, std_error, conf_low, conf_high,
                        conf_level, p_value, p_adjusted, decision, method, block_size,
                        resamples, scale, periods, message) {
  rows <- data.frame(
    first = first, second = second, sharpe_first = sharpe[, 1],
    sharpe_second = sharpe[, 2], difference = difference, std_error = std_error,
    conf_low = conf_low,
    conf_high = conf_high, conf_level = conf_level, p_value = p_value,
    p_adjusted = p_adjusted, decision = decision, method = method,
    block_size = block_size, resamples = resamples,
    scale = if (is.null(scale)) NA_real_ else as.double(scale),
    periods = as.integer(periods), message = as.character(message),
    stringsAsFactors = FALSE
  )
  attr(rows, "annualised") <- !is.null(scale)
  rows
}

# A one-strategy test's report row.
one_strategy_row <- function(x, conf_level, level) {
  bootstrap <- !is.null(x$parameter)
  sharpe <- unname(x$estimate[[1]])
  null <- unname(x$null.value[[1]])
  decision <- if (is.na(x$p.value)) {
    NA_character_
  } else if (x$p.value > level) {
    "not distinguishable from the null"
  } else if (sharpe > null) {
    "above the null"
  } else {
    "below the null"
  }
  rows <- data.frame(
    strategy = x$strategy, sharpe = sharpe, std_error = x$stderr,
    conf_low = x$conf.int[1], conf_high = x$conf.int[2], conf_level = conf_level,
    null = null, p_value = x$p.value, decision = decision,
    method = test_kind(x),
    block_size = if (bootstrap) as.integer(x$parameter[["block size"]]) else NA_integer_,
    resamples = if (bootstrap) as.integer(x$parameter[["resamples"]]) else NA_integer_,
    scale = if (is.null(x$scale)) NA_real_ else as.double(x$scale),
    periods = x$periods %||% NA_integer_,
    stringsAsFactors = FALSE
  )
  attr(rows, "annualised") <- !is.null(x$scale)
  rows
}

# The screen's rule for one test: a significant difference called by its
# sign against the null.
decide <- function(p_value, difference, null, level) {
  if (is.na(p_value)) return(NA_character_)
  if (p_value > level) return("no difference")
  if (difference > null) "first better" else "second better"
}

#' @rdname report
#' @export
format.corvex_test <- function(x, digits = 3, ..., level = NULL) {
  format_report(as.data.frame(x, level = level), digits)
}

#' @rdname report
#' @export
format.corvex_screen <- function(x, digits = 3, ...) {
  format_report(as.data.frame(x), digits)
}

format_report <- function(rows, digits) {
  number <- function(v) {
    ifelse(is.na(v), "", formatC(signif(v, digits), digits = digits, format = "fg",
                                 flag = "#"))
  }
  pval <- function(v) ifelse(is.na(v), "", format.pval(v, digits = digits))
  per <- if (isTRUE(attr(rows, "annualised"))) ", annualised" else ""
  if (!is.null(rows$strategy)) {
    out <- data.frame(rows$strategy, number(rows$sharpe), number(rows$std_error),
                      paste0("[", number(rows$conf_low), ", ", number(rows$conf_high), "]"),
                      pval(rows$p_value), rows$decision,
                      ifelse(is.na(rows$block_size), "", as.character(rows$block_size)),
                      stringsAsFactors = FALSE)
    names(out) <- c("Strategy", paste0("Sharpe ratio", per), paste0("Standard error", per),
                    sprintf("%g%% interval%s", 100 * rows$conf_level[1], per),
                    sprintf("p-value (null %s)", format(rows$null[1])), "Decision",
                    "Block size")
    return(out)
  }
  interval <- ifelse(is.na(rows$conf_low) & is.na(rows$conf_high), "",
                     paste0("[", number(rows$conf_low), ", ", number(rows$conf_high), "]"))
  level <- unique(stats::na.omit(rows$conf_level))
  interval_heading <- if (length(level) == 1) {
    sprintf("%g%% interval%s", 100 * level, per)
  } else {
    paste0("Interval", per)
  }
  out <- data.frame(rows$first, rows$second, number(rows$sharpe_first),
                    number(rows$sharpe_second), number(rows$difference),
                    number(rows$std_error), interval,
                    pval(rows$p_value), pval(rows$p_adjusted),
                    ifelse(is.na(rows$decision), "", rows$decision),
                    ifelse(is.na(rows$block_size), "", as.character(rows$block_size)),
                    ifelse(is.na(rows$periods), "", as.character(rows$periods)),
                    ifelse(is.na(rows$message), "", rows$message),
                    stringsAsFactors = FALSE)
  names(out) <- c("First", "Second", paste0("Sharpe ratio (first)", per),
                  paste0("Sharpe ratio (second)", per), paste0("Difference", per),
                  paste0("Standard error", per), interval_heading, "p-value",
                  "Adjusted p-value", "Decision", "Block size", "Periods", "Message")
  if (identical(rows$p_value, rows$p_adjusted)) out[["Adjusted p-value"]] <- NULL
  if (all(interval == "")) out[[interval_heading]] <- NULL
  if (all(is.na(rows$periods))) out$Periods <- NULL
  if (all(is.na(rows$message))) out$Message <- NULL
  out
}
