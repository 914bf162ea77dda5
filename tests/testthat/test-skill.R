# The shares of skill and luck, and each fund among its peers, against
# Storey's estimator written out here from its definition.

# Storey's share of nulls at lambda, and the lambda Storey's bootstrap over
# funds chooses: resample the funds, and take the lambda whose estimates lie
# closest (in mean square) to the smallest estimate of the original sample.
plain_null_share <- function(p, lambda) mean(p > lambda) / (1 - lambda)
plain_bootstrap_lambda <- function(p, resamples = 4000, lambdas = seq(0.3, 0.7, by = 0.05)) {
  target <- min(vapply(lambdas, plain_null_share, 0, p = p))
  draws <- replicate(resamples, {
    q <- sample(p, replace = TRUE)
    vapply(lambdas, plain_null_share, 0, p = q)
  })
  lambdas[which.min(rowMeans((draws - target)^2))]
}
# Storey's q-value from its definition: the smallest estimated false
# discovery rate pi0 m t / #{p <= t} over the thresholds t at or above p.
plain_q_values <- function(p, pi0) {
  vapply(p, function(pi) {
    t <- p[p >= pi]
    min(vapply(t, function(ti) pi0 * length(p) * ti / sum(p <= ti), 0))
  }, 0)
}

# The share of nulls q-values are scaled by, from Storey, Taylor and
# Siegmund's definition: the two-sided p-values above 1/2, plus one, over
# N (1 - 1/2), capped at one.
plain_conservative_share <- function(p2) min(1, (sum(p2 > 0.5) + 1) / (length(p2) * (1 - 0.5)))

# A universe's p-values with known sides: 60 at the null, 25 well above,
# 15 well below (two-sided p-values from normal z statistics).
skill_fixture <- function() {
  set.seed(40)
  z <- c(rnorm(60), rnorm(25, 3), rnorm(15, -3))
  list(p = 2 * pnorm(-abs(z)), estimate = z)
}

test_that("the shares and q-values are Storey's, at the lambda his bootstrap chooses", {
  f <- skill_fixture()
  before <- .Random.seed
  skill <- sharpe_skill(f$p, estimate = f$estimate, correction = "none")
  expect_identical(.Random.seed, before)
  set.seed(1)
  expect_identical(skill$lambda, plain_bootstrap_lambda(f$p))
  lambda <- skill$lambda
  pi0 <- min(1, plain_null_share(f$p, lambda))
  significant <- f$p <= lambda
  expected <- c(zero = pi0, positive = mean(significant & f$estimate > 0) - pi0 * lambda / 2,
                negative = mean(significant & f$estimate < 0) - pi0 * lambda / 2)
  expect_equal(setNames(skill$shares$estimate, skill$shares$share), pmax(expected, 0))
  expect_equal(skill$funds$q_value, plain_q_values(f$p, plain_conservative_share(f$p)))
  # Selections at a level: the nulls expected among the funds selected.
  for (level in skill$selections$level) {
    row <- skill$selections[skill$selections$level == level, ]
    expect_identical(row$selected, sum(f$p <= level))
    expect_equal(row$false_discovery_rate, min(1, pi0 * level / mean(f$p <= level)))
  }
})

test_that("the shares' standard errors are the delta method over independent funds", {
  # Against the spread of the estimates over universes drawn afresh, at the
  # lambda fixed: the delta method is exact to first order.
  f <- skill_fixture()
  lambda <- sharpe_skill(f$p, estimate = f$estimate, correction = "none")$lambda
  set.seed(2)
  estimates <- replicate(3000, {
    k <- sample(length(f$p), replace = TRUE)
    a <- mean(f$p[k] > lambda) / (1 - lambda)
    s <- f$p[k] <= lambda
    c(a, mean(s & f$estimate[k] > 0) - a * lambda / 2, mean(s & f$estimate[k] < 0) - a * lambda / 2)
  })
  skill <- sharpe_skill(f$p, estimate = f$estimate, correction = "none")
  expect_equal(skill$shares$std_error, apply(estimates, 1, sd), tolerance = 0.06)
  expect_true(all(skill$shares$conf_low < skill$shares$estimate &
    skill$shares$estimate < skill$shares$conf_high))
})

test_that("a few funds with middling p-values are not all declared away from the null", {
  # Storey's bootstrap taken literally picks a lambda above every p-value,
  # where the share of nulls is zero and seems known exactly.
  p <- c(0.35, 0.4, 0.5, 0.6)
  set.seed(4)
  expect_identical(plain_null_share(p, plain_bootstrap_lambda(p)), 0)
  skill <- sharpe_skill(p, estimate = c(1, -1, 1, -1))
  expect_identical(skill$lambda, 0.5)
  expect_identical(skill$shares$estimate[1], 0.5)
  expect_equal(skill$funds$q_value, plain_q_values(p, plain_conservative_share(p)))
  # Every p-value below every lambda: then every fund is away from the null.
  gone <- sharpe_skill(c(0.01, 0.2, 0.25), estimate = c(1, 1, -1))
  expect_identical(gone$shares$estimate, c(0, 2 / 3, 1 / 3))
  expect_gt(gone$shares$std_error[1], 0)
})

