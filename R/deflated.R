# A reported backtest's Sharpe ratio read against the search that found
# it: the probability that the true Sharpe ratio exceeds a threshold (the
# probabilistic Sharpe ratio), the track record that probability needs,
# and the threshold a search of many trials sets (the deflated Sharpe
# ratio). Each from the package's own standard error of the Sharpe ratio,
# with the two textbook variances beside it, since those are what users
# meet elsewhere and what they need to compare against.

#' The probabilistic and deflated Sharpe ratios and the minimum track record
#'
#' `probabilistic_sharpe()` gives the probability that a strategy's true
#' Sharpe ratio exceeds `threshold`, judged from its estimate and the
#' estimate's standard error, and the minimum track record length: the
#' number of periods at which that probability would reach `conf.level`.
#' `deflated_sharpe()` is the same probability against the Sharpe ratio the
#' best of `trials` strategies without skill is expected to reach, which is
#' what a reported best backtest has to beat.
#'
#' @param x One strategy's returns: a numeric vector, a one-column matrix,
#'   data frame, `xts` or `zoo` object, or long data with one strategy named
#'   by `strategy`, `period` and `value`.
#' @param threshold The Sharpe ratio to exceed (annualised when `scale` is
#'   given).
#' @param conf.level The probability the minimum track record length is for.
#' @param method The standard error of the first row: `"hac"` (the default)
#'   the prewhitened Parzen-kernel HAC standard error of [sharpe_test()];
#'   `"bootstrap"` the one-sided studentized circular block bootstrap of
#'   [sharpe_test()] (the probability is one minus its p-value of `H0:
#'   Sharpe ratio = threshold` against `"greater"`; it needs `block_size`
#'   and draws `resamples * floor(T / block_size)` uniforms); or
#'   `"self-normalized"` (one minus the self-normalized test's p-value).
#' @param block_size,resamples For `method = "bootstrap"`, as in
#'   [sharpe_test()]; `block_size` must be given.
#' @param rf,scale,incomplete,threads,strategy,period,value As in
#'   [sharpe_test()].
#' @param trials The number of strategies tried in the search that found
#'   `x` (at least 2). By default, the columns of `trial_returns`.
#' @param sharpe_variance The variance of the trials' Sharpe ratios
#'   (annualised, that is per period times `scale`, when `scale` is given).
#'   By default, that of the Sharpe ratios of the columns of
#'   `trial_returns`.
#' @param trial_returns The returns of the trials, one column per trial, on
#'   the periods of `x` (`rf` is subtracted from them too); used for what
#'   `trials` and `sharpe_variance` leave out.
#'
#' @return An object of class `"corvex_sharpe_probability"`: a list with
#'   `table`, a data frame with one row per standard error (`variance`: the
#'   one `method` names, then `"normal"` and `"iid"`), holding `sharpe`,
#'   `std_error`, `threshold`, `statistic` (the estimate's distance from the
#'   threshold in standard errors), `probability` and `min_track_record`
#'   (periods; `Inf` when the estimate does not exceed the threshold; `NA`
#'   for the bootstrap and self-normalized rows, which have no closed form);
#'   and `periods`, `conf_level`, `scale`, `strategy`, plus for the deflated
#'   ratio `trials`, `sharpe_variance` and `expected_maximum`. It has
#'   `print()`, `summary()`, `tidy()`, `glance()`, `as.data.frame()`,
#'   `format()` and `autoplot()` methods.
#'
#' @details
#' **The probability.** With `SR` the estimated Sharpe ratio and `se` its
#' standard error, the probabilistic Sharpe ratio is `pnorm((SR -
#' threshold) / se)` (Bailey, D. H. and López de Prado, M. (2012), "The
#' Sharpe ratio efficient frontier", Journal of Risk 15(2)). What it
#' assumes is what the standard error assumes:
#' * `"hac"`: returns that are stationary and weakly dependent, with
#'   autocorrelation and volatility clustering allowed; the delta method in
#'   the first two moments with their long-run covariance, as the pair test
#'   uses. Where volatility persists and the Sharpe ratio is not small, the
#'   normal approximation to the statistic is poor in short samples, and the
#'   self-normalized or bootstrap rows are the ones to read.
#' * `"normal"`: independent returns with the sample's skewness `g3` and
#'   kurtosis `g4` (not excess): `se^2 = (1 - g3 SR + (g4 - 1) / 4 SR^2) /
#'   (T - 1)`, the variance of the papers on the probabilistic and deflated
#'   ratios. It ignores serial dependence and volatility clustering, which
#'   is why it overstates significance on most return series.
#' * `"iid"`: independent normal returns: `se^2 = (1 + SR^2 / 2) / (T - 1)`.
#'
#' **The minimum track record length** is the number of periods `n` at
#' which the same per-period variance would give the estimate a
#' probability of `conf.level`: `n = v (z / (SR - threshold))^2` with `z =
#' qnorm(conf.level)` and `v = T se^2` the estimate's variance per period
#' (for the normal and iid rows, `1 +` that, as their variance divides by
#' `T - 1`). It assumes that the estimate and its variance stay what they
#' are.
#'
#' **The deflated Sharpe ratio** (Bailey, D. H. and López de Prado, M.
#' (2014), "The deflated Sharpe ratio: correcting for selection bias,
#' backtest overfitting and non-normality", Journal of Portfolio Management
#' 40(5)) is the probability against the expected largest of `trials`
#' Sharpe ratios of strategies without skill whose estimates vary with
#' variance `V`: `sqrt(V) ((1 - g) qnorm(1 - 1 / N) + g qnorm(1 - 1 /
#' (N e)))`, `g` Euler's constant, `N` the trials. `N` is the number of
#' independent trials: trials that are nearly copies of one another count
#' for less, and `V` taken from the trials' own returns then shrinks with
#' them.
#' @seealso [sharpe_test()] for a test of one Sharpe ratio;
#'   [superior_test()] and [confidence_set()] for the best of many
#'   strategies tested together on joint resamples.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' probabilistic_sharpe(r[, "DAX"], scale = 260)
#' deflated_sharpe(r[, "DAX"], trial_returns = r, scale = 260)
#' deflated_sharpe(r[, "DAX"], trials = 50, sharpe_variance = 0.1, scale = 260)
probabilistic_sharpe <- function(x, threshold = 0, conf.level = 0.95,
                                 method = c("hac", "bootstrap", "self-normalized"),
                                 block_size = NULL, resamples = 4999, rf = NULL, scale = NULL,
                                 incomplete = c("error", "drop"), threads = NULL,
                                 strategy = NULL, period = NULL, value = NULL) {
  label <- strategy_label(substitute(x))
  settings <- probability_settings(method, conf.level, threshold, block_size, resamples,
                                   scale, incomplete, threads)
  returns <- one_strategy_returns(x, rf, settings$incomplete, label, strategy, period, value)
  sharpe_probability(returns, threshold / annualisation(scale), settings)
}

