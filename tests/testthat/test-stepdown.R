# The stepdown screen: one joint block bootstrap for every pair, each
# pair's statistics those of its own test, and Romano-Wolf adjusted
# p-values recomputed in plain R.

universe4 <- function(rows = 240) {
  r <- diff(log(datasets::EuStockMarkets))[seq_len(rows), ]
  matrix(as.numeric(r), ncol = 4, dimnames = list(NULL, colnames(r)))
}

test_that("with two strategies the stepdown is the pair test, draws included", {
  r <- universe4()[, 1:2]
  for (alternative in c("two.sided", "greater", "less")) {
    # One-sided, the second strategy is the benchmark (over all pairs only
    # two-sided screens are defined).
    screen <- seeded(3, without_announcements(sharpe_screen(r, benchmark = 2, method = "stepdown",
      block_size = 4, resamples = 499, alternative = alternative)))
    test <- seeded(3, sharpe_test(r, method = "bootstrap", block_size = 4, resamples = 499,
                                  alternative = alternative))
    expect_identical(screen$value$p_value, test$value$p.value, label = alternative)
    expect_identical(screen$value$p_adjusted, test$value$p.value, label = alternative)
    expect_identical(screen$seed, test$seed)
  }
  # On the returns as given, the original entry point's p-value itself.
  raw <- seeded(8, without_announcements(sharpe_screen(r, method = "stepdown", block_size = 6,
    resamples = 199, rescale = FALSE)))
  original <- seeded(8, .Call("corvex_corvex", unname(r), 6L, 199L, 0))
  expect_identical(raw$value$p_value, original$value$p.Value)
  expect_identical(raw$seed, original$seed)
})

test_that("every pair's joint statistics are its own test's, to the bit", {
  # Pairs that share their first strategy, seconds consecutive, have their
  # cross sums taken four at a time (the run of four of five strategies)
  # and their statistics two at a time in vector registers; what is left of
  # a run and the benchmark's pairs (runs of one) take the scalar loops.
  # Each is held against the pair's own test.
  r <- universe4(150)
  r5 <- cbind(r, mix = 0.5 * r[, 1] + r[, 3])
  cases <- list(
    list(x = r, pairs = t(utils::combn(4, 2)), b = 4L),
    list(x = r, pairs = t(utils::combn(4, 2)), b = 1L),
    list(x = r5, pairs = cbind(c(1, 2, 4, 5), 3), b = 7L),
    list(x = r5, pairs = t(utils::combn(5, 2)), b = 2L)
  )
  for (case in cases) {
    observed <- apply(case$pairs, 1, function(p) {
      .Call("corvex_bootstrapStatistics", case$x[, p], case$b, 0L, 1L)$difference
    })
    n <- nrow(case$pairs)
    joint <- seeded(6, .Call("corvex_jointResampling", case$x, case$b, 60L,
                             case$pairs[, 1], case$pairs[, 2], n, observed, rep(1, n),
                             seq_len(n), 0L, TRUE, 1L))
    for (k in seq_len(n)) {
      own <- seeded(6, .Call("corvex_bootstrapStatistics", case$x[, case$pairs[k, ]],
                             case$b, 60L, 1L))
      expect_identical(joint$value$statistics[k, ], own$value$statistics)
      expect_identical(joint$seed, own$seed)
    }
  }
})

