# Does any strategy beat the benchmark? Hansen's test for superior
# predictive ability on Sharpe ratio differences, read off the joint
# resamples the stepdown draws: the stepdown says which strategies beat the
# benchmark, this test whether any does, with the recentering that keeps
# clearly poor strategies from diluting the maximum.

#' Does any strategy beat the benchmark? The test for superior predictive ability
#'
#' Tests the null that no strategy's Sharpe ratio exceeds the benchmark's
#' (Hansen, P. R. (2005), "A test for superior predictive ability", Journal
#' of Business and Economic Statistics 23(4), 365-380) on the joint block
#' resamples of [sharpe_screen()]'s stepdown, with the stepdown's answer to
#' which strategies beat it alongside.
#'
#' @param x The strategies' returns, one column per strategy, as in
#'   [sharpe_screen()]; or long data named by `strategy`, `period` and
#'   `value`.
#' @param benchmark The benchmark: a column of `x` by name or position, or a
#'   separate series with one value per period.
#' @param block_size Block length of the joint circular block bootstrap
#'   (required: [calibrate_block_size()] on a representative pair can choose
#'   it).
#' @param resamples Number of joint resamples.
#' @param alternative `"greater"` (the default: some strategy's Sharpe ratio
#'   exceeds the benchmark's), `"less"` (some strategy's falls short of it)
#'   or `"two.sided"` (some strategy's differs from it).
#' @param rf,scale,threads,strategy,period,value As in [sharpe_screen()].
#' @param incomplete `"pairwise"` (each strategy is compared with the
#'   benchmark on the periods both report, inside resamples of the whole
#'   calendar, as [sharpe_screen()]'s stepdown does; the default, with a
#'   message, when some strategy misses periods, as funds that start and
#'   end at different dates do), `"drop"` (the periods with a value missing
#'   for any strategy are dropped for all, with a message) or `"error"`
#'   (refuse missing values; the default on complete data).
#' @param min_periods The fewest periods a strategy, or with `incomplete =
#'   "pairwise"` its pair with the benchmark, is tested on (default 24), as
#'   in [sharpe_screen()]: one set aside is reported in the table with the
#'   reason and takes no part, and one message lists them before anything
#'   is drawn. A benchmark with fewer is refused.
#' @param level Significance level of the stepdown's decisions.
#'
#' @return An object of class `"corvex_spa"`: a list with `statistic` (the
#'   observed maximum), `p_values` (named `consistent`, `lower` and `upper`),
#'   `table` (one row per strategy: `strategy`, `sharpe`, `benchmark_sharpe`,
#'   `difference`, `std_error`, `statistic`, `p_value` (its own, from the
#'   same resamples), `p_stepdown` (the stepdown's adjusted p-value),
#'   `better` (rejected by the stepdown at `level`), `recentred` (whether the
#'   consistent p-value keeps its shortfall), `periods` (those it is
#'   compared on), `message`), `maxima` (the resampled maxima under each
#'   recentering), `threshold` (the recentering's bar: one number, or one
#'   per strategy where they are compared on different periods), and the
#'   settings. It has
#'   `print()`, `summary()`, `tidy()`, `glance()`, `as.data.frame()`,
#'   `format()` and `autoplot()` methods.
#'
#' @details
#' With `t_k` strategy k's studentized difference from the benchmark (its
#' Sharpe ratio minus the benchmark's, over the pair's prewhitened HAC
#' standard error, as its own [sharpe_test()] computes it) the statistic is
#' `max(0, max_k t_k)` (for `"less"`, of `-t_k`; two-sided, `max_k |t_k|`).
#' Every resample draws one circular block sequence (`floor(T /
#' block_size)` uniforms, what one pair test draws) and applies it to all
#' strategies, and `t*_k` is the pair's own resample statistic, centred at
#' its observed difference and studentized by the resample's block-based
#' standard error, carried onto the observed statistic's tails (below). The
#' null distribution is that of `max(0, max_k (t*_k + m_k))`, and the
#' p-value the share of resamples, one added to count and total, whose
#' maximum reaches the observed one.
#'
#' A resample's statistic is studentized by its own `K = floor(T /
#' block_size)` block means, and so has about the tails of a Student t of
#' `K - 1` degrees of freedom (once multiplied by `sqrt((K - 1) / K)`, the
#' block means' spread about their own mean). The observed statistic's
#' prewhitened HAC variance is far steadier: about a chi-square of `nu = T
#' / (0.539 B)` degrees of freedom, `B` the pair's automatic bandwidth and
#' 0.539 the integral of the squared Parzen kernel. The maximum of many
#' resampled statistics with the heavier tails would make the test waste
#' much of its level, the more so the more strategies it has, so each is
#' mapped to the quantile of the t of `nu` at its own tail probability
#' under the t of `K - 1`. The stepdown's columns keep the statistics as
#' they are. `bench/results/spa-studentization.md`,
#' `bench/results/spa-recentred-mapping.md` and
#' `bench/results/spa-recentred-mapping-from-50000.md` and `-60000.md`
#' measure the map against the alternatives tried.
#'
#' The recentering `m_k` places each strategy at a point of the null:
#' * `upper`: `m_k = 0`, every strategy exactly as good as the benchmark
#'   (the least favourable configuration). This is White's reality check
#'   (White, H. (2000), "A reality check for data snooping", Econometrica
#'   68(5), 1097-1126), studentized; strategies far worse than the benchmark
#'   count as if they were as good, and power is lost to them.
#' * `consistent`: `m_k = t_k` where `t_k <= -sqrt(2 log log T)`, otherwise
#'   0: a strategy whose shortfall is beyond what sampling error explains
#'   keeps it. Hansen's choice, the one to report. With `incomplete =
#'   "pairwise"`, `T` is the strategy's periods with the benchmark, and
#'   so are the `T` and `K` of the map above.
#' * `lower`: `m_k = min(t_k, 0)`: every strategy behind the benchmark keeps
#'   its shortfall, however small; it rejects most often, and its size can
#'   exceed the level.
#'
#' Two-sided, the null is that every strategy equals the benchmark, which
#' leaves nothing to recentre: the three p-values are the same.
#'
#' The stepdown's columns are those of `sharpe_screen(x, benchmark, method
#' = "stepdown")` on the same draws: with the same [set.seed()], the same
#' p-values, on any number of threads and under any [future::plan()] (the
#' resamples shared out over its workers as that stepdown's are). A
#' strategy whose pair its own test refuses is reported with the message
#' and takes no part.
#' @seealso [confidence_set()] for which strategies are the best;
#'   [sharpe_screen()] for the stepdown over all pairs;
#'   [deflated_sharpe()] for a best backtest reported alone.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' superior_test(r, benchmark = "FTSE", block_size = 5, resamples = 999)
superior_test <- function(x, benchmark, block_size = NULL, resamples = 4999,
                          alternative = c("greater", "less", "two.sided"), rf = NULL,
                          scale = NULL, incomplete = c("error", "drop", "pairwise"),
                          min_periods = 24, level = 0.05, threads = NULL, strategy = NULL,
                          period = NULL, value = NULL) {
  alternative <- one_of(alternative, c("greater", "less", "two.sided"), "alternative")
  incomplete_given <- !missing(incomplete)
  incomplete <- one_of(incomplete, c("error", "drop", "pairwise"), "incomplete")
  min_periods <- check_min_periods(min_periods)
  level <- probability(level, "level")
  resamples <- whole_number(resamples, "resamples", 1)
  annualisation(scale)
  if (!is.null(threads)) threads <- corvex_threads(threads)
  if (missing(benchmark) || is.null(benchmark)) {
    abort("the test for superior predictive ability compares every strategy with a ",
          "`benchmark`: give one (a column of `x` by name or position, or a series).")
  }
  if (is.null(block_size)) {
    abort("the test resamples all strategies jointly with one block size: give ",
          "`block_size` (calibrate_block_size() on a representative pair can choose it).")
  }
  x <- long_data_input(x, NULL, strategy, period, value)
  universe <- subtract_rf(strategy_universe(x, benchmark), rf)
  if (!incomplete_given && !all(is.finite(universe$returns))) {
    incomplete <- "pairwise"
    message("Some strategies miss periods: each is compared with the benchmark on the ",
            "periods both report (`incomplete = \"pairwise\"`); `incomplete = \"drop\"` ",
            "keeps only the periods every strategy reports.")
  }
  # Strategies (with "pairwise", pairs) with too short a record take no
  # part, as in a screen: a fund that a resample's blocks meet only once
  # or twice has no studentized statistic worth the name.
  whole <- universe
  short <- set_aside_short(universe, min_periods, incomplete == "pairwise")
  universe <- short$universe
  pairs <- universe$pairs
  require_memory(8 * as.double(nrow(pairs)) * resamples,
                 paste0("keeping ", resamples, " resamples of ", nrow(pairs), " strategies"))
  warn_clustering(universe$returns, "the test's pairs")
  stepped <- screen_stepdown(universe, pairs, block_size, resamples, 0, alternative, scale,
                             incomplete, TRUE, threads, keep = TRUE, work = "the test",
                             bandwidths = TRUE)
  # Each pair on its own periods: all of them, or with "pairwise" those
  # both report (its resamples' blocks then meet about that many).
  periods <- stepped$periods
  valid <- stepped$valid
  # A valid pair's standard error reached its bandwidth; without one its
  # resamples would silently leave the maximum.
  if (anyNA(stepped$bandwidth[valid])) {
    abort("the HAC bandwidth of a strategy's pair with the benchmark could not be read; ",
          "please report this with the returns.")
  }
  resampled <- on_observed_tails(stepped$statistics, periods[valid] %/% stepped$block_size,
                                 periods[valid], stepped$bandwidth[valid])
  spa <- superiority_p_values(stepped$difference / stepped$se, valid, resampled,
                              alternative, periods, resamples)
  tested <- stepped$tested
  table <- data.frame(
    strategy = universe$labels[pairs$first], sharpe = tested$sharpe_first,
    benchmark_sharpe = tested$sharpe_second, difference = tested$difference,
    std_error = tested$std_error, statistic = stepped$difference / stepped$se,
    p_value = tested$p_value, p_stepdown = stepped$adjusted,
    better = stepped$adjusted <= level, recentred = spa$recentred, periods = periods,
    message = tested$error, stringsAsFactors = FALSE
  )
  if (!all(short$kept)) {
    full <- table[rep(NA_integer_, length(short$kept)), , drop = FALSE]
    rownames(full) <- NULL
    full[short$kept, ] <- table
    full$strategy <- whole$labels[whole$pairs$first]
    full$periods[!short$kept] <- common_periods(whole$returns, whole$pairs)[!short$kept]
    full$message[!short$kept] <- short$aside[!short$kept]
    table <- full
    if (length(spa$threshold) > 1) {
      spa$threshold <- replace(rep(NA_real_, length(short$kept)), short$kept, spa$threshold)
    }
  }
  structure(list(
    statistic = spa$statistic, p_values = spa$p_values, table = table, maxima = spa$maxima,
    threshold = spa$threshold, benchmark = universe$benchmark, alternative = alternative,
    block_size = stepped$block_size, resamples = resamples,
    periods = if (incomplete == "pairwise") nrow(universe$returns) else max(periods),
    incomplete = incomplete, level = level, scale = scale
  ), class = "corvex_spa")
}

