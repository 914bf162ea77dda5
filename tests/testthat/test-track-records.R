# Short track records: refused or set aside with the reason before anything
# is drawn, and on either side of `min_periods` exactly.

short_universe <- function() {
  set.seed(41)
  x <- matrix(rnorm(60 * 4, 0.001, 0.01), 60, dimnames = list(NULL, c("A", "B", "C", "D")))
  x[1:37, "C"] <- NA # 23 periods
  x[1:36, "D"] <- NA # 24 periods
  x
}

test_that("sharpe_test() refuses fewer than `min_periods` periods before any draw", {
  set.seed(42)
  x <- matrix(rnorm(2 * 30), 30, dimnames = list(NULL, c("P", "Q")))
  cases <- list(
    list(rows = 23, min = 24, refused = TRUE),
    list(rows = 24, min = 24, refused = FALSE),
    list(rows = 29, min = 30, refused = TRUE),
    list(rows = 30, min = 30, refused = FALSE),
    list(rows = 8, min = 8, refused = FALSE)
  )
  for (case in cases) {
    info <- toString(case)
    r <- x[seq_len(case$rows), ]
    for (columns in list(c(1, 2), 1)) {
      set.seed(43)
      # Eight periods make four blocks, which the test warns about.
      e <- caught(suppressWarnings(sharpe_test(r, columns = columns, block_size = 2,
        resamples = 19, min_periods = case$min)))
      if (case$refused) {
        expect_s3_class(e, "corvex_short_record_error")
        what <- if (length(columns) == 2) {
          paste0("the pair P and Q has ", case$rows, " common periods")
        } else {
          paste0("P has ", case$rows, " periods")
        }
        expect_match(conditionMessage(e), paste0(what, ", fewer than `min_periods` = ",
          case$min), info = info)
        expect_identical(.Random.seed, seed_after(43, function() NULL), info = info)
      } else {
        expect_null(e, info = info)
        expect_identical(.Random.seed, seed_after(43, function() {
          runif(19 * (case$rows %/% 2))
        }), info = info)
      }
    }
  }
  # Counted after `incomplete = "drop"`, on the pair's common periods.
  r <- x
  r[1:7, 1] <- NA
  expect_s3_class(caught(suppressMessages(sharpe_test(r, incomplete = "drop",
    block_size = 2, resamples = 19, min_periods = 24))), "corvex_short_record_error")
  expect_null(caught(suppressMessages(sharpe_test(r, incomplete = "drop", block_size = 2,
    resamples = 19, min_periods = 23))))
  for (bad in list(0, 2.5, NA, "24", c(24, 30))) {
    expect_error(sharpe_test(x, min_periods = bad), "`min_periods` must be a whole number")
  }
})

test_that("sharpe_ratios() lists the strategies it sets aside in one message", {
  x <- short_universe()
  set.seed(44)
  said <- capture_messages(got <- sharpe_ratios(x, block_size = 2, resamples = 19,
    incomplete = "drop"))
  aside <- grep("Not tested", said, value = TRUE)
  expect_length(aside, 1)
  expect_match(aside, "1 strategy with fewer than `min_periods` = 24 periods: C \\(23\\)\\.")
  expect_identical(is.na(got$sharpe), c(FALSE, FALSE, TRUE, FALSE))
  expect_match(got$message[3], "C has 23 periods, fewer than `min_periods` = 24")
  expect_identical(got$periods, c(60L, 60L, NA, 24L))
  # The strategy set aside draws nothing: the others' draws alone.
  expect_identical(.Random.seed, seed_after(44, function() {
    runif(19 * 30)
    runif(19 * 30)
    runif(19 * 12)
  }))
  set.seed(44)
  said <- capture_messages(got <- sharpe_ratios(x, block_size = 2, resamples = 19,
    incomplete = "drop", min_periods = 23))
  expect_false(any(grepl("Not tested", said)))
  expect_false(anyNA(got$sharpe))
})

