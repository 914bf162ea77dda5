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

test_that("text periods are read as dates in the one format that fits, or refused", {
  x <- wide_universe()[1:40, ]
  long <- as_long(x)
  # Month ends, so that the month formats name each period once.
  days <- as.Date("2010-01-31") + 30 * (seq_len(nrow(x)) - 1)
  long$month <- seq(as.Date("2010-02-01"), by = "month", length.out = nrow(x))[
    match(long$month, days)] - 1
  set.seed(74)
  wide <- suppressMessages(sharpe_screen(x, block_size = 4, resamples = 99,
    incomplete = "pairwise", progress = FALSE))
  # Written in each format, the periods sort as time, not as text (which
  # "%d/%m/%Y" and "%b %Y" would scramble): the screen is the wide one.
  written <- list(
    "%Y-%m-%d" = function(d) format(d, "%Y-%m-%d"),
    "%d/%m/%Y" = function(d) format(d, "%d/%m/%Y"),
    "%m/%d/%Y" = function(d) format(d, "%m/%d/%Y"),
    "%Y%m%d" = function(d) format(d, "%Y%m%d"),
    "%d.%m.%Y, no leading zeros" = function(d) sub("^0", "", format(d, "%d.%m.%Y")),
    "%b %Y" = function(d) format(d, "%b %Y"),
    "%Y-%m" = function(d) format(d, "%Y-%m")
  )
  old <- Sys.getlocale("LC_TIME")
  on.exit(Sys.setlocale("LC_TIME", old), add = TRUE)
  Sys.setlocale("LC_TIME", "C")
  for (name in names(written)) {
    text <- long
    text$month <- written[[name]](text$month)
    set.seed(74)
    got <- suppressMessages(sharpe_screen(text, strategy = "fund", period = "month",
      value = "ret", block_size = 4, resamples = 99, incomplete = "pairwise",
      progress = FALSE))
    expect_identical(got$p_value, wide$p_value, info = name)
    expect_identical(got$std_error, wide$std_error, info = name)
    expect_s3_class(corvex:::periods_as_dates(text$month, "month"), "Date")
  }
  # Month formats read the first of the month, as factors too.
  expect_identical(corvex:::periods_as_dates(factor(c("Feb 2011", "Dec 2010")), "m"),
    as.Date(c("2011-02-01", "2010-12-01")))
  expect_identical(corvex:::periods_as_dates(c("2011-02", "2010-12"), "m"),
    as.Date(c("2011-02-01", "2010-12-01")))
  # Refused, before any draw, with the formats tried or the ones that clash.
  cases <- list(
    list(values = c("05/05/2010", "03/04/2010", "12/11/2010"),
      text = paste0("fits more than one date format, which read different dates: %d/%m/%Y, ",
        "%m/%d/%Y (for example \"03/04/2010\")")),
    list(values = c("Q1 2010", "Q2 2010", "Q3 2010"),
      text = "holds text that is not a date in any format corvex reads (%Y-%m-%d, "),
    list(values = c("2010-01-31", "2010-02-30", "2010-03-31"),
      text = "for example \"2010-02-30\""),
    list(values = c("2010-01-31", "31/01/2010", "2010-03-31"),
      text = "is not a date in any format corvex reads (%Y-%m-%d, %Y/%m/%d, %d/%m/%Y"),
    list(values = c("2010-01-31", "31/01/2010", "2010-03-31"), text = "\"31/01/2010\""),
    list(values = c("1", "2", "10"), text = "or give numbers that sort as time")
  )
  for (case in cases) {
    text <- data.frame(fund = rep(c("A", "B"), each = 3), month = rep(case$values, 2),
      ret = rnorm(6), stringsAsFactors = FALSE)
    set.seed(75)
    for (f in list(sharpe_test, sharpe_screen, sharpe_ratios, calibrate_block_size)) {
      e <- caught(f(text, strategy = "fund", period = "month", value = "ret",
        block_size = 2))
      expect_s3_class(e, "corvex_period_error")
      expect_true(grepl(case$text, conditionMessage(e), fixed = TRUE),
        info = conditionMessage(e))
    }
    expect_identical(.Random.seed, seed_after(75, function() NULL))
  }
})

test_that("a hole in a time index is said with the sample, and only a hole", {
  skip_if_not_installed("zoo")
  weeks <- seq(as.Date("2015-01-02"), by = "week", length.out = 80)
  weekdays <- seq(as.Date("2015-01-01"), by = "day", length.out = 200)
  weekdays <- weekdays[!as.POSIXlt(weekdays)$wday %in% c(0, 6)]
  months <- seq(as.Date("2015-01-01"), by = "month", length.out = 60)
  cases <- list(
    list(dates = weeks, text = NA),
    list(dates = weeks[-(31:41)], text = "weekly .* with 1 gap: 11 weeks missing after 2015-07-24"),
    list(dates = weeks[-31], text = "1 gap: 1 week missing after 2015-07-24"),
    list(dates = weekdays, text = NA),
    # A long weekend is no gap; six trading days are.
    list(dates = weekdays[-c(10, 11)], text = NA),
    list(dates = weekdays[-(10:15)], text = "daily .* 1 gap: 6 days missing after"),
    list(dates = months, text = NA),
    list(dates = months[-c(5, 20:22)],
      text = "monthly .* 2 gaps: 3 months missing after 2016-07-01; 1 month missing after")
  )
  for (case in cases) {
    set.seed(76)
    x <- zoo::zoo(matrix(rnorm(2 * length(case$dates), 0.01, 0.02), ncol = 2,
      dimnames = list(NULL, c("A", "B"))), case$dates)
    said <- capture_messages(test <- sharpe_test(x, block_size = 2, resamples = 19))
    gap <- grep("The periods run", said, value = TRUE)
    if (is.na(case$text)) {
      expect_length(gap, 0)
    } else {
      expect_length(gap, 1)
      expect_match(gap, case$text)
      expect_match(gap, "treats the periods on either side of a gap as adjacent")
    }
    # Said before any draw: the test's draws are the same as without it.
    expect_identical(.Random.seed, seed_after(76, function() {
      rnorm(2 * length(case$dates))
      runif(19 * (length(case$dates) %/% 2))
    }))
  }
})
