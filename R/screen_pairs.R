# A pairwise screen's runner: its pairs in chunks on the future plan, each
# chunk from the stream state the session's replay found for its start,
# with progress signalled as they end. It calls the pair runner
# (R/pair_runner.R) for each pair or batch of pairs, never the reverse.

# The pairs 1..n in chunks, one per worker of the current future plan
# unless `chunks` says how many.
pair_chunks <- function(n, chunks) {
  pieces <- chunks %||% future::nbrOfWorkers()
  pieces <- max(1L, min(n, whole_number(pieces, "chunks", 1)))
  unname(split(seq_len(n), ceiling(seq_len(n) * pieces / n)))
}

# Runs every pair's calibration or test, in the chunks `groups`, through the
# current future plan; each pair starts from its own stream state. Each
# chunk carries only its own pairs' data. `states`: for the calibrations,
# each pair's state; for the tests, the state where each chunk starts (its
# batches draw its pairs' streams from there), or NULL where nothing is
# drawn.
run_pairs <- function(returns, pairs, states, what, settings, groups, sizes, methods, rows,
                      refused, known = NULL) {
  n <- nrow(pairs)
  # Progress is signalled about every 1% of the pairs: each signal from a
  # worker is a message to the session, and one per pair costs more than
  # a small test.
  every <- max(1L, n %/% 100L)
  # A chunk is a few atomic objects (positions, sizes, periods, and the
  # stream state where its tests start, or its calibrations' states as the
  # columns of one integer matrix): cheap for the future framework to size
  # and ship.
  payloads <- lapply(seq_along(groups), function(g) {
    ks <- groups[[g]]
    payload <- list(first = pairs$first[ks], second = pairs$second[ks], sizes = sizes[ks],
                    methods = methods[ks], rows = rows[ks], refused = refused[ks],
                    every = every)
    # The observed sides the session already has, so that no chunk computes
    # them again.
    if (!is.null(known)) {
      payload$known_difference <- known$difference[ks]
      payload$known_error <- known$std_error[ks]
    }
    if (what == "test") {
      payload$start <- if (!is.null(states)) states[, g]
    } else {
      payload$states <- chunk_states(states, ks)
    }
    payload
  })
  progress <- progressr::progressor(steps = n)
  results <- on_workers(payloads, run_chunk, returns = returns, what = what,
                        settings = settings, progress = progress)
  if (what == "test") bind_columns(results) else unlist(results, recursive = FALSE,
                                                        use.names = FALSE)
}

# The stream states of the pairs `ks` as the columns of one matrix, from
# the list of every pair's state (NULL when the pairs draw nothing).
chunk_states <- function(states, ks) {
  if (is.null(states)) return(NULL)
  do.call(cbind, states[ks])
}

# Every pair in this session, in order, from the live stream. A pair that
# failed drew nothing (refusals come before any draw), so its draws are
# made by `skip(k)`, which skips nothing for a pair refused by its data:
# each pair sees the stream the replay would give it.
run_pairs_in_order <- function(returns, pairs, what, settings, sizes, methods, rows, skip) {
  progress <- progressr::progressor(steps = nrow(pairs))
  results <- lapply(seq_len(nrow(pairs)), function(k) {
    payload <- list(first = pairs$first[k], second = pairs$second[k], sizes = sizes[k],
                    methods = methods[k], rows = rows[k], refused = FALSE, states = NULL,
                    start = NULL, every = 1L)
    out <- run_chunk(payload, returns, what, settings, progress)
    failed <- if (what == "test") !is.na(out$error) else !is.null(out[[1]]$error)
    if (failed) tryCatch(skip(k), error = function(e) NULL)
    if (what == "test") out else out[[1]]
  })
  if (what == "test") bind_columns(results) else results
}

