#' Test the difference of two Sharpe ratios, or one Sharpe ratio
#'
#' A studentized circular block bootstrap test of the hypothesis that the
#' Sharpe ratio of the first strategy minus that of the second equals
#' `null_difference`, with a confidence interval for the difference from the
#' same resamples. Given one strategy, the same test of its own Sharpe
#' ratio (see "One strategy" below). The observed difference is standardised by a prewhitened
#' Parzen-kernel HAC standard error; each bootstrap resample by a
#' block-based standard error of its own. `method = "hac"` runs the
#' asymptotic test on the same standard error instead. Where volatility is
#' persistent and a Sharpe ratio is not small, the bootstrap rejects true
#' nulls too often, and the default leans on the self-normalized test
#' there instead, as far as the data show it (see "The default" below).
#'
#' @param x Returns: a numeric matrix, data frame, `xts` or `zoo` object with
#'   at least two columns (one strategy per column, one period per row), or
#'   a numeric vector of the first strategy's returns when `y` is given; or
#'   a long data frame (one row per strategy and period) whose columns
#'   `strategy`, `period` and `value` name. One strategy alone (a vector
#'   without `y`, a single column, or the one column `columns` picks) is
#'   tested on its own Sharpe ratio.
#' @param y Optional numeric vector of the second strategy's returns. Two
#'   `xts` or `zoo` series are paired by date (their common dates), not by
#'   position.
#' @param block_size Block length of the circular block bootstrap, at most
#'   half the number of periods. `NULL` (the default) reads one from the
#'   data, drawing nothing: the automatic block length of Politis and White
#'   (for circular blocks) of the estimate's influence series, rounded, at
#'   most a tenth of the periods. With `method = "bootstrap"`, or with any
#'   setting of the calibration in `...`, `NULL` calibrates one first with
#'   [calibrate_block_size()] and says which it used.
#' @param resamples Number of bootstrap resamples.
#' @param null_difference Hypothesised difference of the Sharpe ratios
#'   (first minus second), in the units of the estimates (annualised when
#'   `scale` is given). For one strategy, the hypothesised Sharpe ratio
#'   itself, as `mu` is for [t.test()]: one argument for the null of either
#'   test, so that code written for one runs for the other.
#' @param alternative `"two.sided"` (the default), `"greater"` (the first
#'   strategy's Sharpe ratio exceeds the second's by more than
#'   `null_difference`) or `"less"`.
#' @param method `"auto"` (the default) averages the bootstrap's and the
#'   self-normalized test's p-values and intervals with a weight on the
#'   self-normalized test that grows smoothly with the strategies' Sharpe
#'   ratios and volatility persistence: 0 (the bootstrap alone) where every
#'   per-period Sharpe ratio is below 0.04 in absolute value or the
#'   volatility shows little persistence, 1 (the self-normalized test
#'   alone) where a Sharpe ratio is 0.12 or more and its volatility is
#'   persistent (the squares of its deviations from a first-order
#'   autoregression have autocorrelations summing to 0.5 or more over 20
#'   lags, at least `2 * sqrt(20 / T)`), and says so (see "The default").
#'   `"bootstrap"` always runs the bootstrap;
#'   `"self-normalized"` always runs the self-normalized test; `"hac"` the
#'   asymptotic normal test with the prewhitened HAC standard error. The last
#'   two draw no random numbers. Several of them (for example
#'   `c("bootstrap", "hac", "self-normalized")`) run each test on the same
#'   data and return them side by side (class `"corvex_comparison"`, its
#'   `tests` one result per method), with a print that says whether they
#'   agree at 5% and which one the documentation recommends on these data;
#'   the asymptotic tests then ignore the bootstrap's settings, and the
#'   bootstrap draws what it draws alone.
#' @param conf.level Confidence level of the interval.
#' @param rf Risk-free rate per period, subtracted from both strategies
#'   before anything is computed: one number, one value per period, or an
#'   `xts`/`zoo` series matched by date to time-indexed returns.
#' @param scale Periods per year (12 for monthly returns, 252 for daily).
#'   When given, the Sharpe ratios, their difference, `null_difference`, the
#'   standard error and the interval are annualised (multiplied by
#'   `sqrt(scale)`); the p-value does not change.
#' @param columns The two columns of `x` to compare, by name or position;
#'   or one, to test that strategy's Sharpe ratio.
#' @param incomplete `"error"` (the default) refuses returns with `NA`,
#'   `NaN` or infinite values; `"drop"` drops such rows first and says how
#'   many.
#' @param min_periods The fewest periods a test runs on (default 24): a
#'   pair with fewer common periods (after `incomplete`), or one strategy
#'   with fewer, is refused with the reason before anything is drawn. On
#'   shorter track records the default test rejects a true null more often
#'   than its level (`bench/results/min-periods.md`).
#' @param rescale Divide each strategy by its own standard deviation before
#'   the compiled code runs (the default). The test is then the same
#'   whatever the units of either strategy; see Details. `FALSE` runs the
#'   library on the returns as given.
#' @param keep Keep the resample statistics in the result, for [plot()];
#'   the default keeps them up to a million resamples (8 MB). Without them
#'   the test keeps only the most extreme `1 - conf.level` share of the
#'   statistics, the order statistic the interval needs (0.4 MB per million
#'   resamples at the default level), and counts the rest as they come.
#' @param threads Threads for the bootstrap resamples (and a calibration's);
#'   see [corvex_threads()] for the default. Every random number is drawn
#'   on R's thread in the same order whatever the count, so the result is
#'   identical for every count.
#' @param strategy,period,value For long data: the names of the columns of
#'   `x` holding each row's strategy, period (dates, numbers, or text read
#'   as dates in the one format that fits every value; text no format fits,
#'   or that two formats read differently, is refused)
#'   and return. The table is made wide first: one column per strategy, in
#'   the order they first appear, one row per period, in time order. A
#'   strategy and period with no row is a missing value, handled by
#'   `incomplete`; two rows for the same strategy and period are an error.
#'   With more than two strategies, `columns` picks the two (by name).
#'   Results are exactly those of the same data passed wide.
#' @param ... Settings of the calibration when `block_size` is `NULL`, for
#'   example `block_sizes` or `pseudo_series` (see
#'   [calibrate_block_size()]); giving any calibrates the block size.
#'   Anything else is an error.
#'
#' @return An object of class `c("corvex_test", "htest")`: `statistic` (the
#'   studentized statistic, `t` for the bootstrap and `z` for the HAC test;
#'   `G` for the self-normalized test, read against its own distribution),
#'   `p.value`, `conf.int` (with its `conf.level` attribute), `estimate`
#'   (both Sharpe ratios and their difference), `stderr` (the HAC standard
#'   error of the difference), `null.value`, `alternative`, `method`,
#'   `data.name`, `parameter` (block size and resamples of the bootstrap),
#'   `test` (the test that ran: `"bootstrap"`, `"hac"`,
#'   `"self-normalized"`, or `"blend"` for the default's average of the
#'   first and the last), `normalizer` (the self-normalized test's scale,
#'   `sqrt(W / T)` below), `weight` (a blend's weight on the
#'   self-normalized test) and, when kept, `statistics` (the resample
#'   statistics; a blend's are its bootstrap's); when the block
#'   size was calibrated, `calibration` (the [calibrate_block_size()] result
#'   it came from). For one strategy, `estimate` is its Sharpe ratio,
#'   `stderr` that ratio's standard error, `null.value` the hypothesised
#'   Sharpe ratio, and `strategy` its name. It has [plot()], `tidy()`,
#'   `glance()`, `as.data.frame()` and `format()` methods.
#'
#' @details
#' **The p-value.** Each resample's statistic is
#' `t* = (d* - d) / se*`: its difference of Sharpe ratios `d*` centred at the
#' observed `d`, over its block-based standard error. The observed statistic
#' is `t = (d - null_difference) / se`. Two-sided, the p-value is
#' `(1 + #{|t*| >= |t|}) / (resamples + 1)`; `"greater"` counts `t* >= t`,
#' `"less"` counts `t* <= t`. The smallest attainable value is
#' `1 / (resamples + 1)`, so `resamples` must be large enough for the
#' level you have in mind. A resample whose statistic is not a number never
#' counts; when the observed statistic is not a number, or no resample has a
#' finite statistic, the p-value is `NaN`.
#'
#' **The interval** is the set of nulls that the test at level
#' `1 - conf.level` does not reject, from the same resamples: two-sided
#' `d -/+ c * se` with `c` the order statistic of `|t*|` that keeps the
#' p-value above `1 - conf.level`, one-sided the matching half line. When
#' `resamples` is too small for the level (`(1 + 0) / (resamples + 1)`
#' already exceeds `1 - conf.level`), no null can be rejected and the
#' interval is `(-Inf, Inf)`. With the HAC method it is the normal interval.
#'
#' **Units.** The HAC standard error prewhitens the moments of the returns
#' (the returns and their squares, of different units) with a first-order
#' autoregression whose singular values are bounded at 0.97, and chooses
#' its bandwidth from a sum over the moments weighted by their variances.
#' Both depend on the units of the returns: on daily returns given as
#' fractions the bound binds on nearly every data set, in percent almost
#' never, and the p-value moves with the units. Dividing a strategy by a
#' positive constant leaves its Sharpe ratio unchanged, so `rescale = TRUE`
#' (the default) divides each strategy by its own standard deviation: the
#' test is then free of the units of either strategy, also of a unit only
#' one of them has (one in percent, the other in fractions), and a pair in
#' a screen is tested exactly as alone. The estimates reported are the same
#' either way. On simulated null data the rejection rates rescaled, on raw
#' daily-size returns and with one strategy in percent were within Monte
#' Carlo error of each other (`bench/results/size-units.md` in the
#' package's sources).
#'
#' **Where the bootstrap holds its level.** On the simulated pairs of
#' `bench/size-battery.R` (the measured rates, with their Monte Carlo
#' standard errors, are in `bench/results/` of the package's sources) the
#' 5% bootstrap test of a true null of equal Sharpe ratios held its level
#' under iid normal and AR(1) returns at every Sharpe ratio tried, and under
#' GARCH(1,1) or regime-switching volatility when the Sharpe ratios are
#' zero, at 120 to 2500 periods. It does not hold its level when a large
#' Sharpe ratio meets persistent volatility (GARCH(1,1)-t volatility of
#' persistence 0.95 and per-period Sharpe ratios of 0.3, or one strategy's
#' Sharpe ratio 0.2 above the other's), and less so the longer the sample
#' and the more persistent the volatility: the Sharpe ratio's variance then
#' depends on the squared returns' long-run variance, which the standard
#' error underestimates. One strategy's interval shares the cause and
#' covers less than its level there.
#'
#' **The self-normalized test** (`method = "self-normalized"`, on which the
#' default leans there) needs no long-run variance. With `d_t` the
#' estimate (the difference, or one strategy's Sharpe ratio) from the first
#' `t` periods, `d'_t` that from the last `t`, and `d = d_T`, its statistic
#' is `G = (d - null_difference) / sqrt(W / T)` with
#' `W = sum_t t^2 ((d_t - d)^2 + (d'_t - d)^2) / (2 T^2)`: the estimate
#' against its own paths, whose spread moves with the estimate's. Under
#' dependence that leaves the moments a functional central limit theorem,
#' `G` tends to `Z / sqrt(V)`, with `Z` standard normal and, apart from it,
#' `V = int_0^1 (B(r) - r B(1))^2 dr` for a Brownian motion `B` (either
#' path alone has that limit; their average is less noisy); p-values
#' and the interval (the nulls the test does not reject) come from that
#' law, computed exactly (its two-sided 5% point is 6.75, `G^2` = 45.5). It
#' draws no random numbers and uses no block size. On the battery it held
#' its level far better than the bootstrap where the bootstrap over-rejects,
#' and one strategy's interval came nearer its coverage; it is less
#' powerful where volatility is calm (`bench/default-power.R`), which is
#' why the default keeps the bootstrap there.
#'
#' **The default** (`method = "auto"`) runs both tests on the same data and
#' reports their p-values averaged with a weight `w` on the self-normalized
#' test, `p = (1 - w) p_bootstrap + w p_self-normalized`, and each end of the
#' interval averaged alike. The weight reads each strategy's absolute
#' per-period Sharpe ratio `s` and its volatility persistence `q` (the sum of
#' the first 20 autocorrelations of the squares of its deviations from a
#' first-order autoregression, fewer lags in short samples) against its bar
#' `max(0.5, 2 * sqrt(20 / T))` (twice its noise under iid returns):
#' `w = f((s - 0.04) / 0.08) f((q / bar - 0.5) / 0.5)`, with `f(u) = 3 u^2 -
#' 2 u^3` for `u` in `[0, 1]`, 0 below and 1 above, the largest over the
#' strategies. So `w` is 0, and the default the bootstrap exactly as
#' `method = "bootstrap"` with the same block size, where every Sharpe ratio
#' is below 0.04 or the persistence below half its bar; it is 1, and the
#' default the self-normalized test, drawing nothing, where a Sharpe ratio
#' is 0.12 or more and the persistence at its bar; and it moves smoothly in
#' between, so that the answer has no point at which it jumps from one test
#' to the other (a switch at a Sharpe ratio of 0.08 moved the p-value by up
#' to 0.71 when one observation moved by `1e-6`; the blend moves it by less
#' than `1e-7`, `bench/default-stability.R`). A blend draws what the
#' bootstrap draws; its weight is stated in `method` and in a message.
#'
#' On `bench/default-battery.R` (2,000 data sets per cell, none of them used
#' to choose the ramps; iid and AR(1) returns, GARCH, stochastic volatility
#' of kurtosis 9, asymmetric GARCH with skewed shocks, unequal volatilities
#' and resampled weekly index returns, at 120, 240 and 1000 periods and
#' per-period Sharpe ratios of 0.1 and 0.3) the default's 5% size lay
#' within 3.5% to 7.0% on 34 of 42 cells (the bootstrap's on 26, the
#' earlier switch's on 32) and its worst cell rejected 9.2% (the
#' bootstrap's 22.1%); one strategy's 95% interval covered 92% to 97% of
#' the time on 38 (the bootstrap's on 32). It is conservative on the
#' resampled weekly returns (2.6% to 4.3%, as every test is) and it still
#' over-rejects where heavy tails meet persistent volatility in short
#' samples: stochastic volatility at T = 120 and a Sharpe ratio of 0.3
#' (9.2%, the self-normalized test alone 7.2%) and asymmetric GARCH there
#' (8.0%). Under iid and AR(1) returns its size-adjusted power was within 3
#' points of the bootstrap's; where volatility clusters under larger
#' Sharpe ratios it gives up power for its level, as the self-normalized
#' test does. The weight is above 0 for monthly returns of strategies with
#' annual Sharpe ratios above about 0.14, and for daily returns above about
#' 0.6, where their volatility clusters. With
#' `method = "bootstrap"` or `"hac"` data whose per-period Sharpe ratio is
#' 0.15 or more with persistent volatility warn (class
#' `"corvex_size_warning"`); the default gives them weight 1.
#'
#' **Block sizes.** A block size above half the sample leaves a single
#' block per resample, whose standard error is rounding noise: it is
#' refused. With fewer than 10 blocks per resample the test is very
#' conservative and loses its power (under a true null, 6 or fewer blocks
#' almost never reject at 5%, `bench/few-blocks.R`), so such block sizes
#' give a warning.
#'
#' **Refusals.** Constant strategies, perfectly collinear strategies (one a
#' linear function of the other), missing values (unless
#' `incomplete = "drop"`), fewer than 6 periods, price levels or cumulative
#' returns (positive throughout with a per-period Sharpe ratio above 1, or a
#' lag-one autocorrelation of 0.9 or more; a risk-free rate looks the same),
#' and series on which the automatic bandwidth exceeds the sample are
#' errors that say so. So is a return no period return can have: beyond
#' 100% in absolute value and more than 100 robust standard deviations
#' (1.4826 times the median absolute deviation) from the series' median, in
#' no more than a tenth of the rows (a data error; the message names the row
#' as given). A risk-free rate ten times the strategies' own mean returns
#' warns: it is most likely an annual rate passed per period; so does one
#' that compounds to more than 25% a year at the frequency the data carry (a
#' `ts` frequency, or daily, weekly, monthly, quarterly or annual dates),
#' which catches a monthly rate on daily returns. With `rf` given, a
#' strategy 30 times as volatile as the median of the others warns as most
#' likely in percent (the rate is then subtracted a hundred times too
#' small). `scale` below 1 is refused (it is periods per year, not years per
#' period), and a `scale` more than 1.5 times off the data's own frequency
#' warns.
#'
#' **Reading the answer.** The print ends with one line saying at which of
#' the usual levels (10%, 5%, 1%) the test rejects and what that supports.
#' The bootstrap, HAC and self-normalized tests can disagree on the same
#' data: the HAC test is the normal approximation that the studentized
#' bootstrap refines in finite samples; the self-normalized test estimates
#' no long-run variance,
#' which keeps its level where a large Sharpe ratio meets persistent
#' volatility, and pays with less power (wider intervals, larger p-values)
#' elsewhere. Trust the default `method = "auto"`, for the reasons above:
#' the bootstrap on data without that combination, the self-normalized test
#' on data with it, and their blend in between. A small HAC p-value beside a
#' larger bootstrap one is most often the approximation's optimism; a
#' self-normalized p-value far above the bootstrap's on data where the
#' default runs the bootstrap is its lower power.
#'
#' **One-sided and two-sided bootstrap p-values.** The two-sided p-value
#' counts the resamples with `|t*| >= |t|`, the one-sided (`"greater"`)
#' one those with `t* >= t`: they are the same count, and so the same
#' p-value, when hardly any resample falls at `-|t|` or below. The
#' studentized resample statistics of a Sharpe ratio are often skewed (the
#' standard error of a resample moves with its estimate), so that one tail
#' holds nearly all the extreme resamples; the one-sided p-value is half
#' the two-sided one only for a symmetric distribution, as the HAC test's
#' normal is. Neither p-value is wrong: the one-sided one answers whether
#' the first strategy is better, the two-sided one whether either is.
#' Choose the alternative before looking at the data.
#'
#' **One strategy.** With one strategy the test is the pair's in one
#' dimension. Its Sharpe ratio `SR = mean / sd` is a function of two
#' moments, the means of the returns and of their squares; the standard
#' error is the delta method on their two centred moment series,
#' prewhitened by a first-order autoregression whose singular values are
#' bounded at 0.97, with the Parzen kernel, the automatic bandwidth and the
#' small-sample factor for two moments. Each resample's statistic is its
#' Sharpe ratio minus the observed one over its own block-based standard
#' error, the observed statistic `(SR - null_difference) / se`; p-values and
#' the interval (the Sharpe ratios the test does not reject) are counted as
#' for a pair. `estimate` is the Sharpe ratio and `null.value` the
#' hypothesised one. Calibrated, the calibration is the pair's in
#' one dimension (see [calibrate_block_size()]). `bench/one-strategy-coverage.R`
#' measures the interval's coverage: 93.7% to 96.5% on iid normal, t(5),
#' GARCH(1,1) and AR(1) returns from 60 to 1000 periods, where the iid
#' interval covers 85% under AR(1).
#'
#' Results are reproducible with [set.seed()]: the bootstrap draws exactly
#' `resamples * floor(T / block_size)` uniforms from R's generator, one per
#' block of each resample in resample order (block starts
#' `floor(T * runif(1))`), for a pair and for one strategy alike.
#' @seealso [calibrate_block_size()] to choose `block_size`.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' sharpe_test(r, block_size = 5, resamples = 999)
#'
#' # Is the DAX better? One-sided, annualised (about 260 trading days).
#' set.seed(1)
#' sharpe_test(r, block_size = 5, resamples = 999, alternative = "greater",
#'   scale = 260)
#'
#' # One strategy: is the DAX's Sharpe ratio positive, and how precisely known?
#' set.seed(1)
#' sharpe_test(r[, "DAX"], block_size = 5, resamples = 999, scale = 260)
#'
#' # The asymptotic test with the same standard error; no random numbers.
#' sharpe_test(r, method = "hac")
#'
#' # Excess returns over a constant daily risk-free rate.
#' set.seed(1)
#' sharpe_test(r, block_size = 5, resamples = 999, rf = 0.03 / 260)
#'
#' # A 90% interval, without keeping the resample statistics.
#' set.seed(1)
#' sharpe_test(r, block_size = 5, resamples = 999, conf.level = 0.9, keep = FALSE)$conf.int
#'
#' # The raw library on returns as given: its answer depends on their units.
#' set.seed(1)
#' sharpe_test(100 * r, block_size = 5, resamples = 999, rescale = FALSE)$p.value
sharpe_test <- function(x, y = NULL, block_size = NULL, resamples = 4999,
                        null_difference = 0,
                        alternative = c("two.sided", "greater", "less"),
                        method = c("auto", "bootstrap", "hac", "self-normalized"),
                        conf.level = 0.95, rf = NULL,
                        scale = NULL, columns = c(1, 2), incomplete = c("error", "drop"),
                        min_periods = 24, rescale = TRUE, keep = NULL, threads = NULL,
                        strategy = NULL,
                        period = NULL, value = NULL, ...) {
  refuse_null_spelling(sys.call())
  if (length(method) != 1 && !identical(method, test_methods)) {
    return(compare_methods(match.call(), parent.frame(), method))
  }
  data_name <- if (is.null(y)) deparse1(substitute(x)) else
    paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  # One strategy given as an expression (r[, "DAX"]) is named by it.
  labels <- c(argument_label(substitute(x), if (is.null(y) && nchar(data_name) <= 40)
    data_name else "x"), argument_label(substitute(y), "y"))
  if (inherits(x, "formula")) abort(long_data_hint("A formula"))
  x <- long_data_input(x, y, strategy, period, value)
  arguments <- union(names(formals(sharpe_test)), names(formals(calibrate_block_size)))
  arguments <- setdiff(arguments, "...")
  alternative <- one_of(alternative, c("two.sided", "greater", "less"), "alternative")
  method <- one_of(method, c("auto", "bootstrap", "hac", "self-normalized"), "method")
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  dots <- list(...)
  # "auto" may run the bootstrap, so it takes the bootstrap's settings.
  bootstrap <- method %in% c("auto", "bootstrap")
  if (!bootstrap) {
    given <- c(block_size = !missing(block_size), resamples = !missing(resamples),
               keep = !missing(keep))
    if (any(given) || length(dots) > 0) {
      refuse_unused(c(dots, mget(names(given)[given])),
                    paste0(asymptotic_name(method), " (method = \"", method, "\") uses ",
                           "neither block sizes nor resamples."),
                    arguments)
    }
  } else if (!is.null(block_size)) {
    refuse_unused(dots, "settings of the calibration apply only when `block_size` is NULL.",
                  arguments)
  } else {
    allowed <- setdiff(names(formals(calibrate_block_size)),
                       c("x", "y", "columns", "incomplete", "rf", "rescale", "resamples",
                         "threads", "strategy", "period", "value"))
    unknown <- is.null(names(dots)) | !(names2(dots) %in% allowed)
    refuse_unused(dots[unknown], paste0("`sharpe_test()` takes these, and passes to the ",
                                        "calibration: ", toString(allowed), "."), arguments)
  }
  conf.level <- probability(conf.level, "conf.level")
  rescale <- flag(rescale, "rescale")
  min_periods <- check_min_periods(min_periods)
  require_null_difference(null_difference)
  annualisation(scale)
  warn_scale_frequency(scale, x, y)
  # A calibration's default is resolved where its pseudo series run.
  if (!is.null(threads)) threads <- corvex_threads(threads)
  returns <- prepare_returns(x, y, columns, incomplete, rf, labels)
  require_track_record(returns, min_periods)
  rows <- nrow(returns)
  scaled <- library_returns(returns, rescale)
  # The default reads its block size from the data, drawing nothing, so
  # that its answer does not hang on the seed; the simulation calibrates it
  # when asked: `method = "bootstrap"`, or any of the calibration's
  # settings given.
  calibrate <- bootstrap && is.null(block_size) && (method == "bootstrap" || length(dots) > 0)
  weight <- NULL
  if (method == "auto") {
    weight <- default_weight(scaled)
    method <- automatic_method(weight)
    bootstrap <- method != "self-normalized"
    default_weight_message(returns, scaled, weight)
  }
  if (method != "self-normalized") warn_clustering(returns)
  if (bootstrap) {
    resamples <- whole_number(resamples, "resamples", 1)
    keep <- if (is.null(keep)) resamples <= 1e6 else flag(keep, "keep")
    # The kept statistics, or the share of them the interval needs.
    warn_too_few_resamples(resamples, conf.level, alternative)
    kept <- if (keep) resamples else required_exceedances(resamples, conf.level)
    require_memory(8 * kept, paste0("`resamples` = ", format(as.double(resamples)),
                                    if (keep) " with `keep = TRUE`"),
                   if (keep) "use `keep = FALSE`, or fewer resamples" else "use fewer resamples")
  }

  calibration <- NULL
  if (bootstrap && is.null(block_size) && !calibrate) {
    block_size <- automatic_block_size(returns)
  } else if (bootstrap && is.null(block_size)) {
    settings <- dots
    # Returns whose own test is refused are refused before the calibration
    # is announced.
    require_observed_side(scaled)
    message("Calibrating the block size by simulation first (set `block_size` to skip ",
            "this; it can take a minute) ...")
    calibration <- do.call(calibrate_prepared, c(list(scaled), settings,
                                                 list(threads = threads)))
    block_size <- calibration$block_size
    verdict <- calibration_verdict(calibration)
    message("Using the calibrated block size ", block_size,
            if (verdict$others > 0) paste0(" (", verdict$tied, " of the ", verdict$others,
                                           " other candidates are not distinguishable from ",
                                           "it)"),
            "; the calibration is kept as `calibration` in the result.")
  } else if (bootstrap) {
    block_size <- check_block_sizes(block_size, rows, "block_size", single = TRUE)
  }
  if (bootstrap) warn_few_blocks(block_size, rows)

  test <- test_prepared(returns, scaled, block_size, resamples, null_difference,
                        alternative, method, conf.level, scale, keep, rescale, data_name,
                        corvex_threads(threads), weight)
  test$calibration <- calibration
  test
}

