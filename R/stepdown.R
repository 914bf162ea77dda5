# The stepdown method of a screen: every strategy resampled jointly (the
# same blocks of periods for all), each pair's studentized statistic
# compared with the bootstrap distribution of the largest statistic over
# the pairs not yet rejected (Romano and Wolf's StepM).

# The screen's pairs by the stepdown, as the table screen_table() builds.
screen_stepdown <- function(universe, pairs, block_size, resamples, null_difference,
                            alternative, scale, incomplete, rescale, threads,
                            keep = FALSE, work = "the stepdown", bandwidths = FALSE) {
  pairwise <- incomplete == "pairwise"
  returns <- if (pairwise) universe$returns else
    complete_periods(universe, incomplete, joint = TRUE, work = work)$returns
  rows <- nrow(returns)
  block_size <- check_block_sizes(block_size, rows, "block_size", single = TRUE)
  warn_few_blocks(block_size, rows)
  # Each strategy on its own scale, as in its pairs' own tests: every pair's
  # statistic is then that test's. A strategy that misses periods is scaled
  # over those it has; its pairs' statistics do not depend on the scale.
  scaled <- if (pairwise) pairwise_scaled(returns, rescale) else
    library_returns(returns, rescale)

  # The observed side of every pair, as its own test computes it; a pair
  # its test refuses is reported with the reason and takes no part.
  n <- nrow(pairs)
  # What the workers of a plan resolve for themselves.
  requested <- threads
  threads <- corvex_threads(threads)
  common <- if (pairwise) common_periods(returns, pairs) else rep(rows, n)
  whole <- common == rows
  observed <- if (all(whole)) {
    observed_pairs(returns, scaled, pairs, block_size, threads)
  } else {
    observed_pairs_pairwise(returns, scaled, pairs, whole, block_size, rescale, threads)
  }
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
    # The pairs that report in every period first: the library computes
    # theirs as their own tests do, the others over their common rows.
    use <- c(which(valid & whole), which(valid & !whole))
    ordering <- order(distance[use], decreasing = TRUE, na.last = TRUE)
    joint <- joint_resampling(scaled, pairs$first[use], pairs$second[use],
                              sum(valid & whole), block_size, resamples, difference[use],
                              distance[use], ordering, direction, keep, threads,
                              requested)
    raw <- (1 + joint$exceedances) / (resamples + 1)
    raw[is.nan(distance[use]) | !joint$any.finite] <- NaN
    # StepM's adjusted p-values: at position l of the ordering, the share
    # of resamples whose largest statistic over positions l and later
    # reaches the observed one, made monotone down the ordering.
    stepped <- cummax((1 + joint$stepdown) / (resamples + 1))
    stepped[is.nan(distance[use][ordering])] <- NaN
    p_value[use] <- raw
    adjusted[use[ordering]] <- pmax(stepped, raw[ordering])
    # Kept in pair order, whichever order the library took them in.
    if (keep) statistics <- joint$statistics[order(use), , drop = FALSE]
  }
  none <- rep(NA_real_, n)
  # Each valid pair's automatic HAC bandwidth, as its standard error above
  # reached it (its warnings, if any, were given there): on every period in
  # one call, or on the periods both of its strategies report, scaled over
  # those, as its own test.
  bandwidth <- if (bandwidths) none
  if (bandwidths && any(valid)) {
    k <- which(valid)
    bandwidth[k] <- if (!pairwise) {
      suppressWarnings(call_library("corvex_observedPairs", scaled, pairs$first[k],
                                    pairs$second[k], FALSE, FALSE, threads))$bandwidth
    } else {
      vapply(k, function(p) {
        both <- returns[, c(pairs$first[p], pairs$second[p])]
        both <- library_returns(both[rowSums(is.finite(both)) == 2, , drop = FALSE], rescale)
        suppressWarnings(call_library("corvex_observedPairs", both, 1L, 2L, FALSE, FALSE,
                                      1L))$bandwidth
      }, numeric(1))
    }
  }
  tested <- list(
    sharpe_first = observed$sharpe_first * annualise,
    sharpe_second = observed$sharpe_second * annualise,
    difference = difference * annualise, std_error = se * annualise,
    conf_low = none, conf_high = none, p_value = p_value, error = observed$error
  )
  # `statistics`, kept when asked: the signed resample statistics of the
  # pairs that took part (rows, in pair order), one column per resample.
  list(tested = tested, adjusted = adjusted, block_size = block_size, periods = common,
       valid = valid, statistics = statistics, difference = difference, se = se,
       bandwidth = bandwidth)
}

