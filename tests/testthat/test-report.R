# Report tables: the numbers are the results' own, and each screen row's
# interval is that pair's own test's.

eu <- function() diff(log(datasets::EuStockMarkets))[1:400, ]

test_that("a test's report row holds its own numbers and decides by its level", {
  r <- eu()
  set.seed(80)
  test <- sharpe_test(r[, c("SMI", "CAC")], block_size = 4, resamples = 499, scale = 252)
  row <- as.data.frame(test)
  expect_identical(nrow(row), 1L)
  expect_identical(c(row$first, row$second), c("SMI", "CAC"))
  expect_identical(c(row$sharpe_first, row$sharpe_second, row$difference),
    unname(test$estimate))
  expect_identical(c(row$conf_low, row$conf_high), as.vector(test$conf.int))
  expect_identical(row$p_value, test$p.value)
  expect_identical(row$conf_level, 0.95)
  expect_identical(c(row$block_size, row$resamples), c(4L, 499L))
  expect_identical(row$std_error, test$stderr)
  expect_identical(row$periods, 400L)
  expect_identical(row$message, NA_character_)
  expect_identical(row$scale, 252)
  expect_true(attr(row, "annualised"))
  # The decision: significant differences by their sign, at the level.
  cases <- list(
    list(p = 0.01, d = 0.3, null = 0, level = 0.05, decision = "first better"),
    list(p = 0.01, d = -0.3, null = 0, level = 0.05, decision = "second better"),
    list(p = 0.05, d = 0.3, null = 0, level = 0.05, decision = "first better"),
    list(p = 0.06, d = 0.3, null = 0, level = 0.05, decision = "no difference"),
    list(p = 0.01, d = 0.1, null = 0.2, level = 0.05, decision = "second better"),
    list(p = NaN, d = 0.1, null = 0, level = 0.05, decision = NA_character_))
  for (case in cases) {
    expect_identical(corvex:::decide(case$p, case$d, case$null, case$level), case$decision)
  }
  expect_identical(as.data.frame(test, level = 0.9999)$decision,
    if (row$difference > 0) "first better" else "second better")
  hac <- as.data.frame(sharpe_test(r[, 1:2], method = "hac"))
  expect_identical(c(hac$method, hac$block_size, hac$resamples), c("hac", NA, NA))
  expect_false(attr(hac, "annualised"))
})

test_that("a screen's report rows are its pairs' own tests", {
  r <- eu()
  set.seed(81)
  s <- suppressMessages(sharpe_screen(r, block_size = 4, resamples = 199, scale = 252))
  rows <- as.data.frame(s)
  set.seed(81)
  for (k in seq_len(nrow(rows))) {
    test <- sharpe_test(r[, c(rows$first[k], rows$second[k])], block_size = 4,
      resamples = 199, scale = 252)
    expect_identical(c(rows$conf_low[k], rows$conf_high[k]), as.vector(test$conf.int))
    expect_identical(rows$p_value[k], test$p.value)
    expect_identical(rows$sharpe_first[k], unname(test$estimate[1]))
    expect_identical(rows$std_error[k], test$stderr)
  }
  expect_identical(rows$periods, rep(400L, nrow(rows)))
  expect_identical(rows$p_adjusted, s$p_adjusted)
  expect_identical(rows$decision, s$decision)
  expect_true(attr(rows, "annualised"))
  # The stepdown has no interval per pair.
  set.seed(81)
  stepped <- suppressMessages(sharpe_screen(r, block_size = 4, resamples = 99,
    method = "stepdown"))
  expect_true(all(is.na(as.data.frame(stepped)$conf_low)))
})

test_that("a pairwise screen's report says each pair's periods, and why a pair has no result", {
  r <- eu()[1:60, ]
  r[1:30, "DAX"] <- NA # 30 periods of its own
  r[1:40, "FTSE"] <- NA # 20 periods: set aside at the default 24
  set.seed(83)
  s <- suppressMessages(sharpe_screen(r, block_size = 2, resamples = 99,
    incomplete = "pairwise", progress = FALSE))
  rows <- as.data.frame(s)
  set_aside <- rows$first == "FTSE" | rows$second == "FTSE"
  expect_identical(rows$message[set_aside], s$message[set_aside])
  expect_match(rows$message[set_aside], "FTSE has 20 periods, fewer than `min_periods` = 24")
  expect_true(all(is.na(rows[set_aside, c("p_value", "std_error", "periods")])))
  expect_true(all(is.na(rows$message[!set_aside])))
  set.seed(83)
  for (k in which(!set_aside)) {
    test <- suppressMessages(sharpe_test(r[, c(rows$first[k], rows$second[k])],
      block_size = 2, resamples = 99, incomplete = "drop"))
    expect_identical(rows$periods[k], nrow(stats::na.omit(r[, c(rows$first[k],
      rows$second[k])])))
    expect_identical(c(rows$std_error[k], rows$p_value[k]), c(test$stderr, test$p.value))
  }
  shown <- format(s)
  expect_identical(shown$Message[set_aside], rows$message[set_aside])
  expect_identical(shown$Periods[!set_aside], as.character(rows$periods[!set_aside]))
})

test_that("format() gives text a report takes as it is, saying what is annualised", {
  r <- eu()
  set.seed(82)
  s <- suppressMessages(sharpe_screen(r, block_size = 4, resamples = 199, scale = 252))
  shown <- format(s)
  expect_true(all(vapply(shown, is.character, logical(1))))
  expect_identical(names(shown), c("First", "Second", "Sharpe ratio (first), annualised",
    "Sharpe ratio (second), annualised", "Difference, annualised",
    "Standard error, annualised", "95% interval, annualised", "p-value", "Adjusted p-value",
    "Decision", "Block size", "Periods"))
  expect_identical(shown[["p-value"]], format.pval(s$p_value, digits = 3))
  expect_match(shown[["95% interval, annualised"]], "^\\[-?[0-9.e-]+, -?[0-9.e-]+\\]$")
  set.seed(82)
  test <- sharpe_test(r[, 1:2], block_size = 4, resamples = 199)
  one <- format(test)
  expect_identical(nrow(one), 1L)
  expect_false("Adjusted p-value" %in% names(one))
  expect_true("Sharpe ratio (first)" %in% names(one))
  set.seed(82)
  stepped <- suppressMessages(sharpe_screen(r, block_size = 4, resamples = 99,
    method = "stepdown"))
  expect_false(any(grepl("interval", names(format(stepped)), ignore.case = TRUE)))
  skip_if_not_installed("knitr")
  expect_match(as.character(knitr::kable(shown))[1], "^\\|First")
})
