# Guards and messages for a hurried analyst: mistyped arguments, long data,
# an implausible risk-free rate, calibrations that cannot decide, names and
# wording.

test_that("mistyped arguments get a did-you-mean, long data the way to pass it", {
  r <- eu_returns(1:200)
  colnames(r) <- c("DAX", "FTSE")
  long <- data.frame(fund = rep(c("a", "b"), each = 5), ret = rnorm(10))
  cases <- list(
    list(quote(sharpe_test(r, block_size = 5, R = 999)), "`R` (did you mean `resamples`?)"),
    list(quote(sharpe_test(r, block_size = 5, altenative = "less")),
      "`altenative` (did you mean `alternative`?)"),
    list(quote(sharpe_test(r, altenative = "less")), "did you mean `alternative`?"),
    list(quote(sharpe_test(r, method = "hac", conf_level = 0.9)), "did you mean `conf.level`?"),
    list(quote(sharpe_test(r, pseudoseries = 10)), "did you mean `pseudo_series`?"),
    list(quote(sharpe_screen(r, calibration = list(resample = 9))),
      "`resample` (did you mean `resamples`?)"),
    # Every exported function, not only the one whose dots reach the calibration.
    list(quote(sharpe_screen(r, scales = 260)), "`scales` (did you mean `scale`?)"),
    list(quote(sharpe_ratios(r, resamles = 9)), "`resamles` (did you mean `resamples`?)"),
    list(quote(calibrate_block_size(r, pseudoseries = 10)), "did you mean `pseudo_series`?"),
    list(quote(corvex_threads(treads = 2)), "`treads` (did you mean `threads`?)"),
    list(quote(sharpe_screen(r, foo = 1)), "`foo`; `sharpe_screen()` takes x, benchmark,"),
    list(quote(sharpe_ratios(r, data = long)), "`data =` is not how corvex"),
    list(quote(sharpe_test(ret ~ fund, data = long)), "A formula is not how corvex takes"),
    list(quote(sharpe_test(r, block_size = 5, data = long)), "`data =` is not how corvex"),
    list(quote(sharpe_test(r, block_size = 5, foo = 1)),
      "`foo`; settings of the calibration apply only when `block_size` is NULL"),
    list(quote(sharpe_test(r, method = "hac", block_size = 5)),
      "`block_size`; the HAC test")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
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

test_that("calibrations say how decided they are, and sharpe_test() keeps its own", {
  # Off the grid: the largest candidate chosen, no rate near the level.
  # Both at once: the largest candidate, and no rate near the level.
  expect_warning(expect_warning(corvex:::warn_undecided(c(1, 2, 5), c(0.1, 0.09, 0.08), 1000,
    0.05, rows = 200, chosen = 5), "largest candidate.*block_sizes = c\\(5, 10, 15, 20\\)"),
    "no candidate's rejection rate is within two standard errors")
  expect_warning(corvex:::warn_undecided(c(1, 2, 5), c(0.1, 0.09, 0.08), 1000, 0.05,
    rows = 200, chosen = 1), "no candidate's rejection rate is within two standard errors")
  expect_warning(corvex:::warn_undecided(c(1, 2, 5), c(0.1, 0.05, 0.08), 1000, 0.05,
    rows = 200, chosen = 2), NA)
  expect_warning(corvex:::warn_undecided(c(1, 30), c(0.1, 0.05), 1000, 0.05,
    rows = 200, chosen = 30), "No larger size keeps 10 blocks")
  r <- eu_returns(1:300)
  set.seed(1)
  expect_message(expect_message(h <- suppressWarnings(sharpe_test(r, resamples = 199,
    pseudo_series = 40, block_sizes = c(1, 2, 4))), "other candidates are not distinguishable"),
    "Calibrating the block size")
  expect_s3_class(h$calibration, "corvex_calibration")
  expect_identical(h$calibration$block_size, h$parameter[["block size"]])
  verdict <- corvex:::calibration_verdict(h$calibration)
  expect_output(print(h$calibration), "other candidates are within twice the Monte Carlo")
  expect_true(verdict$tied <= 2)
})

test_that("names and wording: series names, annualised figures, linear functions", {
  skip_if_not_installed("xts")
  m <- eu_returns(1:300)
  e <- xts::xts(m, order.by = as.Date("2000-01-01") + 1:300)
  colnames(e) <- c("DAX", "FTSE")
  h <- sharpe_test(e[, "DAX"], e[, "FTSE"], method = "hac")
  expect_identical(names(h$estimate)[1:2], c("Sharpe ratio of DAX", "Sharpe ratio of FTSE"))
  expect_output(print(sharpe_test(m, method = "hac", scale = 260)),
    "annualised \\(scale = 260: times sqrt\\(260\\)\\)")
  expect_error(sharpe_test(cbind(m[, 1], 2 * m[, 1] + 0.001), method = "hac"),
    "one is a linear function of the other")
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

test_that("a large Sharpe ratio with persistent volatility warns that the level may not hold", {
  clustered <- garch_pair(600, 0.3, 5)
  expect_warning(sharpe_test(clustered, method = "hac"),
    "may reject a true null too often: first \\(Sharpe ratio 0\\.[0-9]+ per period",
    class = "corvex_size_warning")
  # It names the test that holds its level there.
  expect_warning(sharpe_test(clustered, method = "hac"),
    "The self-normalized test \\(`method = \"self-normalized\"`", class = "corvex_size_warning")
  # The warning changes nothing: the same draws and the same answer.
  set.seed(6)
  warned <- suppressWarnings(sharpe_test(clustered, method = "bootstrap", block_size = 8,
    resamples = 199))
  set.seed(6)
  quiet <- withCallingHandlers(sharpe_test(clustered, method = "bootstrap", block_size = 8,
    resamples = 199),
    corvex_size_warning = function(w) invokeRestart("muffleWarning"))
  expect_identical(warned, quiet)
  # Neither a zero Sharpe ratio with the same volatility nor a large one
  # without clustering warns.
  calm <- garch_pair(600, 0, 5)
  expect_no_warning(sharpe_test(calm, method = "hac"), class = "corvex_size_warning")
  set.seed(7)
  iid <- matrix(rnorm(1200), 600) + 0.3
  expect_no_warning(sharpe_test(iid, method = "hac"), class = "corvex_size_warning")
  # One strategy's test and the strategies' table warn alike.
  expect_warning(sharpe_test(clustered[, 1], method = "hac"),
    "one strategy's interval covers less than its level",
    class = "corvex_size_warning")
  expect_warning(suppressMessages(sharpe_ratios(cbind(A = clustered[, 1], C = calm[, 1]),
    method = "hac")),
    "the strategies' tests may reject a true null too often: A \\(", class = "corvex_size_warning")
  # A screen says it once, naming the strategies at risk.
  universe <- cbind(A = clustered[, 1], B = clustered[, 2], C = calm[, 1])
  expect_warning(suppressMessages(sharpe_screen(universe, method = "hac")),
    "the screen's tests may reject a true null too often: A .*; B ", class = "corvex_size_warning")
})
