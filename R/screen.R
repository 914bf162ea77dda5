#' Screen a universe of strategies pair by pair
#'
#' Tests the Sharpe ratio difference of every pair of strategies (or of
#' every strategy against a benchmark) with [sharpe_test()], adjusts the
#' p-values for multiple testing, and summarises for each strategy how many
#' others it significantly outperforms, underperforms, or cannot be told
#' apart from. The pairs can run on several cores or a cluster through the
#' `future` framework, with exactly the results of one session.
#'
#' @param x The strategies' returns, one column per strategy, one row per
#'   period: a numeric matrix, data frame, `xts` or `zoo` object with at
#'   least two columns. Columns without names are called `S1`, `S2`, ...
#'   Or a long data frame, one row per strategy and period, whose columns
#'   `strategy`, `period` and `value` name.
#' @param strategy,period,value For long data: the names of the columns of
#'   `x` holding each row's strategy, period (dates, numbers, or text read
#'   as dates in the one format that fits every value; text no format fits,
#'   or that two formats read differently, is refused)
#'   and return. The table is made wide first: one column per strategy, in
#'   the order they first appear, one row per period, in time order. A
#'   strategy and period with no row is a missing value, handled by
#'   `incomplete`; two rows for the same strategy and period are an error.
#'   Results are exactly those of the same data passed wide.
#' @param benchmark `NULL` (the default) tests every pair `i < j` in column
#'   order, the first strategy of each pair being column `i`. Otherwise the
#'   benchmark: a column of `x` by name or position, or a separate numeric
#'   series with one value per period; every other strategy is then tested
#'   against it (strategy first, benchmark second), in column order.
#' @param method Given none of `method`, `block_size`, `calibration` and
#'   `adjust`, the screen is the stepdown (see Details) with a block size of
#'   the cube root of the periods, rounded (of the median pair's periods when
#'   strategies miss periods), and says so in one line. Otherwise `"auto"`,
#'   `"bootstrap"`, `"hac"` or `"self-normalized"`, as in [sharpe_test()],
#'   each pair tested on its own: with `"auto"` each pair gets the test its
#'   own `sharpe_test()` gives it, the bootstrap, the self-normalized test
#'   (which draws and calibrates nothing) where a strategy's Sharpe ratio is
#'   not small and its volatility persistent, or between the two their
#'   blend; the table's `method` says which (`"bootstrap"`,
#'   `"self-normalized"` or `"blend"`). Or `"stepdown"`, one joint bootstrap
#'   for all strategies with Romano and Wolf's stepdown (see Details), which
#'   needs `block_size`.
#' @param block_size,resamples,null_difference,alternative,rf,scale,incomplete,rescale
#'   As in [sharpe_test()], for every pair. A one-sided `alternative` needs
#'   a `benchmark` (each strategy against it): over all pairs it would
#'   depend on the order of the columns. `block_size = NULL` (the default)
#'   reads each pair's block size from its data as [sharpe_test()] does;
#'   with `method = "bootstrap"` or settings in `calibration` it calibrates
#'   each pair's block size with [calibrate_block_size()]. The size is
#'   reported per pair.
#'   `incomplete` is `"pairwise"` (each pair keeps the periods both of its
#'   strategies report, as its own `sharpe_test(incomplete = "drop")`
#'   would; the default, with a message, when some strategy misses periods,
#'   as in long data of funds that start and end at different dates),
#'   `"drop"` (the periods with a value missing for any strategy are
#'   dropped for every pair, so that each strategy is measured on one
#'   sample; the message says how many) or `"error"` (refuse missing
#'   values; the default on complete data). The `periods` column gives the
#'   periods each pair used.
#' @param min_periods The fewest periods a strategy, or with `incomplete =
#'   "pairwise"` a pair, is tested on (default 24), as in [sharpe_test()].
#'   A strategy with fewer periods with a value is set aside with every
#'   pair it is in, before anything is drawn: one message lists the
#'   strategies set aside with their periods, their pairs stay in the table
#'   with `NA` and the reason in `message`, and they take no part in the
#'   adjustment. A benchmark with fewer is refused.
#' @param adjust Multiple-testing adjustment, any method of
#'   [stats::p.adjust()] (default `"holm"`).
#' @param level Significance level of the decisions, applied to the adjusted
#'   p-values.
#' @param calibration A list of settings passed to [calibrate_block_size()]
#'   when `block_size` is `NULL` (giving any calibrates), for example
#'   `list(block_sizes = c(1, 2, 4), pseudo_series = 200)`.
#' @param threads Threads for each pair's bootstrap resamples (for the
#'   stepdown, for its joint resamples); see
#'   [corvex_threads()] (on the workers of a plan, its default is what the
#'   plan leaves each worker). The result does not depend on it.
#' @param chunks Number of pieces the pairs are split into for the workers;
#'   by default one per worker of the current [future::plan()] (pairs cost
#'   alike, so more pieces only add overhead).
#' @param progress Show progress (`TRUE` or `FALSE`; the default when
#'   interactive), through `progressr`.
#'
#' @return A data frame of class `"corvex_screen"` with one row per pair:
#'   `first`, `second`, `sharpe_first`, `sharpe_second`, `difference`,
#'   `std_error`, `conf_low` and `conf_high` (the pair's 95% interval, as
#'   [sharpe_test()] gives it; `NA` for the stepdown), `method` (the test
#'   the pair ran), `block_size` (`NA` for the tests that use none),
#'   `periods`, `p_value`, `p_adjusted`, `decision`
#'   (`"first better"`, `"second better"` or `"no difference"` at `level`)
#'   and `message` (why a pair has no result, otherwise `NA`). It has
#'   `print()`, `summary()` (the per-strategy table), `as.data.frame()` and
#'   `format()` (a report table, see [as.data.frame.corvex_test()]) and
#'   `plot()` (a heatmap of the differences) methods.
#'
#' @details
#' **Parallel and reproducible.** Set the backend with [future::plan()]:
#' `plan(sequential)` (the default), `plan(multisession, workers = 4)`,
#' `plan(multicore)`, a PSOCK cluster of several machines
#' (`plan(cluster, workers = c("n1", "n2"))`), or a scheduler through
#' future.batchtools (`plan(future.batchtools::batchtools_slurm)`). The
#' result, every p-value and the state of R's random numbers afterwards are
#' the same under every plan and worker count, and the same as running
#' [sharpe_test()] pair by pair in pair order after the same [set.seed()]:
#' each pair's test draws `resamples * floor(T / block_size)` uniforms (its
#' stretch of R's stream), so the session first replays the draws alone, in
#' compiled code, to find the stream state at the start of every pair, and
#' hands each worker the states of its pairs. Calibrating, every
#' pair is calibrated first, in pair order, and then every pair is tested,
#' in pair order; that is the single-session order the result equals.
#' A screen says in one line what it is about to do (a message of class
#' `"corvex_start_message"`, which a report can muffle alone with
#' [withCallingHandlers()] and [invokeRestart()]`("muffleMessage")`,
#' keeping every other message). Progress is reported
#' through `progressr`: with `progress = TRUE` (the default in interactive
#' sessions) under a progress bar of progressr's current handlers, or
#' through the handlers you made global (`progressr::handlers(global =
#' TRUE)`); Ctrl-C stops the screen. On socket plans
#' (multisession, cluster) set `options(socketOptions = "no-delay")` before
#' [future::plan()]: otherwise every message to a worker can wait tens of
#' milliseconds for an acknowledgement, longer than many pairs' tests take
#' (corvex says so once per session).
#'
#' **One adjustment over every pair's own p-value.** Each pair's p-value
#' is the one its own [sharpe_test()] gives, whichever test that is (the
#' table's `method`), and all of them enter the one adjustment `adjust`:
#' each is a valid p-value for its own pair, so the adjustment keeps its
#' guarantee whatever the mix. The bootstrap's p-values cannot fall below
#' `1 / (resamples + 1)`; the self-normalized and HAC p-values have no such
#' floor. Before anything is drawn, right after the line that says what the
#' screen is about to do, a note (a message of class
#' `"corvex_powerless_note"`, shown again by `print()`) says when that floor
#' keeps a bootstrap pair from being declared significant at `level`.
#' Under Holm and Bonferroni it gives the smallest adjusted p-value a
#' bootstrap pair can reach (every pair tested without resampling at 0)
#' when that is above `level`. Under Hochberg, Benjamini-Hochberg (`"BH"`,
#' `"fdr"`) and Benjamini-Yekutieli (`"BY"`) it gives the number of pairs
#' that would have to sit at the floor, significant together, for one to
#' pass (or says that none can, when every bootstrap pair at the floor is
#' not enough). It names the fewest resamples with which a pair could pass
#' alone, and is never given when a bootstrap pair can be significant on
#' its own, nor for `"hommel"` or `"none"`.
#'
#' **Failures.** A pair whose test cannot run (constant or collinear
#' strategies, too few rows, a bandwidth beyond the sample) is reported with
#' `NA` and its message, and does not stop the screen. Its stretch of the
#' stream stays reserved as if it had run, so one failure never changes
#' another pair's result. A pair whose calibration fails has no block size
#' and no test; its calibration's stretch stays reserved.
#'
#' **The stepdown** (`method = "stepdown"`). Pairwise tests adjusted by
#' Holm or Bonferroni ignore how strongly the pairs' statistics move
#' together, and are needlessly conservative when strategies are alike.
#' The stepdown resamples all strategies jointly: each resample draws one
#' circular block sequence (`floor(T / block_size)` uniforms, exactly what
#' one pair test draws) and applies it to every strategy, and every pair's
#' resample statistic is the one its own test computes from those draws.
#' With `d` the observed statistic of a pair and `t*` its resample
#' statistics (`|t|` two-sided; `t` for `"greater"`, `-t` for `"less"`),
#' the pairs are ordered by `d`, largest first, and the adjusted p-value of
#' the pair at position `k` is the largest over `l <= k` of
#' `(1 + #{resamples whose largest t* over positions l, l + 1, ... reaches
#' d at l}) / (resamples + 1)`: Romano and Wolf's StepM (Romano, J. P. and
#' Wolf, M. (2005), "Stepwise multiple testing as formalized data
#' snooping", Econometrica 73(4), 1237-1282), whose rejections at `level`
#' control the familywise error rate. `p_value` is each pair's unadjusted
#' p-value from the same resamples. Every strategy is divided by its own
#' standard deviation (`rescale = TRUE`), as in its pairs' own tests, so
#' every pair's statistic is its own test's; with two strategies the
#' result is `sharpe_test()`'s, draws included. A pair its
#' own test refuses is reported with its message and takes no part in the
#' maximum. With `incomplete = "drop"` the periods with a value missing for
#' any strategy are dropped for all. With `incomplete = "pairwise"` every
#' resample is still one block sequence of the whole calendar, and each
#' pair's statistic is computed over the resampled periods both of its
#' strategies report: its difference, standard error, Sharpe ratios,
#' periods and refusals are its own `sharpe_test(incomplete = "drop")`'s
#' on those periods, to the bit; its p-value cannot be, since its own test
#' would resample its common periods alone (`floor(n / block_size)` blocks
#' of its n periods) where the stepdown resamples the calendar for all
#' pairs at once. A resample whose blocks meet a pair's periods only once
#' leaves its block means no spread: the pair has no statistic there and
#' takes no part in that resample's maximum. A pair whose strategies
#' report in every period is exactly
#' as without missing periods. Memory does not grow with `resamples`: the
#' counts are made as the statistics are produced; besides the table it
#' takes about 26 bytes per strategy and period and, per thread, 72 bytes
#' per pair. On a [future::plan()] of several workers the resamples are
#' split into one stretch per worker (as many as carry about a tenth of a
#' second of work each): the session replays the draws alone
#' to find where each stretch starts in R's stream, the workers' counts are
#' added, and the result and the stream afterwards are those of one
#' session ([superior_test()] and [confidence_set()] share the resamples
#' out alike).
#'
#' **Summary.** For each strategy, `summary()` gives its Sharpe ratio, HAC
#' standard error and bootstrap interval (its own test, see
#' [summary.corvex_screen()]), and counts the pairs with a
#' result in which it was significantly better (`outperforms`), worse
#' (`underperforms`), or not distinguishable (`indistinguishable`) at
#' `level` after adjustment, and their shares of its pairs.
#'
#' @param ... Nothing: an argument the function does not take is an error, which
#'   names the argument a mistyped one most likely meant.
#' @seealso [sharpe_test()] for one pair.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' screen <- sharpe_screen(r, block_size = 5, resamples = 499)
#' screen
#' summary(screen)
#' set.seed(1)
#' sharpe_screen(r, benchmark = "FTSE", block_size = 5, resamples = 499)
#'
#' # Long data as a CSV file holds it: one row per index and trading day.
#' days <- as.Date("1991-07-01") + seq_len(nrow(r)) - 1
#' long <- data.frame(index = rep(colnames(r), each = nrow(r)),
#'   day = rep(days, ncol(r)), ret = as.vector(r))
#' csv <- tempfile(fileext = ".csv")
#' write.csv(long, csv, row.names = FALSE)
#' from_csv <- read.csv(csv)
#' from_csv$day <- as.Date(from_csv$day)
#' set.seed(1)
#' sharpe_screen(from_csv, strategy = "index", period = "day", value = "ret",
#'   block_size = 5, resamples = 499)
#' # Two of them by name, with sharpe_test():
#' set.seed(1)
#' sharpe_test(from_csv, strategy = "index", period = "day", value = "ret",
#'   columns = c("DAX", "FTSE"), block_size = 5, resamples = 999)
sharpe_screen <- function(x, benchmark = NULL, block_size = NULL, resamples = 4999,
                          null_difference = 0, alternative = c("two.sided", "greater", "less"),
                          method = c("auto", "bootstrap", "hac", "self-normalized", "stepdown"),
                          rf = NULL, scale = NULL,
                          incomplete = c("error", "drop", "pairwise"), min_periods = 24,
                          rescale = TRUE, adjust = "holm",
                          level = 0.05, calibration = list(), threads = NULL,
                          chunks = NULL, progress = interactive(), strategy = NULL,
                          period = NULL, value = NULL, ...) {
  refuse_null_spelling(sys.call())
  refuse_unknown_arguments(list(...), sharpe_screen, "sharpe_screen")
  adjust_given <- !missing(adjust)
  # With no method, block size, calibration or adjustment asked for, the
  # screen is the stepdown at the default block size (see default_screen()).
  default <- missing(method) && is.null(block_size) && missing(calibration) && !adjust_given
  incomplete_given <- !missing(incomplete)
  alternative <- one_of(alternative, c("two.sided", "greater", "less"), "alternative")
  method <- one_of(method, c("auto", "bootstrap", "hac", "self-normalized", "stepdown"),
                   "method")
  if (default) method <- "stepdown"
  incomplete <- one_of(incomplete, c("error", "drop", "pairwise"), "incomplete")
  adjust <- one_of(adjust, stats::p.adjust.methods, "adjust")
  level <- probability(level, "level")
  rescale <- flag(rescale, "rescale")
  min_periods <- check_min_periods(min_periods)
  progress <- flag(progress, "progress")
  # "auto" runs the bootstrap on the pairs it does not give the
  # self-normalized test, so it takes the bootstrap's settings.
  bootstrap <- method %in% c("auto", "bootstrap")
  require_null_difference(null_difference)
  annualisation(scale)
  if (!is.null(threads)) threads <- corvex_threads(threads)
  if (method %in% c("auto", "bootstrap", "stepdown")) {
    resamples <- whole_number(resamples, "resamples", 1)
  }
  # As sharpe_test(): the default reads each pair's block size from its
  # data; the bootstrap by name, or calibration settings, calibrate.
  calibrate <- bootstrap && is.null(block_size) &&
    (method == "bootstrap" || is.list(calibration) && length(calibration) > 0)
  automatic <- bootstrap && is.null(block_size) && !calibrate
  if (!is.list(calibration)) abort("`calibration` must be a list of settings.")
  if (length(calibration) > 0) {
    allowed <- setdiff(names(formals(calibrate_prepared)), c("returns", "threads"))
    unknown <- !(names2(calibration) %in% allowed)
    if (any(unknown)) {
      refuse_unused(calibration[unknown],
                    paste0("`calibration` takes ", toString(allowed), "."), allowed)
    }
    if (!calibrate) {
      abort("`calibration` settings apply only when `block_size` is NULL (and the ",
            "bootstrap runs).")
    }
  }
  x <- long_data_input(x, NULL, strategy, period, value)
  warn_scale_frequency(scale, x)
  universe <- strategy_universe(x, benchmark)
  report_gaps(universe$index)
  if (alternative != "two.sided" && is.null(universe$benchmark)) {
    abort("a one-sided `alternative` needs a `benchmark`: over all pairs \"first better ",
          "than second\" would depend on the order of the columns. The two-sided screen ",
          "already tells which of each pair is better (`decision`).")
  }
  universe <- subtract_rf(universe, rf)
  if (!incomplete_given && !all(is.finite(universe$returns))) {
    incomplete <- "pairwise"
    message("Some strategies miss periods: each pair is judged on the periods both ",
            "report (`incomplete = \"pairwise\"`); `incomplete = \"drop\"` keeps only ",
            "the periods every strategy reports.")
  }
  whole <- universe
  short <- set_aside_short(universe, min_periods, incomplete == "pairwise")
  universe <- short$universe
  if (default) block_size <- default_screen(universe, incomplete)
  on_periods <- !logical(nrow(universe$returns))
  if (incomplete == "drop") {
    on_periods <- apply(is.finite(universe$returns), 1, all)
    if (sum(on_periods) < min_periods) {
      short_record_error(short_record_reason(
        "the universe, without its periods with a value missing for some strategy,",
        sum(on_periods), min_periods
      ))
    }
    if (method != "stepdown") universe <- complete_periods(universe, incomplete)
  }
  # The whole universe on the periods the screen used, for the table's
  # pairs set aside and summary()'s strategies.
  whole$returns <- whole$returns[on_periods, , drop = FALSE]
  if (!is.null(whole$index)) whole$index <- whole$index[on_periods]
  finish <- function(result, settings, block_size) {
    result <- with_pairs_set_aside(result, whole, short$kept, short$aside)
    # What summary() draws from: the stream where the screen ends, carried
    # with it so that its methods never draw from the session's.
    stream <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    new_screen(result, c(settings, list(min_periods = min_periods, stream = stream)), whole,
               block_size)
  }
  pairs <- universe$pairs
  n_pairs <- nrow(pairs)
  if (method %in% c("bootstrap", "hac", "stepdown")) {
    warn_clustering(universe$returns, "the screen's tests")
  }
  # The stepdown's own refusals come before the screen says what it runs.
  if (method == "stepdown" && is.null(block_size)) {
    abort("the stepdown resamples all strategies jointly with one block size: give ",
          "`block_size` (calibrate_block_size() on a representative pair can choose it).")
  }
  if (method == "stepdown" && adjust_given) {
    abort("`adjust` applies to pairwise tests; the stepdown (method = \"stepdown\") ",
          "makes its own adjustment.")
  }
  # The periods each pair's test uses: all that the stream replay needs
  # besides the test each pair runs; the pairs' data are prepared where
  # they run. The settings they decide are checked before the screen says
  # what it runs.
  if (method != "stepdown") {
    rows <- if (incomplete == "pairwise") {
      common_periods(universe$returns, pairs)
    } else {
      rep(nrow(universe$returns), n_pairs)
    }
    if (bootstrap && !calibrate && !automatic) {
      block_size <- check_block_sizes(block_size, nrow(universe$returns), "block_size",
                                      single = TRUE)
    }
    if (calibrate) checked <- do.call(calibration_settings, c(list(min(rows)), calibration))
  }
  screen_start_message(n_pairs, length(universe$strategies), !is.null(universe$benchmark),
                       method, resamples, calibrate = calibrate)
  if (method == "stepdown") {
    stepped <- screen_stepdown(universe, pairs, block_size, resamples, null_difference,
                               alternative, scale, incomplete, rescale, threads)
    settings <- list(resamples = resamples, null_difference = null_difference,
                     alternative = alternative, method = method, scale = scale,
                     rescale = rescale, incomplete = incomplete)
    result <- screen_table(universe, pairs, stepped$tested,
                           rep(stepped$block_size, n_pairs), rep(NA_character_, n_pairs),
                           "stepdown", level, adjusted = stepped$adjusted,
                           periods = stepped$periods,
                           methods = rep("stepdown", n_pairs))
    return(finish(result, c(settings, list(adjust = "stepdown", level = level)),
                  stepped$block_size))
  }
  methods <- pair_methods(universe$returns, pairs, method, incomplete == "pairwise", rescale)
  if (method == "auto") automatic_screen_message(methods)
  resampled <- resampling_methods(methods)
  powerless <- if (any(resampled)) {
    powerless_adjustment(sum(resampled), resamples, adjust, level, sum(!resampled))
  }
  powerless_note(powerless)
  sizes <- if (automatic) {
    automatic_pair_block_sizes(universe$returns, pairs)
  } else {
    rep(if (calibrate || !bootstrap) NA_integer_ else block_size, n_pairs)
  }
  sizes[!resampled] <- NA_integer_
  messages <- rep(NA_character_, n_pairs)
  settings <- list(resamples = resamples, null_difference = null_difference,
                   alternative = alternative, method = method, scale = scale,
                   rescale = rescale, calibration = calibration,
                   incomplete = if (incomplete == "pairwise") "drop" else "error",
                   threads = threads)
  # Refused pairs draw nothing, as their own tests do, so the replay skips
  # nothing for them.
  prepass <- refused_pairs(universe$returns, pairs, resampled, settings,
                           if (!calibrate) block_size)
  refused <- prepass$refused
  groups <- pair_chunks(n_pairs, chunks)
  run <- function(what, states) {
    # The observed sides found on the way, which do not depend on the block
    # size: the tests' batches need not compute them again.
    known <- if (what == "test") prepass
    with_progress_if(progress, run_pairs(universe$returns, pairs, states, what, settings,
                                         groups, sizes, methods, rows, refused, known))
  }
  # Each pair starts from the stream state the pairs before it leave, found
  # by replaying their draws; where .Random.seed does not hold the whole
  # generator the pairs run here instead, one after another.
  inexact <- if (bootstrap) stream_not_replayable(normals = calibrate)
  if (!is.null(inexact) && future::nbrOfWorkers() > 1) in_session_message(inexact)
  replayed <- function(what, skip, find_states = function() stream_states(n_pairs, skip)) {
    if (!is.null(inexact)) {
      return(with_progress_if(progress, run_pairs_in_order(universe$returns, pairs, what,
                                                           settings, sizes, methods, rows,
                                                           skip)))
    }
    starts <- find_states()
    out <- run(what, starts$states)
    assign(".Random.seed", starts$final, envir = globalenv())
    out
  }

  if (calibrate) {
    outcome <- replayed("calibrate", function(k) {
      if (!resampled[k] || refused[k]) return(NULL)
      call_library("corvex_skipCalibration", rows[k], calibration_candidates(checked, rows[k]),
                   checked$resamples, checked$pseudo_series, checked$mean_block_length,
                   checked$burn_in)
    })
    sizes <- vapply(outcome, function(o) o$block_size %||% NA_integer_, integer(1))
    failed <- is.na(sizes) & resampled
    messages[failed] <- paste("calibration failed:",
                              vapply(outcome[failed], function(o) o$error, character(1)))
  }
  if (bootstrap) {
    tested <- replayed("test", function(k) {
      if (!is.na(sizes[k]) && !refused[k]) {
        call_library("corvex_skipTest", rows[k], sizes[k], resamples)
      }
    }, function() {
      # Only where each chunk starts: a chunk replays its own pairs' states
      # as it goes, so the session never holds one state per pair.
      test_stream_states(rows, replace(sizes, refused, NA_integer_), resamples,
                         keep = vapply(groups, `[`, integer(1), 1))
    })
  } else {
    tested <- run("test", NULL)
  }

  result <- screen_table(universe, pairs, tested, sizes, messages, adjust,
                         level, periods = rows, methods = methods)
  settings$incomplete <- incomplete
  # The thread count changes no result, so it is not part of one.
  settings$threads <- NULL
  finish(result, c(settings, list(adjust = adjust, level = level, powerless = powerless)),
         if (!calibrate) block_size)
}