# The test on checked returns (`scaled` the matrix the library sees) with
# checked settings; `block_size` and `resamples` are ignored by the HAC test.
# `weight` is the default's weight on the self-normalized test, which a
# blend (`method = "blend"`) needs. A screen replays this call's draws with
# corvex_skipTest (rows, block size, resamples): anything drawn here must
# be drawn there too (ARCHITECTURE.md, "Replay").
test_prepared <- function(returns, scaled, block_size, resamples, null_difference,
                          alternative, method, conf.level, scale, keep, rescale,
                          data_name, threads = 1L, weight = NULL) {
  blend <- method == "blend"
  bootstrap <- method == "bootstrap" || blend
  annualise <- annualisation(scale)
  null <- null_difference / annualise
  one <- ncol(scaled) == 1
  numbers <- test_numbers(scaled, block_size, resamples, null, alternative, method,
                          conf.level, keep, threads, weight)
  fit <- numbers$fit
  difference <- fit$difference
  se <- fit$std.error
  p_value <- numbers$p_value
  interval <- numbers$interval
  if (one) {
    estimate <- c("Sharpe ratio" = difference * annualise)
    null_value <- c("Sharpe ratio" = null_difference)
  } else {
    ratios <- colMeans(returns) / column_sds(returns)
    names(ratios) <- paste("Sharpe ratio of", strategy_names(returns))
    estimate <- c(ratios * annualise, "difference" = difference * annualise)
    null_value <- c("difference in Sharpe ratios" = null_difference)
  }
  what <- if (one) "a Sharpe ratio" else "a Sharpe ratio difference"
  normalized <- method == "self-normalized"
  # The self-normalized statistic is read against the estimate's own path,
  # not the standard error.
  scale_of <- if (normalized) numbers$normalizer else se
  structure(list(
    statistic = stats::setNames((difference - null) / scale_of,
                                if (bootstrap) "t" else if (normalized) "G" else "z"),
    parameter = if (bootstrap) c("block size" = block_size, "resamples" = resamples),
    p.value = p_value,
    conf.int = structure(interval * annualise, conf.level = conf.level),
    estimate = estimate,
    null.value = null_value,
    stderr = se * annualise,
    alternative = alternative,
    method = if (blend) {
      paste0("Studentized circular block bootstrap test of ", what, ", blended with the ",
             "self-normalized test (weight ", format_weight(weight), " on it)")
    } else if (bootstrap) {
      paste("Studentized circular block bootstrap test of", what)
    } else if (normalized) {
      paste("Self-normalized test of", what)
    } else {
      paste("Asymptotic test of", what, "with a prewhitened HAC standard error")
    },
    data.name = data_name,
    test = method,
    normalizer = if (normalized || blend) numbers$normalizer * annualise,
    weight = if (blend) weight,
    statistics = if (bootstrap && isTRUE(keep)) fit$statistics,
    scale = scale, rescaled = rescale, strategy = if (one) strategy_names(returns),
    periods = nrow(returns)
  ), class = c("corvex_test", "htest"))
}

