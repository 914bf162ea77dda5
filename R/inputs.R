# Turning what users pass into the two-column return matrix the compiled code
# expects, and checking every argument before any compiled code runs.

is_time_indexed <- function(x) inherits(x, "zoo") || inherits(x, "xts")

# Refuses what would otherwise be tested silently on its codes or digits.
require_numeric_series <- function(value, what) {
  if (is.factor(value) || inherits(value, c("Date", "POSIXt", "difftime")) ||
      is.character(value) || is.logical(value) || is.list(value) && !is.data.frame(value)) {
    abort(what, " must hold numeric returns, not ", describe_class(value), ".")
  }
}

describe_class <- function(value) {
  if (is.factor(value)) return("a factor")
  if (inherits(value, "Date")) return("dates")
  if (inherits(value, "POSIXt")) return("date-times")
  if (is.character(value)) return("character strings")
  if (is.logical(value)) return("logical values")
  paste0("an object of class ", class(value)[1])
}

# The two return series as a list: `returns`, a plain T x 2 double matrix
# with column names, and `index`, the periods' dates when the input had
# them. `x` is a numeric matrix, data frame, xts or zoo object (columns
# picked by `columns`, names or positions), or a numeric vector paired with
# `y`. Two time-indexed series are paired by date, not by position.
# Without `y`, one strategy (a vector, a single column, or the one column
# `columns` picks) gives a T x 1 matrix: the test of its Sharpe ratio.
as_return_pair <- function(x, y = NULL, columns = c(1, 2), names = c("x", "y")) {
  if (!is.null(y)) {
    if (!is.null(dim(x)) && NCOL(x) > 1) {
      if (is.numeric(y) && length(y) == 1) {
        abort("the second argument of `sharpe_test()` is `y`, the second strategy's returns, ",
              "but `x` already holds ", NCOL(x), " columns; to set the block size, name it: ",
              "`block_size = ", format(y), "`.")
      }
      abort("`x` must be a single series when `y` is given; it has ", NCOL(x), " columns.")
    }
    if (!is.null(dim(y)) && NCOL(y) > 1) {
      abort("`y` must be a single series; it has ", NCOL(y), " columns.")
    }
    require_numeric_series(x, "`x`")
    require_numeric_series(y, "`y`")
    # A one-column series brings its own name (an xts of a fund's returns,
    # say), which says more than the argument's.
    own_name <- function(series) {
      name <- if (!is.null(dim(series))) colnames(series)[1] else NULL
      if (length(name) == 1 && !is.na(name) && nzchar(name)) name else NULL
    }
    given <- c(own_name(x) %||% names[1], own_name(y) %||% names[2])
    if (given[1] != given[2]) names <- given
    index <- NULL
    if (is_time_indexed(x) && is_time_indexed(y)) {
      paired <- align_by_index(x, y)
      x <- paired$x
      y <- paired$y
      index <- paired$index
    } else if (is_time_indexed(x) || is_time_indexed(y)) {
      index <- zoo::index(if (is_time_indexed(x)) x else y)
    }
    x <- as.vector(unclass(zoo_core(x)))
    y <- as.vector(unclass(zoo_core(y)))
    if (!is.numeric(x) || !is.numeric(y)) abort("`x` and `y` must be numeric vectors.")
    if (length(x) != length(y)) {
      abort("`x` and `y` must have the same length (", length(x), " and ", length(y), ").")
    }
    returns <- matrix(as.double(c(x, y)), ncol = 2, dimnames = list(NULL, names))
    return(list(returns = returns, index = index))
  }

  if (is.null(dim(x)) && !is.data.frame(x)) {
    require_numeric_series(x, "`x`")
    if (!is.numeric(x)) abort("`x` must be numeric returns.")
    if (!identical(columns, c(1, 2))) {
      abort("`columns` picks columns of a matrix or data frame; `x` is a single series.")
    }
    returns <- matrix(as.double(x), ncol = 1, dimnames = list(NULL, names[1]))
    return(list(returns = returns, index = NULL))
  }
  index <- if (is_time_indexed(x)) zoo::index(x) else NULL
  if (is.data.frame(x)) {
    if (ncol(x) == 0) abort("`x` has no columns.")
    picked <- pick_columns(colnames(x), ncol(x), columns)
    for (k in picked) {
      if (!is.numeric(x[[k]]) || is.factor(x[[k]])) {
        abort("column ", k, " (", colnames(x)[k], ") of `x` holds ", describe_class(x[[k]]),
              ", not returns; choose the two return columns with `columns =`, or, for long ",
              "data (one row per strategy and period), name its columns with `strategy =`, ",
              "`period =` and `value =`.")
      }
    }
    dates <- Filter(function(col) inherits(col, c("Date", "POSIXt")), x)
    if (length(dates) == 1) index <- dates[[1]]
    r <- vapply(x[picked], as.double, numeric(nrow(x)))
    if (nrow(x) == 1) r <- matrix(r, nrow = 1)
    colnames(r) <- colnames(x)[picked]
  } else {
    r <- unclass(zoo_core(x))
    if (length(dim(r)) != 2) {
      abort("`x` must be a matrix, data frame, xts or zoo object with two or more columns, ",
            "or a numeric vector given with `y`.")
    }
    if (!is.numeric(r)) abort("`x` must be numeric; it holds ", typeof(r), " values.")
    if (ncol(r) == 0) abort("`x` has no columns.")
    picked <- pick_columns(colnames(r), ncol(r), columns)
    r <- r[, picked, drop = FALSE]
  }
  own <- colnames(r)
  if (is.null(own)) own <- if (ncol(r) == 1) names[1] else NULL
  returns <- matrix(as.double(r), ncol = ncol(r), dimnames = list(NULL, own))
  list(returns = returns, index = index)
}

