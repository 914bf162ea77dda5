# The probabilistic and deflated Sharpe ratios and the minimum track record,
# each written out from its formula on the strategy's own moments.

# The textbook rows from the sample's moments: the normal-moment variance
# with skewness g3 and kurtosis g4 (population moments), and the iid one.
probability_plain <- function(x, threshold, conf.level) {
  T <- length(x)
  sr <- mean(x) / sd(x)
  m <- function(k) mean((x - mean(x))^k)
  g3 <- m(3) / m(2)^1.5
  g4 <- m(4) / m(2)^2
  normal <- 1 - g3 * sr + (g4 - 1) / 4 * sr^2
  iid <- 1 + sr^2 / 2
  hac <- se_one_plain(x / sd(x))
  se <- c(hac, sqrt(normal / (T - 1)), sqrt(iid / (T - 1)))
  z <- qnorm(conf.level)
  track <- c(T * hac^2, normal, iid) * (z / (sr - threshold))^2 + c(0, 1, 1)
  if (sr <= threshold) track[] <- Inf
  list(sr = sr, se = se, probability = pnorm((sr - threshold) / se), track = track)
}

test_that("each row's probability and track record are their formula's", {
  r <- diff(log(datasets::EuStockMarkets))
  cases <- list(
    list(x = as.numeric(r[1:250, "DAX"]), threshold = 0, conf = 0.95),
    list(x = as.numeric(r[1:400, "SMI"]), threshold = 0.02, conf = 0.9),
    # The estimate below the threshold: no track record reaches it.
    list(x = as.numeric(r[1:300, "FTSE"]), threshold = 0.3, conf = 0.95)
  )
  for (case in cases) {
    got <- probabilistic_sharpe(case$x, threshold = case$threshold, conf.level = case$conf)
    want <- probability_plain(case$x, case$threshold, case$conf)
    expect_identical(got$table$variance, c("hac", "normal", "iid"))
    expect_equal(got$table$sharpe, rep(want$sr, 3), tolerance = 1e-12)
    expect_equal(got$table$std_error, want$se, tolerance = 1e-10)
    expect_equal(got$table$probability, want$probability, tolerance = 1e-10)
    expect_equal(got$table$min_track_record, want$track, tolerance = 1e-10)
  }
  # Annualised: the threshold and the ratios in annual units, the
  # probability and the track record (periods) unchanged.
  x <- cases[[2]]$x
  yearly <- probabilistic_sharpe(x, threshold = 0.02 * sqrt(252), scale = 252,
                                 conf.level = 0.9)
  per_period <- probabilistic_sharpe(x, threshold = 0.02, conf.level = 0.9)
  expect_equal(yearly$table$probability, per_period$table$probability, tolerance = 1e-12)
  expect_equal(yearly$table$min_track_record, per_period$table$min_track_record,
               tolerance = 1e-9)
  expect_equal(yearly$table$sharpe, per_period$table$sharpe * sqrt(252), tolerance = 1e-12)
  # At the track record the hac row would be what it asks for: its own
  # variance per period over that many periods gives conf.level.
  row <- per_period$table[1, ]
  n <- row$min_track_record
  v <- per_period$periods * row$std_error^2
  expect_equal(pnorm((row$sharpe - 0.02) / sqrt(v / n)), 0.9, tolerance = 1e-12)
})

test_that("the deflated ratio's threshold is the expected best of the trials", {
  euler <- 0.5772156649015329
  expected <- function(n, v) sqrt(v) * ((1 - euler) * qnorm(1 - 1 / n) +
                                           euler * qnorm(1 - 1 / (n * exp(1))))
  r <- diff(log(datasets::EuStockMarkets))[1:500, ]
  x <- as.numeric(r[, "DAX"])
  for (case in list(c(2, 0.01), c(50, 0.004), c(1000, 0.0001))) {
    got <- deflated_sharpe(x, trials = case[1], sharpe_variance = case[2])
    threshold <- expected(case[1], case[2])
    expect_equal(got$expected_maximum, threshold, tolerance = 1e-14)
    expect_identical(got$table, probabilistic_sharpe(x, threshold = got$expected_maximum)$table)
  }
  # From the trials' returns: their number and their Sharpe ratios'
  # variance, the same in annual units.
  ratios <- colMeans(r) / apply(r, 2, sd)
  from_returns <- deflated_sharpe(x, trial_returns = r)
  expect_identical(from_returns$trials, 4L)
  expect_equal(from_returns$sharpe_variance, var(ratios), tolerance = 1e-12)
  expect_equal(from_returns$expected_maximum, expected(4, var(ratios)), tolerance = 1e-12)
  yearly <- deflated_sharpe(x, trial_returns = r, scale = 252)
  expect_equal(yearly$sharpe_variance, 252 * var(ratios), tolerance = 1e-12)
  expect_equal(yearly$table$probability, from_returns$table$probability, tolerance = 1e-12)
  # The number given overrides the columns' count.
  expect_identical(deflated_sharpe(x, trials = 40, trial_returns = r)$trials, 40L)
})

