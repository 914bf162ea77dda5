# Inputs no real data can have: each guard a row, with cases just inside
# and just outside its bar, and no draw made by a refused call.

test_that("implausible returns, rates and scales are refused or warned, each at its bar", {
  daily <- diff(log(datasets::EuStockMarkets[, c("DAX", "FTSE")]))
  m <- matrix(as.numeric(daily), ncol = 2, dimnames = list(NULL, c("DAX", "FTSE")))
  with_value <- function(x, row, value) {
    x[row, 1] <- value
    x
  }
  # The spread the rule measures, written out: 1.4826 times the median
  # absolute deviation from the median, with the extreme value in place.
  percent <- 100 * m
  probe <- with_value(percent, 17, 1e6)[, 1]
  spread <- 1.4826 * median(abs(probe - median(probe)))
  at_spreads <- function(k) with_value(percent, 17, median(probe) + k * spread)
  # A strategy a given number of times as volatile as the median of the
  # others, in a universe of three.
  three <- cbind(m, CAC = as.numeric(diff(log(datasets::EuStockMarkets[, "CAC"]))))
  times_others <- function(ratio) {
    others <- median(apply(three[, 2:3], 2, sd))
    cbind(A = three[, 1] * ratio * others / sd(three[, 1]), three[, 2:3])
  }
  bootstrap <- function(x, ...) sharpe_test(x, method = "bootstrap", block_size = 5,
                                            resamples = 99, ...)
  hac <- function(x, ...) sharpe_test(x, method = "hac", ...)
  cases <- list(
    # A return beyond 100% and 100 robust standard deviations: a data error.
    list("1e4 in a series of fractions", quote(bootstrap(with_value(m, 17, 1e4))),
         error = "DAX hold a value no period return can have: 10000 in row 17"),
    list("named by its row as given, after rows were dropped", quote(bootstrap(
      with_value(with_value(m, 3, NA), 17, 1e4), incomplete = "drop")), error = "in row 17"),
    list("a fraction beyond 100%", quote(bootstrap(with_value(m, 17, 1.05))),
         error = "1.05 in row 17"),
    list("a fraction below 100%", quote(bootstrap(with_value(m, 17, 0.99)))),
    list("percent, 101 spreads out", quote(bootstrap(at_spreads(101))), error = "in row 17"),
    list("percent, 99 spreads out", quote(bootstrap(at_spreads(99)))),
    list("in a screen, the pairs of that strategy", quote({
      s <- sharpe_screen(with_value(three, 17, 1e4), method = "hac")
      stopifnot(all(is.na(s$p_value[1:2])), !is.na(s$p_value[3]))
      stop(s$message[1])
    }), error = "DAX hold a value no period return can have"),
    # A rate for a longer period than the returns', at their own frequency.
    list("a monthly rate on daily returns", quote(hac(daily, rf = 0.03 / 12)),
         warning = "65% a year at the returns' 260 periods per year \\(a ts of frequency 260\\)"),
    list("25.5% a year", quote(hac(daily, rf = 0.255 / 260)), warning = "25.5% a year"),
    list("24.5% a year", quote(hac(daily, rf = 0.245 / 260))),
    list("daily dates", quote(hac(zoo::zoo(m, as.Date("2001-01-01") + seq_len(nrow(m))),
                                  rf = 0.03 / 12)),
         warning = "63% a year at the returns' 252 periods per year \\(daily dates\\)"),
    list("a monthly rate on a daily universe", quote(sharpe_ratios(daily, method = "hac",
                                                                   rf = 0.03 / 12)),
         warning = "a year at the returns' 260 periods per year"),
    # One strategy in percent among strategies and a rate in fractions.
    list("percent among fractions", quote(hac(cbind(100 * m[, 1], m[, 2]), rf = 1e-4)),
         warning = "vary 129 times as much as the other strategies'.*most likely in percent"),
    list("31 times the others", quote(sharpe_screen(times_others(31), method = "hac",
                                                    rf = 1e-4)),
         warning = "returns of A vary 31 times as much"),
    list("29 times the others", quote(sharpe_screen(times_others(29), method = "hac",
                                                    rf = 1e-4))),
    list("percent among fractions, no rate", quote(hac(cbind(100 * m[, 1], m[, 2])))),
    # `scale` is periods per year.
    list("scale = 1/12", quote(bootstrap(m, scale = 1 / 12)), error = "`scale` = 0.08333 is below 1"),
    list("scale = 1/12 for the strategies", quote(sharpe_ratios(m, scale = 1 / 12)),
         error = "is below 1"),
    list("scale = 1", quote(hac(m, scale = 1))),
    list("scale = 12 on a ts of frequency 260", quote(hac(daily, scale = 12)),
         warning = "`scale` = 12 periods per year, but the returns are a ts of frequency 260"),
    list("scale = 173 on frequency 260", quote(hac(daily, scale = 173)), warning = "scale"),
    list("scale = 174 on frequency 260", quote(hac(daily, scale = 174))),
    list("scale = 252 on daily dates", quote(hac(zoo::zoo(m, as.Date("2001-01-01") +
                                                            seq_len(nrow(m))), scale = 252))),
    list("scale = 12 on daily dates, a screen", quote(sharpe_screen(
      zoo::zoo(three, as.Date("2001-01-01") + seq_len(nrow(three))), method = "hac",
      scale = 12)), warning = "the returns are daily dates")
  )
  # What the size warning says about the huge Sharpe ratios a wrong rate
  # makes is not these guards' business.
  quiet <- function(expr) withCallingHandlers(suppressMessages(expr),
    corvex_size_warning = function(w) invokeRestart("muffleWarning"))
  for (case in cases) {
    label <- case[[1]]
    set.seed(3)
    before <- .Random.seed
    if (!is.null(case$error)) {
      expect_error(quiet(eval(case[[2]])), case$error, info = label)
      expect_identical(.Random.seed, before, info = label)
    } else if (!is.null(case$warning)) {
      expect_warning(quiet(eval(case[[2]])), case$warning, info = label)
    } else {
      expect_no_warning(quiet(eval(case[[2]])), message = label)
    }
  }
})