# The plain data of a zoo or xts object (its index dropped).
zoo_core <- function(x) if (is_time_indexed(x)) zoo::coredata(x) else x

# Two time-indexed series on their common dates, in time order.
align_by_index <- function(x, y) {
  ix <- zoo::index(x)
  iy <- zoo::index(y)
  if (anyDuplicated(ix) || anyDuplicated(iy)) {
    abort("the dates of `x` and `y` must be unique to pair the series by date.")
  }
  common <- ix[ix %in% iy]
  if (length(common) == 0) {
    abort("`x` and `y` share no dates: time-indexed series are paired by date, ",
          "and these have none in common.")
  }
  common <- sort(common)
  if (length(common) < length(ix) || length(common) < length(iy)) {
    message("Paired `x` and `y` by date: ", length(common), " common periods (of ",
            length(ix), " and ", length(iy), ").")
  }
  list(x = zoo_core(x)[match(common, ix)], y = zoo_core(y)[match(common, iy)], index = common)
}

# The columns to test: two (a pair), or one (one strategy's Sharpe ratio).
# A single column is the one strategy whatever `columns` says by default.
pick_columns <- function(names, available, columns) {
  if (available == 1 && identical(columns, c(1, 2))) return(1L)
  if (length(columns) == 1) {
    if (is.character(columns)) {
      found <- match(columns, names)
      if (is.na(found)) abort("column not found in `x`: ", columns, ".")
      return(found)
    }
    if (!is.numeric(columns) || is.na(columns) || columns != round(columns) ||
        columns < 1 || columns > available) {
      abort("`columns` must be a column position between 1 and ", available, ".")
    }
    return(as.integer(columns))
  }
  if (length(columns) != 2) {
    abort("`columns` must name or number two columns (a pair), or one (one strategy).")
  }
  if (is.character(columns)) {
    found <- match(columns, names)
    if (anyNA(found)) abort("column(s) not found in `x`: ", toString(columns[is.na(found)]), ".")
    if (found[1] == found[2]) abort("`columns` must name two different columns.")
    return(found)
  }
  if (!is.numeric(columns) || anyNA(columns) || any(columns != round(columns)) ||
      any(columns < 1) || any(columns > available)) {
    abort("`columns` must be two column positions between 1 and ", available, ".")
  }
  if (columns[1] == columns[2]) abort("`columns` must name two different columns.")
  as.integer(columns)
}

