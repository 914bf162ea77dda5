# Inputs that no real data can have, caught before anything is computed:
# returns beyond what any asset returns in a period, a risk-free rate for a
# longer period than the returns', one strategy in percent among fractions,
# and a `scale` at odds with the series' own frequency.

# A return is impossible when it is beyond 100% (a simple return above 1
# in absolute value) and more than this many robust standard deviations
# from the series' median. Either alone is not enough: returns in percent
# pass 1 every day, and a crash of twenty standard deviations is real. No
# traded asset's period returns reach both; a typing or unit error does.
# Errors are isolated rows: where a tenth of a series is that far out, its
# typical spread no longer describes it, and what it is (prices, a series
# that explodes) is for the other checks to judge.
impossible_return_spread <- 100
impossible_return_share <- 0.1

# Refuses a series holding a return no real series can have, naming its
# strategy and row: `rows` are the returns' rows as given, before any was
# dropped.
refuse_impossible_returns <- function(returns, rows = seq_len(nrow(returns))) {
  if (!any(abs(returns) > 1, na.rm = TRUE)) return(invisible())
  labels <- strategy_names(returns)
  for (k in seq_len(ncol(returns))) {
    x <- returns[, k]
    finite <- is.finite(x)
    centre <- stats::median(x[finite])
    deviation <- abs(x - centre)
    spread <- robust_spread(deviation[finite])
    bad <- which(finite & abs(x) > 1 & deviation > impossible_return_spread * spread)
    if (length(bad) == 0 || length(bad) > impossible_return_share * length(x)) next
    shown <- utils::head(bad, 3)
    where <- paste0(format(signif(x[shown], 4), trim = TRUE), " in row ", rows[shown])
    abort("the returns of ", labels[k], " hold ",
          if (length(bad) == 1) "a value" else paste(length(bad), "values"),
          " no period return can have: ", paste(where, collapse = ", "),
          if (length(bad) > 3) ", ...", " (beyond 100% and more than ",
          impossible_return_spread, " times the typical spread of its returns, ",
          format(signif(spread, 3)), "). A data error? Correct or remove ",
          if (length(bad) == 1) "that row." else "those rows.")
  }
  invisible()
}

# The standard deviation a normal series with these absolute deviations
# from its median has, from the median absolute deviation; from their mean
# when more than half of them are zero (a strategy mostly out of the market).
robust_spread <- function(deviation) {
  spread <- 1.4826 * stats::median(deviation)
  if (spread > 0) spread else sqrt(pi / 2) * mean(deviation)
}

# Periods per year the data say they have: a `ts` frequency above 1 (a
# frequency of 1 is also what ts() gives when none is set), or the spacing
# of a time index (daily, weekly, monthly, quarterly or annual dates).
# `low` and `high` bound the `scale` that agrees with it. NULL when the data
# do not say.
data_frequency <- function(...) {
  for (series in list(...)) {
    if (stats::is.ts(series) && stats::frequency(series) > 1) {
      f <- stats::frequency(series)
      return(list(per_year = f, low = f / 1.5, high = f * 1.5,
                  what = sprintf("a ts of frequency %s", format(f))))
    }
    if (is_time_indexed(series)) {
      found <- index_frequency(zoo::index(series))
      if (!is.null(found)) return(found)
    }
  }
  NULL
}

index_frequency <- function(index) {
  days <- if (inherits(index, "Date")) {
    as.numeric(diff(index))
  } else if (inherits(index, "POSIXt")) {
    as.numeric(diff(as.numeric(index))) / 86400
  }
  if (length(days) < 2 || !all(is.finite(days))) return(NULL)
  gap <- stats::median(days)
  kinds <- list(list(1, 4, "daily", 252, 200, 370), list(5, 9, "weekly", 52, 48, 54),
                list(26, 33, "monthly", 12, 11, 13), list(85, 95, "quarterly", 4, 4, 4),
                list(350, 380, "annual", 1, 1, 1))
  for (kind in kinds) {
    if (gap >= kind[[1]] && gap <= kind[[2]]) {
      return(list(per_year = kind[[4]], low = kind[[5]] / 1.25, high = kind[[6]] * 1.25,
                  what = paste(kind[[3]], "dates")))
    }
  }
  NULL
}

# `scale` is periods per year: below 1 it would be years per period (1/12
# for monthly returns), which shrinks every annualised figure.
refuse_scale_below_one <- function(scale) {
  if (scale < 1) {
    abort("`scale` = ", format(signif(scale, 4)), " is below 1: `scale` is the number of ",
          "periods per year (12 for monthly returns, 252 for daily), not the length of a ",
          "period in years.")
  }
  invisible()
}

# Warns when `scale` contradicts the frequency the series carry themselves.
warn_scale_frequency <- function(scale, ...) {
  if (is.null(scale)) return(invisible())
  frequency <- data_frequency(...)
  if (is.null(frequency) || (scale >= frequency$low && scale <= frequency$high)) {
    return(invisible())
  }
  warning("`scale` = ", format(scale), " periods per year, but the returns are ",
          frequency$what, " (about ", format(frequency$per_year), " periods per year): ",
          "the annualised figures are off by a factor of ",
          format(signif(sqrt(max(scale, frequency$per_year) / min(scale, frequency$per_year)),
                        3)),
          ". Use `scale = ", format(frequency$per_year), "`, or leave it out.", call. = FALSE)
  invisible()
}

# An annual risk-free rate above this is found only in high-inflation
# economies; a rate for a longer period passed per period (a monthly rate
# with daily returns: twenty times the real one) lands far above it.
implausible_annual_rf <- 0.25

# Why `rf` is implausible at the data's own frequency, or NULL.
rf_frequency_reason <- function(level, frequency) {
  if (is.null(frequency)) return(NULL)
  annual <- level * frequency$per_year
  if (annual <= implausible_annual_rf) return(NULL)
  sprintf("%s%% a year at the returns' %s periods per year (%s)", format(signif(100 * annual,
                                                                                3)),
          format(frequency$per_year), frequency$what)
}

# Percent and fractions differ a hundredfold; strategies' own volatilities
# rarely differ more than tenfold. A strategy this many times as volatile
# as the median of the others is most likely in percent (half as volatile
# as the others and in percent still clears it).
percent_spread_ratio <- 30

# With `rf` given, a strategy in percent among strategies (and a rate) in
# fractions has the rate subtracted a hundred times too small: warn.
warn_percent_strategy <- function(returns) {
  if (ncol(returns) < 2) return(invisible())
  sds <- vapply(seq_len(ncol(returns)), function(k) stats::sd(returns[, k], na.rm = TRUE),
                numeric(1))
  labels <- strategy_names(returns)
  others <- vapply(seq_along(sds), function(k) stats::median(sds[-k]), numeric(1))
  ratio <- sds / others
  flagged <- which(is.finite(ratio) & ratio >= percent_spread_ratio)
  if (length(flagged) == 0) return(invisible())
  warning("the returns of ", toString(labels[flagged]), " vary ",
          toString(format(round(ratio[flagged]))), " times as much as the other ",
          "strategies' (standard deviation ", toString(format(signif(sds[flagged], 3))),
          " against ", toString(format(signif(others[flagged], 3))), "): most likely in ",
          "percent while `rf` and the others are in fractions, so that `rf` is subtracted ",
          "from ", if (length(flagged) == 1) "it" else "them", " a hundred times too small. ",
          "Give every strategy and `rf` in the same units.", call. = FALSE)
  invisible()
}