# One joint resampling of a universe: `resamples` circular block sequences
# of the calendar (the rows of `scaled`, NA where a strategy does not
# report), each applied to every strategy, and every pair's signed
# statistic (its resample difference less `difference`, over its resample
# standard error) from it. Pairs 1 .. `complete` must report in every
# period: their statistics are their own tests', to the bit; the others
# are judged on the resampled periods both strategies report. Returns the
# library's list: per pair the resamples whose statistic reaches
# `distance` ("exceedances", in the sense of `direction`) and whether any
# was a number ("any.finite"); per position of `ordering` the resamples
# whose largest statistic over that position and later ones reaches its
# distance ("stepdown"); with `keep`, the statistics themselves (a pair
# per row, "statistics"). Draws what one pair test of (rows, block_size,
# resamples) draws, whatever `threads`.
joint_resampling <- function(scaled, first, second, complete, block_size, resamples,
                             difference, distance, ordering, direction, keep = FALSE,
                             threads = 1L, requested = threads) {
  settings <- list(scaled = scaled, first = first, second = second, complete = complete,
                   block_size = block_size, difference = difference, distance = distance,
                   ordering = ordering, direction = direction, keep = keep)
  pieces <- joint_pieces(future::nbrOfWorkers(), scaled, block_size, length(first),
                         resamples)
  if (pieces < 2) return(joint_piece(list(resamples = resamples), settings, threads))
  inexact <- stream_not_replayable(normals = FALSE)
  if (!is.null(inexact)) {
    in_session_message(inexact)
    return(joint_piece(list(resamples = resamples), settings, threads))
  }
  joint_on_workers(settings, resamples, pieces, requested)
}

# How many of the plan's `workers` a joint resampling is worth: a stretch
# sent to a worker should carry about a tenth of a second of work (in the
# units of joint_threads(), whose thread is worth 2^17 of them), or the
# futures cost more than they save.
joint_pieces <- function(workers, scaled, block_size, pairs, resamples) {
  blocks <- nrow(scaled) %/% block_size
  work <- (nrow(scaled) * ceiling(ncol(scaled) / 2) + pairs * blocks) * as.double(resamples)
  as.integer(max(1, min(workers, resamples, work %/% 2^22)))
}

# A stretch of a joint resampling's resamples from the live stream (on a
# worker, from `piece$state`, with the threads the caller asked for as the
# worker resolves them).
joint_piece <- function(piece, settings, threads) {
  if (!is.null(piece$state)) {
    restore_stream(piece$state)
    threads <- corvex_threads(threads)
  }
  # A resample's work: its rows for every two strategies, its blocks for
  # every pair. A thread keeps about 72 bytes per pair (its cross sums,
  # statistics and counts) and, per strategy, 24 per block (its block
  # means and their rows) and 64 (its Sharpe ratio, gradient and psi);
  # with pairs that miss periods, 52 more per block and 8 per period (the
  # resample's sorted starts and a pair's block sums).
  s <- settings
  call_library("corvex_jointResampling", s$scaled, s$block_size, piece$resamples, s$first,
               s$second, s$complete, s$difference, s$distance, s$ordering, s$direction,
               s$keep,
               joint_threads(threads, s$scaled, s$block_size, length(s$first),
                             piece$resamples, s$complete < length(s$first)),
               context = "the strategies")
}

# The resamples in `pieces` stretches on the workers of the current plan.
# Every resample draws what one test's resample of the same periods and
# block size draws, so the session replays those draws to find where each
# stretch starts; the stretches' counts add up, their statistics line up
# resample after resample, and the session ends with the stream of one
# long call.
joint_on_workers <- function(settings, resamples, pieces, requested) {
  counts <- diff(round(seq(0, resamples, length.out = pieces + 1)))
  starts <- cumsum(c(1L, counts[-pieces]))
  rows <- nrow(settings$scaled)
  replay <- test_stream_states(rep(rows, resamples), rep(settings$block_size, resamples), 1L,
                               keep = starts)
  payloads <- lapply(seq_len(pieces), function(k) {
    list(resamples = as.integer(counts[k]), state = replay$states[, k])
  })
  results <- on_workers(payloads, joint_piece, settings = settings, threads = requested)
  assign(".Random.seed", replay$final, envir = globalenv())
  add <- function(name) Reduce(`+`, lapply(results, `[[`, name))
  kept <- function(name) if (settings$keep) do.call(cbind, lapply(results, `[[`, name))
  list(exceedances = add("exceedances"), stepdown = add("stepdown"),
       any.finite = Reduce(`|`, lapply(results, `[[`, "any.finite")),
       statistics = kept("statistics"), sharpe = kept("sharpe"))
}