# A risk-free rate per period subtracted from both strategies: one number, a
# series of one value per row, or a time-indexed series matched by date to
# time-indexed returns.
subtract_rf <- function(pair, rf) {
  if (is.null(rf)) return(pair)
  require_numeric_series(rf, "`rf`")
  if (!is.numeric(unclass(zoo_core(rf)))) {
    abort("`rf` must be a risk-free rate per period: one number, one value per period, or ",
          "a time-indexed series; it is ", describe_class(rf), ".")
  }
  if (is_time_indexed(rf)) {
    if (is.null(pair$index)) {
      abort("a time-indexed `rf` needs time-indexed returns to be matched by date.")
    }
    require_unique_dates(zoo::index(rf), "`rf`")
    at <- match(pair$index, zoo::index(rf))
    if (anyNA(at)) {
      abort("`rf` has no value for ", sum(is.na(at)), " of the returns' dates (the first is ",
            format(pair$index[which(is.na(at))[1]]), ").")
    }
    rf <- as.vector(zoo::coredata(rf))[at]
  }
  rf <- as.vector(unclass(rf))
  if (!is.numeric(rf) || !(length(rf) %in% c(1L, nrow(pair$returns)))) {
    abort("`rf` must be one number or one value per period (", nrow(pair$returns),
          "); it has ", length(rf), ".")
  }
  warn_percent_strategy(pair$returns)
  warn_implausible_rf(pair$returns, as.double(rf), pair$frequency)
  pair$returns <- pair$returns - as.double(rf)
  pair
}

# A risk-free rate per period is small next to the strategies' own mean
# returns, and leaves their per-period Sharpe ratios far below 1. One ten
# times their mean returns, or that takes a Sharpe ratio past 1, is most
# likely an annual rate (or a percentage) passed as a rate per period. Where
# the data say their frequency, a rate that compounds to more than any
# economy's pays is too (`frequency`, see data_frequency()).
warn_implausible_rf <- function(returns, rf, frequency = NULL) {
  level <- abs(mean(rf, na.rm = TRUE))
  # A strategy without a value (an all-missing column) says nothing here;
  # its refusal comes with the missing rows.
  own <- rf_scale_of(returns)
  excess <- returns - rf
  sharpe <- abs(colMeans(excess, na.rm = TRUE) / apply(excess, 2, stats::sd, na.rm = TRUE))
  before <- abs(colMeans(returns, na.rm = TRUE) / apply(returns, 2, stats::sd, na.rm = TRUE))
  if (!is.finite(level) || level == 0) return(invisible())
  per_year <- rf_frequency_reason(level, frequency)
  annual <- isTRUE(level > 10 * own)
  if (annual || any(sharpe > 1 & before <= 1, na.rm = TRUE) || !is.null(per_year)) {
    warning("`rf` averages ", format(signif(level, 3)), " per period, ",
            if (!is.null(per_year)) {
              per_year
            } else if (annual) {
              paste0("more than ten times the strategies' own mean returns (at most ",
                     format(signif(own, 3)), ")")
            } else {
              "which makes a per-period Sharpe ratio exceed 1"
            },
            ": is it an annual rate passed per period, or a percentage? `rf` is the rate per ",
            "period, as a fraction: an annual 3% is rf = 0.03 / 252 (", format(signif(0.03 / 252,
            3)), ") with daily returns and 0.03 / 12 with monthly ones.", call. = FALSE)
  }
  invisible()
}

# The largest of the strategies' absolute mean returns, over the strategies
# that have values; NA when none has.
rf_scale_of <- function(returns) {
  means <- abs(colMeans(returns, na.rm = TRUE))
  if (any(is.finite(means))) max(means[is.finite(means)]) else NA_real_
}

