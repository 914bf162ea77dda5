# Long data (one row per strategy and period) must give exactly what the
# same returns give wide: every p-value and the stream afterwards.

wide_universe <- function() {
  set.seed(70)
  common <- rnorm(120)
  x <- sapply(1:5, function(i) 0.01 * (0.6 * common + rnorm(120)) + 0.002 * (i - 2))
  colnames(x) <- c("Alpha", "Beta", "Gamma", "Delta", "Eps")
  # Missing combinations: these strategy-periods have no row in the long table.
  x[c(4, 60), 2] <- NA
  x[c(9, 60, 100), 5] <- NA
  x
}

# The long table of a wide matrix, rows shuffled (strategies still first
# appearing in column order, which makes the wide table's column order),
# missing cells left out; periods as dates, or as the row numbers.
as_long <- function(x, dates = TRUE) {
  periods <- if (dates) as.Date("2010-01-31") + 30 * (seq_len(nrow(x)) - 1) else
    seq_len(nrow(x))
  long <- data.frame(fund = rep(colnames(x), each = nrow(x)),
    month = rep(periods, ncol(x)), ret = as.vector(x), stringsAsFactors = FALSE)
  long <- long[!is.na(long$ret), ]
  set.seed(71)
  long <- long[sample(nrow(long)), ]
  firsts <- match(colnames(x), long$fund)
  long[c(firsts, setdiff(seq_len(nrow(long)), firsts)), ]
}

with_seed <- function(expr) {
  set.seed(72)
  value <- suppressMessages(suppressWarnings(expr))
  list(value = value, seed = .Random.seed)
}

test_that("long and wide data give identical screens, tests and calibrations", {
  x <- wide_universe()
  for (dates in c(TRUE, FALSE)) {
    long <- as_long(x, dates)
    cases <- list(
      list(incomplete = "pairwise", method = "bootstrap"),
      list(incomplete = "drop", method = "bootstrap"),
      list(incomplete = "drop", method = "stepdown"))
    for (case in cases) {
      wide <- with_seed(sharpe_screen(x, block_size = 4, resamples = 199,
        incomplete = case$incomplete, method = case$method))
      got <- with_seed(sharpe_screen(long, strategy = "fund", period = "month",
        value = "ret", block_size = 4, resamples = 199, incomplete = case$incomplete,
        method = case$method))
      info <- paste(dates, case$incomplete, case$method)
      expect_identical(got$value$p_value, wide$value$p_value, info = info)
      expect_identical(got$value$p_adjusted, wide$value$p_adjusted, info = info)
      expect_identical(got$value$periods, wide$value$periods, info = info)
      expect_identical(got$value$first, wide$value$first, info = info)
      expect_identical(got$seed, wide$seed, info = info)
    }
    # Two strategies by name: the test names them as the wide one does.
    wide <- with_seed(sharpe_test(x[, c("Delta", "Beta")], block_size = 4, resamples = 199,
      incomplete = "drop"))
    got <- with_seed(sharpe_test(long, strategy = "fund", period = "month", value = "ret",
      columns = c("Delta", "Beta"), block_size = 4, resamples = 199, incomplete = "drop"))
    expect_identical(got$value$p.value, wide$value$p.value)
    expect_identical(got$value$estimate, wide$value$estimate)
    expect_identical(names(got$value$estimate)[1:2],
      c("Sharpe ratio of Delta", "Sharpe ratio of Beta"))
    expect_identical(got$seed, wide$seed)
    calibration <- list(block_sizes = c(1, 4), resamples = 19, pseudo_series = 5)
    wide <- with_seed(do.call(calibrate_block_size, c(list(x[, c(1, 3)]), calibration)))
    got <- with_seed(do.call(calibrate_block_size, c(list(long, strategy = "fund",
      period = "month", value = "ret", columns = c("Alpha", "Gamma")), calibration)))
    expect_identical(got$value$rates, wide$value$rates)
    expect_identical(got$seed, wide$seed)
  }
})

test_that("long data that cannot be made wide is refused before anything is drawn", {
  long <- as_long(wide_universe())
  twice <- rbind(long, long[long$fund == "Beta", ][1, ])
  no_name <- long
  no_name$fund[3] <- NA
  text <- long
  text$ret <- as.character(text$ret)
  cases <- list(
    list(args = list(twice, strategy = "fund", period = "month", value = "ret"),
      text = "`x` has 1 duplicated strategy-period row(s), for example Beta at"),
    list(args = list(long, strategy = "fund", period = "month"),
      text = "long data needs all three of `strategy`, `period` and `value`"),
    list(args = list(long, strategy = "name", period = "month", value = "ret"),
      text = "`strategy` must name one column of `x` (fund, month, ret)."),
    list(args = list(long, strategy = "fund", period = "fund", value = "ret"),
      text = "must name three different columns"),
    list(args = list(text, strategy = "fund", period = "month", value = "ret"),
      text = "the `value` column ret holds character strings, not returns."),
    list(args = list(no_name, strategy = "fund", period = "month", value = "ret"),
      text = "`x` has 1 row(s) with no fund or no month"),
    list(args = list(as.matrix(long), strategy = "fund", period = "month", value = "ret"),
      text = "name columns of a long data frame"),
    list(args = list(long, 1:3, strategy = "fund", period = "month", value = "ret"),
      text = "with long data `x` holds every strategy: give no `y`")
  )
  for (case in cases) {
    set.seed(73)
    e <- caught(do.call(sharpe_test, c(case$args, list(block_size = 4))))
    expect_true(grepl(case$text, conditionMessage(e), fixed = TRUE),
      info = conditionMessage(e))
    expect_identical(.Random.seed, seed_after(73, function() NULL))
  }
  # Long data passed as wide is pointed to the arguments that take it.
  e <- caught(sharpe_screen(long, block_size = 4))
  expect_match(conditionMessage(e), "name its columns with `strategy =`, `period =`")
  e <- caught(sharpe_test(long, block_size = 4))
  expect_match(conditionMessage(e), "name its columns with `strategy =`, `period =`")
})