# The integral of the squared Parzen kernel over [-1, 1].
parzen_squared_integral <- 151 / 280

# The resample statistics (a row per valid pair) carried onto the observed
# statistics' tails. A resample's statistic is studentized by its own
# `blocks` block means, which leaves it about Student t tails of blocks - 1
# degrees of freedom once scaled by sqrt((blocks - 1) / blocks) (the block
# means' spread about their own mean). The observed statistic's prewhitened
# HAC variance is far steadier: about a chi-square of periods / (B times
# the kernel's squared integral) degrees of freedom, B the pair's
# bandwidth. Left as they are, the resampled maxima's heavier tails make
# the test waste its level the more strategies it has; each statistic is
# instead mapped through the first law's distribution function onto the
# second's quantiles. Through the nearer tail, on the log scale, so that
# both keep their precision far out; odd, so that a one-sided test of
# either sign and the two-sided one read the same map.
on_observed_tails <- function(statistics, blocks, periods, bandwidth) {
  if (is.null(statistics) || nrow(statistics) == 0) return(statistics)
  freedom <- periods / (parzen_squared_integral * bandwidth)
  x <- statistics * sqrt((blocks - 1) / blocks)
  # Rows are pairs: `blocks` and `freedom` recycle down each column.
  tail <- stats::pt(-abs(x), blocks - 1, log.p = TRUE)
  sign(x) * -stats::qt(tail, freedom, log.p = TRUE)
}

