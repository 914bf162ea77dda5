# The stepdown method of a screen: every strategy resampled jointly (the
# same blocks of periods for all), each pair's studentized statistic
# compared with the bootstrap distribution of the largest statistic over
# the pairs not yet rejected (Romano and Wolf's StepM).

# The screen's pairs by the stepdown, as the table screen_table() builds.
screen_stepdown <- function(universe, pairs, block_size, resamples, null_difference,
                            alternative, scale, incomplete, rescale, level, threads,
                            keep = FALSE, work = "the stepdown") {
  returns <- complete_periods(universe, incomplete, joint = TRUE, work = work)$returns
  rows <- nrow(returns)
  block_size <- check_block_sizes(block_size, rows, "block_size", single = TRUE)
  warn_few_blocks(block_size, rows)
  # Each strategy on its own scale, as in its pairs' own tests: every pair's
  # statistic is then that test's.
  scaled <- library_returns(returns, rescale)

  # The observed side of every pair, as its own test computes it; a pair
  # its test refuses is reported with the reason and takes no part.
  n <- nrow(pairs)
  threads <- corvex_threads(threads)
  observed <- observed_pairs(returns, scaled, pairs, block_size, threads)
  valid <- is.na(observed$error)
  annualise <- annualisation(scale)
  null <- null_difference / annualise
  difference <- observed$difference
  se <- observed$se
  direction <- direction_of(alternative)
  distance <- switch(alternative,
    two.sided = abs(difference - null) / se,
    greater = (difference - null) / se,
    less = -((difference - null) / se)
  )

  p_value <- adjusted <- rep(NA_real_, n)
  statistics <- NULL
  if (any(valid)) {
    use <- which(valid)
    ordering <- order(distance[use], decreasing = TRUE, na.last = TRUE)
    joint <- call_library("corvex_jointResampling", scaled, block_size, resamples,
                          pairs$first[use], pairs$second[use], difference[use],
                          distance[use], ordering, direction, keep,
                          joint_threads(threads, scaled, block_size, length(use), resamples),
                          context = "the strategies")
    raw <- (1 + joint$exceedances) / (resamples + 1)
    raw[is.nan(distance[use]) | !joint$any.finite] <- NaN
    # StepM's adjusted p-values: at position l of the ordering, the share
    # of resamples whose largest statistic over positions l and later
    # reaches the observed one, made monotone down the ordering.
    stepped <- cummax((1 + joint$stepdown) / (resamples + 1))
    stepped[is.nan(distance[use][ordering])] <- NaN
    p_value[use] <- raw
    adjusted[use[ordering]] <- pmax(stepped, raw[ordering])
    statistics <- joint$statistics
  }
  none <- rep(NA_real_, n)
  tested <- list(
    sharpe_first = observed$sharpe_first * annualise,
    sharpe_second = observed$sharpe_second * annualise,
    difference = difference * annualise, std_error = se * annualise,
    conf_low = none, conf_high = none, p_value = p_value, error = observed$error
  )
  # `statistics`, kept when asked: the signed resample statistics of the
  # pairs that took part (rows, in pair order), one column per resample.
  list(tested = tested, adjusted = adjusted, block_size = block_size, periods = rows,
       valid = valid, statistics = statistics, difference = difference, se = se)
}

# The threads a joint resampling of the strategies in `scaled` over `pairs`
# pairs is worth. A resample's work: its rows for every two strategies, its
# blocks for every pair. A thread keeps about 72 bytes per pair (its cross
# sums, statistics and counts) and, per strategy, 24 per block (its block
# means and their rows) and 64 (its Sharpe ratio, gradient and psi).
joint_threads <- function(threads, scaled, block_size, pairs, resamples) {
  rows <- nrow(scaled)
  blocks <- rows %/% block_size
  work <- rows * ceiling(ncol(scaled) / 2) + pairs * blocks
  bytes <- 72 * as.double(pairs) + (24 * blocks + 64) * ncol(scaled)
  threads_for(threads, work, resamples, bytes = bytes)
}

# Every pair's observed side, as columns with one element per pair: its
# difference, standard error and Sharpe ratios, or the message its own test
# would refuse it with (`error`, NA otherwise). The pairs go to the library
# in one call; a pair that its own test could refuse or warn about (a
# strategy refused alone, two strategies that may be collinear, a standard
# error that is missing or warned) is run on its own, as it always was, so
# that every message and warning is that test's.
observed_pairs <- function(returns, scaled, pairs, block_size, threads = 1L) {
  n <- nrow(pairs)
  on_its_own <- function(k) {
    i <- pairs$first[k]
    j <- pairs$second[k]
    tryCatch({
      suppressMessages(complete_returns(returns[, c(i, j)], "error"))
      fit <- call_library("corvex_bootstrapStatistics", scaled[, c(i, j)], block_size, 0L,
                          1L, context = "the pair")
      list(difference = fit$difference, se = fit$std.error,
           sharpe = unname(colMeans(returns[, c(i, j)]) / column_sds(returns[, c(i, j)])))
    }, error = function(e) list(error = conditionMessage(e)))
  }
  # What a pair's refusal can come from: either strategy refused alone
  # (constant, price-like), or the two collinear. A constant strategy's
  # correlations are NA, and its pairs refused in their own words: cor()'s
  # warning about it would only repeat that.
  ok <- accepted_alone(returns)
  rho <- abs(suppressWarnings(stats::cor(returns)))
  batched <- which(ok[pairs$first] & ok[pairs$second] &
                     clearly_distinct(rho, pairs$first, pairs$second))
  sharpe <- unname(colMeans(returns) / column_sds(returns))
  observed <- list(difference = rep(NA_real_, n), se = rep(NA_real_, n),
                   sharpe_first = rep(NA_real_, n), sharpe_second = rep(NA_real_, n),
                   error = rep(NA_character_, n))
  done <- logical(n)
  # Should the batch itself fail, every pair runs on its own.
  fit <- if (length(batched) > 0) {
    # A task is 16 pairs' standard errors, worth a thread of its own.
    team <- as.integer(max(1, min(threads, ceiling(length(batched) / 16))))
    tryCatch(call_library("corvex_observedPairs", scaled, pairs$first[batched],
                          pairs$second[batched], team),
             error = function(e) NULL)
  }
  if (!is.null(fit)) {
    kept <- !fit$recheck
    k <- batched[kept]
    observed$difference[k] <- fit$difference[kept]
    observed$se[k] <- fit$std.error[kept]
    observed$sharpe_first[k] <- sharpe[pairs$first[k]]
    observed$sharpe_second[k] <- sharpe[pairs$second[k]]
    done[k] <- TRUE
  }
  for (k in which(!done)) {
    o <- on_its_own(k)
    if (!is.null(o$error)) {
      observed$error[k] <- o$error
    } else {
      observed$difference[k] <- o$difference
      observed$se[k] <- o$se
      observed$sharpe_first[k] <- o$sharpe[1]
      observed$sharpe_second[k] <- o$sharpe[2]
    }
  }
  observed
}
