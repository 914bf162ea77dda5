# The test for superior predictive ability: the recentred maxima over the
# joint resamples, carried onto the observed statistics' tails, written out
# in plain R on resamples replayed from runif.

spa_universe <- function(rows = 90) {
  r <- diff(log(datasets::EuStockMarkets))[seq_len(rows), ]
  r <- matrix(as.numeric(r), ncol = 4, dimnames = list(NULL, colnames(r)))
  # A strategy clearly behind the benchmark (FTSE), whose shortfall the
  # consistent recentering keeps, one just behind it, and one ahead of it
  # by less than sampling error, which makes the maximum positive.
  cbind(r, poor = r[, "FTSE"] - 0.012 + 0.3 * r[, "DAX"],
        close = r[, "FTSE"] + 0.5 * r[, "CAC"] - 0.0005, good = r[, "SMI"] + 0.002)
}

# The p-values of the three recenterings, from observed studentized
# differences `t` and resample statistics `star` (one row per strategy).
spa_plain <- function(t, star, periods, alternative) {
  M <- ncol(star)
  if (alternative == "two.sided") {
    observed <- max(abs(t))
    maxima <- apply(abs(star), 2, max)
    p <- (1 + sum(maxima >= observed)) / (M + 1)
    return(c(consistent = p, lower = p, upper = p))
  }
  sign <- if (alternative == "greater") 1 else -1
  s <- sign * t
  observed <- max(0, s)
  bar <- sqrt(2 * log(log(periods)))
  shift <- list(consistent = ifelse(s <= -bar, s, 0), lower = pmin(s, 0), upper = 0 * s)
  vapply(shift, function(m) {
    maxima <- vapply(seq_len(M), function(b) max(0, sign * star[, b] + m), numeric(1))
    (1 + sum(maxima >= observed)) / (M + 1)
  }, numeric(1))
}

# Resample statistics `star` (a row per pair) carried from the t law of
# K - 1 degrees of freedom (after the block means' factor) onto a t of
# nu[i] for pair i: each keeps its tail probability.
observed_tails_plain <- function(star, K, nu) {
  out <- star
  for (i in seq_len(nrow(star))) {
    for (j in seq_len(ncol(star))) {
      x <- star[i, j] * sqrt((K - 1) / K)
      out[i, j] <- if (x >= 0) {
        stats::qt(stats::pt(x, K - 1, lower.tail = FALSE), nu[i], lower.tail = FALSE)
      } else {
        stats::qt(stats::pt(x, K - 1), nu[i])
      }
    }
  }
  out
}

test_that("the p-values equal the recentering written out, on resamples replayed from runif", {
  r <- spa_universe()
  scaled <- sweep(r, 2, apply(r, 2, sd), "/")
  others <- setdiff(seq_len(ncol(r)), 4)
  M <- 59L
  b <- 3L
  for (alternative in c("greater", "less", "two.sided")) {
    got <- seeded(5, superior_test(r, benchmark = "FTSE", block_size = b, resamples = M,
                                   alternative = alternative))
    # Every pair's resamples from the same seed are the joint ones: one
    # block sequence for all strategies.
    star <- t(vapply(others, function(k) {
      set.seed(5)
      statistics_plain(scaled[, c(k, 4)], b, M)
    }, numeric(M)))
    t_obs <- vapply(others, function(k) {
      sharpe_diff_plain(scaled[, c(k, 4)]) / se_plain(scaled[, c(k, 4)])
    }, numeric(1))
    mapped <- observed_tails_plain(star, nrow(r) %/% b, vapply(others, function(k) {
      nrow(r) / (151 / 280 * bandwidth_plain(scaled[, c(k, 4)]))
    }, numeric(1)))
    expect_equal(got$value$table$statistic, t_obs, tolerance = 1e-10)
    expect_identical(got$value$p_values, spa_plain(t_obs, mapped, nrow(r), alternative),
                     label = alternative)
    # Each resample's largest statistic is the largest of the mapped ones.
    signed <- switch(alternative, greater = mapped, less = -mapped, two.sided = abs(mapped))
    expect_equal(got$value$maxima$upper, pmax(apply(signed, 2, max), 0),
                 tolerance = 1e-10, label = alternative)
    expect_identical(got$seed, seed_after(5, function() runif(M * (nrow(r) %/% b))))
  }
  # The fixture exercises the recentering: the poor strategy is recentred,
  # the reality check, blind to it, gives the largest p-value, and the lower
  # one, which recentres every shortfall, the smallest.
  p <- got$value$p_values
  one_sided <- seeded(5, superior_test(r, benchmark = "FTSE", block_size = b,
                                       resamples = M))$value
  expect_identical(one_sided$table$recentred, c(FALSE, FALSE, FALSE, TRUE, FALSE, FALSE))
  expect_gt(one_sided$statistic, 0)
  expect_gt(one_sided$p_values[["upper"]], one_sided$p_values[["consistent"]])
  expect_gt(one_sided$p_values[["consistent"]], one_sided$p_values[["lower"]])
  expect_identical(p[["consistent"]], p[["upper"]])
})