# The test's statistic, p-values and resampled maxima from the pairs'
# observed studentized differences `t` (NaN for the pairs refused, not
# `valid`) and their signed resample statistics (`statistics`, a row per
# valid pair). `periods`: the pairs' periods, one for all or one per pair;
# the recentering's bar is each pair's own, and one number when they all
# have the same.
superiority_p_values <- function(t, valid, statistics, alternative, periods, resamples) {
  periods <- rep_len(periods, length(t))
  bars <- rep(NA_real_, length(t))
  bars[valid] <- sqrt(2 * log(log(periods[valid])))
  threshold <- if (length(unique(bars[valid])) <= 1) bars[valid][1] else bars
  recentred <- rep(NA, length(t))
  none <- c(consistent = NA_real_, lower = NA_real_, upper = NA_real_)
  if (!any(valid)) {
    return(list(statistic = NA_real_, p_values = none, maxima = NULL,
                threshold = threshold, recentred = recentred))
  }
  observed <- t[valid]
  p_value <- function(maxima, statistic) (1 + sum(maxima >= statistic)) / (resamples + 1)
  # The largest of each resample's column, NaN statistics left out.
  column_max <- function(m) {
    out <- apply(m, 2, function(v) suppressWarnings(max(v, na.rm = TRUE)))
    pmax(out, if (alternative == "two.sided") -Inf else 0)
  }
  if (alternative == "two.sided") {
    statistic <- max(abs(observed), na.rm = TRUE)
    maxima <- column_max(abs(statistics))
    p <- p_value(maxima, statistic)
    return(list(statistic = statistic, p_values = c(consistent = p, lower = p, upper = p),
                maxima = list(consistent = maxima, lower = maxima, upper = maxima),
                threshold = threshold, recentred = recentred))
  }
  sign <- if (alternative == "greater") 1 else -1
  s <- sign * observed
  star <- sign * statistics
  statistic <- max(0, s, na.rm = TRUE)
  poor <- !is.na(s) & s <= -bars[valid]
  recentred[valid] <- poor
  shifts <- list(consistent = ifelse(poor, s, 0), lower = pmin(s, 0), upper = rep(0, length(s)))
  shifts <- lapply(shifts, function(m) ifelse(is.na(m), 0, m))
  maxima <- lapply(shifts, function(m) column_max(star + m))
  list(statistic = statistic,
       p_values = vapply(maxima, p_value, numeric(1), statistic = statistic),
       maxima = maxima, threshold = threshold, recentred = recentred)
}

