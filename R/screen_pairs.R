# A pairwise screen's pairs run where the future plan puts them: each from
# the stream state the replay found for it, in chunks that carry only their
# own pairs, with progress signalled as they end.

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

# Runs every pair's calibration or test, in chunks through the current
# future plan; each pair starts from its own stream state. Each chunk
# carries only its own pairs' data.
run_pairs <- function(returns, pairs, states, what, settings, chunks, sizes) {
  n <- nrow(pairs)
  pieces <- chunks %||% future::nbrOfWorkers()
  pieces <- max(1L, min(n, whole_number(pieces, "chunks", 1)))
  # A chunk is a few atomic objects (positions, sizes, states as columns of
  # one integer matrix): cheap for the future framework to size and ship.
  groups <- split(seq_len(n), ceiling(seq_len(n) * pieces / n))
  # Progress is signalled about every 1% of the pairs: each signal from a
  # worker is a message to the session, and one per pair costs more than
  # a small test.
  every <- max(1L, n %/% 100L)
  payloads <- lapply(groups, function(ks) {
    list(first = pairs$first[ks], second = pairs$second[ks], sizes = sizes[ks],
         states = if (!is.null(states)) do.call(cbind, states[ks]), every = every)
  })
  progress <- progressr::progressor(steps = n)
  results <- on_workers(payloads, run_chunk, returns = returns, what = what,
                        settings = settings, progress = progress)
  unlist(results, recursive = FALSE, use.names = FALSE)
}

# Every pair in this session, in order, from the live stream. A pair that
# was refused or failed drew nothing (refusals come before any draw), so its
# draws are made by `skip(k)`: each pair sees the stream the replay would
# give it.
run_pairs_in_order <- function(returns, pairs, what, settings, sizes, skip) {
  progress <- progressr::progressor(steps = nrow(pairs))
  lapply(seq_len(nrow(pairs)), function(k) {
    payload <- list(first = pairs$first[k], second = pairs$second[k], sizes = sizes[k],
                    states = NULL, every = 1L)
    out <- run_chunk(payload, returns, what, settings, progress)[[1]]
    if (!is.null(out$error)) tryCatch(skip(k), error = function(e) NULL)
    out
  })
}

run_chunk <- function(payload, returns, what, settings, progress) {
  # Resolved where the pairs run, once: a worker's default is its own
  # share of the machine (and finding it reads the system).
  settings$threads <- corvex_threads(settings$threads)
  count <- length(payload$first)
  clean <- if (what == "test") {
    clean_strategies(returns, unique(c(payload$first, payload$second)), settings$rescale)
  }
  lapply(seq_len(count), function(i) {
    first <- payload$first[i]
    second <- payload$second[i]
    state <- if (!is.null(payload$states)) payload$states[, i]
    out <- if (!is.null(clean) && clean$pair_ok(first, second)) {
      test_clean_pair(clean, first, second, state, settings, payload$sizes[i])
    } else {
      pair <- prepare_pair(returns, first, second, settings$incomplete, settings$rescale)
      run_one_pair(pair, state, what, settings, payload$sizes[i])
    }
    if (i %% payload$every == 0L || i == count) {
      progress(amount = if (i %% payload$every == 0L) payload$every else i %% payload$every)
    }
    out
  })
}

# The strategies whose pairs need no input checks of their own, and what
# their tests share: each strategy complete (no period missing, so a pair
# drops none) and accepted on its own by the checks every test makes
# (enough periods, not constant, not price-like, and with `rescale =
# FALSE` fourth powers that are numbers); then a pair's checks can only
# refuse it for collinearity, and two strategies whose correlation is
# below 1 - 1e-9 are surely below the test's 1 - 1e-12. Each is scaled
# once, as every pair of it scales it, with its Sharpe ratio.
clean_strategies <- function(returns, strategies, rescale) {
  ok <- logical(ncol(returns))
  for (k in strategies) {
    x <- returns[, k, drop = FALSE]
    ok[k] <- all(is.finite(x)) && is.null(tryCatch({
      library_returns(suppressMessages(complete_returns(x, "error")), rescale)
      NULL
    }, error = function(e) e))
  }
  use <- which(ok)
  scaled <- returns
  sharpe <- rep(NA_real_, ncol(returns))
  rho <- matrix(NA_real_, ncol(returns), ncol(returns))
  if (length(use) > 0) {
    scaled[, use] <- library_returns(returns[, use, drop = FALSE], rescale)
    sharpe[use] <- colMeans(returns[, use, drop = FALSE]) /
      column_sds(returns[, use, drop = FALSE])
    rho[use, use] <- abs(stats::cor(returns[, use, drop = FALSE]))
  }
  list(scaled = scaled, sharpe = sharpe, pair_ok = function(i, j) {
    ok[i] && ok[j] && is.finite(rho[i, j]) && rho[i, j] < 1 - 1e-9
  })
}

# A pair of clean strategies (see clean_strategies()) exactly as
# run_one_pair() tests it, without the checks and the test object.
test_clean_pair <- function(clean, i, j, state, settings, block_size) {
  if (!is.null(state)) restore_stream(state)
  tryCatch(suppressMessages(suppressWarnings({
    scaled <- clean$scaled[, c(i, j)]
    if (settings$method == "bootstrap") {
      block_size <- check_block_sizes(block_size, nrow(scaled), "block_size", single = TRUE)
    }
    annualise <- annualisation(settings$scale)
    numbers <- test_numbers(scaled, block_size, settings$resamples,
                            settings$null_difference / annualise, settings$alternative,
                            settings$method, 0.95, FALSE, settings$threads)
    interval <- numbers$interval * annualise
    list(sharpe = clean$sharpe[c(i, j)] * annualise,
         difference = numbers$fit$difference * annualise,
         std_error = numbers$fit$std.error * annualise, p_value = numbers$p_value,
         conf_low = interval[1], conf_high = interval[2])
  })), error = function(e) list(error = conditionMessage(e)))
}

# One pair exactly as sharpe_test() or calibrate_block_size() would run it
# alone, from its replayed stream state: a screen's result is the
# pair-by-pair loop's, bit for bit.
run_one_pair <- function(pair, state, what, settings, block_size) {
  if (!is.null(pair$message)) return(list(error = pair$message))
  threads <- settings$threads
  if (!is.null(state)) restore_stream(state)
  tryCatch(suppressMessages(suppressWarnings(
    if (what == "calibrate") {
      cal <- do.call(calibrate_prepared, c(list(pair$scaled), settings$calibration,
                                           list(progress = FALSE, threads = threads)))
      list(block_size = cal$block_size)
    } else {
      if (settings$method == "bootstrap") {
        block_size <- check_block_sizes(block_size, nrow(pair$returns), "block_size",
                                        single = TRUE)
      }
      test <- test_prepared(pair$returns, pair$scaled, block_size, settings$resamples,
                            settings$null_difference, settings$alternative, settings$method,
                            0.95, settings$scale, FALSE, settings$rescale, "pair",
                            threads)
      list(sharpe = unname(test$estimate[1:2]), difference = test$estimate[["difference"]],
           std_error = test$stderr, p_value = test$p.value,
           conf_low = test$conf.int[1], conf_high = test$conf.int[2])
    })), error = function(e) list(error = conditionMessage(e)))
}
