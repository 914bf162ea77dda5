# The model confidence set: the elimination and its p-values written out in
# plain R, on every pair's resamples replayed from runif.

mcs_universe <- function(rows = 200) {
  r <- diff(log(datasets::EuStockMarkets))[seq_len(rows), ]
  r <- matrix(as.numeric(r), ncol = 4, dimnames = list(NULL, colnames(r)))
  # Strategies spread from clearly worst to near the best, so that the
  # steps' p-values rise and fall.
  cbind(r, worst = 0.5 * r[, "SMI"] + 0.5 * r[, "DAX"] - 0.004,
        ahead = 0.6 * r[, "CAC"] + 0.4 * r[, "FTSE"] + 0.002)
}

# Every step in plain R: the range statistic over the pairs that remain,
# its resampled maximum, the strategy most clearly beaten leaving.
mcs_plain <- function(r, b, M, seed) {
  n <- ncol(r)
  scaled <- sweep(r, 2, apply(r, 2, sd), "/")
  t <- star <- list()
  beats <- matrix(NA_real_, n, n)
  resampled <- array(NA_real_, c(n, n, M))
  for (i in seq_len(n)) {
    for (j in seq_len(n)) {
      if (i >= j) next
      pair <- scaled[, c(i, j)]
      beats[i, j] <- sharpe_diff_plain(pair) / se_plain(pair)
      beats[j, i] <- -beats[i, j]
      set.seed(seed)
      resampled[i, j, ] <- statistics_plain(pair, b, M)
      resampled[j, i, ] <- -resampled[i, j, ]
    }
  }
  left <- seq_len(n)
  order_out <- integer(0)
  statistic <- step_p <- numeric(0)
  while (length(left) > 1) {
    sub <- beats[left, left]
    statistic <- c(statistic, max(abs(sub), na.rm = TRUE))
    maxima <- apply(abs(resampled[left, left, , drop = FALSE]), 3, max, na.rm = TRUE)
    step_p <- c(step_p, (1 + sum(maxima >= max(abs(sub), na.rm = TRUE))) / (M + 1))
    # beats[i, j]: how clearly i beats j; a strategy's worst shortfall is
    # its column's largest.
    worst <- apply(sub, 2, max, na.rm = TRUE)
    out <- left[which.max(worst)]
    order_out <- c(order_out, out)
    left <- setdiff(left, out)
  }
  p_mcs <- cummax(step_p)
  p_value <- numeric(n)
  p_value[order_out] <- p_mcs
  p_value[left] <- 1
  eliminated <- integer(n)
  eliminated[order_out] <- seq_along(order_out)
  eliminated[left] <- n
  list(statistic = statistic, step_p = step_p, p_value = p_value, eliminated = eliminated)
}

test_that("the elimination and the p-values are the sequence written out", {
  r <- mcs_universe()
  want <- mcs_plain(r, 3L, 59L, 11)
  got <- seeded(11, confidence_set(r, block_size = 3, resamples = 59))
  expect_equal(got$value$steps$statistic, want$statistic, tolerance = 1e-10)
  expect_identical(got$value$steps$p_value, want$step_p)
  expect_identical(got$value$table$eliminated, want$eliminated)
  expect_identical(got$value$table$p_value, want$p_value)
  expect_identical(got$value$steps$eliminated,
                   colnames(r)[order(want$eliminated)][seq_len(ncol(r) - 1)])
  # One block sequence for all strategies: what one pair's test draws.
  expect_identical(got$seed, seed_after(11, function() runif(59 * (200 %/% 3))))
  # The fixture is not trivial: the step p-values are not already monotone,
  # and the set is neither one strategy nor all.
  expect_false(all(diff(want$step_p) >= 0))
  kept <- sum(got$value$table$in_set)
  expect_true(kept > 1 && kept < ncol(r))
})

# The max statistic in plain R: every strategy's Sharpe ratio in each
# resample from block starts replayed with runif, each step's shortfalls
# from the set's average studentized by their bootstrap root mean square.
mcs_max_plain <- function(r, b, M, seed) {
  T <- nrow(r)
  n <- ncol(r)
  scaled <- sweep(r, 2, apply(r, 2, sd), "/")
  sr <- colMeans(scaled) / apply(scaled, 2, sd)
  set.seed(seed)
  star <- matrix(NA_real_, n, M)
  for (m in seq_len(M)) {
    starts <- floor(T * runif(T %/% b))
    idx <- as.vector(sapply(starts, function(s) (s + 0:(b - 1)) %% T + 1))
    x <- scaled[idx, , drop = FALSE]
    star[, m] <- colMeans(x) / apply(x, 2, sd)
  }
  left <- seq_len(n)
  order_out <- integer(0)
  statistic <- step_p <- numeric(0)
  while (length(left) > 1) {
    d <- mean(sr[left]) - sr[left]
    d_star <- sweep(-star[left, , drop = FALSE], 2, colMeans(star[left, , drop = FALSE]), "+")
    centred <- d_star - d
    se <- sqrt(rowMeans(centred^2))
    t <- d / se
    statistic <- c(statistic, max(t))
    maxima <- apply(centred / se, 2, max)
    step_p <- c(step_p, (1 + sum(maxima >= max(t))) / (M + 1))
    out <- left[which.max(t)]
    order_out <- c(order_out, out)
    left <- setdiff(left, out)
  }
  eliminated <- integer(n)
  eliminated[order_out] <- seq_along(order_out)
  eliminated[left] <- n
  list(statistic = statistic, step_p = step_p, eliminated = eliminated)
}