test_that("the joint loop's vector lanes compute what its scalar loop and plain sums do", {
  # Every pair of seven strategies: runs of 6 to 1 pairs, so the four-pair
  # cross sums, the two-pair statistics and every length of scalar tail
  # are met; a NaN and an infinite block mean, a zero own entry and psi
  # that are not positive give statistics that are not numbers. The same
  # pairs cut into runs of one take the scalar loops only; plain sums in R
  # in the loops' order are the reference for both.
  set.seed(61)
  n <- 7
  blocks <- 6
  periods <- 30L
  zx <- rnorm(blocks * n, sd = 0.3)
  zq <- rnorm(blocks * n, sd = 0.3)
  zx[9] <- NaN
  zq[20] <- Inf
  own <- cbind(rnorm(n), matrix(rnorm(4 * n), n), 1 + abs(rnorm(n)), rnorm(n, sd = 0.2),
               1 + abs(rnorm(n)))
  own[3, 6] <- 0
  own[5, 8] <- -2
  runs <- unlist(lapply(0:(n - 2), function(i) c(i, i + 1, n - 1 - i)))
  pairs <- t(utils::combn(n, 2))
  observed <- rnorm(nrow(pairs), sd = 0.1)
  lanes <- internal("t_jointLanes", zx, zq, as.integer(blocks), own, as.integer(runs),
                    observed, periods, FALSE)
  scalar <- internal("t_jointLanes", zx, zq, as.integer(blocks), own, as.integer(runs),
                     observed, periods, TRUE)
  expect_identical(lanes, scalar)
  z <- function(v, k, s) v[(k - 1) * n + s]
  for (p in seq_len(nrow(pairs))) {
    i <- pairs[p, 1]
    j <- pairs[p, 2]
    a <- c(0, 0, 0, 0)
    for (k in seq_len(blocks)) {
      a <- a + c(z(zx, k, i) * z(zx, k, j), z(zx, k, j) * z(zq, k, i),
                 z(zx, k, i) * z(zq, k, j), z(zq, k, i) * z(zq, k, j))
    }
    expect_identical(c(lanes$a01[p], lanes$a12[p], lanes$a03[p], lanes$a23[p]), a)
    cross <- a / blocks
    psi <- rbind(c(own[i, 6], cross[1], own[i, 7], cross[3]),
                 c(cross[1], own[j, 6], cross[2], own[j, 7]),
                 c(own[i, 7], cross[2], own[i, 8], cross[4]),
                 c(cross[3], own[j, 7], cross[4], own[j, 8]))
    gradient <- c(own[i, 2], own[j, 3], own[i, 4], own[j, 5])
    q <- 0
    for (col in 1:4) {
      w <- psi[1, col] * gradient[1]
      for (row in 2:4) w <- w + psi[row, col] * gradient[row]
      q <- q + w * gradient[col]
    }
    se <- suppressWarnings(sqrt(q / periods))
    expect_identical(lanes$statistics[p], (own[i, 1] - own[j, 1] - observed[p]) / se,
                     info = paste(i, j))
  }
  # Both kinds of statistic occur.
  expect_true(any(is.finite(lanes$statistics)) && any(is.nan(lanes$statistics)))
})

test_that("p-values and stepdown p-values equal a plain-R StepM on the same statistics", {
  r <- universe4()
  M <- 199L
  for (alternative in c("two.sided", "greater", "less")) {
    # Two-sided over all six pairs; one-sided, the three against the fourth.
    one_sided <- alternative != "two.sided"
    screen <- seeded(21, without_announcements(sharpe_screen(r, benchmark = if (one_sided) 4,
      method = "stepdown", block_size = 5, resamples = M, alternative = alternative)))$value
    # The same resamples kept, from the same seed, each strategy on its
    # own scale.
    scaled <- sweep(r, 2, apply(r, 2, sd), "/")
    pairs <- if (one_sided) cbind(1:3, 4) else t(utils::combn(4, 2))
    P <- nrow(pairs)
    fits <- lapply(seq_len(nrow(pairs)), function(k) {
      .Call("corvex_bootstrapStatistics", scaled[, pairs[k, ]], 5L, 0L, 1L)
    })
    d <- vapply(fits, function(f) f$difference, numeric(1))
    se <- vapply(fits, function(f) f$std.error, numeric(1))
    set.seed(21)
    kept <- .Call("corvex_jointResampling", scaled, 5L, M, pairs[, 1], pairs[, 2], P, d,
                  rep(0, P), seq_len(P), 0L, TRUE, 1L)$statistics
    to_distance <- switch(alternative, two.sided = abs, greater = identity,
                          less = function(t) -t)
    observed <- to_distance(d / se)
    star <- to_distance(kept)

    raw <- vapply(seq_len(P), function(p) (1 + sum(star[p, ] >= observed[p])) / (M + 1),
                  numeric(1))
    expect_identical(screen$p_value, raw)

    # StepM step by step at several levels: reject every remaining pair
    # whose statistic exceeds the bootstrap distribution of the largest
    # statistic over the remaining pairs, until none is added.
    for (alpha in c(0.01, 0.05, 0.1, 0.25, 0.5, 0.9)) {
      rejected <- rep(FALSE, P)
      repeat {
        remaining <- which(!rejected)
        if (length(remaining) == 0) break
        largest <- apply(star[remaining, , drop = FALSE], 2, max)
        p_step <- vapply(remaining, function(p) (1 + sum(largest >= observed[p])) / (M + 1),
                         numeric(1))
        new <- remaining[p_step <= alpha]
        if (length(new) == 0) break
        rejected[new] <- TRUE
      }
      expect_identical(screen$p_adjusted <= alpha, rejected,
                       label = paste(alternative, "at", alpha))
    }
    # Adjusted p-values by definition: the largest, over the steps up to a
    # pair, of the step's p-value against the pairs from that step on.
    ordering <- order(observed, decreasing = TRUE)
    step_p <- vapply(seq_along(ordering), function(l) {
      rest <- ordering[l:P]
      largest <- apply(star[rest, , drop = FALSE], 2, max)
      (1 + sum(largest >= observed[ordering[l]])) / (M + 1)
    }, numeric(1))
    adjusted <- numeric(P)
    adjusted[ordering] <- cummax(step_p)
    expect_identical(screen$p_adjusted, adjusted)
    expect_true(all(screen$p_adjusted >= screen$p_value))
  }
})

