# Which strategies are the best? Hansen, Lunde and Nason's model confidence
# set of Sharpe ratios: strategies eliminated one at a time, the most
# clearly beaten first, each step tested on the joint resamples of the
# pairs that remain. The elimination order follows from the observed
# statistics alone, and the sets of the steps are nested, so every step's
# resampled maximum is the stepdown's running maximum over the pairs
# ordered by when they leave the set: one joint resampling answers all
# steps, and memory does not grow with the resamples.

#' Which strategies are the best? The model confidence set of Sharpe ratios
#'
#' The set of strategies that contains the one with the highest true
#' Sharpe ratio with probability at least `level` (Hansen, P. R., Lunde, A.
#' and Nason, J. M. (2011), "The model confidence set", Econometrica 79(2),
#' 453-497), by sequential elimination on joint circular block resamples,
#' with each strategy's MCS p-value and the order in which it left.
#'
#' @param x The strategies' returns, one column per strategy (at least two),
#'   as in [sharpe_screen()]; or long data named by `strategy`, `period` and
#'   `value`.
#' @param block_size Block length of the joint circular block bootstrap
#'   (required).
#' @param resamples Number of joint resamples.
#' @param level The probability with which the set contains the best
#'   strategy (0.9 by default; 0.75 is common too).
#' @param rf,scale,threads,strategy,period,value As in [sharpe_screen()].
#' @param incomplete `"error"` (the default) or `"drop"` (the periods with a
#'   value missing for any strategy are dropped for all, with a message).
#'
#' @return An object of class `"corvex_mcs"`: a list with `table` (one row
#'   per strategy, in column order: `strategy`, `sharpe`, `eliminated` (the
#'   step at which it left; the last strategy standing gets the number of
#'   strategies), `p_value` (its MCS p-value) and `in_set`), `steps` (one
#'   row per elimination: `step`, `eliminated`, `remaining` (strategies
#'   before it), `statistic`, `p_value` (the step's test) and `p_mcs`), and
#'   the settings. It has `print()`, `summary()`, `tidy()`, `glance()`,
#'   `as.data.frame()`, `format()` and `autoplot()` methods.
#'
#' @details
#' Each pair's statistic `t_ij` is its Sharpe ratio difference over the
#' pair's prewhitened HAC standard error, as its own [sharpe_test()]
#' computes it. At each step, with `M` the strategies remaining, the
#' hypothesis that all of them are equally good is tested by the range
#' statistic `T_R = max over i, j in M of |t_ij|`, against the resampled
#' `max |t*_ij|` over the same pairs (each `t*` the pair's own resample
#' statistic, centred at its observed difference and studentized by the
#' resample's block-based standard error; one block sequence per resample
#' for all strategies). The step's p-value is the share of resamples, one
#' added to count and total, whose maximum reaches `T_R`. The strategy
#' eliminated is the one most clearly beaten: the largest `t_ji` over the
#' `j` in `M` (ties to the first column). Eliminations go on until one
#' strategy is left; a strategy's MCS p-value is the largest step p-value
#' up to its own elimination (1 for the last), and the set at `level` holds
#' the strategies whose MCS p-value is at least `1 - level`.
#'
#' Every pair must have a standard error: a pair its own test refuses
#' (constant or collinear strategies) stops the call, naming it, before
#' anything is drawn.
#'
#' The max statistic of Hansen, Lunde and Nason (each strategy against the
#' set's average) needs the standard error of a contrast of many Sharpe
#' ratios, which no pair statistic gives; only the range statistic is
#' offered.
#' @seealso [superior_test()] for whether any strategy beats a benchmark;
#'   [sharpe_screen()] for every pair's decision.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' confidence_set(r, block_size = 5, resamples = 999)
confidence_set <- function(x, block_size = NULL, resamples = 4999, level = 0.9, rf = NULL,
                           scale = NULL, incomplete = c("error", "drop"), threads = NULL,
                           strategy = NULL, period = NULL, value = NULL) {
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  level <- probability(level, "level")
  resamples <- whole_number(resamples, "resamples", 1)
  annualise <- annualisation(scale)
  threads <- corvex_threads(threads)
  if (is.null(block_size)) {
    abort("the model confidence set resamples all strategies jointly with one block size: ",
          "give `block_size` (calibrate_block_size() on a representative pair can choose it).")
  }
  x <- long_data_input(x, NULL, strategy, period, value)
  universe <- subtract_rf(strategy_universe(x, NULL), rf)
  returns <- complete_periods(universe, incomplete, joint = TRUE,
                              work = "the model confidence set")$returns
  rows <- nrow(returns)
  block_size <- check_block_sizes(block_size, rows, "block_size", single = TRUE)
  warn_few_blocks(block_size, rows)
  warn_clustering(returns, "the set's pairs")
  pairs <- universe$pairs
  scaled <- library_returns(returns, TRUE)
  observed <- observed_pairs(returns, scaled, pairs, block_size, threads)
  failed <- which(!is.na(observed$error))
  if (length(failed) > 0) {
    k <- failed[1]
    abort("the model confidence set needs every pair's standard error; that of ",
          universe$labels[pairs$first[k]], " and ", universe$labels[pairs$second[k]],
          " cannot be computed (", observed$error[k], "). Leave one of them out.")
  }
  t <- observed$difference / observed$se
  elimination <- eliminate(t, pairs, ncol(returns))
  steps <- length(elimination$statistic)
  # Pair p leaves the set with the first of its strategies to go: it
  # belongs to the steps up to that one.
  leaves <- pmin(elimination$rank[pairs$first], elimination$rank[pairs$second])
  ordering <- order(leaves)
  joint <- call_library("corvex_jointResampling", scaled, block_size, resamples,
                        pairs$first, pairs$second, observed$difference,
                        elimination$statistic[leaves], ordering, 0L, FALSE,
                        joint_threads(threads, scaled, block_size, nrow(pairs), resamples),
                        context = "the strategies")
  first_of_step <- match(seq_len(steps), leaves[ordering])
  step_p <- (1 + joint$stepdown[first_of_step]) / (resamples + 1)
  step_p[is.nan(elimination$statistic)] <- NaN
  p_mcs <- cummax(step_p)
  p_value <- c(p_mcs, 1)[elimination$rank]
  sharpe <- unname(colMeans(returns) / column_sds(returns))
  labels <- universe$labels
  gone <- order(elimination$rank)
  structure(list(
    table = data.frame(strategy = labels, sharpe = sharpe * annualise,
                       eliminated = elimination$rank, p_value = p_value,
                       in_set = p_value >= 1 - level, stringsAsFactors = FALSE),
    steps = data.frame(step = seq_len(steps), eliminated = labels[gone[seq_len(steps)]],
                       remaining = ncol(returns) - seq_len(steps) + 1L,
                       statistic = elimination$statistic, p_value = step_p, p_mcs = p_mcs,
                       stringsAsFactors = FALSE),
    level = level, block_size = block_size, resamples = resamples, periods = rows,
    scale = scale
  ), class = "corvex_mcs")
}