test_that("a fund exactly at a level is selected at it, one just above is not", {
  p <- c(rep(0.001, 10), 0.1, 0.1 + 1e-9, seq(0.2, 0.99, length.out = 88))
  e <- rep(1, 100)
  at <- sharpe_skill(p, estimate = e, levels = c(0.001, 0.1))
  expect_identical(at$selections$selected, c(10L, 11L))
  below <- sharpe_skill(p - 2e-9, estimate = e, levels = c(0.001, 0.1))
  expect_identical(below$selections$selected, c(10L, 12L))
  # Every fund at the null: the share is capped at one, few above or below.
  set.seed(3)
  flat <- sharpe_skill(runif(400), estimate = rnorm(400))
  expect_lte(flat$shares$estimate[1], 1)
  expect_gte(min(flat$shares$estimate), 0)
  expect_lt(max(flat$shares$estimate[2:3]), 0.1)
})

test_that("one-sided p-values give the shares of their two-sided view, selections as given", {
  f <- skill_fixture()
  greater <- ifelse(f$estimate > 0, f$p / 2, 1 - f$p / 2)
  one <- sharpe_skill(greater, alternative = "greater")
  two <- sharpe_skill(f$p, estimate = f$estimate)
  expect_equal(one$shares, two$shares)
  expect_identical(one$funds$side, ifelse(f$estimate > 0, "above", "below"))
  expect_equal(one$funds$q_value, plain_q_values(greater, plain_conservative_share(f$p)))
  expect_identical(one$selections$selected, vapply(one$selections$level,
    function(level) sum(greater <= level), 0L))
  less <- sharpe_skill(1 - greater, alternative = "less")
  expect_equal(less$shares$estimate, two$shares$estimate)
})