# The default screen's block size, announced in one line: the stepdown
# keeps the power that adjusting pairwise tests gives away, and one block
# size of about the cube root of a pair's periods holds its familywise
# error on persistent returns without calibrating each pair (the evidence:
# bench/screen-defaults.R and its results page). A pair's periods are
# those of the median pair when strategies miss periods.
default_screen <- function(universe, incomplete) {
  periods <- if (incomplete == "pairwise") {
    stats::median(common_periods(universe$returns, universe$pairs))
  } else {
    sum(apply(is.finite(universe$returns), 1, all))
  }
  size <- max(1L, as.integer(round(periods^(1 / 3))))
  message("Default screen: the stepdown over joint block resamples with block size ", size,
          " (about the cube root of ", format(periods), " periods); give `method` and ",
          "`block_size` to choose others.")
  size
}

# What a screen is about to do, in one line, in any session: a default
# screen calibrates every pair and can take minutes.
screen_start_message <- function(pairs, strategies, benchmark, method, resamples, calibrate) {
  what <- switch(method,
    hac = "the HAC test of each",
    "self-normalized" = "the self-normalized test of each",
    stepdown = sprintf("one joint bootstrap of %d resamples and the stepdown", resamples),
    if (calibrate) {
      sprintf("calibrating each pair's block size, then a bootstrap test of %d resamples",
              resamples)
    } else {
      sprintf("a bootstrap test of %d resamples of each", resamples)
    })
  start_message("Screening ", counted(pairs, "pair", "pairs"), " of ",
                counted(strategies, "strategy", "strategies"),
                if (benchmark) " and the benchmark", ": ", what, " ...")
}