test_that("a screen sets short strategies aside with their pairs, before any draw", {
  x <- short_universe()
  cases <- list(
    list(min = 25, aside = c("C", "D"), text = "2 strategies .* C \\(23\\), D \\(24\\)"),
    list(min = 24, aside = "C", text = "1 strategy .* C \\(23\\)\\."),
    list(min = 23, aside = character(), text = NA)
  )
  for (case in cases) {
    info <- toString(case$min)
    set.seed(45)
    said <- capture_messages(s <- sharpe_screen(x, block_size = 2, resamples = 19,
      incomplete = "pairwise", min_periods = case$min, adjust = "none", progress = FALSE))
    aside_said <- grep("Not tested", said, value = TRUE)
    if (is.na(case$text)) {
      expect_length(aside_said, 0)
    } else {
      expect_length(aside_said, 1)
      expect_match(aside_said, case$text, info = info)
    }
    expect_identical(nrow(s), 6L)
    set_aside <- s$first %in% case$aside | s$second %in% case$aside
    expect_identical(is.na(s$p_value), set_aside, info = info)
    expect_true(all(grepl("fewer than `min_periods`", s$message[set_aside])), info = info)
    # Each pair kept is its own test, in pair order; those set aside draw
    # nothing, as their own tests, refused, draw nothing.
    set.seed(45)
    for (k in which(!set_aside)) {
      alone <- suppressMessages(sharpe_test(x[, c(s$first[k], s$second[k])], block_size = 2,
        resamples = 19, incomplete = "drop", min_periods = case$min))
      expect_identical(s$p_value[k], alone$p.value, info = info)
    }
    for (k in which(set_aside)) {
      expect_s3_class(caught(suppressMessages(sharpe_test(x[, c(s$first[k], s$second[k])],
        incomplete = "drop", min_periods = case$min))), "corvex_short_record_error")
    }
    loop_seed <- .Random.seed
    set.seed(45)
    suppressMessages(sharpe_screen(x, block_size = 2, resamples = 19,
      incomplete = "pairwise", min_periods = case$min, progress = FALSE))
    expect_identical(.Random.seed, loop_seed, info = info)
  }
  # A pair of long strategies that share too few periods.
  y <- x[, c("A", "B")]
  y[1:40, "A"] <- NA
  y[49:60, "B"] <- NA
  y <- cbind(y, E = rnorm(60))
  said <- capture_messages(s <- sharpe_screen(y, block_size = 2, resamples = 19,
    incomplete = "pairwise", min_periods = 10, progress = FALSE))
  expect_match(said, "1 pair with fewer than 10 common periods", all = FALSE)
  expect_match(s$message[1], "the pair A and B has 8 common periods")
  # A short benchmark, or nothing left to test, is refused before any draw.
  set.seed(46)
  expect_error(sharpe_screen(x, benchmark = "C", block_size = 2, incomplete = "pairwise"),
    "the benchmark C has 23 periods, fewer than `min_periods` = 24",
    class = "corvex_short_record_error")
  expect_error(suppressMessages(sharpe_screen(x, block_size = 2, incomplete = "pairwise",
    min_periods = 61)),
    "no pair has at least `min_periods` = 61 periods", class = "corvex_short_record_error")
  z <- x[, c("A", "B")]
  z[1:20, "A"] <- NA
  z[41:60, "B"] <- NA
  for (method in c("stepdown", "bootstrap")) {
    expect_error(sharpe_screen(z, method = method, block_size = 2, incomplete = "drop"),
      "without its periods with a value missing for some strategy, has 20 periods",
      class = "corvex_short_record_error")
  }
  expect_identical(.Random.seed, seed_after(46, function() NULL))
  # The stepdown runs on the strategies kept, their periods dropped for all.
  set.seed(47)
  said <- capture_messages(s <- sharpe_screen(x, method = "stepdown", block_size = 2,
    resamples = 19, incomplete = "drop", progress = FALSE))
  expect_match(said, "C \\(23\\)", all = FALSE)
  expect_identical(is.na(s$p_value), s$first == "C" | s$second == "C")
  expect_identical(unique(s$periods[!is.na(s$p_value)]), 24L)
})

test_that("a record shorter than any test is its own test's refusal, one any test could run is set aside", {
  set.seed(47)
  x <- cbind(A = rnorm(60), B = rnorm(60), C = rnorm(60))
  for (common in c(5L, 6L)) {
    y <- x
    y[seq_len(60 - common), "A"] <- NA
    s <- suppressMessages(sharpe_screen(y, method = "hac", incomplete = "pairwise",
      min_periods = 10, progress = FALSE))
    own <- tryCatch(suppressMessages(sharpe_test(y[, c("A", "B")], method = "hac",
      incomplete = "drop", min_periods = 10)), error = conditionMessage)
    expected <- if (common < 6) "needs at least 6 complete rows" else "fewer than `min_periods` = 10"
    expect_match(s$message[1], expected, info = common)
    expect_match(own, expected, info = common)
    # Below what any test runs on, the screen's words are the pair's own.
    if (common < 6) expect_identical(s$message[1], own)
  }
})