# The threads a joint resampling of the strategies in `scaled` over `pairs`
# pairs is worth (`gaps`: some pairs miss periods).
joint_threads <- function(threads, scaled, block_size, pairs, resamples, gaps = FALSE) {
  rows <- nrow(scaled)
  blocks <- rows %/% block_size
  work <- rows * ceiling(ncol(scaled) / 2) + pairs * blocks
  bytes <- 72 * as.double(pairs) + (24 * blocks + 64) * ncol(scaled) +
    if (gaps) 52 * blocks + 8 * rows else 0
  threads_for(threads, work, resamples, bytes = bytes)
}

# The matrix the joint resampling sees when strategies miss periods: each
# divided by its standard deviation over the periods it reports (NA where
# it does not), as library_returns() divides a complete one.
pairwise_scaled <- function(returns, rescale) {
  if (!rescale) return(returns)
  scales <- vapply(seq_len(ncol(returns)), function(k) {
    stats::sd(returns[is.finite(returns[, k]), k])
  }, numeric(1))
  scaled <- returns / rep(scales, each = nrow(returns))
  scaled[!is.finite(returns)] <- NA_real_
  scaled
}

# observed_pairs() where some pairs (`whole` FALSE) miss periods: each of
# those as its own test with `incomplete = "drop"` computes it, on the
# periods both strategies report, refusals in that test's words. The
# library computes them all in one call; a pair with too few periods is
# refused in its test's words without running, and one that its test could
# refuse or warn about otherwise is run on its own.
observed_pairs_pairwise <- function(returns, scaled, pairs, whole, block_size, rescale,
                                    threads) {
  n <- nrow(pairs)
  observed <- list(difference = rep(NA_real_, n), se = rep(NA_real_, n),
                   sharpe_first = rep(NA_real_, n), sharpe_second = rep(NA_real_, n),
                   error = rep(NA_character_, n))
  if (any(whole)) {
    k <- which(whole)
    part <- observed_pairs(returns, scaled, pairs[k, , drop = FALSE], block_size, threads)
    for (name in names(observed)) observed[[name]][k] <- part[[name]]
  }
  k <- which(!whole)
  team <- as.integer(max(1, min(threads, ceiling(length(k) / 16))))
  fit <- call_library("corvex_observedPairs", returns, pairs$first[k], pairs$second[k],
                      TRUE, rescale, team)
  # Too few periods for a test, or (its other checks passed) for two
  # blocks: the same words for every pair with that many.
  refusal <- function(rows) {
    tryCatch({
      if (rows < 6) suppressMessages(complete_returns(matrix(0, rows, 2), "drop"))
      check_block_sizes(block_size, rows, "block_size", single = TRUE)
    }, error = conditionMessage)
  }
  short <- fit$periods < 6 | (fit$periods < 2 * block_size & !fit$recheck)
  counts <- unique(fit$periods[short])
  words <- vapply(counts, refusal, character(1))
  observed$error[k[short]] <- words[match(fit$periods[short], counts)]
  done <- !short & !fit$recheck
  observed$difference[k[done]] <- fit$difference[done]
  observed$se[k[done]] <- fit$std.error[done]
  observed$sharpe_first[k[done]] <- fit$sharpe.first[done]
  observed$sharpe_second[k[done]] <- fit$sharpe.second[done]
  for (at in which(!short & fit$recheck)) {
    own <- pair_on_common_periods(returns, pairs$first[k[at]], pairs$second[k[at]],
                                  block_size, rescale)
    for (name in names(observed)) observed[[name]][k[at]] <- own[[name]]
  }
  observed
}

# One pair's observed side on the periods both strategies report, as its
# own test with `incomplete = "drop"` computes it, or its refusal.
pair_on_common_periods <- function(returns, i, j, block_size, rescale) {
  tryCatch({
    pair <- suppressMessages(complete_returns(returns[, c(i, j)], "drop"))
    check_block_sizes(block_size, nrow(pair), "block_size", single = TRUE)
    fit <- call_library("corvex_bootstrapStatistics", library_returns(pair, rescale),
                        block_size, 0L, 1L, context = "the pair")
    sharpe <- unname(colMeans(pair) / column_sds(pair))
    list(difference = fit$difference, se = fit$std.error, sharpe_first = sharpe[1],
         sharpe_second = sharpe[2], error = NA_character_)
  }, error = function(e) {
    list(difference = NA_real_, se = NA_real_, sharpe_first = NA_real_,
         sharpe_second = NA_real_, error = conditionMessage(e))
  })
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
                          pairs$second[batched], FALSE, FALSE, team),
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
