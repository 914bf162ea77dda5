# Long data: one row per strategy and period, as database extracts, CSV
# files and dplyr pipelines deliver returns. It is made wide (one column per
# strategy, one row per period) before anything else sees it, so that long
# and wide inputs take exactly the same path afterwards.

# `x` made wide when `strategy`, `period` and `value` name its columns, or
# `x` unchanged when none is given. Strategies become columns in the order
# they first appear; periods become rows in time order (dates, text read as
# dates in the one format that fits it, or numbers). A strategy-period
# combination with no row is NA, which `incomplete` then handles as for
# wide data. Dates and date-times give a zoo series (when zoo is
# installed), so that a time-indexed `rf` or benchmark is paired by date as
# with wide time-indexed data.
long_to_wide <- function(x, strategy, period, value) {
  named <- list(strategy = strategy, period = period, value = value)
  given <- !vapply(named, is.null, logical(1))
  if (!any(given)) return(x)
  if (!all(given)) {
    abort("long data needs all three of `strategy`, `period` and `value`, naming the ",
          "columns that hold the strategy, the period and the return of each row; ",
          "missing: ", toString(paste0("`", names(named)[!given], "`")), ".")
  }
  if (!is.data.frame(x)) {
    abort("`strategy`, `period` and `value` name columns of a long data frame; `x` is ",
          describe_class(x), ".")
  }
  for (name in names(named)) {
    column <- named[[name]]
    if (!is.character(column) || length(column) != 1 || !column %in% names(x)) {
      abort("`", name, "` must name one column of `x` (", toString(names(x)), ").")
    }
  }
  if (anyDuplicated(unlist(named))) {
    abort("`strategy`, `period` and `value` must name three different columns.")
  }
  returns <- x[[value]]
  if (!is.numeric(returns) || is.factor(returns)) {
    abort("the `value` column ", value, " holds ", describe_class(returns),
          ", not returns.")
  }
  who <- x[[strategy]]
  when <- x[[period]]
  unnamed <- is.na(who) | is.na(when)
  if (any(unnamed)) {
    abort("`x` has ", sum(unnamed), " row(s) with no ", strategy, " or no ", period,
          ": every row needs both to place its return.")
  }
  if (is.character(when) || is.factor(when)) when <- periods_as_dates(when, period)
  strategies <- unique(as.character(who))
  periods <- sort(unique(when))
  at <- cbind(match(when, periods), match(as.character(who), strategies))
  repeated <- duplicated(at)
  if (any(repeated)) {
    first <- which(repeated)[1]
    abort("`x` has ", sum(repeated), " duplicated strategy-period row(s), for example ",
          strategies[at[first, 2]], " at ", format(when[first]), ": keep one return per ",
          strategy, " and ", period, ".")
  }
  wide <- matrix(NA_real_, length(periods), length(strategies),
                 dimnames = list(NULL, strategies))
  wide[at] <- as.double(returns)
  if (inherits(periods, c("Date", "POSIXt")) && requireNamespace("zoo", quietly = TRUE)) {
    return(zoo::zoo(wide, periods))
  }
  wide
}

# `x` as the wide input of a test or calibration of two strategies, where
# `y` has no place with long data (`x` holds every strategy).
long_data_input <- function(x, y, strategy, period, value) {
  if (is.null(strategy) && is.null(period) && is.null(value)) return(x)
  if (!is.null(y)) {
    abort("with long data `x` holds every strategy: give no `y` (choose two strategies ",
          "with `columns =`).")
  }
  long_to_wide(x, strategy, period, value)
}