# `expr` under a progress bar when asked and the user has not made
# progressr's handlers global (then theirs report it already).
with_progress_if <- function(progress, expr) {
  if (progress && !isTRUE(progressr::handlers(global = NA))) {
    progressr::with_progress(expr)
  } else {
    expr
  }
}

# The multiple-testing note of a pairwise screen, or NULL when a pair
# tested by the bootstrap can be significant alone. Such a pair's p-value
# is at least the floor 1 / (M + 1) that M resamples give; the others'
# (self-normalized or HAC) have no floor, and all of them enter one
# adjustment, each a valid p-value of its own test. Adjusted p-values grow
# with every raw one, so the most favourable case (the `free` pairs at 0,
# the bootstrap pairs at the floor) decides whether any bootstrap pair can
# be significant at all. Under the step-up adjustments a floor p-value can
# pass when enough pairs are significant with it: the fewest such pairs
# (the floor at k pairs, 1 elsewhere) bound every rejection's count from
# below, since a rejection among R pairs needs the floor within R's
# threshold. The resamples needed are found by doubling and halving, since
# the adjusted floor falls as M grows.
powerless_adjustment <- function(pairs, resamples, adjust, level, free = 0L) {
  if (pairs < 1 || adjust == "none") return(NULL)
  m <- pairs + free
  floor_adjusted <- function(M, k = pairs, at_zero = free) {
    p <- c(rep(0, at_zero), rep(1 / (M + 1), k), rep(1, m - at_zero - k))
    stats::p.adjust(p, adjust)[at_zero + 1]
  }
  step_up <- adjust %in% c("hochberg", "BH", "BY", "fdr")
  fewest_resamples <- function(passes) {
    low <- resamples
    high <- resamples
    while (!passes(high) && high < .Machine$integer.max) {
      low <- high
      high <- min(2 * high, .Machine$integer.max)
    }
    while (high - low > 1) {
      mid <- floor((low + high) / 2)
      if (passes(mid)) high <- mid else low <- mid
    }
    format(high, scientific = FALSE)
  }
  over <- paste0("with `adjust = \"", adjust, "\"` over ", counted(m, "pair", "pairs"), ", ")
  floor_text <- paste0("the smallest p-value ", resamples, " resamples can give, 1/",
                       resamples + 1)
  stepdown <- "or `method = \"stepdown\"`, whose joint resamples keep the power to reject."
  which_pairs <- if (free > 0) {
    paste0("no pair tested by the bootstrap (", pairs, " of them) can be significant at ",
           "level ", format(level), " (only the ", free, " tested without resampling, ",
           "whose p-values have no resampling floor, can be)")
  } else {
    paste0("no pair can be significant at level ", format(level))
  }
  if (floor_adjusted(resamples) > level) {
    return(paste0(
      over, which_pairs, ": ", floor_text, ", is ",
      format(signif(floor_adjusted(resamples), 3)), " after adjustment", if (step_up)
        " even with every bootstrap pair at it", ". Use at least ",
      fewest_resamples(function(M) floor_adjusted(M) <= level), " resamples, ", stepdown))
  }
  if (!step_up) return(NULL)
  alone <- function(M) floor_adjusted(M, k = 1L, at_zero = 0L) <= level
  if (alone(resamples)) return(NULL)
  low <- 1L
  high <- m
  while (high - low > 1) {
    mid <- (low + high) %/% 2L
    if (floor_adjusted(resamples, k = mid, at_zero = 0L) <= level) high <- mid else low <- mid
  }
  paste0(
    over, "a pair tested by the bootstrap can be significant at level ", format(level),
    " only when at least ", high, " pairs are significant together: ", floor_text,
    ", passes the adjustment only among that many. Use at least ",
    fewest_resamples(alone), " resamples for one pair to be able to stand alone, ", stepdown)
}

# Says the multiple-testing note before anything is drawn, as a message
# the caller can catch by its class.
powerless_note <- function(note) {
  if (is.null(note)) return(invisible())
  message(structure(class = c("corvex_powerless_note", "message", "condition"),
                    list(message = paste0("Note: ", note, "\n"), call = NULL)))
}
