# The pair runner: one pair of a screen exactly as its own sharpe_test() or
# calibrate_block_size() would run it, or a stretch of pairs of clean
# strategies in one compiled batch, and the columns their numbers fill.
# The screen's runner (R/screen_pairs.R) calls it; it calls nothing of the
# runner's.

# One pair's returns as sharpe_test() would prepare them, or the message
# that refuses them.
prepare_pair <- function(returns, i, j, incomplete, rescale) {
  pair <- returns[, c(i, j), drop = FALSE]
  prepared <- tryCatch({
    returns <- suppressMessages(complete_returns(pair, incomplete))
    list(returns = returns, scaled = library_returns(returns, rescale), message = NULL)
  }, error = function(e) list(message = conditionMessage(e)))
  prepared
}

# The strategies whose pairs need no input checks of their own, and what
# their tests share: each strategy accepted alone (accepted_alone(), which
# also means complete, so a pair drops no period); a pair of two of them
# can then be refused only for collinearity (see clearly_distinct()). Each
# is scaled once, as every pair of it scales it, with its Sharpe ratio;
# `pair(i, j)` is then a pair as prepare_pair() would prepare it.
clean_strategies <- function(returns, strategies, rescale) {
  ok <- accepted_alone(returns, rescale, strategies)
  use <- which(ok)
  scaled <- returns
  sharpe <- rep(NA_real_, ncol(returns))
  if (length(use) > 0) {
    scaled[, use] <- library_returns(returns[, use, drop = FALSE], rescale)
    sharpe[use] <- colMeans(returns[, use, drop = FALSE]) /
      column_sds(returns[, use, drop = FALSE])
  }
  rho <- abs(suppressWarnings(stats::cor(returns)))
  list(
    # Vectorised over pairs.
    pair_ok = function(i, j) ok[i] & ok[j] & clearly_distinct(rho, i, j),
    pair = function(i, j) list(scaled = scaled[, c(i, j)], sharpe = sharpe[c(i, j)]),
    scaled = scaled, sharpe = sharpe, accepted = ok
  )
}

# One pair exactly as sharpe_test() or calibrate_block_size() would run it
# alone, from its replayed stream state: a screen's result is the
# pair-by-pair loop's, bit for bit. `pair` is prepare_pair()'s, or a clean
# pair's (clean_strategies()), which carries its Sharpe ratios.
run_one_pair <- function(pair, state, what, settings, block_size, method) {
  if (!is.null(pair$message)) return(list(error = pair$message))
  # A pair the self-normalized test will run has no block size to find.
  if (what == "calibrate" && !resampling_methods(method)) return(list(block_size = NA_integer_))
  threads <- settings$threads
  if (!is.null(state)) restore_stream(state)
  tryCatch(suppressMessages(suppressWarnings(
    if (what == "calibrate") {
      cal <- do.call(calibrate_prepared, c(list(pair$scaled), settings$calibration,
                                           list(progress = FALSE, threads = threads)))
      list(block_size = cal$block_size)
    } else {
      if (resampling_methods(method)) {
        block_size <- check_block_sizes(block_size, nrow(pair$scaled), "block_size",
                                        single = TRUE)
      }
      # The numbers of test_prepared(), without its test object.
      annualise <- annualisation(settings$scale)
      numbers <- test_numbers(pair$scaled, block_size, settings$resamples,
                              settings$null_difference / annualise, settings$alternative,
                              method, 0.95, FALSE, threads,
                              if (method == "blend") default_weight(pair$scaled))
      sharpe <- pair$sharpe %||% unname(colMeans(pair$returns) / column_sds(pair$returns))
      interval <- numbers$interval * annualise
      list(sharpe = sharpe * annualise, difference = numbers$fit$difference * annualise,
           std_error = numbers$fit$std.error * annualise, p_value = numbers$p_value,
           conf_low = interval[1], conf_high = interval[2])
    })), error = function(e) list(error = conditionMessage(e)))
}

