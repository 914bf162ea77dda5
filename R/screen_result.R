# The table a screen returns, one row per pair, and the result's structure.

screen_table <- function(universe, pairs, tested, sizes, messages, adjust, level,
                         adjusted = NULL, periods = NA_integer_) {
  field <- function(name, k) {
    v <- tested[[k]][[name]]
    if (is.null(v)) NA_real_ else v
  }
  n <- nrow(pairs)
  sharpe <- t(vapply(seq_len(n), function(k) {
    v <- tested[[k]]$sharpe
    if (is.null(v)) c(NA_real_, NA_real_) else v
  }, numeric(2)))
  failed <- vapply(tested, function(o) !is.null(o$error), logical(1))
  messages[failed & is.na(messages)] <- vapply(tested[failed & is.na(messages)],
                                               function(o) o$error, character(1))
  p <- vapply(seq_len(n), function(k) field("p_value", k), numeric(1))
  if (is.null(adjusted)) adjusted <- stats::p.adjust(p, method = adjust)
  difference <- vapply(seq_len(n), function(k) field("difference", k), numeric(1))
  decision <- ifelse(is.na(adjusted), NA_character_,
    ifelse(adjusted <= level, ifelse(difference > 0, "first better", "second better"),
           "no difference"))
  data.frame(
    first = universe$labels[pairs$first], second = universe$labels[pairs$second],
    sharpe_first = sharpe[, 1], sharpe_second = sharpe[, 2], difference = difference,
    std_error = vapply(seq_len(n), function(k) field("std_error", k), numeric(1)),
    conf_low = vapply(seq_len(n), function(k) field("conf_low", k), numeric(1)),
    conf_high = vapply(seq_len(n), function(k) field("conf_high", k), numeric(1)),
    block_size = sizes, periods = as.integer(periods), p_value = p, p_adjusted = adjusted,
    decision = decision,
    message = messages, stringsAsFactors = FALSE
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