test_that("the max statistic's elimination is the sequence written out", {
  r <- mcs_universe()
  for (b in c(1L, 4L)) {
    want <- mcs_max_plain(r, b, 99L, 8)
    got <- seeded(8, confidence_set(r, block_size = b, resamples = 99, statistic = "max"))
    expect_equal(got$value$steps$statistic, want$statistic, tolerance = 1e-9)
    expect_equal(got$value$steps$p_value, want$step_p, tolerance = 1e-12)
    expect_identical(got$value$table$eliminated, want$eliminated)
    expect_equal(got$value$table$p_value,
                 c(cummax(want$step_p), 1)[want$eliminated], tolerance = 1e-12)
    expect_identical(got$seed, seed_after(8, function() runif(99 * (200 %/% b))))
    threaded <- seeded(8, confidence_set(r, block_size = b, resamples = 99,
                                         statistic = "max", threads = 3))
    expect_identical(threaded, got)
  }
  # It needs no pair's standard error, only each strategy's Sharpe ratio: a
  # copy of a strategy, which the range statistic refuses, takes part.
  twin <- cbind(r, twin = 2 * r[, "DAX"])
  expect_error(confidence_set(twin, block_size = 4, resamples = 9), "Leave one of them out")
  set.seed(8)
  both <- confidence_set(twin, block_size = 4, resamples = 99, statistic = "max")
  expect_equal(both$table$sharpe[1], both$table$sharpe[7], tolerance = 1e-12)
  # A constant strategy has none, and is named before any draw.
  set.seed(8)
  before <- .Random.seed
  expect_error(confidence_set(cbind(r, flat = 0.001), block_size = 4, statistic = "max"),
               "Sharpe ratio; that of flat cannot be computed", fixed = TRUE)
  expect_identical(.Random.seed, before)
})

test_that("a strategy is in the set exactly when its p-value reaches one minus the level", {
  r <- mcs_universe()
  base <- seeded(11, confidence_set(r, block_size = 3, resamples = 59))$value
  p <- sort(unique(base$table$p_value[base$table$p_value < 1]))[1]
  at <- base$table$p_value >= p
  for (shift in c(-1e-9, 1e-9)) {
    set.seed(11)
    got <- confidence_set(r, block_size = 3, resamples = 59, level = 1 - p + shift)
    # One minus the level just below its p-value keeps it; just above, not.
    expect_identical(got$table$in_set, if (shift > 0) at else base$table$p_value > p)
    expect_identical(got$table$p_value, base$table$p_value)
  }
})

test_that("the set is the same on every thread count, from long data and with rf", {
  r <- mcs_universe(150)
  one <- seeded(2, confidence_set(r, block_size = 5, resamples = 99, threads = 1))
  for (threads in c(2L, 3L, 8L)) {
    expect_identical(seeded(2, confidence_set(r, block_size = 5, resamples = 99,
                                              threads = threads)), one)
  }
  long <- data.frame(s = rep(colnames(r), each = nrow(r)), t = rep(seq_len(nrow(r)), ncol(r)),
                     v = as.vector(r) + 0.002)
  from_long <- seeded(2, confidence_set(long, block_size = 5, resamples = 99, rf = 0.002,
                                        strategy = "s", period = "t", value = "v"))
  expect_identical(from_long$value$table$eliminated, one$value$table$eliminated)
  expect_equal(from_long$value$table$p_value, one$value$table$p_value)
  expect_identical(from_long$seed, one$seed)
})

test_that("refusals come before any draw", {
  r <- mcs_universe()
  constant <- cbind(r, flat = 0.001)
  cases <- list(
    list(x = r, args = list(), message = "give `block_size`"),
    list(x = r, args = list(block_size = 3, level = 1.5), message = "level"),
    list(x = r[, 1, drop = FALSE], args = list(block_size = 3), message = "strateg"),
    list(x = constant, args = list(block_size = 3), message = "Leave one of them out"),
    list(x = rbind(r, NA), args = list(block_size = 3), message = "incomplete = \"drop\""),
    list(x = rbind(r, NA), args = list(block_size = 3, incomplete = "pairwise"),
         message = "measures every strategy on the same periods")
  )
  for (case in cases) {
    set.seed(6)
    before <- .Random.seed
    expect_error(do.call(confidence_set, c(list(case$x), case$args)), case$message,
                 fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
  # Dropped periods are announced, and the set is that of the rest.
  expect_message(dropped <- seeded(6, confidence_set(rbind(r, NA), block_size = 3,
                                                     resamples = 59, incomplete = "drop")),
                 "Dropped 1 period")
  expect_identical(dropped, seeded(6, confidence_set(r, block_size = 3, resamples = 59)))
})

test_that("the methods report the set", {
  r <- mcs_universe()
  set.seed(1)
  mcs <- confidence_set(r, block_size = 3, resamples = 99)
  expect_output(print(mcs), sprintf("%d of 6 strategies", sum(mcs$table$in_set)))
  expect_identical(as.data.frame(mcs), mcs$table)
  expect_identical(summary(mcs), mcs$steps)
  expect_identical(generics::glance(mcs)$in_set, sum(mcs$table$in_set))
  expect_type(format(mcs)$p_value, "character")
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(mcs), "ggplot")
})