# A test's numbers, on the library's scale (per period): the library's fit
# of the scaled returns, the p-value of H0: difference (or Sharpe ratio) =
# `null`, and the interval.
test_numbers <- function(scaled, block_size, resamples, null, alternative, method,
                         conf.level, keep, threads, weight = NULL) {
  # A blend draws what the bootstrap alone draws; the self-normalized test
  # draws nothing.
  if (method == "blend") {
    numbers <- function(method) {
      test_numbers(scaled, block_size, resamples, null, alternative, method, conf.level,
                   keep, threads)
    }
    return(blend_numbers(numbers("bootstrap"), numbers("self-normalized"), weight))
  }
  bootstrap <- method == "bootstrap"
  M <- if (bootstrap) resamples else 0L
  one <- ncol(scaled) == 1
  # The self-normalized test uses no bandwidth: its entry reports the HAC
  # standard error as NaN where the automatic bandwidth would exceed the
  # sample, where the others refuse.
  entry <- if (method == "self-normalized") "corvex_selfNormalizedTest" else
    if (one) "corvex_sharpeRatioTest" else "corvex_bootstrapTest"
  fit <- call_library(entry, scaled,
                      if (bootstrap) block_size else 1L,
                      M, null, direction_of(alternative),
                      as.integer(required_exceedances(M, conf.level)),
                      bootstrap && isTRUE(keep),
                      threads_for(threads, nrow(scaled), M))
  normalizer <- NULL
  if (bootstrap) {
    p_value <- bootstrap_p_value(fit, null, alternative, M)
    interval <- bootstrap_interval(fit, alternative, M)
  } else if (method == "self-normalized") {
    normalizer <- self_normalizer(scaled, fit$difference)
    p_value <- self_normalized_p_value(fit$difference, normalizer, null, alternative)
    interval <- self_normalized_interval(fit$difference, normalizer, alternative, conf.level)
  } else {
    p_value <- hac_p_value(fit$difference, fit$std.error, null, alternative)
    interval <- hac_interval(fit$difference, fit$std.error, alternative, conf.level)
  }
  list(fit = fit, p_value = p_value, interval = interval, normalizer = normalizer)
}

# With fewer resamples than 1 / (1 - conf.level) - 1 the smallest p-value,
# 1 / (M + 1), lies above 1 - conf.level: no null can be rejected at that
# level and the interval is the whole line (one-sided: its half line).
warn_too_few_resamples <- function(resamples, conf.level, alternative) {
  alpha <- 1 - conf.level
  if (1 / (resamples + 1) <= alpha) return(invisible())
  warning("with `resamples` = ", resamples, " the smallest p-value is 1/", resamples + 1,
          ", above 1 - `conf.level` = ", format(alpha), ": no test at that level can ",
          "reject and the ", if (alternative == "two.sided") "interval is the whole line" else
            "interval is unbounded", ". Use at least ", ceiling(1 / alpha - 1),
          " resamples.", call. = FALSE)
}

# sqrt(periods per year), or 1 when nothing is annualised.
annualisation <- function(scale) {
  if (is.null(scale)) return(1)
  if (!is.numeric(scale) || length(scale) != 1 || !is.finite(scale) || scale <= 0) {
    abort("`scale` must be the number of periods per year, a single positive number ",
          "(12 for monthly returns, 252 for daily).")
  }
  refuse_scale_below_one(scale)
  sqrt(scale)
}