#' @rdname probabilistic_sharpe
#' @export
deflated_sharpe <- function(x, trials = NULL, sharpe_variance = NULL, trial_returns = NULL,
                            conf.level = 0.95,
                            method = c("hac", "bootstrap", "self-normalized"),
                            block_size = NULL, resamples = 4999, rf = NULL, scale = NULL,
                            incomplete = c("error", "drop"), threads = NULL,
                            strategy = NULL, period = NULL, value = NULL) {
  label <- strategy_label(substitute(x))
  settings <- probability_settings(method, conf.level, 0, block_size, resamples, scale,
                                   incomplete, threads)
  annualise <- annualisation(scale)
  if (is.null(trial_returns) && (is.null(trials) || is.null(sharpe_variance))) {
    abort("the deflated Sharpe ratio needs the number of `trials` and the variance of their ",
          "Sharpe ratios (`sharpe_variance`), or the trials' returns (`trial_returns`) to ",
          "take them from.")
  }
  if (!is.null(trials)) trials <- whole_number(trials, "trials", 2)
  if (!is.null(sharpe_variance) && (!is.numeric(sharpe_variance) ||
                                      length(sharpe_variance) != 1 ||
                                      !is.finite(sharpe_variance) || sharpe_variance < 0)) {
    abort("`sharpe_variance` must be a single number of at least 0, the variance of the ",
          "trials' Sharpe ratios", if (!is.null(scale)) " (annualised, as `scale` is given)",
          ".")
  }
  returns <- one_strategy_returns(x, rf, settings$incomplete, label, strategy, period, value)
  if (is.null(trials) || is.null(sharpe_variance)) {
    ratios <- trial_sharpe_ratios(trial_returns, rf, nrow(returns), settings$incomplete)
    trials <- trials %||% length(ratios)
    if (is.null(sharpe_variance)) sharpe_variance <- stats::var(ratios) * annualise^2
  }
  variance <- sharpe_variance / annualise^2
  expected <- expected_maximum_sharpe(trials, variance)
  result <- sharpe_probability(returns, expected, settings)
  result$trials <- trials
  result$sharpe_variance <- sharpe_variance
  result$expected_maximum <- expected * annualise
  result
}

# The expected largest of `trials` Sharpe ratios of strategies without
# skill, estimated with variance `variance` (per period): the approximation
# of the deflated ratio's paper, the expected maximum of that many
# independent normals.
expected_maximum_sharpe <- function(trials, variance) {
  euler <- -digamma(1)
  sqrt(variance) * ((1 - euler) * stats::qnorm(1 - 1 / trials) +
                      euler * stats::qnorm(1 - 1 / (trials * exp(1))))
}