# One compiled call for a stretch of pairs (first, second) in pair order:
# the `batched` ones, of clean strategies running "bootstrap" or "hac", are
# tested in it, with their columns as run_one_pair() would compute them;
# `tested` says which, and `states` holds the stream state of every other
# pair, where its own test starts (when the stretch draws). A pair its own
# test refuses from its data (`refused`) draws nothing, as that test does.
# `known`: the observed sides (`difference`, `std_error`, NA where not)
# already computed for these pairs, or NULL.
batch_tests <- function(clean, first, second, sizes, rows, batched, methods, refused, drawn,
                        settings, known = NULL) {
  M <- if (drawn) settings$resamples else 0L
  annualise <- annualisation(settings$scale)
  null <- settings$null_difference / annualise
  bootstrap <- methods == "bootstrap" & batched
  # Only the bootstrap pairs of the batch draw; the others' draws are those
  # of their own tests, skipped here.
  drawing <- ifelse(resampling_methods(methods) & !refused, sizes, NA_integer_)
  # Nothing to test here: only the states of the pairs left to R, as the
  # replay finds them (the library's batch takes no returns it cannot test).
  if (!any(batched)) {
    states <- if (drawn) test_stream_states(rows, drawing, M)$states
    return(list(tested = rep(FALSE, length(first)), columns = NULL, states = states))
  }
  # The chunk's start state was accepted by restore_stream(), so the
  # generator takes it as it is.
  fit <- call_library("corvex_testPairs", clean$scaled, as.integer(first), as.integer(second),
                      as.integer(drawing), as.integer(rows), as.integer(batched),
                      as.integer(M), null, direction_of(settings$alternative),
                      as.integer(required_exceedances(M, 0.95)),
                      threads_for(settings$threads, nrow(clean$scaled), M),
                      known$difference, known$std_error)
  ok <- fit$tested
  resampled <- bootstrap[ok]
  columns <- list(
    sharpe_first = clean$sharpe[first[ok]] * annualise,
    sharpe_second = clean$sharpe[second[ok]] * annualise,
    difference = fit$difference[ok] * annualise, std_error = fit$std.error[ok] * annualise,
    conf_low = rep(NA_real_, sum(ok)), conf_high = rep(NA_real_, sum(ok)),
    p_value = rep(NA_real_, sum(ok)), error = rep(NA_character_, sum(ok))
  )
  if (any(resampled)) {
    counts <- lapply(fit[c("difference", "std.error", "exceedances", "any.finite", "kth")],
                     function(column) column[ok][resampled])
    bounds <- bootstrap_bounds(counts, settings$alternative, M)
    columns$p_value[resampled] <- bootstrap_p_value(counts, null, settings$alternative, M)
    columns$conf_low[resampled] <- bounds$low * annualise
    columns$conf_high[resampled] <- bounds$high * annualise
  }
  if (any(!resampled)) {
    difference <- fit$difference[ok][!resampled]
    se <- fit$std.error[ok][!resampled]
    bounds <- hac_bounds(difference, se, settings$alternative, 0.95)
    columns$p_value[!resampled] <- hac_p_value(difference, se, null, settings$alternative)
    columns$conf_low[!resampled] <- bounds$low * annualise
    columns$conf_high[!resampled] <- bounds$high * annualise
  }
  list(tested = ok, columns = columns, states = fit$states)
}

# The columns of `count` pairs with nothing in them yet.
untested_columns <- function(count) {
  numbers <- rep(NA_real_, count)
  list(sharpe_first = numbers, sharpe_second = numbers, difference = numbers,
       std_error = numbers, conf_low = numbers, conf_high = numbers, p_value = numbers,
       error = rep(NA_character_, count))
}

# The columns of `count` pairs from pieces that each fill the positions
# in their `at`.
assemble_columns <- function(count, pieces) {
  tested <- untested_columns(count)
  for (name in names(tested)) {
    column <- tested[[name]]
    for (piece in pieces) column[piece$at] <- piece[[name]]
    tested[[name]] <- column
  }
  tested
}

# The columns of several chunks, one after another.
bind_columns <- function(parts) {
  names <- names(untested_columns(0))
  stats::setNames(lapply(names, function(name) {
    unlist(lapply(parts, `[[`, name), use.names = FALSE)
  }), names)
}
