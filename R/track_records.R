# Track records too short to test. Below `min_periods` the default test
# rejects a true null more often than its level (bench/results/min-periods.md),
# so a short strategy or pair is refused, or set aside with its periods,
# before anything is drawn, rather than tested silently.

check_min_periods <- function(min_periods) whole_number(min_periods, "min_periods", 1)

# Why `what` (a strategy, or a pair and its common periods) is not tested;
# one reason per element of `what` and `periods`, so that a universe's
# hundreds of thousands of pairs cost one call.
short_record_reason <- function(what, periods, min_periods, common = FALSE) {
  paste0(what, " has ", periods, if (common) " common", " period",
         ifelse(periods != 1, "s", ""),
         ", fewer than `min_periods` = ", min_periods, ": on so short a track record the ",
         "test rejects a true null more often than its level. Lower `min_periods` to test ",
         "it anyway.")
}

short_record_error <- function(message) abort_as("corvex_short_record_error", message)

# The prepared returns of one test (a pair or one strategy), refused when
# they hold fewer than `min_periods` periods.
require_track_record <- function(returns, min_periods) {
  if (nrow(returns) >= min_periods) return(invisible(returns))
  labels <- strategy_names(returns)
  what <- if (ncol(returns) == 1) labels else paste0("the pair ", labels[1], " and ", labels[2])
  short_record_error(short_record_reason(what, nrow(returns), min_periods,
                                         common = ncol(returns) > 1))
}

# Each column's periods with a finite value.
strategy_periods <- function(returns) colSums(is.finite(returns))

# One message for every strategy set aside, with its periods, and the pairs
# set aside for their common periods.
set_aside_message <- function(labels, periods, min_periods, pairs = 0L) {
  if (length(labels) == 0 && pairs == 0) return(invisible())
  parts <- character()
  if (length(labels) > 0) {
    parts <- paste0(length(labels), " strateg", if (length(labels) == 1) "y" else "ies",
                    " with fewer than `min_periods` = ", min_periods, " periods: ",
                    paste0(labels, " (", periods, ")", collapse = ", "))
  }
  if (pairs > 0) {
    parts <- c(parts, paste0(pairs, " pair", if (pairs != 1) "s", " with fewer than ",
                             min_periods, " common periods"))
  }
  message("Not tested, too short a track record: ", paste(parts, collapse = "; and "),
          ". Lower `min_periods` to test ", if (length(labels) + pairs == 1) "it" else "them",
          " anyway.")
}

# A screen's universe without the strategies whose own periods fall short
# (a benchmark that does is refused: every pair needs it), and which of the
# universe's pairs are kept. With `incomplete = "pairwise"`, a pair whose
# two strategies share fewer periods is set aside too. `aside` holds each
# pair's reason (NA for the pairs kept), so that the table can say why.
set_aside_short <- function(universe, min_periods, pairwise) {
  periods <- strategy_periods(universe$returns)
  # Fewer periods than any test can run on are refused by the pair's own
  # checks, in their words, as its own sharpe_test() refuses them.
  testable <- formals(complete_returns)$min_rows
  short <- periods < min_periods & periods >= testable
  labels <- universe$labels
  if (!is.null(universe$benchmark) && short[match(universe$benchmark, labels)]) {
    at <- match(universe$benchmark, labels)
    short_record_error(short_record_reason(paste0("the benchmark ", labels[at]), periods[at],
                                           min_periods))
  }
  pairs <- universe$pairs
  aside <- rep(NA_character_, nrow(pairs))
  for (side in c("first", "second")) {
    own <- short[pairs[[side]]] & is.na(aside)
    k <- pairs[[side]][own]
    aside[own] <- short_record_reason(labels[k], periods[k], min_periods)
  }
  common_short <- 0L
  if (pairwise) {
    open <- which(is.na(aside))
    common <- common_periods(universe$returns, pairs[open, , drop = FALSE])
    few <- common < min_periods & common >= testable
    k <- open[few]
    aside[k] <- short_record_reason(
      paste0("the pair ", labels[pairs$first[k]], " and ", labels[pairs$second[k]]),
      common[few], min_periods, common = TRUE
    )
    common_short <- sum(few)
  }
  set_aside_message(labels[short], periods[short], min_periods, common_short)
  kept <- is.na(aside)
  if (!any(kept)) {
    short_record_error(paste0("no pair has at least `min_periods` = ", min_periods,
                              " periods to test. Lower `min_periods` to test them anyway."))
  }
  reduced <- universe
  if (any(short)) {
    keep <- which(!short)
    reduced$returns <- universe$returns[, keep, drop = FALSE]
    reduced$labels <- labels[keep]
    reduced$strategies <- intersect(universe$strategies, reduced$labels)
  }
  reduced$pairs <- data.frame(first = match(labels[pairs$first[kept]], reduced$labels),
                              second = match(labels[pairs$second[kept]], reduced$labels))
  list(universe = reduced, kept = kept, aside = aside)
}

# A screen's table over every pair of the universe: the rows of the pairs
# it tested (`table`, in pair order) and, for the pairs set aside, their
# names and why.
with_pairs_set_aside <- function(table, universe, kept, aside) {
  if (all(kept)) return(table)
  full <- table[rep(NA_integer_, length(kept)), , drop = FALSE]
  rownames(full) <- NULL
  full[kept, ] <- table
  full$first <- universe$labels[universe$pairs$first]
  full$second <- universe$labels[universe$pairs$second]
  full$message[!kept] <- aside[!kept]
  full
}
