# Which strategies are the best? Hansen, Lunde and Nason's model confidence
# set of Sharpe ratios: strategies eliminated one at a time, the most
# clearly beaten first, each step tested on the joint resamples of the
# strategies that remain. With the range statistic the elimination order
# follows from the observed pair statistics alone, and the sets of the
# steps are nested, so every step's resampled maximum is the stepdown's
# running maximum over the pairs ordered by when they leave the set: one
# joint resampling answers all steps, and memory does not grow with the
# resamples. The max statistic needs only each strategy's Sharpe ratio in
# every resample, kept from the same joint resampling.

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
#' @param statistic `"range"` (the default: the largest studentized
#'   difference of two strategies in the set) or `"max"` (the largest
#'   studentized shortfall of a strategy from the set's average Sharpe
#'   ratio).
#' @param rf,scale,threads,strategy,period,value As in [sharpe_screen()].
#' @param incomplete `"error"` (the default) or `"drop"` (the periods with a
#'   value missing for any strategy are dropped for all, with a message).
#'   The set ranks every strategy against every other, so all are measured
#'   on one sample: unlike a screen or [superior_test()], it has no
#'   `"pairwise"`, under which a strategy could be eliminated by one it was
#'   never compared with over the same periods.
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
#' With `statistic = "range"` every pair must have a standard error: a pair
#' its own test refuses (constant or collinear strategies) stops the call,
#' naming it, before anything is drawn.
#'
#' The max statistic is Hansen, Lunde and Nason's `T_max`: with `SR_i`
#' strategy i's Sharpe ratio and `d_i = mean over j in M of SR_j - SR_i` its
#' shortfall from the set's average, `T_max = max over i in M of d_i /
#' se_i`, and the strategy eliminated is the one that attains it. As in
#' their paper, `se_i` is the bootstrap's: the root mean square over the
#' resamples of `d*_i - d_i`, with `d*_i` the same shortfall in the
#' resample (the resamples are those of the range statistic, one block
#' sequence for all strategies). The step's null distribution is that of
#' `max over i in M of (d*_i - d_i) / se_i`. It needs no pair's standard
#' error, only each strategy's Sharpe ratio, and costs time in proportion
#' to the strategies rather than the pairs; a strategy whose Sharpe ratio
#' cannot be computed (constant returns) stops the call, naming it.
#'
#' With the same [set.seed()] the set, its p-values and the stream
#' afterwards are the same on any number of threads and under any
#' [future::plan()], whose workers share the resamples out as
#' [sharpe_screen()]'s stepdown does.
#' @seealso [superior_test()] for whether any strategy beats a benchmark;
#'   [sharpe_screen()] for every pair's decision.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' confidence_set(r, block_size = 5, resamples = 999)
confidence_set <- function(x, block_size = NULL, resamples = 4999, level = 0.9,
                           statistic = c("range", "max"), rf = NULL, scale = NULL,
                           incomplete = c("error", "drop"), threads = NULL, strategy = NULL,
                           period = NULL, value = NULL) {
  if (identical(incomplete, "pairwise")) {
    abort("the model confidence set measures every strategy on the same periods, so it has ",
          "no `incomplete = \"pairwise\"`: use `incomplete = \"drop\"` to keep the periods ",
          "every strategy reports, or leave out the strategies with short records.")
  }
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  statistic <- one_of(statistic, c("range", "max"), "statistic")
  level <- probability(level, "level")
  resamples <- whole_number(resamples, "resamples", 1)
  annualise <- annualisation(scale)
  # What the workers of a plan resolve for themselves.
  requested <- threads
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
  sharpe <- unname(colMeans(returns) / column_sds(returns))
  labels <- universe$labels
  steps <- if (statistic == "range") {
    range_steps(returns, scaled, pairs, labels, block_size, resamples, threads, requested)
  } else {
    max_steps(returns, scaled, labels, block_size, resamples, threads, requested)
  }
  p_mcs <- cummax(steps$p_value)
  p_value <- c(p_mcs, 1)[steps$rank]
  gone <- order(steps$rank)
  n <- ncol(returns)
  structure(list(
    table = data.frame(strategy = labels, sharpe = sharpe * annualise,
                       eliminated = steps$rank, p_value = p_value,
                       in_set = p_value >= 1 - level, stringsAsFactors = FALSE),
    steps = data.frame(step = seq_len(n - 1), eliminated = labels[gone[seq_len(n - 1)]],
                       remaining = n - seq_len(n - 1) + 1L,
                       statistic = steps$statistic, p_value = steps$p_value, p_mcs = p_mcs,
                       stringsAsFactors = FALSE),
    level = level, statistic = statistic, block_size = block_size, resamples = resamples,
    periods = rows, scale = scale
  ), class = "corvex_mcs")
}