test_that("sharpe_skill() refuses what it cannot use, in the user's terms", {
  f <- skill_fixture()
  cases <- list(
    list(quote(sharpe_skill(f$p)), "need `estimate`"),
    list(quote(sharpe_skill(c(0.5, 1.2), alternative = "greater")), "between 0 and 1"),
    list(quote(sharpe_skill(0.01, alternative = "greater")), "at least two funds"),
    list(quote(sharpe_skill(f$p, estimate = f$estimate, levels = 1)), "strictly between"),
    list(quote(sharpe_skill(f$p, estimate = f$estimate, levels = 0)), "strictly between"),
    list(quote(sharpe_skill(matrix(f$p))), "numeric vector"),
    list(quote(sharpe_skill(f$p, estimate = f$estimate, correction = "storey")),
         "`correction` must be one of")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  r <- eu_returns(1:200)
  colnames(r) <- c("DAX", "FTSE")
  pairwise <- suppressMessages(sharpe_screen(r, method = "hac"))
  expect_error(sharpe_skill(pairwise), "sharpe_peers")
  against <- suppressMessages(sharpe_screen(r, benchmark = "FTSE", method = "hac"))
  expect_error(sharpe_peers(against), "sharpe_skill")
})

# A small universe: 4 funds above zero, the rest at it, on the HAC test
# (which draws nothing).
skill_universe <- function(n = 24, periods = 150) {
  set.seed(41)
  x <- matrix(rnorm(periods * n), periods)
  x[, 1:4] <- x[, 1:4] + 0.35
  colnames(x) <- sprintf("F%02d", seq_len(n))
  x
}

test_that("sharpe_ratios() gives one-sided p-values, their adjustment and Storey's q-values", {
  x <- skill_universe()
  expect_message(greater <- sharpe_ratios(x, method = "hac", alternative = "greater"),
    "^Testing the Sharpe ratios of 24 strategies: the HAC test of each")
  two <- suppressMessages(sharpe_ratios(x, method = "hac", adjust = "BH"))
  expect_equal(greater$p_value, ifelse(two$sharpe > 0, two$p_value / 2, 1 - two$p_value / 2))
  expect_identical(greater$p_adjusted, p.adjust(greater$p_value, "holm"))
  expect_identical(two$p_adjusted, p.adjust(two$p_value, "BH"))
  expect_identical(greater$conf_high, rep(Inf, 24))
  skill <- sharpe_skill(greater)
  expect_identical(greater$q_value, skill$funds$q_value)
  expect_identical(skill$funds$strategy, colnames(x))
  two_sided <- 2 * pmin(greater$p_value, 1 - greater$p_value)
  expect_equal(skill$funds$q_value,
               plain_q_values(greater$p_value, plain_conservative_share(two_sided)))
  expect_output(print(greater), "H0: Sharpe ratio <= 0, adjusted \\(holm\\)")
})

test_that("against a benchmark, each row is the pair's own test on their common periods", {
  x <- skill_universe(6)
  x[1:30, "F02"] <- NA
  bench <- x[, "F06"]
  set.seed(42)
  table <- suppressMessages(sharpe_ratios(x, benchmark = "F06", block_size = 4,
    resamples = 199, null_difference = 0.05, incomplete = "drop", alternative = "less"))
  after <- .Random.seed
  expect_identical(table$strategy, sprintf("F%02d", 1:5))
  set.seed(42)
  for (k in 1:5) {
    h <- suppressMessages(sharpe_test(x[, k], bench, block_size = 4, resamples = 199,
      null_difference = 0.05, incomplete = "drop", alternative = "less"))
    expect_identical(table$difference[k], unname(h$estimate[["difference"]]), info = k)
    expect_identical(table$sharpe[k], unname(h$estimate[[1]]), info = k)
    expect_identical(table$benchmark_sharpe[k], unname(h$estimate[[2]]), info = k)
    expect_identical(table$p_value[k], h$p.value, info = k)
  }
  expect_identical(.Random.seed, after)
  expect_identical(table$periods, c(150L, 120L, 150L, 150L, 150L))
  expect_output(print(table), "H0: Sharpe ratio - F06's >= 0.05")
  skill <- sharpe_skill(table)
  expect_identical(skill$funds$side, ifelse(table$difference > 0.05, "above", "below"))
})

test_that("sharpe_ratios() names each fund in its messages", {
  x <- skill_universe(5, 200)[, 1:3]
  x[1:20, "F02"] <- NA
  x[, "F03"] <- 0.01
  shown <- character()
  table <- withCallingHandlers(
    sharpe_ratios(x, method = "hac", incomplete = "drop"),
    message = function(m) {
      shown <<- c(shown, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_length(grep("^F02: Dropped 20 incomplete row", shown), 1)
  expect_length(grep("Dropped", shown), 1)
  expect_match(table$message[3], "constant")
})

test_that("the null has one name; the other spelling gets a did-you-mean before anything runs", {
  x <- skill_universe(5)
  set.seed(5)
  before <- .Random.seed
  for (call in list(quote(sharpe_ratios(x, null = 0)), quote(sharpe_test(x[, 1], null = 0)),
                    quote(sharpe_screen(x, null = 0)))) {
    expect_error(eval(call), "`null` \\(did you mean `null_difference`\\?\\)",
      info = deparse(call))
  }
  expect_identical(.Random.seed, before)
  expect_error(sharpe_ratios(x, method = "hac", altenative = "less"),
    "did you mean `alternative`")
})

test_that("sharpe_ratios() shows a progress bar when asked, a start line always", {
  x <- skill_universe(5)
  progressr::with_progress({
    expect_message(sharpe_ratios(x, method = "hac", progress = TRUE), "Testing the Sharpe")
  }, handlers = progressr::handler_void())
  expect_message(sharpe_ratios(x, method = "hac", progress = FALSE), "Testing the Sharpe",
    class = "corvex_start_message")
  # A report muffles the start line alone and keeps each fund's own messages.
  x[1:10, "F02"] <- NA
  expect_message(withCallingHandlers(
    sharpe_ratios(x, method = "hac", incomplete = "drop", progress = FALSE),
    corvex_start_message = function(m) invokeRestart("muffleMessage")
  ), "^F02: Dropped 10 incomplete row")
})

test_that("a fund's peer shares are the shares of skill of its own row of the screen", {
  x <- skill_universe(12, 200)
  x[, 5:6] <- x[, 5:6] - 0.3
  screen <- suppressMessages(sharpe_screen(x, method = "hac"))
  before <- .Random.seed
  peers <- sharpe_peers(screen)
  expect_identical(.Random.seed, before)
  table <- as.data.frame(screen)
  for (fund in c("F01", "F05", "F09")) {
    mine <- table[table$first == fund | table$second == fund, ]
    sign <- ifelse(mine$first == fund, 1, -1)
    own <- sharpe_skill(mine$p_value, estimate = sign * mine$difference)
    row <- peers[peers$strategy == fund, ]
    expect_identical(row$peers, nrow(mine))
    expect_equal(c(row$outperforms, row$underperforms, row$matches),
      own$shares$estimate[c(2, 3, 1)], info = fund)
    expect_equal(c(row$outperforms_se, row$underperforms_se, row$matches_se),
      own$shares$std_error[c(2, 3, 1)], info = fund)
    expect_equal(row$matches, min(1, plain_null_share(mine$p_value, row$lambda)))
  }
  ranked <- summary(peers)
  expect_identical(ranked$rank, seq_len(12))
  expect_false(is.unsorted(-ranked$standing))
  expect_true(all(ranked$strategy[1:4] %in% sprintf("F%02d", 1:4)))
  expect_true(all(ranked$strategy[11:12] %in% c("F05", "F06")))
  expect_identical(names(format(peers)), c("Rank", "Fund", "Peers", "Outperforms",
    "Underperforms", "Matches"))
  expect_output(print(peers), "Each of 12 funds among its peers")
})

test_that("skill and peer results are the same on any thread count", {
  x <- skill_universe(6, 120)
  run <- function(threads) {
    set.seed(43)
    ratios <- suppressMessages(sharpe_ratios(x, block_size = 3, resamples = 99,
      alternative = "greater", threads = threads))
    screen <- suppressMessages(sharpe_screen(x, block_size = 3, resamples = 99,
      adjust = "none", threads = threads))
    list(ratios, sharpe_skill(ratios), sharpe_peers(screen), .Random.seed)
  }
  expect_identical(run(1), run(3))
})

test_that("skill and peers print, summarise, tidy and plot", {
  ratios <- suppressMessages(sharpe_ratios(skill_universe(), method = "hac",
    alternative = "greater"))
  skill <- sharpe_skill(ratios)
  expect_output(print(skill), "Skill and luck among 24 funds")
  expect_false(is.unsorted(summary(skill)$q_value))
  expect_identical(as.data.frame(skill), skill$funds)
  expect_identical(names(generics::tidy(skill)), c("term", "estimate", "std.error",
    "conf.low", "conf.high"))
  expect_identical(nrow(generics::glance(skill)), 1L)
  expect_identical(format(skill)$Share, c("at the null", "truly above", "truly below"))
  skip_if_not_installed("ggplot2")
  for (type in c("histogram", "shares")) {
    expect_s3_class(ggplot2::autoplot(skill, type = type), "ggplot")
  }
  screen <- suppressMessages(sharpe_screen(skill_universe(8), method = "hac"))
  expect_s3_class(ggplot2::autoplot(sharpe_peers(screen)), "ggplot")
})

test_that("q-values never claim a false discovery rate of nil, and count only p-values above 1/2", {
  # Every p-value below the smallest lambda: the shares' null share reads
  # zero, the q-values' share is the one added over N / 2.
  low <- c(0.001, 0.004, 0.02, 0.12)
  fit <- corvex:::skill_shares(low, rep(TRUE, 4))
  expect_identical(fit$estimate[["zero"]], 0)
  q <- corvex:::storey_q_values(low, rep(1, 4), "two.sided")
  expect_equal(q, 0.5 * stats::p.adjust(low, method = "BH"))
  # A p-value at 1/2 is not above it; one just above counts.
  cases <- list(list(last = 0.5, share = 2 / 5), list(last = 0.5 + 1e-9, share = 4 / 5))
  for (case in cases) {
    p <- c(low, case$last)
    expect_equal(corvex:::storey_q_values(p, rep(1, 5), "two.sided"),
                 case$share * stats::p.adjust(p, method = "BH"), info = case$last)
  }
  # Capped at one when most p-values lie above 1/2.
  high <- c(0.01, 0.6, 0.7, 0.8)
  expect_equal(corvex:::storey_q_values(high, rep(1, 4), "two.sided"),
               stats::p.adjust(high, method = "BH"))
})

# A universe of weak tests: 70% of funds at the null, the skilled and
# unskilled 1.5 standard errors away from it, so that many of their
# p-values lie where the nulls' do.
weak_fixture <- function(n = 300, seed = 41) {
  set.seed(seed)
  kinds <- round(n * c(0.7, 0.2, 0.1))
  z <- c(rnorm(kinds[1]), rnorm(kinds[2], 1.5), rnorm(kinds[3], -1.5))
  list(p = 2 * pnorm(-abs(z)), estimate = z)
}

# The censored mixture of the funds' signed scores fitted plainly: a null
# N(m, 1), skilled N(m + d1, 1), unskilled N(m - d2, 1) with d1, d2 >= 1,
# scores beyond the 1% two-sided critical values counted only as beyond
# them; shares, centre and distances kept in their ranges by nlminb's
# bounds, the centre within `centre_limit` of zero. Returns the skilled and
# unskilled funds' shares between the lambda critical values.
plain_missed_shares <- function(z, lambda, centre_limit = 3) {
  cut <- qnorm(0.995)
  loss <- function(v) {
    shares <- c(v[1], (1 - v[1]) * v[2], (1 - v[1]) * (1 - v[2]))
    centres <- v[3] + c(0, v[4], -v[5])
    likelihood <- 0
    for (k in 1:3) {
      one <- ifelse(z >= cut, pnorm(cut, centres[k], lower.tail = FALSE),
             ifelse(z <= -cut, pnorm(-cut, centres[k]), dnorm(z, centres[k])))
      likelihood <- likelihood + shares[k] * one
    }
    -sum(log(likelihood))
  }
  best <- NULL
  for (zero in c(0.5, 0.7, 0.9)) {
    for (d in c(1.5, 2, 3)) {
      fit <- nlminb(c(zero, 0.5, 0, d, d), loss, lower = c(1e-6, 1e-6, -centre_limit, 1, 1),
                    upper = c(1 - 1e-6, 1 - 1e-6, centre_limit, 10, 10))
      if (is.null(best) || fit$objective < best$objective) best <- fit
    }
  }
  v <- best$par
  c <- qnorm(1 - lambda / 2)
  inside <- function(centre) pnorm(c - centre) - pnorm(-c - centre)
  c((1 - v[1]) * v[2] * inside(v[3] + v[4]), (1 - v[1]) * (1 - v[2]) * inside(v[3] - v[5]))
}

test_that("the power correction takes Storey's count of the funds a plain mixture fit misses", {
  f <- weak_fixture()
  before <- .Random.seed
  skill <- sharpe_skill(f$p, estimate = f$estimate)
  expect_identical(.Random.seed, before)
  storey <- sharpe_skill(f$p, estimate = f$estimate, correction = "none")
  # Counted above one half, not at Storey's tuned lambda.
  lambda <- skill$lambda
  expect_identical(lambda, 0.5)
  missed <- plain_missed_shares(sign(f$estimate) * qnorm(1 - f$p / 2), lambda)
  expect_equal(unname(skill$missed), missed, tolerance = 1e-4)
  significant <- f$p <= lambda
  zero <- (mean(f$p > lambda) - sum(missed)) / (1 - lambda)
  expected <- c(zero = zero,
                positive = mean(significant & f$estimate > 0) - zero * lambda / 2 + missed[1],
                negative = mean(significant & f$estimate < 0) - zero * lambda / 2 + missed[2])
  expect_equal(setNames(skill$shares$estimate, skill$shares$share), expected, tolerance = 1e-4)
  expect_equal(sum(skill$shares$estimate), 1)
  # Storey's share holds the weak funds above lambda; the correction takes
  # them out, and the selections' rates and the q-values follow.
  expect_lt(skill$shares$estimate[1], storey$shares$estimate[1] - 0.01)
  s <- vapply(skill$selections$level, function(level) mean(f$p <= level), 0)
  expect_equal(skill$selections$false_discovery_rate,
               pmin(1, zero * skill$selections$level / s), tolerance = 1e-4)
  expect_identical(skill$funds$q_value, storey$funds$q_value)
  expect_output(print(skill), "less the funds away from the null whose tests missed them")
  expect_identical(generics::glance(skill)$correction, "power")
  expect_identical(generics::glance(storey)$missed_above, 0)
})

test_that("the power correction needs 50 funds, and draws nothing", {
  f <- weak_fixture()
  cases <- list(list(funds = 49, correction = "none"), list(funds = 50, correction = "power"))
  for (case in cases) {
    k <- seq_len(case$funds)
    # Both kinds of fund among the first ones.
    k <- c(k[-(1:12)], 211:216, 271:276)
    p <- f$p[k]
    e <- f$estimate[k]
    skill <- sharpe_skill(p, estimate = e)
    expect_identical(skill$correction, case$correction, info = case$funds)
    storey <- sharpe_skill(p, estimate = e, correction = "none")
    if (case$correction == "none") {
      expect_identical(skill$shares, storey$shares, info = case$funds)
    } else {
      expect_false(isTRUE(all.equal(skill$shares$estimate, storey$shares$estimate)))
    }
  }
  expect_identical(sharpe_skill(f$p, estimate = f$estimate),
                   sharpe_skill(f$p, estimate = f$estimate))
})

test_that("the null's centre stays within the common shift the funds' dependence allows", {
  # Nulls bunched a little tighter than N(0, 1). Left free, the centre
  # settles on the skilled funds and reads the nulls as an unskilled part
  # below them: most funds then look away from the null.
  set.seed(40)
  z <- c(rnorm(210, 0, 0.95), rnorm(60, 1.5), rnorm(30, -1.5))
  p2 <- 2 * pnorm(-abs(z))
  free <- corvex:::power_missed_shares(z, 0.5)
  expect_gt(free$centre, 1)
  expect_lt((mean(p2 > 0.5) - sum(free$missed)) / 0.5, 0.4)
  # Independent funds: four times a standard deviation of 0.1.
  limit <- 4 * sqrt(0 + 0.1^2)
  bounded <- corvex:::power_missed_shares(z, 0.5, limit)
  expect_lte(abs(bounded$centre), limit)
  expect_equal(bounded$missed, plain_missed_shares(z, 0.5, centre_limit = limit),
               tolerance = 1e-3)
  expect_gt((mean(p2 > 0.5) - sum(bounded$missed)) / 0.5, 0.6)
  # The limit: free when nothing is known, the floor at no correlation or
  # below it, the shift's spread above it.
  limits <- list(list(v = NULL, limit = Inf), list(v = -0.01, limit = 0.4),
                 list(v = 0, limit = 0.4), list(v = 0.2, limit = 4 * sqrt(0.21)))
  for (case in limits) {
    expect_equal(corvex:::power_centre_limit(case$v), case$limit, info = format(case$v))
  }
})

test_that("scores beyond the 1% two-sided critical values count only as beyond them", {
  # Shares 0.7 / 0.2 / 0.1 (log odds against the share below), null centre
  # 0.1, the alternatives 2 and 1.5 from it.
  theta <- c(log(7), log(2), 0.1, log(1), log(0.5))
  shares <- c(0.7, 0.2, 0.1)
  centres <- c(0.1, 2.1, -1.4)
  cut <- qnorm(0.995)
  density <- function(z) log(sum(shares * dnorm(z, centres)))
  cases <- list(
    list(z = cut - 1e-9, expected = density(cut - 1e-9)),
    list(z = cut + 1e-9, expected = log(sum(shares * pnorm(cut, centres, lower.tail = FALSE)))),
    list(z = -cut + 1e-9, expected = density(-cut + 1e-9)),
    list(z = -cut - 1e-9, expected = log(sum(shares * pnorm(-cut, centres)))),
    list(z = Inf, expected = log(sum(shares * pnorm(cut, centres, lower.tail = FALSE))))
  )
  for (case in cases) {
    expect_equal(corvex:::power_log_likelihoods(theta, case$z), case$expected, info = case$z)
  }
})

test_that("the corrected shares' standard errors are their spread over universes", {
  # Universes drawn afresh from one mixture: the sandwich over funds is the
  # spread to first order.
  set.seed(7)
  draws <- replicate(150, {
    f <- weak_fixture(120, seed = sample.int(1e6, 1))
    skill <- sharpe_skill(f$p, estimate = f$estimate)
    c(skill$shares$estimate, skill$shares$std_error)
  })
  expect_equal(rowMeans(draws[4:6, ]), apply(draws[1:3, ], 1, sd), tolerance = 0.2)
})

test_that("the corrected shares' standard errors are the spread of these funds' own shares", {
  # Every universe holds 210 nulls, 60 skilled and 30 unskilled funds, far
  # enough apart that the kinds are plain: the shares' spread over universes
  # is then the count's within each kind. A population's standard errors,
  # which let the kinds' numbers vary too, are wider by about an eighth.
  set.seed(8)
  draws <- replicate(150, {
    z <- c(rnorm(210), rnorm(60, 3), rnorm(30, -3))
    skill <- sharpe_skill(2 * pnorm(-abs(z)), estimate = z)
    c(skill$shares$estimate, skill$shares$std_error,
      skill$selections$false_discovery_rate[2], skill$selections$std_error[2])
  })
  expect_equal(rowMeans(draws[4:6, ]), apply(draws[1:3, ], 1, sd), tolerance = 0.08)
  expect_equal(mean(draws[8, ]), sd(draws[7, ]), tolerance = 0.08)
})

# The covariance of the indicators of Z1 in `f` and Z2 in `g` (intervals,
# one per row) for standard normals correlated by rho, from their
# bivariate normal law integrated numerically.
plain_interval_covariance <- function(rho, f, g) {
  f <- matrix(f, ncol = 2)
  g <- matrix(g, ncol = 2)
  s <- sqrt(1 - rho^2)
  prob <- function(lim) sum(pnorm(lim[, 2]) - pnorm(lim[, 1]))
  both <- 0
  for (i in seq_len(nrow(f))) {
    both <- both + integrate(function(z) {
      dnorm(z) * rowSums(sapply(seq_len(nrow(g)), function(j) {
        pnorm((g[j, 2] - rho * z) / s) - pnorm((g[j, 1] - rho * z) / s)
      }))
    }, f[i, 1], f[i, 2], rel.tol = 1e-10)$value
  }
  both - prob(f) * prob(g)
}
# The term in rho^2 of that covariance, per unit of rho^2: the product of
# the intervals' sums of x phi(x) at their ends, over 2.
plain_second_term <- function(f, g) {
  edge <- function(lim) {
    lim <- matrix(lim, ncol = 2)
    x_phi <- function(x) ifelse(is.finite(x), x * dnorm(x), 0)
    sum(x_phi(lim[, 1]) - x_phi(lim[, 2]))
  }
  edge(f) * edge(g) / 2
}

# Each fund's Sharpe ratio influence series (or its difference from the
# benchmark's), NA where the fund does not report.
plain_influence <- function(x) {
  ok <- is.finite(x)
  z <- (x - mean(x[ok])) / sd(x[ok])
  z - mean(x[ok]) / sd(x[ok]) / 2 * (z^2 - 1)
}
# The sum over ordered pairs of distinct funds of the covariances of the
# indicators (a list of intervals), each pair's correlation over the
# periods both report times those periods over the root of the product of
# each one's, less the noise of its square in the term in rho^2.
plain_pairs_covariance <- function(x, indicators, benchmark = NULL) {
  funds <- setdiff(colnames(x), benchmark)
  psi <- sapply(funds, function(f) plain_influence(x[, f]))
  if (!is.null(benchmark)) psi <- psi - plain_influence(x[, benchmark])
  k <- length(indicators)
  out <- matrix(0, k, k)
  for (i in seq_along(funds)) for (j in seq_along(funds)) {
    if (i == j) next
    zi <- psi[is.finite(psi[, i]), i]
    zj <- psi[is.finite(psi[, j]), j]
    both <- is.finite(psi[, i]) & is.finite(psi[, j])
    si <- (psi[both, i] - mean(zi)) / sqrt(mean((zi - mean(zi))^2))
    sj <- (psi[both, j] - mean(zj)) / sqrt(mean((zj - mean(zj))^2))
    rho <- sum(si * sj) / sqrt(length(zi) * length(zj))
    noise <- (1 - rho^2)^2 * sum(both) / (length(zi) * length(zj))
    for (a in seq_len(k)) for (b in seq_len(k)) {
      out[a, b] <- out[a, b] + plain_interval_covariance(rho, indicators[[a]], indicators[[b]]) -
        plain_second_term(indicators[[a]], indicators[[b]]) * noise
    }
  }
  out
}
# The shares' standard errors by the delta method, the funds' multinomial
# covariances plus the pairs' per fund, weighted by the share at the null.
plain_share_errors <- function(p2, positive, lambda, pairs) {
  n <- length(p2)
  shares <- c(mean(p2 > lambda), mean(p2 <= lambda & positive), mean(p2 <= lambda & !positive))
  half <- lambda / (2 * (1 - lambda))
  gradients <- rbind(c(1 / (1 - lambda), 0, 0), c(-half, 1, 0), c(-half, 0, 1))
  zero <- min(1, shares[1] / (1 - lambda))
  covariance <- diag(shares) - tcrossprod(shares) + zero * pairs / n
  sqrt(diag(gradients %*% covariance %*% t(gradients)) / n)
}
c_of <- function(lambda) qnorm(1 - lambda / 2)
share_intervals <- function(lambda) {
  list(c(-c_of(lambda), c_of(lambda)), c(c_of(lambda), Inf), c(-Inf, -c_of(lambda)))
}

# Funds sharing a factor: the first six skilled.
factor_universe <- function(n = 12, periods = 120, loading = 0.5) {
  set.seed(43)
  f <- rnorm(periods)
  x <- sqrt(loading) * f + sqrt(1 - loading) * matrix(rnorm(periods * n), periods)
  x[, 1:6] <- x[, 1:6] + 0.4
  colnames(x) <- sprintf("F%02d", seq_len(n))
  x
}

test_that("the indicators' covariances are the bivariate normal's", {
  intervals <- list(middle = c(-0.8, 0.8), above = c(0.8, Inf), below = c(-Inf, -0.8),
                    split = rbind(c(-Inf, -1.9), c(1.9, Inf)), greater = c(1.3, Inf))
  for (rho in c(-0.6, 0.2, 0.6, 0.9)) {
    for (f in names(intervals)) for (g in c("middle", "above", "split")) {
      expect_equal(corvex:::null_indicator_covariance(rho, intervals[[f]], intervals[[g]]),
                   plain_interval_covariance(rho, intervals[[f]], intervals[[g]]),
                   tolerance = 1e-5, info = sprintf("rho %g, %s and %s", rho, f, g))
    }
  }
  expect_identical(corvex:::null_indicator_covariance(0, intervals$middle, intervals$above), 0)
})

test_that("funds that share a factor add their pairs' covariances to the shares' errors", {
  x <- factor_universe()
  ratios <- suppressMessages(sharpe_ratios(x, method = "hac", alternative = "greater"))
  skill <- sharpe_skill(ratios)
  lambda <- skill$lambda
  p2 <- 2 * pmin(ratios$p_value, 1 - ratios$p_value)
  pairs <- plain_pairs_covariance(x, share_intervals(lambda))
  expect_equal(skill$shares$std_error,
               plain_share_errors(p2, ratios$sharpe > 0, lambda, pairs), tolerance = 1e-6)
  alone <- sharpe_skill(setNames(ratios$p_value, ratios$strategy), alternative = "greater")
  expect_identical(alone$design_effect, 1)
  expect_equal(alone$shares$std_error,
               plain_share_errors(p2, ratios$sharpe > 0, lambda, matrix(0, 3, 3)))
  expect_equal(skill$design_effect, (skill$shares$std_error[1] / alone$shares$std_error[1])^2)
  expect_gt(skill$design_effect, 1.2)
  expect_equal(skill$shares$estimate, alone$shares$estimate)
  # A selection's rate: the tail above lambda and the selected funds.
  level <- skill$selections$level[2]
  s <- mean(ratios$p_value <= level)
  a <- mean(p2 > lambda)
  both <- mean(p2 > lambda & ratios$p_value <= level)
  rate <- a / (1 - lambda) * level / s
  g <- c(level / ((1 - lambda) * s), -rate / s)
  covariance <- matrix(c(a * (1 - a), both - a * s, both - a * s, s * (1 - s)), 2) +
    min(1, a / (1 - lambda)) *
      plain_pairs_covariance(x, list(share_intervals(lambda)[[1]], c(qnorm(1 - level), Inf))) /
      nrow(ratios)
  expect_equal(skill$selections$std_error[2],
               sqrt(drop(g %*% covariance %*% g) / nrow(ratios)), tolerance = 1e-6)
  expect_output(print(skill), "variances [0-9.]+ times those of independent funds")
  expect_output(print(alone), "Standard errors treat the funds as independent")
  expect_identical(generics::glance(skill)$design_effect, skill$design_effect)
  # Rows taken apart no longer say which funds the dependence is of.
  part <- ratios[1:10, ]
  attr(part, "settings") <- attr(ratios, "settings")
  expect_identical(sharpe_skill(part)$design_effect, 1)
})

test_that("the pairs' covariances count the periods funds share, against a benchmark too", {
  x <- factor_universe()
  x[1:50, 3] <- NA
  x[80:120, 9] <- NA
  ratios <- suppressMessages(sharpe_ratios(x, method = "hac", incomplete = "drop",
                                           alternative = "greater"))
  skill <- sharpe_skill(ratios)
  p2 <- 2 * pmin(ratios$p_value, 1 - ratios$p_value)
  pairs <- plain_pairs_covariance(x, share_intervals(skill$lambda))
  expect_equal(skill$shares$std_error,
               plain_share_errors(p2, ratios$sharpe > 0, skill$lambda, pairs), tolerance = 1e-6)
  b <- cbind(x, BM = rowMeans(x[, 10:12], na.rm = TRUE))
  against <- suppressMessages(sharpe_ratios(b, benchmark = "BM", method = "hac",
                                            incomplete = "drop"))
  skill_b <- sharpe_skill(against)
  pairs_b <- plain_pairs_covariance(b, share_intervals(skill_b$lambda), "BM")
  expect_equal(skill_b$shares$std_error,
               plain_share_errors(against$p_value, against$difference > 0, skill_b$lambda,
                                  pairs_b), tolerance = 1e-6)
})

test_that("a table's shares bound the null's centre by its funds' mean correlation", {
  # Weak funds, so that the mixture has much to take out. Independent funds
  # whose centre, left free, settles far from zero; funds with a common
  # factor whose centre lies beyond what independent funds allow.
  cases <- list(list(name = "independent", factor = 0, seed = 37, other = 3),
                list(name = "one factor", factor = 0.3, seed = 8, other = 0.4))
  for (case in cases) {
    set.seed(case$seed)
    mu <- rep(c(0, 0.15, -0.15), c(70, 20, 10))
    common <- if (case$factor > 0) rnorm(120) else 0
    x <- sqrt(case$factor) * common + sqrt(1 - case$factor) * matrix(rnorm(120 * 100), 120) +
      rep(mu, each = 120)
    colnames(x) <- sprintf("F%03d", 1:100)
    table <- suppressWarnings(suppressMessages(
      sharpe_ratios(x, method = "hac", progress = FALSE)
    ))
    skill <- sharpe_skill(table)
    # The mean correlation over the pairs of the funds' influence series.
    rho <- cor(apply(x, 2, plain_influence))
    shift <- mean(rho[upper.tri(rho)])
    z <- sign(table$sharpe) * qnorm(1 - table$p_value / 2)
    missed <- plain_missed_shares(z, 0.5, centre_limit = 4 * sqrt(max(0, shift) + 0.01))
    expect_equal(unname(skill$missed), missed, tolerance = 1e-4, info = case$name)
    zero <- (mean(table$p_value > 0.5) - sum(missed)) / 0.5
    expect_equal(skill$shares$estimate[1], zero, tolerance = 1e-4, info = case$name)
    # The limit matters here: the other one gives another answer.
    elsewhere <- plain_missed_shares(z, 0.5, centre_limit = case$other)
    expect_gt(abs(sum(elsewhere) - sum(missed)), 0.05, label = case$name)
  }
})