test_that("funds of different dates are each compared with the benchmark on their own periods", {
  r <- spa_universe(160)
  gappy <- r
  gappy[1:40, "DAX"] <- NA
  gappy[131:160, "poor"] <- NA
  gappy[c(1:10, 151:160), "FTSE"] <- NA
  b <- 4L
  M <- 79L
  got <- seeded(6, superior_test(gappy, benchmark = "FTSE", block_size = b, resamples = M,
                                 incomplete = "pairwise"))$value
  # The resamples the test maps: the stepdown's, from the same seed.
  u <- corvex:::strategy_universe(gappy, "FTSE")
  set.seed(6)
  stepped <- suppressMessages(corvex:::screen_stepdown(
    u, u$pairs, b, M, 0, "greater", NULL, "pairwise", TRUE, 1L, keep = TRUE,
    work = "the test"
  ))
  others <- u$pairs$first
  common <- lapply(others, function(k) {
    both <- gappy[, c(k, 4)]
    both <- both[stats::complete.cases(both), ]
    sweep(both, 2, apply(both, 2, sd), "/")
  })
  n <- vapply(common, nrow, integer(1))
  expect_identical(got$table$periods, n)
  t_obs <- vapply(common, function(m) sharpe_diff_plain(m) / se_plain(m), numeric(1))
  expect_equal(got$table$statistic, t_obs, tolerance = 1e-10)
  # Each pair's map and recentering bar take its own periods.
  mapped <- stepped$statistics
  for (i in seq_along(others)) {
    nu <- n[i] / (151 / 280 * bandwidth_plain(common[[i]]))
    mapped[i, ] <- observed_tails_plain(stepped$statistics[i, , drop = FALSE], n[i] %/% b, nu)
  }
  expect_identical(got$p_values, spa_plain(t_obs, mapped, n, "greater"))
  expect_equal(got$threshold, sqrt(2 * log(log(n))))
  expect_output(print(got), "on those it shares with the benchmark")
  # Some strategy misses periods: without `incomplete` the test says so and
  # runs pairwise; on complete returns "pairwise" is the test as it was.
  expect_message(by_default <- seeded(6, superior_test(gappy, benchmark = "FTSE",
                                                       block_size = b, resamples = M))$value,
                 "each is compared with the benchmark on the periods both report")
  expect_identical(by_default, got)
  complete <- function(incomplete) {
    value <- seeded(6, superior_test(r, benchmark = "FTSE", block_size = b, resamples = M,
                                     incomplete = incomplete))
    value$value$incomplete <- NULL
    value
  }
  expect_identical(complete("pairwise"), complete("error"))
})

test_that("a strategy is recentred just below the consistent bar and not just above it", {
  periods <- 120
  bar <- sqrt(2 * log(log(periods)))
  t <- c(1, -bar - 1e-9, -bar + 1e-9, -5)
  star <- matrix(c(0.5, -0.2, 1.2, 0.1, 2, -1, 0.3, 0.2), nrow = 4, ncol = 6)
  got <- corvex:::superiority_p_values(t, rep(TRUE, 4), star, "greater", periods, 6L)
  expect_identical(got$recentred, c(FALSE, TRUE, FALSE, TRUE))
  expect_identical(got$p_values, spa_plain(t, star, periods, "greater"))
  # A pair refused takes no part and is not recentred.
  some <- corvex:::superiority_p_values(c(t, NaN), c(rep(TRUE, 4), FALSE), star, "greater",
                                        periods, 6L)
  expect_identical(some$p_values, got$p_values)
  expect_identical(some$recentred[5], NA)
  # With every strategy behind the benchmark the statistic is 0, and
  # nothing is evidence of superiority.
  behind <- corvex:::superiority_p_values(-abs(t) - 0.1, rep(TRUE, 4), star, "greater",
                                          periods, 6L)
  expect_identical(behind$statistic, 0)
  expect_identical(unname(behind$p_values), c(1, 1, 1))
})

