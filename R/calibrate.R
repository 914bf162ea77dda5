#' Choose the bootstrap block size by simulation
#'
#' Fits a first-order vector autoregression with intercept to the two
#' return series, simulates `pseudo_series` pseudo return series from it
#' (innovations drawn by the stationary bootstrap), runs [sharpe_test()]'s
#' bootstrap on each for every candidate block size with the observed
#' difference as the null, and picks the candidate whose rejection rate
#' lies closest to `level` (ties go to the candidate listed first).
#'
#' For one strategy (a vector, or a single column) the design is the same
#' in one dimension: an AR(1) with intercept fitted to its returns, pseudo
#' series driven by its stationary-bootstrap residuals, and the rejection
#' rate of [sharpe_test()]'s one-strategy test at each candidate with the
#' observed Sharpe ratio as the (true) null. The draws are those of a pair's
#' calibration of the same length and settings.
#'
#' Each rate is a Monte Carlo estimate from `pseudo_series` simulations;
#' its standard error is printed beside it, and `print()` says when the
#' chosen candidate is not distinguishable from the next best at that
#' precision. A pseudo series that is not finite (an explosive fitted
#' autoregression) counts as not rejecting, with a warning.
#'
#' **Cores and clusters.** The resamples of every test run on `threads`
#' threads. Under a [future::plan()] with several workers (for example
#' `plan(multisession, workers = 8)`, a PSOCK cluster, or a scheduler
#' through future.batchtools), the pseudo series are split into one piece
#' per worker: the session first replays the draws alone (the stationary
#' sequences and the tests' uniforms, no statistics) to find the state of
#' R's random stream at the start of each piece, each worker restores its
#' piece's state and runs that piece, and the counts are summed. The rates,
#' the choice and `.Random.seed` afterwards are those of one sequential
#' call, whatever the plan, the worker count and the thread count. Socket
#' plans (multisession, cluster) are much faster for short jobs with
#' `options(socketOptions = "no-delay")` set before [future::plan()]:
#' otherwise every message to a worker can wait tens of milliseconds for an
#' acknowledgement (corvex says so once per session).
#'
#' **Persistent volatility.** Where a strategy's volatility is persistent
#' and its Sharpe ratio not small, [sharpe_test()] runs the self-normalized
#' test by default, which uses no block size (see its `method`); the
#' calibration says so and calibrates the bootstrap all the same (for the
#' bootstrap by name). Its pseudo series keep the returns' autocorrelation
#' but not their volatility clustering, so it cannot see the bootstrap's
#' excess rejections there: on such data it chose block sizes of 5 to 6 for
#' T = 240, where the bootstrap then rejected 7% to 16% of true nulls at 5%
#' (`bench/size-battery.R`).
#'
#' @inheritParams sharpe_test
#' @param block_sizes Candidate block sizes, in the order they are
#'   reported, each at most half the number of periods. The default,
#'   `c(1, 2, 4, 6, 8, 10)`, drops (and says so) those above half the
#'   periods.
#' @param level Nominal significance level, in (0, 1).
#' @param resamples Bootstrap resamples per test; at least
#'   `1 / level - 1`, since with fewer no test can reject.
#' @param pseudo_series Number of simulated pseudo series.
#' @param mean_block_length Mean block length of the stationary bootstrap
#'   that draws the innovations, at most the number of residuals (periods
#'   less one).
#' @param burn_in Simulated rows discarded at the start of each pseudo
#'   series.
#' @param progress Show a progress bar (`TRUE` or `FALSE`; the default
#'   when interactive). The simulation runs in chunks whose result equals
#'   that of one uninterrupted run; Ctrl-C stops it within half a second.
#'   On several workers progress is reported through `progressr`.
#' @param threads Threads for the bootstrap resamples; see
#'   [corvex_threads()] for the default (on the workers of a plan, what the
#'   plan leaves each worker). The result does not depend on it.
#'
#' @return An object of class `"corvex_calibration"`: a list with
#'   `block_size` (the chosen size), `rates` (a data frame of `block_size`,
#'   `rejection_rate` and its Monte Carlo `std_error`), `non_finite` (the
#'   pseudo series that were not finite) and the settings. It has `print`,
#'   `plot` and `as.data.frame` methods.
#' @seealso [sharpe_test()]
#' @param ... Nothing: an argument the function does not take is an error, which
#'   names the argument a mistyped one most likely meant.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' cal <- calibrate_block_size(r[1:500, ], block_sizes = c(1, 5, 25),
#'   resamples = 99, pseudo_series = 100)
#' # 100 pseudo series estimate each rate to about +/- 0.02: print() says
#' # when that is too coarse to tell the candidates apart.
#' cal
#' as.data.frame(cal)
#'
#' # One strategy's block size.
#' set.seed(1)
#' calibrate_block_size(r[1:500, "DAX"], block_sizes = c(1, 5, 25), resamples = 99,
#'   pseudo_series = 100)
calibrate_block_size <- function(x, y = NULL, block_sizes = NULL,
                                 level = 0.05, resamples = 199, pseudo_series = 500,
                                 mean_block_length = 5, burn_in = 100,
                                 columns = c(1, 2), incomplete = c("error", "drop"),
                                 rf = NULL, rescale = TRUE, progress = interactive(),
                                 threads = NULL, strategy = NULL, period = NULL,
                                 value = NULL, ...) {
  refuse_unknown_arguments(list(...), calibrate_block_size, "calibrate_block_size")
  labels <- c(argument_label(substitute(x), "x"), argument_label(substitute(y), "y"))
  x <- long_data_input(x, y, strategy, period, value)
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  rescale <- flag(rescale, "rescale")
  returns <- prepare_returns(x, y, columns, incomplete, rf, labels)
  scaled <- library_returns(returns, rescale)
  default_weight_message(returns, scaled, default_weight(scaled), calibrating = TRUE)
  calibrate_prepared(scaled, block_sizes = block_sizes, level = level,
                     resamples = resamples, pseudo_series = pseudo_series,
                     mean_block_length = mean_block_length, burn_in = burn_in,
                     progress = progress, threads = threads)
}