#' @export
print.corvex_spa <- function(x, ...) {
  side <- switch(x$alternative, greater = "beat", less = "fall short of",
                 two.sided = "differ from")
  cat(sprintf(paste0("Test for superior predictive ability: does any of the %d strategies %s ",
                     "%s?\n"), nrow(x$table), side, x$benchmark))
  on <- if (identical(x$incomplete, "pairwise")) {
    " (each strategy on those it shares with the benchmark)"
  } else {
    ""
  }
  cat(sprintf("%d joint resamples, block size %d, %d periods%s; studentized maximum %s.\n",
              x$resamples, x$block_size, x$periods, on, format(signif(x$statistic, 4))))
  if (x$alternative == "two.sided") {
    cat(sprintf("p-value %s\n", format.pval(x$p_values[["upper"]], digits = 3)))
  } else {
    cat(sprintf("p-values: consistent %s, lower %s, upper (reality check) %s\n",
                format.pval(x$p_values[["consistent"]], digits = 3),
                format.pval(x$p_values[["lower"]], digits = 3),
                format.pval(x$p_values[["upper"]], digits = 3)))
  }
  better <- x$table$strategy[which(x$table$better)]
  cat(sprintf("Stepdown at level %g: %s\n", x$level, if (length(better) == 0) "none" else
    paste(better, collapse = ", ")))
  invisible(x)
}

#' @export
summary.corvex_spa <- function(object, ...) {
  shown <- object$table
  shown[order(-shown$statistic), , drop = FALSE]
}

#' @export
as.data.frame.corvex_spa <- function(x, row.names = NULL, optional = FALSE, ...) x$table

#' @export
format.corvex_spa <- function(x, digits = 3, ...) format_result_table(x$table, digits)

#' @method tidy corvex_spa
#' @export
tidy.corvex_spa <- function(x, ...) {
  table <- x$table
  names(table)[names(table) == "std_error"] <- "std.error"
  table
}

#' @method glance corvex_spa
#' @export
glance.corvex_spa <- function(x, ...) {
  data.frame(statistic = x$statistic, p.value = x$p_values[["consistent"]],
             p.value.lower = x$p_values[["lower"]], p.value.upper = x$p_values[["upper"]],
             strategies = nrow(x$table), better = sum(x$table$better, na.rm = TRUE),
             benchmark = x$benchmark, alternative = x$alternative, block_size = x$block_size,
             resamples = x$resamples, periods = x$periods, stringsAsFactors = FALSE)
}

#' @rdname autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter. (methods of ggplot2::autoplot, not imported)
autoplot.corvex_spa <- function(object, bins = 60, ...) {
  # nolint end
  maxima <- object$maxima[["consistent"]]
  resamples <- data.frame(maximum = maxima[is.finite(maxima)])
  ggplot2::ggplot(resamples, ggplot2::aes(.data$maximum)) +
    ggplot2::geom_histogram(bins = bins, fill = "grey70", colour = "white",
                            linewidth = 0.1) +
    ggplot2::geom_vline(xintercept = object$statistic, colour = "#D5504A") +
    ggplot2::labs(x = "largest studentized statistic over the strategies (consistent)",
                  y = "resamples",
                  title = sprintf("Resampled maximum and the observed one, p-value %s",
                                  format.pval(object$p_values[["consistent"]], digits = 3)))
}