# The steps by the range statistic: each strategy's `rank` (the step it
# leaves at), each step's `statistic` and `p_value`.
range_steps <- function(returns, scaled, pairs, labels, block_size, resamples, threads,
                        requested = threads) {
  observed <- observed_pairs(returns, scaled, pairs, block_size, threads)
  failed <- which(!is.na(observed$error))
  if (length(failed) > 0) {
    k <- failed[1]
    abort("the model confidence set needs every pair's standard error; that of ",
          labels[pairs$first[k]], " and ", labels[pairs$second[k]],
          " cannot be computed (", observed$error[k], "). Leave one of them out.")
  }
  t <- observed$difference / observed$se
  elimination <- eliminate(t, pairs, ncol(returns))
  steps <- length(elimination$statistic)
  # Pair p leaves the set with the first of its strategies to go: it
  # belongs to the steps up to that one.
  leaves <- pmin(elimination$rank[pairs$first], elimination$rank[pairs$second])
  ordering <- order(leaves)
  joint <- joint_resampling(scaled, pairs$first, pairs$second, nrow(pairs), block_size,
                            resamples, observed$difference, elimination$statistic[leaves],
                            ordering, 0L, FALSE, threads, requested)
  first_of_step <- match(seq_len(steps), leaves[ordering])
  step_p <- (1 + joint$stepdown[first_of_step]) / (resamples + 1)
  step_p[is.nan(elimination$statistic)] <- NaN
  list(rank = elimination$rank, statistic = elimination$statistic, p_value = step_p)
}

# The steps by the max statistic, from every strategy's Sharpe ratio in
# every resample. The joint resampling is asked for one pair, whose
# statistics are not read: it draws what it draws for any pairs, and
# computes every strategy's Sharpe ratio in each resample regardless.
max_steps <- function(returns, scaled, labels, block_size, resamples, threads,
                      requested = threads) {
  refused <- which(!accepted_alone(returns))
  if (length(refused) > 0) {
    k <- refused[1]
    reason <- tryCatch({
      library_returns(suppressMessages(complete_returns(returns[, k, drop = FALSE], "error")),
                      TRUE)
      "its returns are not all finite"
    }, error = conditionMessage)
    abort("the model confidence set needs every strategy's Sharpe ratio; that of ",
          labels[k], " cannot be computed (", reason, "). Leave it out.")
  }
  n <- ncol(scaled)
  joint <- joint_resampling(scaled, 1L, 2L, 1L, block_size, resamples, 0, Inf, 1L, 0L, TRUE,
                            threads, requested)
  observed <- colMeans(scaled) / column_sds(scaled)
  # Each strategy's resampled Sharpe ratio less its observed one, a column
  # per strategy. With a the set's average of these in a resample, d*_i -
  # d_i is a - deviation_i, and its mean square over the resamples expands
  # into sums kept from the start, so that a step costs one product with
  # the set's columns besides its maxima.
  deviation <- t(joint$sharpe - observed)
  square <- colMeans(deviation^2)
  remaining <- rep(TRUE, n)
  rank <- integer(n)
  statistic <- p_value <- numeric(n - 1)
  for (step in seq_len(n - 1)) {
    live <- which(remaining)
    set <- deviation[, live, drop = FALSE]
    a <- rowMeans(set)
    se <- sqrt(square[live] - 2 * drop(crossprod(set, a)) / resamples + mean(a^2))
    t <- (mean(observed[live]) - observed[live]) / se
    statistic[step] <- max(t)
    z <- (a - set) / rep(se, each = resamples)
    maxima <- z[cbind(seq_len(resamples), max.col(z, ties.method = "first"))]
    p_value[step] <- (1 + sum(maxima >= statistic[step])) / (resamples + 1)
    out <- live[which.max(t)]
    rank[out] <- step
    remaining[out] <- FALSE
  }
  rank[remaining] <- n
  list(rank = rank, statistic = statistic, p_value = p_value)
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
                     "(%s statistic, %d joint resamples, block size %d, %d periods)\n"),
              100 * x$level, length(kept), nrow(x$table), x$statistic, x$resamples,
              x$block_size, x$periods))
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
  data.frame(level = x$level, statistic = x$statistic, strategies = nrow(x$table),
             in_set = sum(x$table$in_set),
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