test_that("a benchmark stepdown, refusals and failing pairs", {
  r <- universe4()
  set.seed(2)
  against <- without_announcements(sharpe_screen(r, benchmark = "FTSE", method = "stepdown",
    block_size = 5, resamples = 199))
  expect_identical(against$second, rep("FTSE", 3))
  expect_true(all(against$p_adjusted >= against$p_value))

  expect_error(sharpe_screen(r, method = "stepdown", resamples = 99),
               "give `block_size`")
  expect_error(without_announcements(sharpe_screen(r, method = "stepdown", block_size = 5,
                                                adjust = "BH")),
               "makes its own adjustment")
  holes <- r
  holes[3, 2] <- NA
  # Missing values: each pair on the periods both report, said in a line,
  # unless refused or dropped.
  expect_message(without_announcements(sharpe_screen(holes, method = "stepdown", block_size = 5,
                                                  resamples = 99)),
                 "each pair is judged on the periods both report")
  expect_error(without_announcements(sharpe_screen(holes, method = "stepdown", block_size = 5,
                                                resamples = 99, incomplete = "error")),
               "over the same periods")
  expect_message(without_announcements(sharpe_screen(holes, method = "stepdown", block_size = 5,
                                                  resamples = 99, incomplete = "drop")),
                 "Dropped 1 period")

  # A constant strategy: its pairs are reported with the reason and the
  # others are tested as if it were not there, from the same stream.
  flat <- cbind(r, FLAT = 0.001)
  set.seed(5)
  with_flat <- without_announcements(sharpe_screen(flat, method = "stepdown", block_size = 5,
    resamples = 199))
  after <- .Random.seed
  flat_pairs <- with_flat$second == "FLAT"
  expect_true(all(grepl("constant", with_flat$message[flat_pairs])))
  expect_true(all(is.na(with_flat$p_value[flat_pairs])))
  expect_identical(sum(!is.na(with_flat$p_adjusted)), 6L)
  set.seed(5)
  invisible(runif(199 * floor(nrow(r) / 5)))
  expect_identical(after, .Random.seed)
})