test_that("the stepdown's answer is the benchmark screen's, on any thread count and input", {
  r <- spa_universe(120)
  # The screen announces its work; the test reports it in its result.
  screen <- suppressMessages(seeded(9, sharpe_screen(r, benchmark = "FTSE",
                                                     method = "stepdown", block_size = 4,
                                                     resamples = 199,
                                                     alternative = "greater")))
  spa <- lapply(c(1L, 2L, 3L), function(threads) {
    seeded(9, superior_test(r, benchmark = "FTSE", block_size = 4, resamples = 199,
                            threads = threads))
  })
  expect_identical(spa[[1]]$value$table$p_stepdown, screen$value$p_adjusted)
  expect_identical(spa[[1]]$value$table$p_value, screen$value$p_value)
  expect_identical(spa[[1]]$seed, screen$seed)
  expect_identical(spa[[2]], spa[[1]])
  expect_identical(spa[[3]], spa[[1]])
  # Long data, and a risk-free rate subtracted by the test, give the same.
  long <- data.frame(s = rep(colnames(r), each = nrow(r)), t = rep(seq_len(nrow(r)), ncol(r)),
                     v = as.vector(r) + 0.001)
  from_long <- seeded(9, superior_test(long, benchmark = "FTSE", block_size = 4,
                                       resamples = 199, rf = 0.001, strategy = "s",
                                       period = "t", value = "v"))
  expect_equal(from_long$value$p_values, spa[[1]]$value$p_values)
  expect_equal(from_long$value$table$statistic, spa[[1]]$value$table$statistic,
               tolerance = 1e-8)
})

test_that("the test, the confidence set and the stepdown on 2 or 3 workers are the session's", {
  skip_on_cran()
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  r <- spa_universe(150)
  # The set needs every pair's standard error: not "good", a shifted SMI.
  distinct <- r[, colnames(r) != "good"]
  gappy <- r
  gappy[1:30, "CAC"] <- NA
  # Resamples that do not split evenly over the workers, and enough of
  # them for every call to be shared out (the smallest: the max
  # statistic's one pair).
  M <- 20001
  expect_gte(corvex:::joint_pieces(3, distinct, 4, 1, M), 2)
  run <- function() {
    suppressMessages(seeded(21, list(
      spa = superior_test(r, benchmark = "FTSE", block_size = 4, resamples = M,
                          alternative = "two.sided"),
      one_sided = superior_test(r, benchmark = "FTSE", block_size = 4, resamples = M,
                                threads = 2),
      range = confidence_set(distinct, block_size = 4, resamples = M),
      max = confidence_set(distinct, block_size = 4, resamples = M, statistic = "max"),
      stepdown = sharpe_screen(r, method = "stepdown", block_size = 4, resamples = M),
      pairwise = superior_test(gappy, benchmark = "FTSE", block_size = 4, resamples = M)
    )))
  }
  future::plan(future::sequential)
  expected <- run()
  for (workers in 2:3) {
    future::plan(future::multisession, workers = workers)
    expect_identical(run(), expected, label = paste(workers, "workers"))
  }
})

test_that("a joint resampling goes to the workers only when it is worth their futures", {
  r <- spa_universe(150)
  # Work of one resample here: 150 rows times 4 pairs of columns, and 37
  # blocks per pair; a piece is worth 2^22.
  per <- 150 * 4 + 6 * 37
  cases <- list(
    list(workers = 1, resamples = 1e6, pieces = 1L),
    list(workers = 3, resamples = floor(2 * 2^22 / per), pieces = 1L),
    list(workers = 3, resamples = ceiling(2 * 2^22 / per), pieces = 2L),
    list(workers = 3, resamples = 1e6, pieces = 3L),
    list(workers = 100, resamples = 1e5, pieces = as.integer((1e5 * per) %/% 2^22))
  )
  for (case in cases) {
    expect_identical(corvex:::joint_pieces(case$workers, r, 4, 6, case$resamples),
                     case$pieces, label = paste(case$workers, case$resamples))
  }
})

test_that("the map keeps the far tails and is the identity in law where both laws agree", {
  # With the observed side's degrees of freedom equal to the resamples'
  # (K - 1), the map is the block means' factor alone.
  K <- 1000
  x <- rbind(c(-60, -8, -1e-3, 0, 2, 60), c(-40, -3, 0.5, 1, 9, 38))
  bandwidth <- c(1, 1)
  periods <- (K - 1) * 151 / 280
  mapped <- corvex:::on_observed_tails(x, K, periods, bandwidth)
  # R's quantile far out (log tail probabilities near -2000) is good to
  # about seven digits.
  expect_equal(mapped, x * sqrt((K - 1) / K), tolerance = 1e-6)
  expect_true(all(is.finite(mapped)))
  # Fewer degrees of freedom on the observed side: larger in both tails,
  # and odd.
  wider <- corvex:::on_observed_tails(x, K, periods / 10, bandwidth)
  expect_true(all(abs(wider[x != 0]) > abs(mapped[x != 0])))
  expect_equal(corvex:::on_observed_tails(-x, K, periods / 10, bandwidth), -wider)
})

