# The stepdown method of a screen: every strategy resampled jointly (the
# same blocks of periods for all), each pair's studentized statistic
# compared with the bootstrap distribution of the largest statistic over
# the pairs not yet rejected (Romano and Wolf's StepM).

# The screen's pairs by the stepdown, as the table screen_table() builds.
screen_stepdown <- function(universe, pairs, block_size, resamples, null_difference,
                            alternative, scale, incomplete, rescale, level, threads) {
  returns <- complete_periods(universe, incomplete, joint = TRUE)$returns
  rows <- nrow(returns)
  block_size <- check_block_sizes(block_size, rows, "block_size", single = TRUE)
  warn_few_blocks(block_size, rows)
  # Each strategy on its own scale, as in its pairs' own tests: every pair's
  # statistic is then that test's.
  scaled <- library_returns(returns, rescale)

  # The observed side of every pair, as its own test computes it; a pair
  # its test refuses is reported with the reason and takes no part.
  n <- nrow(pairs)
  observed <- observed_pairs(returns, scaled, pairs, block_size)
  valid <- vapply(observed, function(o) is.null(o$error), logical(1))
  annualise <- annualisation(scale)
  null <- null_difference / annualise
  difference <- vapply(observed, function(o) o$difference %||% NA_real_, numeric(1))
  se <- vapply(observed, function(o) o$se %||% NA_real_, numeric(1))
  direction <- direction_of(alternative)
  distance <- switch(alternative,
    two.sided = abs(difference - null) / se,
    greater = (difference - null) / se,
    less = -((difference - null) / se)
  )

  p_value <- adjusted <- rep(NA_real_, n)
  if (any(valid)) {
    use <- which(valid)
    ordering <- order(distance[use], decreasing = TRUE, na.last = TRUE)
    # A resample's work: its rows for every two strategies, its blocks for
    # every pair.
    work <- rows * ceiling(ncol(scaled) / 2) + length(use) * (rows %/% block_size)
    joint <- call_library("corvex_jointResampling", scaled, block_size, resamples,
                          pairs$first[use], pairs$second[use], difference[use],
                          distance[use], ordering, direction, FALSE,
                          threads_for(corvex_threads(threads), work, resamples),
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
  }
  tested <- lapply(seq_len(n), function(k) {
    o <- observed[[k]]
    if (!is.null(o$error)) return(o)
    list(sharpe = o$sharpe * annualise, difference = o$difference * annualise,
         std_error = o$se * annualise, p_value = p_value[k])
  })
  list(tested = tested, adjusted = adjusted, block_size = block_size, periods = rows)
}

# Every pair's observed side: its difference, standard error and Sharpe
# ratios, or the message its own test would refuse it with. The pairs go
# to the library in one call; a pair that its own test could refuse or
# warn about (a strategy refused alone, two strategies that may be
# collinear, a standard error that is missing or warned) is run on its own,
# as it always was, so that every message and warning is that test's.
observed_pairs <- function(returns, scaled, pairs, block_size) {
  n <- nrow(pairs)
  on_its_own <- function(k) {
    i <- pairs$first[k]
    j <- pairs$second[k]
    tryCatch({
      suppressMessages(complete_returns(returns[, c(i, j)], "error"))
      fit <- call_library("corvex_bootstrapStatistics", scaled[, c(i, j)], block_size, 0L,
                          1L, context = "the pair")
      list(difference = fit$difference, se = fit$std.error,
           sharpe = unname(colMeans(returns[, c(i, j)]) / apply(returns[, c(i, j)], 2,
                                                               stats::sd)))
    }, error = function(e) list(error = conditionMessage(e)))
  }
  # What a pair's refusal can come from: either strategy refused alone
  # (constant, price-like), or the two collinear (the margin keeps pairs
  # near the threshold for their own test to decide).
  alone <- vapply(seq_len(ncol(returns)), function(k) {
    is.null(tryCatch(suppressMessages(complete_returns(returns[, k, drop = FALSE], "error")),
                     error = function(e) NULL))
  }, logical(1))
  rho <- abs(stats::cor(returns))
  doubtful <- alone[pairs$first] | alone[pairs$second] |
    !is.finite(rho[cbind(pairs$first, pairs$second)]) |
    rho[cbind(pairs$first, pairs$second)] >= 1 - 1e-9
  batched <- which(!doubtful)
  sharpe <- unname(colMeans(returns) / apply(returns, 2, stats::sd))
  observed <- vector("list", n)
  # Should the batch itself fail, every pair runs on its own.
  fit <- if (length(batched) > 0) {
    tryCatch(.Call("corvex_observedPairs", scaled, pairs$first[batched],
                   pairs$second[batched], PACKAGE = "corvex"), error = function(e) NULL)
  }
  if (!is.null(fit)) {
    for (m in seq_along(batched)) {
      k <- batched[m]
      if (fit$recheck[m]) next
      observed[[k]] <- list(difference = fit$difference[m], se = fit$std.error[m],
                            sharpe = sharpe[c(pairs$first[k], pairs$second[k])])
    }
  }
  for (k in which(vapply(observed, is.null, logical(1)))) observed[[k]] <- on_its_own(k)
  observed
}