test_that("the pairs' observed side in one call is each pair's own, refusals and warnings too", {
  r <- universe4(200)
  # A constant strategy and a copy of another, scaled (collinear).
  u <- cbind(r, FLAT = 0.001, COPY = 2 * r[, 1])
  pairs <- as.data.frame(t(utils::combn(ncol(u), 2)))
  names(pairs) <- c("first", "second")
  scaled <- corvex:::library_returns(u, TRUE)
  own <- function(k) {
    i <- pairs$first[k]
    j <- pairs$second[k]
    tryCatch({
      suppressMessages(corvex:::complete_returns(u[, c(i, j)], "error"))
      fit <- suppressWarnings(.Call("corvex_bootstrapStatistics", scaled[, c(i, j)], 5L, 0L,
                                    1L, PACKAGE = "corvex"))
      list(difference = fit$difference, se = fit$std.error,
           sharpe = unname(colMeans(u[, c(i, j)]) / apply(u[, c(i, j)], 2, sd)))
    }, error = function(e) list(error = conditionMessage(e)))
  }
  compare <- function(batched, label) {
    for (k in seq_len(nrow(pairs))) {
      alone <- own(k)
      info <- paste(label, toString(colnames(u)[unlist(pairs[k, ])]))
      if (!is.null(alone$error)) {
        expect_match(batched$error[k], substr(alone$error, 1, 30), fixed = TRUE, info = info)
      } else {
        expect_identical(
          list(difference = batched$difference[k], se = batched$se[k],
               sharpe = c(batched$sharpe_first[k], batched$sharpe_second[k]),
               error = batched$error[k]),
          c(alone, error = NA_character_), info = info)
      }
    }
  }
  # On 1, 2 and 8 threads; and where R's matrix products leave the BLAS,
  # so that every pair's autoregressions are R's own, fitted on R's thread.
  for (threads in c(1L, 2L, 8L)) {
    batched <- suppressWarnings(corvex:::observed_pairs(u, scaled, pairs, 5L, threads))
    compare(batched, paste(threads, "threads"))
  }
  expect_true(any(!is.na(batched$error)))
  old <- options(matprod = "internal")
  internal <- suppressWarnings(corvex:::observed_pairs(u, scaled, pairs, 5L, 4L))
  compare(internal, "matprod internal")
  options(old)
  # Numbers whose squares overflow leave LAPACK to R's thread, which
  # answers for the batch as for the pair alone, on any thread count.
  huge <- scaled
  huge[, 5] <- huge[, 5] * 1e160
  batch <- function(threads) {
    tryCatch(.Call("corvex_observedPairs", huge, c(1L, 2L, 5L), c(2L, 5L, 6L), FALSE, FALSE,
                   threads,
                   PACKAGE = "corvex"), error = conditionMessage)
  }
  alone <- tryCatch(.Call("corvex_bootstrapStatistics", huge[, c(2, 5)], 5L, 0L, 1L,
                           PACKAGE = "corvex"), error = conditionMessage)
  expect_identical(batch(1L), alone)
  expect_identical(batch(4L), alone)
  # Where the compiled autoregression declines (five periods leave four
  # residuals) or R's fit warns (a constant strategy), the pairs are fitted
  # by R on R's thread: the same answers, warnings and errors on any count.
  set.seed(2)
  z <- matrix(rnorm(600), 100)
  z[, 4] <- 1
  edge <- list(short = list(z[1:5, ], rep(1L, 20), rep(2:6, 4)),
               constant = list(z, rep(c(1L, 4L), 10), rep(c(4L, 5L), 10)),
               one_row = list(z[1, , drop = FALSE], 1L, 2L))
  for (name in names(edge)) {
    e <- edge[[name]]
    on <- function(threads) {
      tryCatch(suppressWarnings(.Call("corvex_observedPairs", e[[1]], e[[2]], e[[3]], FALSE,
                                      FALSE, threads,
                                      PACKAGE = "corvex")), error = conditionMessage)
    }
    expect_identical(on(4L), on(1L), info = name)
  }
  # A pair without a standard error (two random walks: the bandwidth
  # leaves the sample) is flagged for its own test, which says why.
  set.seed(1)
  walks <- apply(matrix(rnorm(120), 60), 2, cumsum)
  flagged <- .Call("corvex_observedPairs", walks, 1L, 2L, FALSE, FALSE, 1L,
                   PACKAGE = "corvex")
  expect_true(flagged$recheck)
  expect_true(is.nan(flagged$std.error))
  expect_error(corvex:::call_library("corvex_bootstrapStatistics", walks, 1L, 0L, 1L),
               "automatic bandwidth")
  # The library's batch draws nothing and needs no seed.
  if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv())
  invisible(.Call("corvex_observedPairs", scaled, 1:3, 2:4, FALSE, FALSE, 1L,
                  PACKAGE = "corvex"))
  expect_false(exists(".Random.seed", globalenv()))
})

test_that("each pair's bandwidth is its own HAC standard error's, on the team and on R's thread", {
  r <- universe4(150)
  scaled <- corvex:::library_returns(cbind(r, MIX = r[, 1] + 0.5 * r[, 3]), TRUE)
  first <- c(1L, 1L, 2L, 3L, 5L, 4L)
  second <- c(2L, 3L, 4L, 5L, 2L, 1L)
  plain <- vapply(seq_along(first), function(k) {
    bandwidth_plain(scaled[, c(first[k], second[k])])
  }, numeric(1))
  on <- function(threads) {
    .Call("corvex_observedPairs", scaled, first, second, FALSE, FALSE, threads,
          PACKAGE = "corvex")$bandwidth
  }
  expect_equal(on(1L), plain, tolerance = 1e-10)
  expect_identical(on(3L), on(1L))
  # R's matrix products away from the BLAS send every pair to R's thread.
  old <- options(matprod = "internal")
  on_r_thread <- on(2L)
  options(old)
  expect_equal(on_r_thread, plain, tolerance = 1e-10)
  # Past the sample the bandwidth is still the one reached, and the
  # standard error missing; a pair that never reaches one has NA.
  set.seed(1)
  walks <- apply(matrix(rnorm(120), 60), 2, cumsum)
  past <- .Call("corvex_observedPairs", walks, 1L, 2L, FALSE, FALSE, 1L, PACKAGE = "corvex")
  expect_true(is.nan(past$std.error))
  expect_gt(past$bandwidth, 59)
  expect_equal(past$bandwidth, bandwidth_plain(walks), tolerance = 1e-10)
  collinear <- suppressWarnings(.Call("corvex_observedPairs", cbind(scaled[, 1], scaled[, 1]),
                                      1L, 2L, FALSE, FALSE, 1L, PACKAGE = "corvex"))
  expect_identical(collinear$bandwidth, NA_real_)
})