probability_settings <- function(method, conf.level, threshold, block_size, resamples,
                                 scale, incomplete, threads) {
  method <- one_of(method, c("hac", "bootstrap", "self-normalized"), "method")
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  conf.level <- probability(conf.level, "conf.level")
  if (!is.numeric(threshold) || length(threshold) != 1 || !is.finite(threshold)) {
    abort("`threshold` must be a single finite number, the Sharpe ratio to exceed.")
  }
  annualisation(scale)
  if (!is.null(threads)) threads <- corvex_threads(threads)
  if (method == "bootstrap") {
    if (is.null(block_size)) {
      abort("the bootstrap probability needs `block_size` (calibrate_block_size() on the ",
            "strategy can choose it).")
    }
    resamples <- whole_number(resamples, "resamples", 1)
  } else if (!is.null(block_size)) {
    abort("`block_size` applies to `method = \"bootstrap\"` only.")
  }
  list(method = method, conf_level = conf.level, block_size = block_size,
       resamples = resamples, scale = scale, incomplete = incomplete, threads = threads)
}

# A strategy given as an expression (r[, "DAX"]) is named by it, as
# sharpe_test() names it.
strategy_label <- function(expr) {
  text <- deparse1(expr)
  argument_label(expr, if (nchar(text) <= 40) text else "x")
}

# One strategy's returns as a T x 1 matrix, rf subtracted, checked as its
# own test checks them.
one_strategy_returns <- function(x, rf, incomplete, label, strategy, period, value) {
  x <- long_data_input(x, NULL, strategy, period, value)
  if (!is.null(dim(x)) && NCOL(x) != 1) {
    abort("`x` must hold one strategy's returns; it has ", NCOL(x), " columns: pick one, ",
          "for example `x[, \"", colnames(x)[1] %||% "name", "\"]`.")
  }
  pair <- as_return_pair(x, NULL, if (is.null(dim(x))) c(1, 2) else 1, c(label, "y"))
  pair <- subtract_rf(pair, rf)
  complete_returns(pair$returns, incomplete)
}

# The per-period Sharpe ratios of the trials' returns.
trial_sharpe_ratios <- function(trial_returns, rf, rows, incomplete) {
  universe <- strategy_universe(trial_returns, NULL, at_least = 1)
  if (nrow(universe$returns) != rows) {
    abort("`trial_returns` must have the periods of `x` (", rows, "); it has ",
          nrow(universe$returns), ".")
  }
  universe <- subtract_rf(universe, rf)
  trials <- universe$returns
  if (incomplete == "drop") trials <- trials[stats::complete.cases(trials), , drop = FALSE]
  if (!all(is.finite(trials))) {
    abort("`trial_returns` hold NA, NaN or infinite values; clean them or use ",
          "`incomplete = \"drop\"`.")
  }
  if (ncol(trials) < 2) abort("`trial_returns` needs at least two trials.")
  colMeans(trials) / column_sds(trials)
}

# The table of a strategy's probability against `threshold` (per period):
# the standard error `method` names first, then the normal-moment and iid
# ones.
sharpe_probability <- function(returns, threshold, settings) {
  rows <- nrow(returns)
  if (settings$method == "bootstrap") {
    settings$block_size <- check_block_sizes(settings$block_size, rows, "block_size",
                                             single = TRUE)
    warn_few_blocks(settings$block_size, rows)
  }
  scaled <- library_returns(returns, TRUE)
  hac <- test_numbers(scaled, 1L, 0L, threshold, "greater", "hac", settings$conf_level,
                      FALSE, 1L)$fit
  sharpe <- hac$difference
  x <- returns[, 1]
  centred <- x - mean(x)
  spread <- sqrt(mean(centred^2))
  skewness <- mean(centred^3) / spread^3
  kurtosis <- mean(centred^4) / spread^4
  z <- stats::qnorm(settings$conf_level)
  gap <- sharpe - threshold
  track <- function(per_period) ifelse(gap > 0, per_period * (z / gap)^2, Inf)
  normal_variance <- 1 - skewness * sharpe + (kurtosis - 1) / 4 * sharpe^2
  iid_variance <- 1 + sharpe^2 / 2
  se <- c(hac$std.error, sqrt(normal_variance / (rows - 1)), sqrt(iid_variance / (rows - 1)))
  probability <- stats::pnorm(gap / se)
  minimum <- c(track(rows * hac$std.error^2), 1 + track(normal_variance),
               1 + track(iid_variance))
  if (settings$method != "hac") {
    resampled <- settings$method == "bootstrap"
    numbers <- test_numbers(scaled, if (resampled) settings$block_size else 1L,
                            if (resampled) settings$resamples else 0L, threshold, "greater",
                            settings$method, settings$conf_level, FALSE,
                            corvex_threads(settings$threads))
    probability[1] <- 1 - numbers$p_value
    se[1] <- if (resampled) hac$std.error else numbers$normalizer
    minimum[1] <- NA_real_
  }
  annualise <- annualisation(settings$scale)
  structure(list(
    table = data.frame(
      variance = c(settings$method, "normal", "iid"),
      sharpe = sharpe * annualise, std_error = se * annualise,
      threshold = threshold * annualise, statistic = gap / se, probability = probability,
      min_track_record = minimum, stringsAsFactors = FALSE
    ),
    periods = rows, conf_level = settings$conf_level, scale = settings$scale,
    strategy = colnames(returns)[1], method = settings$method,
    block_size = if (settings$method == "bootstrap") settings$block_size,
    resamples = if (settings$method == "bootstrap") settings$resamples,
    skewness = skewness, kurtosis = kurtosis
  ), class = "corvex_sharpe_probability")
}