# The elimination from the pairs' observed studentized differences `t`
# (first minus second) among `n` strategies: each strategy's `rank` (the
# step it leaves at, n for the last one standing) and each step's range
# statistic. Each strategy's largest shortfall against a remaining one is
# kept and recomputed only where the strategy eliminated was the one it
# fell short of, so the whole elimination costs about what one pass over
# the pairs does.
eliminate <- function(t, pairs, n) {
  beaten <- matrix(-Inf, n, n)
  beaten[cbind(pairs$first, pairs$second)] <- t
  beaten[cbind(pairs$second, pairs$first)] <- -t
  # beaten[i, j] is t_ij: how clearly i beats j. Column j's largest is j's
  # worst shortfall.
  remaining <- rep(TRUE, n)
  worst <- apply(beaten, 2, max)
  by <- apply(beaten, 2, which.max)
  rank <- integer(n)
  statistic <- numeric(n - 1)
  for (step in seq_len(n - 1)) {
    live <- which(remaining)
    statistic[step] <- max(worst[live])
    out <- live[which.max(worst[live])]
    rank[out] <- step
    remaining[out] <- FALSE
    live <- which(remaining)
    stale <- live[by[live] == out]
    for (j in stale) {
      column <- beaten[live, j]
      worst[j] <- max(column)
      by[j] <- live[which.max(column)]
    }
  }
  rank[remaining] <- n
  list(rank = rank, statistic = statistic)
}

#' @export
print.corvex_mcs <- function(x, ...) {
  kept <- x$table$strategy[x$table$in_set]
  cat(sprintf(paste0("Model confidence set of Sharpe ratios at %g%%: %d of %d strategies ",
                     "(range statistic, %d joint resamples, block size %d, %d periods)\n"),
              100 * x$level, length(kept), nrow(x$table), x$resamples, x$block_size,
              x$periods))
  shown <- x$table[order(-x$table$eliminated), , drop = FALSE]
  print(format_numbers(shown), row.names = FALSE)
  invisible(x)
}

#' @export
summary.corvex_mcs <- function(object, ...) object$steps

#' @export
as.data.frame.corvex_mcs <- function(x, row.names = NULL, optional = FALSE, ...) x$table

#' @export
format.corvex_mcs <- function(x, digits = 3, ...) format_result_table(x$table, digits)

#' @method tidy corvex_mcs
#' @export
tidy.corvex_mcs <- function(x, ...) x$table

#' @method glance corvex_mcs
#' @export
glance.corvex_mcs <- function(x, ...) {
  data.frame(level = x$level, strategies = nrow(x$table), in_set = sum(x$table$in_set),
             block_size = x$block_size, resamples = x$resamples, periods = x$periods,
             stringsAsFactors = FALSE)
}

#' @rdname autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter. (methods of ggplot2::autoplot, not imported)
autoplot.corvex_mcs <- function(object, ...) {
  # nolint end
  table <- object$table
  table$strategy <- factor(table$strategy, table$strategy[order(table$eliminated)])
  table$set <- ifelse(table$in_set, "in the set", "eliminated")
  ggplot2::ggplot(table, ggplot2::aes(.data$sharpe, .data$strategy, colour = .data$set)) +
    ggplot2::geom_point(size = 2.5) +
    ggplot2::scale_colour_manual(values = c("in the set" = "#1F4E79",
                                            eliminated = "grey60")) +
    ggplot2::labs(x = if (is.null(object$scale)) "Sharpe ratio" else
      "Sharpe ratio (annualised)", y = NULL, colour = NULL,
      title = sprintf("Model confidence set at %g%%, strategies by elimination order",
                      100 * object$level))
}