run_chunk <- function(payload, returns, what, settings, progress) {
  # Resolved where the pairs run, once: a worker's default is its own
  # share of the machine (and finding it reads the system).
  settings$threads <- corvex_threads(settings$threads)
  if (what == "test") return(test_chunk(payload, returns, settings, progress))
  count <- length(payload$first)
  lapply(seq_len(count), function(i) {
    state <- if (!is.null(payload$states)) payload$states[, i]
    pair <- prepare_pair(returns, payload$first[i], payload$second[i], settings$incomplete,
                         settings$rescale)
    out <- run_one_pair(pair, state, what, settings, payload$sizes[i], payload$methods[i])
    if (i %% payload$every == 0L || i == count) {
      progress(amount = if (i %% payload$every == 0L) payload$every else i %% payload$every)
    }
    out
  })
}

# A chunk of a pairwise screen's tests. Pairs of two clean strategies (see
# clean_strategies()) run in compiled batches that draw from the chunk's
# stream in pair order, from the state where the chunk starts, so that R
# spends microseconds per pair and no process holds a state per pair; every
# other pair, and any pair a batch hands back, runs as a test of its own
# (run_one_pair()) from the state the batch hands back for it. Either way a
# pair's numbers are its own sharpe_test()'s, bit for bit. A chunk's
# results are the columns screen_table() reads.

test_chunk <- function(payload, returns, settings, progress) {
  count <- length(payload$first)
  first <- payload$first
  second <- payload$second
  methods <- payload$methods
  clean <- clean_strategies(returns, unique(c(first, second)), settings$rescale)
  # A batch draws the chunk's stream, so a bootstrap pair needs one, and a
  # block size its own test would accept.
  drawn <- !is.null(payload$start)
  refused <- payload$refused %||% rep(FALSE, count)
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
    if (drawn) restore_stream(current)
    known <- if (!is.null(payload$known_difference)) {
      list(difference = payload$known_difference[ks], std_error = payload$known_error[ks])
    }
    batch <- batch_tests(clean, first[ks], second[ks], payload$sizes[ks], payload$rows[ks],
                         batched[ks], methods[ks], refused[ks], drawn, settings, known)
    if (drawn) current <- get(".Random.seed", envir = globalenv())
    if (any(batch$tested)) {
      pieces[[length(pieces) + 1]] <- c(list(at = ks[batch$tested]), batch$columns)
    }
    alone <- ks[!batch$tested]
    if (length(alone) > 0) {
      own <- lapply(seq_along(alone), function(i) {
        k <- alone[i]
        pair <- if (clean$pair_ok(first[k], second[k])) {
          clean$pair(first[k], second[k])
        } else {
          prepare_pair(returns, first[k], second[k], settings$incomplete, settings$rescale)
        }
        state <- if (drawn) batch$states[, i]
        run_one_pair(pair, state, "test", settings, payload$sizes[k], methods[k])
      })
      pieces[[length(pieces) + 1]] <- c(list(at = alone), tested_columns(own))
    }
    progress(amount = length(ks))
  }
  assemble_columns(count, pieces)
}

# The test each pair runs: `method`, or for "auto" the one sharpe_test()
# would make of the pair alone (automatic_method()), from its own periods.
pair_methods <- function(returns, pairs, method, pairwise, rescale) {
  if (method != "auto") return(rep(method, nrow(pairs)))
  vapply(pair_weights(returns, pairs, pairwise, rescale), automatic_method, character(1))
}

# Each pair's default weight on the self-normalized test, read from the
# very matrix its test will get (the runner's clean strategies, or the pair
# prepared alone), so that the screen's choice is the pair's own to the
# last bit. A strategy accepted alone is read once for all its pairs. A
# pair its own test refuses gets 0: it draws nothing either way.
pair_weights <- function(returns, pairs, pairwise, rescale) {
  clean <- clean_strategies(returns, seq_len(ncol(returns)), rescale)
  accepted <- clean$accepted
  strategy_weight <- rep(NA_real_, ncol(returns))
  if (any(accepted)) {
    strategy_weight[accepted] <- sample_readings(clean$scaled[, accepted, drop = FALSE])$weight
  }
  weights <- pmax(strategy_weight[pairs$first], strategy_weight[pairs$second])
  alone <- which(is.na(weights))
  weights[alone] <- vapply(alone, function(k) {
    pair <- prepare_pair(returns, pairs$first[k], pairs$second[k],
                         if (pairwise) "drop" else "error", rescale)
    if (is.null(pair$message)) default_weight(pair$scaled) else 0
  }, numeric(1))
  weights
}