# Dates that pair series must be unique and in time order, as the returns'
# own are when two series are paired by date.
require_unique_dates <- function(dates, what) {
  repeated <- anyDuplicated(dates)
  if (repeated > 0) {
    abort("the dates of ", what, " must be unique to match it to the returns by date; ",
          format(dates[repeated]), " appears more than once.")
  }
  if (is.unsorted(dates)) {
    abort("the dates of ", what, " must be in time order to match it to the returns by date.")
  }
}

# Drops or refuses rows with missing or infinite values and checks that the
# data can carry a test: enough rows, no impossible value, varying and not
# perfectly collinear strategies.
complete_returns <- function(returns, incomplete, min_rows = 6L) {
  finite <- rowSums(!is.finite(returns)) == 0
  if (!all(finite)) {
    if (identical(incomplete, "drop")) {
      returns <- returns[finite, , drop = FALSE]
      message("Dropped ", sum(!finite), " incomplete row(s); ", nrow(returns),
              " periods remain.")
    } else {
      abort("the returns hold ", sum(!finite), " row(s) with NA, NaN or infinite values; ",
            "clean them or use `incomplete = \"drop\"`.")
    }
  }
  if (nrow(returns) < min_rows) {
    abort("the standard error needs at least ", min_rows, " complete rows of returns; ",
          "there are ", nrow(returns), ".")
  }
  labels <- strategy_names(returns)
  sds <- column_sds(returns)
  require_measurable(returns, sds, labels)
  for (k in seq_len(ncol(returns))) {
    # Variation below the precision of the values themselves (a huge rate
    # subtracted, say) is no variation: its standard error is rounding.
    if (sds[k] <= 1e-10 * max(abs(returns[, k]))) {
      abort("the returns of ", labels[k], " are constant (zero variance",
            if (stats::var(returns[, k]) != 0) ", up to the precision of their values", "): ",
            "a Sharpe ratio needs returns that vary.")
    }
  }
  for (k in seq_len(ncol(returns))) {
    why <- price_like(returns[, k], sds[k])
    if (!is.null(why)) {
      abort("the returns of ", labels[k], " look like prices or cumulative returns, not ",
            "period returns (", why, "): pass period returns, for example ",
            "diff(log(prices)).")
    }
  }
  refuse_impossible_returns(returns, which(finite))
  if (ncol(returns) == 1) return(returns)
  rho <- stats::cor(returns[, 1], returns[, 2])
  if (abs(rho) >= 1 - 1e-12) {
    abort("the two strategies are perfectly collinear (correlation ", format(round(rho)),
          "): one is a linear function of the other, so their Sharpe ratio difference has no ",
          "sampling error to test. Compare different strategies.")
  }
  returns
}

# Period returns are never this persistent; price levels, cumulative
# returns and other near-unit-root series are, and the test on them is
# meaningless.
max_return_autocorrelation <- 0.9

# Why a series looks like price levels rather than period returns, or NULL.
# Long price series are persistent (lag-one autocorrelation of 0.9 or
# more); short ones need not be (two dozen levels of a random walk: often
# below 0.6), but they are positive throughout with a mean many standard
# deviations from zero, which no period return series of a risky strategy
# is (per-period Sharpe ratios of at most 0.45 on the test battery's
# returns, the smallest of a price series 1.6). The one return series of
# the battery that is positive with a Sharpe ratio above 1 is a risk-free
# rate (90-day T-bills: 5.0), whose Sharpe ratio means nothing either.
price_like <- function(x, sd = stats::sd(x)) {
  persistence <- lag_one_autocorrelation(x)
  if (persistence >= max_return_autocorrelation) {
    return(sprintf("lag-one autocorrelation %.3f", persistence))
  }
  sharpe <- mean(x) / sd
  if (all(x > 0) && sharpe > 1) {
    return(sprintf(paste0("positive throughout, with a mean %.1f standard deviations from ",
                          "zero: prices, cumulative returns or a risk-free rate"), sharpe))
  }
  NULL
}