#' @export
print.corvex_sharpe_probability <- function(x, ...) {
  deflated <- !is.null(x$trials)
  per <- if (!is.null(x$scale)) sprintf(", annualised (scale = %s)", format(x$scale)) else ""
  cat(if (deflated) "Deflated" else "Probabilistic", " Sharpe ratio of ", x$strategy,
      " over ", x$periods, " periods", per, "\n", sep = "")
  if (deflated) {
    cat(sprintf(paste0("The best of %d trials without skill, their Sharpe ratios of variance ",
                       "%s, is expected to reach %s: the threshold.\n"),
                x$trials, format(signif(x$sharpe_variance, 4)),
                format(signif(x$expected_maximum, 4))))
  }
  cat(sprintf("Minimum track record: periods for a probability of %g%%.\n",
              100 * x$conf_level))
  print(format_numbers(x$table), row.names = FALSE)
  invisible(x)
}

#' @export
summary.corvex_sharpe_probability <- function(object, ...) {
  table <- object$table
  table$assumes <- c(hac = "stationary, weakly dependent returns (HAC)",
                     bootstrap = "stationary, weakly dependent returns (block bootstrap)",
                     "self-normalized" = "stationary returns (self-normalized)",
                     normal = "independent returns with the sample's skewness and kurtosis",
                     iid = "independent normal returns")[table$variance]
  table
}

#' @export
as.data.frame.corvex_sharpe_probability <- function(x, row.names = NULL, optional = FALSE,
                                                    ...) {
  x$table
}

#' @export
format.corvex_sharpe_probability <- function(x, digits = 3, ...) {
  format_result_table(x$table, digits)
}

#' @method tidy corvex_sharpe_probability
#' @export
tidy.corvex_sharpe_probability <- function(x, ...) {
  table <- x$table
  names(table)[names(table) == "std_error"] <- "std.error"
  cbind(strategy = x$strategy, table, stringsAsFactors = FALSE)
}

#' @method glance corvex_sharpe_probability
#' @export
glance.corvex_sharpe_probability <- function(x, ...) {
  first <- x$table[1, ]
  data.frame(strategy = x$strategy, sharpe = first$sharpe, threshold = first$threshold,
             probability = first$probability, min_track_record = first$min_track_record,
             variance = first$variance, periods = x$periods,
             trials = x$trials %||% NA_integer_,
             expected_maximum = x$expected_maximum %||% NA_real_, stringsAsFactors = FALSE)
}

#' @rdname autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter, object_length_linter. (ggplot2::autoplot method)
autoplot.corvex_sharpe_probability <- function(object, ...) {
  # nolint end
  table <- object$table
  z <- stats::qnorm(object$conf_level)
  table$variance <- factor(table$variance, rev(table$variance))
  table$low <- table$sharpe - z * table$std_error
  table$label <- sprintf("%.1f%%", 100 * table$probability)
  ggplot2::ggplot(table, ggplot2::aes(.data$sharpe, .data$variance)) +
    ggplot2::geom_vline(xintercept = table$threshold[1], colour = "#D5504A") +
    ggplot2::geom_segment(ggplot2::aes(x = .data$low, xend = .data$sharpe,
                                       yend = .data$variance), colour = "#1F4E79") +
    ggplot2::geom_point(size = 2.5, colour = "#1F4E79") +
    ggplot2::geom_text(ggplot2::aes(label = .data$label), vjust = -1, size = 3.2) +
    ggplot2::labs(x = if (is.null(object$scale)) "Sharpe ratio" else
      "Sharpe ratio (annualised)", y = "standard error",
      title = sprintf(paste0("%s's Sharpe ratio, its %g%% lower bound by each standard ",
                             "error, and the threshold"), object$strategy,
                      100 * object$conf_level))
}