# The per-pair methods that draw the bootstrap's resamples.
resampling_methods <- function(methods) methods %in% c("bootstrap", "blend")

# Which pairs of a default screen lean on the self-normalized test, in one
# line.
automatic_screen_message <- function(methods) {
  normalized <- sum(methods == "self-normalized")
  blended <- sum(methods == "blend")
  if (normalized + blended == 0) return(invisible())
  message(normalized + blended, " of the ", length(methods), " pairs involve a strategy whose ",
          "volatility is persistent and whose Sharpe ratio is not small: ",
          if (normalized > 0) paste0(normalized, " run the self-normalized test, "),
          if (normalized > 0 && blended > 0) "and ",
          if (blended > 0) paste0(blended, " blend it with the bootstrap (`method` \"blend\"), "),
          "as each pair's own test would; it holds its level there (`method = \"bootstrap\"` ",
          "runs the bootstrap on every pair).")
}

# The bootstrap pairs (`resampled`) whose own sharpe_test() would refuse
# them from their data before it draws: their input checks, a block size
# past their periods, or the observed side (a bandwidth past the sample,
# moments linearly dependent). Their replay skips nothing, since their own
# test draws nothing. Pairs of clean strategies are read in one compiled
# pass; only those it cannot settle, and the others, are checked one by one.
# `refused` per pair, with the observed side (`difference`, `std_error`,
# NA elsewhere) of the pairs the compiled pass settled, which their batches
# then need not compute again.
refused_pairs <- function(returns, pairs, resampled, settings, block_size) {
  refused <- logical(nrow(pairs))
  difference <- std_error <- rep(NA_real_, nrow(pairs))
  out <- function() list(refused = refused, difference = difference, std_error = std_error)
  ks <- which(resampled)
  if (length(ks) == 0) return(out())
  first <- pairs$first[ks]
  second <- pairs$second[ks]
  clean <- clean_strategies(returns, unique(c(first, second)), settings$rescale)
  batched <- clean$pair_ok(first, second) &
    (is.null(block_size) || block_size <= nrow(returns) %/% 2L)
  settled <- rep(FALSE, length(ks))
  if (any(batched)) {
    # A task is 16 pairs' standard errors, worth a thread of its own; should
    # the batch itself fail, every pair is checked on its own.
    team <- as.integer(max(1, min(corvex_threads(settings$threads), ceiling(sum(batched) / 16))))
    observed <- tryCatch(call_library("corvex_observedPairs", clean$scaled,
                                      as.integer(first[batched]), as.integer(second[batched]),
                                      FALSE, FALSE, team),
                         error = function(e) NULL)
    if (!is.null(observed)) {
      settled[batched] <- !observed$recheck & is.finite(observed$std.error)
      kept <- ks[batched][settled[batched]]
      difference[kept] <- observed$difference[settled[batched]]
      std_error[kept] <- observed$std.error[settled[batched]]
    }
  }
  for (at in which(!settled)) {
    pair <- prepare_pair(returns, first[at], second[at], settings$incomplete,
                         settings$rescale)
    refused[ks[at]] <- !is.null(pair$message) || !is.null(tryCatch({
      if (!is.null(block_size)) {
        check_block_sizes(block_size, nrow(pair$scaled), "block_size", single = TRUE)
      }
      suppressWarnings(require_observed_side(pair$scaled))
      NULL
    }, error = identity))
  }
  out()
}