default_block_sizes <- c(1L, 2L, 4L, 6L, 8L, 10L)

# The calibration's settings for `rows` periods, checked before anything
# runs (also by a screen, before it replays the calibrations' draws).
calibration_settings <- function(rows, block_sizes = NULL, level = 0.05, resamples = 199,
                                 pseudo_series = 500, mean_block_length = 5, burn_in = 100,
                                 progress = FALSE) {
  if (!is.null(block_sizes)) block_sizes <- check_block_sizes(block_sizes, rows)
  level <- probability(level, "level")
  resamples <- whole_number(resamples, "resamples", 1)
  if (1 / (resamples + 1) > level) {
    abort("with `resamples` = ", resamples, " no test can reach `level` = ", format(level),
          " (the smallest p-value is 1 / (resamples + 1)), so every rate would be 0; ",
          "use at least ", ceiling(1 / level - 1), " resamples.")
  }
  list(candidates = block_sizes, level = level, resamples = resamples,
       progress = flag(progress, "progress"),
       pseudo_series = whole_number(pseudo_series, "pseudo_series", 1),
       mean_block_length = whole_number(mean_block_length, "mean_block_length", 1,
                                        max(1L, rows - 1L)),
       burn_in = require_burn_in(burn_in, rows))
}

# A pseudo series is simulated over its burn-in and then its periods, in
# two columns of doubles and a stationary sequence of integers, 20 bytes a
# period: the burn-in is refused before anything is drawn when that does
# not fit.
require_burn_in <- function(burn_in, rows) {
  burn_in <- whole_number(burn_in, "burn_in", 0, .Machine$integer.max - rows)
  require_memory(20 * (as.double(rows) + burn_in),
                 paste0("`burn_in` = ", format(as.double(burn_in))), "use a shorter `burn_in`")
  burn_in
}

# The candidates a calibration of `rows` periods tries: the given ones, or
# the defaults up to half the periods.
calibration_candidates <- function(settings, rows) {
  if (is.null(settings$candidates)) {
    default_block_sizes[default_block_sizes <= rows %/% 2L]
  } else {
    settings$candidates
  }
}