test_that("a fund met by one block of a resample has no statistic there; gaps of any kind agree", {
  r <- spa_universe(150)
  short <- r
  # Ten periods: a resample of 37 blocks of 4 often meets them with one.
  short[-(101:110), "good"] <- NA
  u <- corvex:::strategy_universe(short, "FTSE")
  M <- 299L
  set.seed(3)
  stepped <- suppressMessages(corvex:::screen_stepdown(
    u, u$pairs, 4L, M, 0, "greater", NULL, "pairwise", TRUE, 1L, keep = TRUE,
    work = "the test"
  ))
  # The blocks of each resample replayed from runif, and how many of them
  # meet the fund's periods.
  set.seed(3)
  meeting <- vapply(seq_len(M), function(m) {
    starts <- floor(150 * runif(37))
    sum(vapply(starts, function(s) any(((s + 0:3) %% 150 + 1) %in% 101:110), logical(1)))
  }, numeric(1))
  row <- which(u$labels[u$pairs$first][stepped$valid] == "good")
  expect_true(any(meeting == 1))
  expect_true(all(is.nan(stepped$statistics[row, meeting <= 1])))
  expect_true(all(is.finite(stepped$statistics[-row, ])))
  # The test sets such a fund aside, before anything is drawn, with the
  # reason in its row; the others' answer is the test without it.
  expect_message(aside <- seeded(3, superior_test(short, benchmark = "FTSE", block_size = 4,
                                                  resamples = M,
                                                  incomplete = "pairwise"))$value,
                 "too short a track record: .*good")
  without <- seeded(3, suppressMessages(superior_test(r[, colnames(r) != "good"],
                                                      benchmark = "FTSE", block_size = 4,
                                                      resamples = M)))$value
  expect_identical(aside$p_values, without$p_values)
  expect_identical(aside$table$strategy, colnames(r)[-4])
  expect_identical(aside$table$periods[6], 10L)
  expect_match(aside$table$message[6], "min_periods")
  expect_identical(aside$table[1:5, c("statistic", "p_value")],
                   without$table[, c("statistic", "p_value")])
  # The bar: 23 periods with the benchmark are set aside, 24 are tested.
  for (n in c(23, 24)) {
    edge <- r
    edge[-(101:(100 + n)), "good"] <- NA
    got <- suppressMessages(seeded(3, superior_test(edge, benchmark = "FTSE", block_size = 4,
                                                    resamples = 19,
                                                    incomplete = "pairwise")))$value
    expect_identical(is.na(got$table$statistic[6]), n < 24, label = paste(n, "periods"))
  }
  # A missing value written as NA, NaN or Inf is the same gap.
  gappy <- r
  gappy[1:40, "DAX"] <- NA
  reference <- seeded(4, superior_test(gappy, benchmark = "FTSE", block_size = 4,
                                       resamples = 99, incomplete = "pairwise"))
  for (gap in c(NaN, Inf, -Inf)) {
    other <- r
    other[1:40, "DAX"] <- gap
    expect_identical(seeded(4, superior_test(other, benchmark = "FTSE", block_size = 4,
                                             resamples = 99, incomplete = "pairwise")),
                     reference, label = format(gap))
  }
})

test_that("refusals come before any draw", {
  r <- spa_universe()
  cases <- list(
    list(args = list(block_size = 3), message = "compares every strategy with a `benchmark`"),
    list(args = list(benchmark = "FTSE"), message = "give `block_size`"),
    list(args = list(benchmark = "nope", block_size = 3), message = "must be a column of `x`"),
    list(args = list(benchmark = "FTSE", block_size = 3, alternative = "up"),
         message = "alternative"),
    list(args = list(benchmark = "FTSE", block_size = 60), message = "block_size")
  )
  for (case in cases) {
    set.seed(2)
    before <- .Random.seed
    expect_error(do.call(superior_test, c(list(r), case$args)), case$message, fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
})

test_that("the methods report the test", {
  r <- spa_universe()
  set.seed(1)
  spa <- superior_test(r, benchmark = "FTSE", block_size = 3, resamples = 99)
  expect_output(print(spa), "consistent .* upper \\(reality check\\)")
  expect_identical(as.data.frame(spa), spa$table)
  expect_identical(generics::glance(spa)$p.value, spa$p_values[["consistent"]])
  expect_true("std.error" %in% names(generics::tidy(spa)))
  expect_type(format(spa)$p_value, "character")
  expect_identical(summary(spa)$strategy[1], spa$table$strategy[which.max(spa$table$statistic)])
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(spa), "ggplot")
})
