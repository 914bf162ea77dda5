# The table a screen returns, one row per pair, and the result's structure.

# `tested`: the pairs' results as columns (see tested_columns()), each with
# one element per pair, NA where a pair has no value; `error` holds the
# message of a pair whose test was refused.
screen_table <- function(universe, pairs, tested, sizes, messages, adjust, level,
                         adjusted = NULL, periods = NA_integer_, methods) {
  failed <- !is.na(tested$error)
  messages[failed & is.na(messages)] <- tested$error[failed & is.na(messages)]
  p <- tested$p_value
  if (is.null(adjusted)) adjusted <- stats::p.adjust(p, method = adjust)
  difference <- tested$difference
  decision <- ifelse(is.na(adjusted), NA_character_,
    ifelse(adjusted <= level, ifelse(difference > 0, "first better", "second better"),
           "no difference"))
  data.frame(
    first = universe$labels[pairs$first], second = universe$labels[pairs$second],
    sharpe_first = tested$sharpe_first, sharpe_second = tested$sharpe_second,
    difference = difference, std_error = tested$std_error, conf_low = tested$conf_low,
    conf_high = tested$conf_high, method = methods, block_size = sizes,
    periods = as.integer(periods), p_value = p, p_adjusted = adjusted, decision = decision,
    message = messages, stringsAsFactors = FALSE
  )
}

# The columns screen_table() reads, from one result list per pair (its
# `sharpe` pair, `difference`, `std_error`, `conf_low`, `conf_high`,
# `p_value`, or its `error`).
tested_columns <- function(tested) {
  field <- function(name) vapply(tested, function(o) o[[name]] %||% NA_real_, numeric(1))
  sharpe <- vapply(tested, function(o) o$sharpe %||% c(NA_real_, NA_real_), numeric(2))
  list(
    sharpe_first = sharpe[1, ], sharpe_second = sharpe[2, ],
    difference = field("difference"), std_error = field("std_error"),
    conf_low = field("conf_low"), conf_high = field("conf_high"), p_value = field("p_value"),
    error = vapply(tested, function(o) o$error %||% NA_character_, character(1))
  )
}

# A screen: its table, with the settings its methods read (print, summary,
# subsetting) as an attribute, the universe's benchmark and strategies
# among them. `block_size`: the one block size of all pairs, or NULL when
# each pair calibrated its own. The universe's returns (rf subtracted, on
# the screen's periods) stay with it for summary()'s per-strategy tests.
new_screen <- function(table, settings, universe, block_size) {
  structure(table, class = c("corvex_screen", "data.frame"),
            settings = c(settings, list(benchmark = universe$benchmark,
                                        strategies = universe$strategies,
                                        block_size = block_size,
                                        returns = universe$returns)))
}