test_that("the bootstrap and self-normalized rows are the one-sided tests' p-values", {
  x <- as.numeric(diff(log(datasets::EuStockMarkets))[1:200, "CAC"])
  boot <- seeded(3, probabilistic_sharpe(x, threshold = 0.01, method = "bootstrap",
                                          block_size = 5, resamples = 199))
  test <- seeded(3, sharpe_test(x, null_difference = 0.01, alternative = "greater",
                                method = "bootstrap", block_size = 5, resamples = 199))
  expect_identical(boot$value$table$probability[1], 1 - test$value$p.value)
  expect_identical(boot$seed, test$seed)
  expect_identical(boot$seed, seed_after(3, function() runif(199 * (200 %/% 5))))
  expect_identical(boot$value$table$variance, c("bootstrap", "normal", "iid"))
  expect_identical(boot$value$table$min_track_record[1], NA_real_)
  threaded <- seeded(3, probabilistic_sharpe(x, threshold = 0.01, method = "bootstrap",
                                              block_size = 5, resamples = 199, threads = 3))
  expect_identical(threaded, boot)
  sn <- seeded(3, probabilistic_sharpe(x, threshold = 0.01, method = "self-normalized"))
  sn_test <- sharpe_test(x, null_difference = 0.01, alternative = "greater",
                         method = "self-normalized")
  expect_identical(sn$value$table$probability[1], 1 - sn_test$p.value)
  expect_identical(sn$seed, seed_after(3, function() NULL))
})

test_that("refusals come before any draw, in the user's terms", {
  x <- as.numeric(diff(log(datasets::EuStockMarkets))[1:200, "CAC"])
  two <- diff(log(datasets::EuStockMarkets))[1:200, 1:2]
  cases <- list(
    list(f = probabilistic_sharpe, args = list(two), message = "one strategy's returns"),
    list(f = probabilistic_sharpe, args = list(x, method = "bootstrap"),
         message = "needs `block_size`"),
    list(f = probabilistic_sharpe, args = list(x, block_size = 4),
         message = "applies to `method = \"bootstrap\"` only"),
    list(f = probabilistic_sharpe, args = list(x, threshold = NA), message = "`threshold`"),
    list(f = deflated_sharpe, args = list(x, trials = 10),
         message = "needs the number of `trials`"),
    list(f = deflated_sharpe, args = list(x, trials = 1, sharpe_variance = 0.1),
         message = "trials"),
    list(f = deflated_sharpe, args = list(x, trials = 10, sharpe_variance = -1e-12),
         message = "`sharpe_variance` must be a single number of at least 0"),
    list(f = deflated_sharpe, args = list(x, trial_returns = two[-1, ]),
         message = "must have the periods of `x` (200)"),
    list(f = deflated_sharpe, args = list(x, trial_returns = two[, 1, drop = FALSE]),
         message = "at least two trials")
  )
  for (case in cases) {
    set.seed(4)
    before <- .Random.seed
    expect_error(do.call(case$f, case$args), case$message, fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
  # The variance's bound itself is accepted: no search spread, the
  # threshold is zero.
  expect_identical(deflated_sharpe(x, trials = 10, sharpe_variance = 0)$expected_maximum, 0)
})

test_that("the methods report the probability", {
  x <- as.numeric(diff(log(datasets::EuStockMarkets))[1:200, "CAC"])
  d <- deflated_sharpe(x, trials = 20, sharpe_variance = 0.002)
  expect_output(print(d), "best of 20 trials")
  expect_identical(as.data.frame(d), d$table)
  expect_identical(generics::glance(d)$probability, d$table$probability[1])
  expect_identical(generics::tidy(d)$std.error, d$table$std_error)
  expect_type(format(d)$probability, "character")
  expect_match(summary(d)$assumes[3], "independent normal returns")
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(d), "ggplot")
})