test_that("a risk-free rate passed as an annual rate or a percentage warns", {
  r <- eu_returns(1:400)
  cases <- list(list(rf = 0.02, warns = TRUE), list(rf = 3, warns = TRUE),
    list(rf = 0.03 / 260, warns = FALSE), list(rf = rep(0.0001, 400), warns = FALSE),
    list(rf = 0.05 / 12, warns = TRUE))
  for (case in cases) {
    if (case$warns) {
      # Such a rate also makes the Sharpe ratios huge, which the size
      # warning rightly names; it is not what this test is about.
      expect_warning(withCallingHandlers(sharpe_test(r, method = "hac", rf = case$rf),
        corvex_size_warning = function(w) invokeRestart("muffleWarning")),
        "is it an annual rate passed per period, or a percentage\\?", info = case$rf[1])
    } else {
      expect_warning(sharpe_test(r, method = "hac", rf = case$rf), NA, info = case$rf[1])
    }
  }
  expect_warning(withCallingHandlers(
    without_announcements(sharpe_screen(cbind(r, r[, 1] - r[, 2]), method = "hac", rf = 0.02)),
    corvex_size_warning = function(w) invokeRestart("muffleWarning")), "annual rate")
})

test_that("prices and cumulative returns are refused at any length, returns never", {
  battery <- eval(parse(test_path("fixtures", "price-battery.R")))
  e <- datasets::EuStockMarkets
  monthly <- e[seq(1, nrow(e), by = 21), ]
  set.seed(12)
  simulated <- list()
  for (T in c(24, 60, 120, 500, 5000)) for (v in c(0.01, 0.03, 0.1)) {
    simulated[[sprintf("levels, T = %d, volatility %g", T, v)]] <-
      100 * exp(cumsum(rnorm(T, 3e-4, v)))
    simulated[[sprintf("index from 1, T = %d, volatility %g", T, v)]] <-
      cumprod(1 + rnorm(T, 0.005, v))
  }
  prices <- c(battery$prices, simulated, list(
    "EuStockMarkets DAX" = as.numeric(e[, "DAX"]),
    "monthly SMI" = as.numeric(monthly[, "SMI"]),
    "monthly CAC index from 1, 60 months" = cumprod(1 + diff(log(monthly[, "CAC"]))[1:60])))
  # A risk-free rate is no strategy: refused with the prices.
  prices[["SMALLCAP.RET T90 (a risk-free rate)"]] <- battery$returns[["SMALLCAP.RET T90"]]
  battery$returns[["SMALLCAP.RET T90"]] <- NULL
  returns <- c(battery$returns, list(
    "EuStockMarkets daily DAX" = as.numeric(diff(log(e[, "DAX"]))),
    "monthly SMI" = as.numeric(diff(log(monthly[, "SMI"]))),
    "weekly FTSE" = as.numeric(diff(log(e[seq(1, nrow(e), by = 5), "FTSE"])))))
  partner <- function(n) sin(seq_len(n) * 1.7) / 100
  for (name in names(prices)) {
    p <- prices[[name]]
    expect_error(sharpe_test(p, partner(length(p)), method = "hac"),
      "look like prices or cumulative returns.*diff\\(log\\(prices\\)\\)", info = name)
  }
  for (name in names(returns)) {
    r <- returns[[name]]
    got <- tryCatch(sharpe_test(r, partner(length(r)), method = "hac"), error = identity)
    expect_false(inherits(got, "error") && grepl("look like prices", conditionMessage(got)),
      info = name)
  }
  # The largest per-period Sharpe ratio of a return series here.
  expect_lt(max(vapply(returns, function(r) abs(mean(r) / sd(r)), numeric(1))), 0.5)
  # A screen reports a price column's pairs with the reason.
  u <- cbind(a = returns[["SMALLCAP.RET MGF"]], b = returns[["SMALLCAP.RET AEOS"]],
    p = battery$prices[["SMALLCAP KRON"]])
  s <- without_announcements(sharpe_screen(u, method = "hac"))
  expect_match(s$message[s$second == "p"], "returns of p look like prices")
})