lag_one_autocorrelation <- function(x) {
  centred <- x - mean(x)
  rho <- sum(centred[-1] * centred[-length(x)]) / sum(centred^2)
  # Returns near the largest double overflow in their squares; the ratio
  # does not depend on the scale.
  if (is.nan(rho)) {
    centred <- centred / max(abs(centred))
    rho <- sum(centred[-1] * centred[-length(x)]) / sum(centred^2)
  }
  rho
}

# Refuses strategies whose variation cannot be measured in doubles: returns
# so large that their squares overflow (a standard deviation of Inf), or so
# small that their squares vanish (zero although the values differ).
require_measurable <- function(returns, sds, labels) {
  for (k in seq_len(ncol(returns))) {
    x <- returns[, k]
    if (!is.finite(sds[k]) || !is.finite(mean(x))) {
      abort("the returns of ", labels[k], " are too large to compute with (values up to ",
            format(signif(max(abs(x)), 3)), ", whose squares overflow): pass period returns ",
            "as fractions, for example diff(log(prices)), or in smaller units.")
    }
    if (sds[k] == 0 && any(x != x[1])) {
      abort("the returns of ", labels[k], " are too small to compute with (values up to ",
            format(signif(max(abs(x)), 3)), ", whose squares vanish): pass period returns ",
            "as fractions, or in larger units.")
    }
  }
}

# The whole preparation shared by the test and the calibration.
prepare_returns <- function(x, y, columns, incomplete, rf, names) {
  pair <- as_return_pair(x, y, columns, names)
  report_gaps(pair$index)
  pair$frequency <- data_frequency(x, y)
  pair <- subtract_rf(pair, rf)
  pair$returns <- complete_returns(pair$returns, incomplete)
  pair$returns
}

# The matrix the library sees: every strategy divided by its own standard
# deviation, so that the standard error's prewhitening sees the same
# numbers whatever units (fractions, percent, basis points) each strategy
# is in, and a pair's columns are the same in a universe as alone; or, with
# `rescale = FALSE`, the returns as given, where their fourth moments stay
# numbers.
library_returns <- function(returns, rescale) {
  if (rescale) {
    scales <- column_sds(returns)
    return(returns / rep(scales, each = nrow(returns)))
  }
  if (!all(is.finite(returns^4))) {
    abort("the returns are too large for the standard error without rescaling (their ",
          "fourth powers overflow): use `rescale = TRUE`, or returns in smaller units.")
  }
  returns
}

# The strategies (columns of `returns`, those in `strategies` looked at)
# that a test accepts on their own: complete, with enough periods, varying,
# period returns rather than prices, and with `rescale = FALSE` fourth
# powers that are numbers.
accepted_alone <- function(returns, rescale = TRUE, strategies = seq_len(ncol(returns))) {
  ok <- logical(ncol(returns))
  for (k in strategies) {
    x <- returns[, k, drop = FALSE]
    ok[k] <- all(is.finite(x)) && is.null(tryCatch({
      library_returns(suppressMessages(complete_returns(x, "error")), rescale)
      NULL
    }, error = function(e) e))
  }
  ok
}

# Whether strategies i and j (vectors of columns) are surely not the
# collinear pair a test refuses (|correlation| from 1 - 1e-12): their
# |correlation| in `rho`, the absolute correlation matrix of the universe,
# is below 1 - 1e-9. The margin covers the last bits in which a matrix's
# correlations and a pair's own may differ.
clearly_distinct <- function(rho, i, j) {
  r <- rho[cbind(i, j)]
  is.finite(r) & r < 1 - 1e-9
}

# Each column's sd(), as apply(returns, 2, sd) gives it, without apply()'s
# own cost (a test calls this for every pair of a screen).
column_sds <- function(returns) {
  vapply(seq_len(ncol(returns)), function(k) stats::sd(returns[, k]), numeric(1))
}

strategy_names <- function(returns) {
  n <- colnames(returns)
  if (ncol(returns) == 1) return(if (is.null(n) || is.na(n) || n == "") "x" else n)
  if (is.null(n) || anyNA(n) || any(n == "") || n[1] == n[2]) c("first", "second") else n
}
