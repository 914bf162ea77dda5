# Periods that sort as time. Character periods (a CSV file's dates) sorted
# as text scramble the months ("01/02/2020" before "31/01/2020"), and the
# standard error, which reads the returns in order, changes with them; so
# they are read as dates in the one format that fits them all, or refused.
# A time index with a hole in it (an 11-week gap in weekly returns) is
# said with the sample, since the test treats the periods on either side
# of it as adjacent.

# The formats tried, each with whether it names the day: those that do not
# (months) are read as the first of the month.
period_formats <- c(
  "%Y-%m-%d" = TRUE, "%Y/%m/%d" = TRUE, "%d/%m/%Y" = TRUE, "%m/%d/%Y" = TRUE,
  "%d.%m.%Y" = TRUE, "%d-%m-%Y" = TRUE, "%m-%d-%Y" = TRUE, "%Y%m%d" = TRUE,
  "%d %b %Y" = TRUE, "%b %d %Y" = TRUE, "%d %B %Y" = TRUE, "%B %d %Y" = TRUE,
  "%Y-%m" = FALSE, "%Y/%m" = FALSE, "%m/%Y" = FALSE, "%b %Y" = FALSE, "%B %Y" = FALSE,
  "%b-%Y" = FALSE, "%Y %b" = FALSE
)

# `values` read with `format`, NA where a value is not exactly a date in
# it: R's parser stops where the format ends and accepts "2020-1x", so each
# date is written back and compared, leading zeros and the case of month
# names aside.
parse_with <- function(values, format, has_day) {
  read <- if (has_day) values else paste("01", values)
  used <- if (has_day) format else paste("%d", format)
  dates <- as.Date(read, format = used, optional = TRUE)
  plain <- function(text) tolower(gsub("(^|[^0-9])0+([0-9])", "\\1\\2", text))
  dates[is.na(dates) | plain(format(dates, used)) != plain(read)] <- NA
  dates
}

# Character (or factor) periods as dates, in the one format that fits every
# value; refused when none does (naming a value the closest format does not
# read), or when formats that fit read different dates (day and month both
# at most 12).
periods_as_dates <- function(when, column) {
  values <- trimws(as.character(when))
  distinct <- unique(values)
  read <- lapply(names(period_formats), function(format) {
    parse_with(distinct, format, period_formats[[format]])
  })
  names(read) <- names(period_formats)
  fits <- Filter(function(dates) !anyNA(dates), read)
  if (length(fits) == 0) {
    closest <- which.max(vapply(read, function(dates) sum(!is.na(dates)), numeric(1)))
    example <- distinct[is.na(read[[closest]])][1]
    abort_as("corvex_period_error", "the `period` column ", column, " holds text that is ",
             "not a date in any format corvex reads (", toString(names(period_formats)),
             "), for example \"", example, "\": sorted as text its periods would be out ",
             "of time order. Convert it with as.Date(", column, ", format = ...), or give ",
             "numbers that sort as time.")
  }
  same <- vapply(fits, identical, logical(1), fits[[1]])
  if (!all(same)) {
    example <- distinct[fits[[1]] != fits[[which(!same)[1]]]][1]
    abort_as("corvex_period_error", "the `period` column ", column, " fits more than one ",
             "date format, which read different dates: ", toString(names(fits)),
             " (for example \"", example, "\"). Convert it with as.Date(", column,
             ", format = ...) in the one you mean.")
  }
  fits[[1]][match(values, distinct)]
}

# The index as dates, when it is one corvex can read as days.
index_dates <- function(index) {
  if (inherits(index, "Date")) return(index)
  if (inherits(index, c("POSIXt", "yearmon", "yearqtr"))) {
    return(tryCatch(as.Date(index), error = function(e) NULL))
  }
  NULL
}

# The days missing between neighbouring dates of daily data, counted only
# past a week (weekends and holidays are not gaps): weekdays alone when the
# data have no weekend dates (trading days), otherwise calendar days.
daily_missing <- function(dates, steps) {
  weekday <- as.POSIXlt(dates)$wday
  trading <- !any(weekday %in% c(0, 6))
  between <- vapply(seq_along(steps), function(k) {
    if (steps[k] <= 7) return(0)
    inside <- as.POSIXlt(dates[k] + seq_len(steps[k] - 1))$wday
    if (trading) sum(!inside %in% c(0, 6)) else length(inside)
  }, numeric(1))
  between
}

# The gaps of a time index whose periods are otherwise regular: more than
# one period missing between neighbours, read against the typical spacing
# (daily data skip weekends and holidays: a gap there is more than a week).
# A message says how the periods run and where they break; nothing when
# they do not.
report_gaps <- function(index) {
  dates <- index_dates(index)
  if (is.null(dates) || length(dates) < 3 || anyNA(dates)) return(invisible())
  dates <- sort(unique(dates))
  steps <- as.numeric(diff(dates))
  typical <- stats::median(steps)
  units <- c(daily = 1, weekly = 7, monthly = 365.25 / 12, quarterly = 365.25 / 4,
             yearly = 365.25)
  unit <- names(units)[which.min(abs(log(typical / units)))]
  if (typical < 0.5) return(invisible())
  size <- units[[unit]]
  missing <- if (unit == "daily") daily_missing(dates, steps) else round(steps / size) - 1
  gaps <- which(missing >= 1)
  if (length(gaps) == 0) return(invisible())
  word <- c(daily = "day", weekly = "week", monthly = "month", quarterly = "quarter",
            yearly = "year")[[unit]]
  largest <- gaps[order(-missing[gaps], gaps)][seq_len(min(3, length(gaps)))]
  shown <- sprintf("%d %s%s missing after %s", as.integer(missing[largest]), word,
                   ifelse(missing[largest] == 1, "", "s"), format(dates[largest]))
  message("The periods run ", unit, " from ", format(dates[1]), " to ",
          format(dates[length(dates)]), " (", length(dates), " periods) with ",
          length(gaps), " gap", if (length(gaps) > 1) "s", ": ", paste(shown, collapse = "; "),
          if (length(gaps) > 3) "; ...", ". The test treats the periods on either side of ",
          "a gap as adjacent.")
}
