# A chunk of a pairwise screen's tests. Pairs of two clean strategies (see
# clean_strategies()) run in compiled batches, each from the stream state
# the chunk replays for it from its own start, so that R spends
# microseconds per pair and no process holds a state per pair; every
# other pair, and any pair a batch hands back, runs as a test of its own
# (run_one_pair()). Either way a pair's numbers are its own sharpe_test()'s,
# bit for bit. A chunk's results are the columns screen_table() reads.

test_chunk <- function(payload, returns, settings, progress) {
  count <- length(payload$first)
  first <- payload$first
  second <- payload$second
  methods <- payload$methods
  clean <- clean_strategies(returns, unique(c(first, second)), settings$rescale)
  # A batch draws from each pair's own state, so a bootstrap pair needs
  # one, and a block size its own test would accept.
  drawn <- !is.null(payload$start)
  sized <- !is.na(payload$sizes) & payload$sizes >= 1 & payload$sizes <= nrow(returns) %/% 2
  batched <- clean$pair_ok(first, second) &
    (methods == "hac" | (methods == "bootstrap" & sized & drawn))
  # Pieces of columns, each with the positions it fills, put together once
  # at the end: filling whole columns piece by piece would copy them.
  pieces <- list()
  current <- payload$start
  every <- payload$every
  for (from in seq(1L, count, by = every)) {
    ks <- from:min(count, from + every - 1L)
    # The states of these pairs, replayed from where the chunk's stream is
    # (what the session replayed, a stretch at a time).
    states <- NULL
    if (drawn) {
      restore_stream(current)
      found <- test_stream_states(payload$rows[ks], payload$sizes[ks], settings$resamples)
      states <- found$states
      current <- found$final
    }
    state_of <- function(k) states[, k - from + 1L, drop = FALSE]
    alone <- ks[!batched[ks]]
    for (method in intersect(c("bootstrap", "hac"), methods[ks[batched[ks]]])) {
      ks_method <- ks[batched[ks] & methods[ks] == method]
      columns <- batch_tests(clean, first[ks_method], second[ks_method],
                             payload$sizes[ks_method],
                             if (method == "bootstrap") state_of(ks_method),
                             method, settings)
      pieces[[length(pieces) + 1]] <- c(list(at = ks_method[columns$tested]), columns)
      alone <- sort(c(alone, ks_method[!columns$tested]))
    }
    if (length(alone) > 0) {
      own <- lapply(alone, function(k) {
        pair <- if (clean$pair_ok(first[k], second[k])) {
          clean$pair(first[k], second[k])
        } else {
          prepare_pair(returns, first[k], second[k], settings$incomplete, settings$rescale)
        }
        state <- if (drawn) state_of(k)[, 1]
        run_one_pair(pair, state, "test", settings, payload$sizes[k], methods[k])
      })
      pieces[[length(pieces) + 1]] <- c(list(at = alone), tested_columns(own))
    }
    progress(amount = length(ks))
  }
  assemble_columns(count, pieces)
}

# One compiled call for pairs (first, second) of clean strategies, all
# running `method` ("bootstrap" or "hac"), and their columns as
# run_one_pair() would compute them; `tested` says which pairs the call
# handed back untested.
batch_tests <- function(clean, first, second, sizes, states, method, settings) {
  bootstrap <- method == "bootstrap"
  M <- if (bootstrap) settings$resamples else 0L
  annualise <- annualisation(settings$scale)
  null <- settings$null_difference / annualise
  # The states were replayed from one that restore_stream() accepted, so
  # the generator takes each of them as it is.
  fit <- call_library("corvex_testPairs", clean$scaled, as.integer(first),
                      as.integer(second),
                      if (bootstrap) as.integer(sizes) else rep(1L, length(first)),
                      if (bootstrap) states else integer(), as.integer(M), null,
                      direction_of(settings$alternative),
                      as.integer(required_exceedances(M, 0.95)),
                      threads_for(settings$threads, nrow(clean$scaled), M))
  ok <- fit$tested
  fit <- lapply(fit, function(column) column[ok])
  if (bootstrap) {
    p_value <- bootstrap_p_value(fit, null, settings$alternative, M)
    bounds <- bootstrap_bounds(fit, settings$alternative, M)
  } else {
    p_value <- hac_p_value(fit$difference, fit$std.error, null, settings$alternative)
    bounds <- hac_bounds(fit$difference, fit$std.error, settings$alternative, 0.95)
  }
  list(
    tested = ok,
    sharpe_first = clean$sharpe[first[ok]] * annualise,
    sharpe_second = clean$sharpe[second[ok]] * annualise,
    difference = fit$difference * annualise, std_error = fit$std.error * annualise,
    conf_low = bounds$low * annualise, conf_high = bounds$high * annualise,
    p_value = p_value, error = rep(NA_character_, sum(ok))
  )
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
