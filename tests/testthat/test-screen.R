# Screening a universe: the pair-by-pair loop it must equal, on every
# future plan, multiple-testing adjustments and the per-strategy summary.

`%||%` <- function(a, b) if (is.null(a)) b else a

universe <- function(T = 120, N = 5) {
  set.seed(90)
  common <- rnorm(T)
  x <- sapply(seq_len(N), function(i) 0.01 * (0.6 * common + rnorm(T)) + 0.002 * (i - 2))
  colnames(x) <- c("Alpha", "Beta", "Gamma", "Delta", "Eps", "Zeta")[seq_len(N)]
  x
}

# The loop a user would write: sharpe_test() pair by pair, in pair order;
# with calibration, every pair calibrated first, then every pair tested.
pairwise_loop <- function(x, pairs, block_size, resamples, calibration = NULL) {
  if (!is.null(calibration)) {
    block_size <- vapply(seq_len(nrow(pairs)), function(k) {
      do.call(calibrate_block_size, c(list(x[, c(pairs$first[k], pairs$second[k])]),
        calibration))$block_size
    }, integer(1))
  } else {
    block_size <- rep(as.integer(block_size), nrow(pairs))
  }
  p <- vapply(seq_len(nrow(pairs)), function(k) {
    sharpe_test(x[, c(pairs$first[k], pairs$second[k])], block_size = block_size[k],
      resamples = resamples)$p.value
  }, numeric(1))
  list(p = p, block_size = block_size, seed = .Random.seed)
}

test_that("a screen equals the pair-by-pair loop on every plan and worker count", {
  skip_on_cran()
  skip_if_not_installed("future")
  x <- universe()
  all_pairs <- data.frame(first = c(1, 1, 1, 1, 2, 2, 2, 3, 3, 4),
    second = c(2, 3, 4, 5, 3, 4, 5, 4, 5, 5))
  versus <- data.frame(first = c(1, 2, 4, 5), second = 3)
  calibration <- list(block_sizes = c(1, 4), pseudo_series = 3, resamples = 19)
  cases <- list(
    list(benchmark = NULL, pairs = all_pairs, block_size = 4, calibration = NULL),
    list(benchmark = "Gamma", pairs = versus, block_size = 4, calibration = NULL),
    list(benchmark = NULL, pairs = all_pairs, block_size = NULL, calibration = calibration),
    list(benchmark = 3, pairs = versus, block_size = NULL, calibration = calibration)
  )
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  plans <- list(sequential = list(future::sequential),
    two = list(future::multisession, workers = 2),
    three = list(future::multisession, workers = 3))
  for (case in cases) {
    set.seed(91)
    # The tiny calibration grid draws the calibration's warnings, in the
    # loop as in the screen: the identity is what is tested here.
    expected <- suppressWarnings(suppressMessages(pairwise_loop(x, case$pairs,
      case$block_size, 99, case$calibration)))
    for (name in names(plans)) {
      do.call(future::plan, plans[[name]])
      set.seed(91)
      got <- without_announcements(suppressWarnings(sharpe_screen(x, benchmark = case$benchmark,
        block_size = case$block_size, resamples = 99,
        calibration = case$calibration %||% list())))
      info <- paste(name, is.null(case$benchmark), is.null(case$block_size))
      expect_identical(got$p_value, expected$p, info = info)
      expect_identical(got$block_size, expected$block_size, info = info)
      expect_identical(.Random.seed, expected$seed, info = info)
      expect_identical(got$first, colnames(x)[case$pairs$first], info = info)
    }
    future::plan(future::sequential)
  }
})

test_that("pairs of clean strategies are tested in batches as their own tests would test them", {
  # Strategies a pair's checks refuse alone (constant, price-like, too
  # large without rescaling), one with a missing period, and a collinear
  # copy: their pairs take the full path, every other pair the short one
  # or a compiled batch, and all three give each pair's own result.
  x <- universe(T = 120)
  set.seed(93)
  u <- cbind(x, FLAT = 0.002, PRICE = 100 * exp(cumsum(x[, 1])), COPY = 3 * x[, 2] + 0.001,
             GAP = replace(x[, 3] + rnorm(120, sd = 0.002), 7, NA), HUGE = x[, 4] * 1e80)
  pairs <- t(utils::combn(ncol(u), 2))
  n <- nrow(pairs)
  # Clean: the five, COPY and (rescaled) HUGE; short: their pairs but the
  # collinear two (Beta and COPY, Delta and HUGE).
  for (case in list(list(method = "bootstrap", rescale = TRUE, scale = 12, short = 19,
                         alternative = "greater"),
                    list(method = "bootstrap", rescale = TRUE, scale = NULL, short = 19,
                         alternative = "less"),
                    list(method = "hac", rescale = TRUE, scale = NULL, short = 19,
                         alternative = "two.sided"),
                    list(method = "bootstrap", rescale = FALSE, scale = NULL, short = 14,
                         alternative = "two.sided"))) {
    settings <- list(method = case$method, resamples = 49L, null_difference = 0.1,
                     alternative = case$alternative, scale = case$scale,
                     rescale = case$rescale, incomplete = "drop", threads = 1L)
    bootstrap <- case$method == "bootstrap"
    clean <- corvex:::clean_strategies(u, seq_len(ncol(u)), case$rescale)
    # Each pair's state as the session's replay finds it: one stream, each
    # pair's stretch its test's draws on its own periods.
    rows <- apply(pairs, 1, function(p) sum(stats::complete.cases(u[, p])))
    sizes <- rep(if (bootstrap) 4L else NA_integer_, n)
    set.seed(93)
    start <- .Random.seed
    replay <- corvex:::test_stream_states(rows, sizes, 49L)
    states <- replay$states
    full <- vector("list", n)
    for (k in seq_len(n)) {
      i <- pairs[k, 1]
      j <- pairs[k, 2]
      info <- paste(case$method, case$rescale, toString(colnames(u)[c(i, j)]))
      assign(".Random.seed", states[, k], envir = globalenv())
      pair <- corvex:::prepare_pair(u, i, j, "drop", case$rescale)
      full[[k]] <- corvex:::run_one_pair(pair, states[, k], "test", settings, 4L, case$method)
      after <- .Random.seed
      if (!clean$pair_ok(i, j)) next
      expect_null(pair$message, info = info)
      expect_identical(corvex:::run_one_pair(clean$pair(i, j), states[, k], "test", settings,
                                             4L, case$method), full[[k]], info = info)
      expect_identical(.Random.seed, after, info = info)
    }
    info <- paste(case$method, case$rescale, case$alternative)
    expect_identical(sum(clean$pair_ok(pairs[, 1], pairs[, 2])), as.integer(case$short),
                     info = info)
    passed <- vapply(full, function(o) is.null(o$error), logical(1))
    expect_true(all(passed[clean$pair_ok(pairs[, 1], pairs[, 2])]), info = info)
    # The chunk: batches of 7 pairs, refused pairs run alone among them,
    # each pair's state replayed from the chunk's start.
    payload <- list(first = pairs[, 1], second = pairs[, 2], sizes = sizes,
                    methods = rep(case$method, n), rows = rows,
                    start = if (bootstrap) start, every = 7L)
    signalled <- 0L
    chunk <- corvex:::test_chunk(payload, u, settings, function(amount) {
      signalled <<- signalled + as.integer(amount)
    })
    expect_identical(chunk, corvex:::tested_columns(full), info = info)
    expect_identical(signalled, n, info = info)
    # The batch itself, from the chunk's start: its observed side and
    # resamples on 1, 2 and 8 threads, the same numbers and stream; the
    # pairs it leaves to R handed back with the states their own tests
    # start from, and the stream left where the last pair's draws end.
    if (bootstrap) {
      ok <- clean$pair_ok(pairs[, 1], pairs[, 2])
      runs <- lapply(c(1L, 2L, 8L), function(threads) {
        corvex:::restore_stream(states[, 1])
        fit <- .Call("corvex_testPairs", clean$scaled, pairs[, 1], pairs[, 2], rep(4L, n),
                     as.integer(rows), as.integer(ok), 49L, 0.1, 1L, 3L, threads, NULL, NULL,
                     PACKAGE = "corvex")
        list(fit, .Random.seed)
      })
      expect_identical(runs[[1]][[1]]$tested, ok, info = info)
      expect_identical(runs[[1]][[1]]$states, states[, !ok], info = info)
      expect_identical(runs[[1]][[2]], replay$final, info = info)
      expect_identical(runs[[2]], runs[[1]], info = info)
      expect_identical(runs[[3]], runs[[1]], info = info)
      # The observed sides a caller already has, from the compiled pass over
      # the clean pairs (NA where it found something to recheck, and for the
      # others): the same tests, numbers and stream.
      seen <- .Call("corvex_observedPairs", clean$scaled, pairs[ok, 1], pairs[ok, 2], FALSE,
                    FALSE, 1L, PACKAGE = "corvex")
      settled <- !seen$recheck & is.finite(seen$std.error)
      known <- list(difference = rep(NA_real_, n), std_error = rep(NA_real_, n))
      known$difference[ok][settled] <- seen$difference[settled]
      known$std_error[ok][settled] <- seen$std.error[settled]
      expect_true(any(settled), info = info)
      corvex:::restore_stream(states[, 1])
      given <- .Call("corvex_testPairs", clean$scaled, pairs[, 1], pairs[, 2], rep(4L, n),
                     as.integer(rows), as.integer(ok), 49L, 0.1, 1L, 3L, 2L, known$difference,
                     known$std_error, PACKAGE = "corvex")
      expect_identical(list(given, .Random.seed), runs[[1]], info = info)
    }
  }
})

test_that("a compiled batch hands back the pairs it cannot test as their own tests would", {
  # On eight periods some pairs' autoregressions need R: the batch leaves
  # them untested and undrawn, and the chunk runs them alone.
  set.seed(94)
  u <- matrix(rnorm(48, 0.01, 0.05), 8, 6)
  u[, 6] <- 0.1 * cumsum(rnorm(8, 0, 0.05)) + 0.001 * seq_len(8)
  pairs <- t(utils::combn(6, 2))
  n <- nrow(pairs)
  settings <- list(method = "bootstrap", resamples = 19L, null_difference = 0,
                   alternative = "two.sided", scale = NULL, rescale = TRUE,
                   incomplete = "drop", threads = 1L)
  set.seed(100)
  start <- .Random.seed
  replay <- corvex:::test_stream_states(rep(8L, n), rep(2L, n), 19L)
  states <- replay$states
  full <- vector("list", n)
  for (k in seq_len(n)) {
    pair <- corvex:::prepare_pair(u, pairs[k, 1], pairs[k, 2], "drop", TRUE)
    full[[k]] <- corvex:::run_one_pair(pair, states[, k], "test", settings, 2L, "bootstrap")
  }
  clean <- corvex:::clean_strategies(u, 1:6, TRUE)
  corvex:::restore_stream(states[, 1])
  handed <- .Call("corvex_testPairs", clean$scaled, pairs[, 1], pairs[, 2], rep(2L, n),
                  rep(8L, n), rep(1L, n), 19L, 0, 0L, 0L, 1L, NULL, NULL, PACKAGE = "corvex")
  expect_true(any(!handed$tested) && any(handed$tested))
  expect_true(all(is.na(handed$difference[!handed$tested])))
  expect_true(all(handed$std.error[handed$tested] > 0))
  # Each pair handed back comes with the state its own test starts from,
  # and the stream is where the last pair's draws end.
  expect_identical(handed$states, states[, !handed$tested, drop = FALSE])
  expect_identical(.Random.seed, replay$final)
  payload <- list(first = pairs[, 1], second = pairs[, 2], sizes = rep(2L, n),
                  methods = rep("bootstrap", n), rows = rep(8L, n), start = start,
                  every = 4L)
  chunk <- corvex:::test_chunk(payload, u, settings, function(amount) NULL)
  expect_identical(chunk, corvex:::tested_columns(full))
})

test_that("adjusted p-values, decisions and the per-strategy summary", {
  x <- universe(T = 240)
  x[, 5] <- x[, 5] + 0.01  # one clearly better strategy
  for (adjust in c("holm", "bonferroni", "BH", "none")) {
    set.seed(92)
    s <- without_announcements(sharpe_screen(x, block_size = 4, resamples = 199, adjust = adjust,
      level = 0.1))
    expect_identical(s$p_adjusted, p.adjust(s$p_value, method = adjust))
    expect_identical(s$decision == "no difference", s$p_adjusted > 0.1)
  }
  table <- summary(s)
  # Recounted from the rows, strategy by strategy.
  for (name in colnames(x)) {
    mine <- s$first == name | s$second == name
    wins <- sum((s$first == name & s$decision == "first better") |
      (s$second == name & s$decision == "second better"))
    losses <- sum((s$first == name & s$decision == "second better") |
      (s$second == name & s$decision == "first better"))
    row <- table[table$strategy == name, ]
    expect_identical(row$pairs, sum(mine))
    expect_identical(row$outperforms, wins)
    expect_identical(row$underperforms, losses)
    expect_identical(row$indistinguishable, sum(mine) - wins - losses)
    expect_identical(row$share_outperforms, wins / sum(mine))
  }
  expect_gt(table$outperforms[table$strategy == "Eps"], 0)
  expect_output(print(s), "Most significant pairs")
  expect_output(print(s), "Per strategy")
  expect_s3_class(as.data.frame(s), "data.frame", exact = TRUE)
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 800, 700)
  expect_no_error(plot(s))
  grDevices::dev.off()
  expect_gt(file.size(file), 2000)
})

test_that("a refused pair is reported and draws nothing, as its own test draws nothing", {
  x <- universe()
  x[, 2] <- 0.001  # Beta is constant: its pairs cannot be tested
  all_pairs <- data.frame(first = c(1, 1, 1, 1, 2, 2, 2, 3, 3, 4),
    second = c(2, 3, 4, 5, 3, 4, 5, 4, 5, 5))
  set.seed(93)
  p <- vapply(seq_len(nrow(all_pairs)), function(k) {
    tryCatch(sharpe_test(x[, c(all_pairs$first[k], all_pairs$second[k])], block_size = 4,
      resamples = 99)$p.value, error = function(e) NA_real_)
  }, numeric(1))
  after <- .Random.seed
  set.seed(93)
  s <- suppressWarnings(without_announcements(sharpe_screen(x, block_size = 4, resamples = 99)))
  failed <- s$first == "Beta" | s$second == "Beta"
  expect_true(all(is.na(s$p_value[failed])))
  expect_match(s$message[failed], "returns of Beta are constant")
  expect_true(all(is.na(s$message[!failed])))
  expect_identical(s$p_value, p)
  expect_identical(.Random.seed, after)
  expect_identical(s$p_adjusted[!failed], p.adjust(s$p_value, "holm")[!failed])
  expect_output(print(s), "without a result")
})

test_that("the HAC method screens without drawing", {
  x <- universe()
  set.seed(94)
  s <- without_announcements(sharpe_screen(x, method = "hac"))
  expect_identical(.Random.seed, seed_after(94, function() NULL))
  expect_equal(s$p_value[1], sharpe_test(x[, 1:2], method = "hac")$p.value)
  expect_true(all(is.na(s$block_size)))
})

test_that("a screen refuses bad universes before anything is drawn", {
  x <- universe()
  named <- x
  colnames(named)[2] <- "Alpha"
  df <- data.frame(date = Sys.Date() + 1:120, x)
  cases <- list(
    list(quote(sharpe_screen(x[, 1, drop = FALSE], block_size = 4)), "at least two strategies"),
    list(quote(sharpe_screen(named, block_size = 4)), "names must be unique; duplicated: Alpha"),
    list(quote(sharpe_screen(df, block_size = 4)), "non-numeric column\\(s\\): date"),
    list(quote(sharpe_screen(x, benchmark = x[, 2], block_size = 4)), "`benchmark` is also in `x` \\(column Beta\\)"),
    list(quote(sharpe_screen(x, benchmark = x[1:50, 2], block_size = 4)), "one value per period of `x` \\(120\\)"),
    list(quote(sharpe_screen(x, benchmark = "Omega", block_size = 4)), "`benchmark` must be a column"),
    list(quote(sharpe_screen(x, block_size = 4, adjust = "magic")), "`adjust` must be one of"),
    list(quote(sharpe_screen(x, block_size = 80)), "fewer than two blocks"),
    list(quote(sharpe_screen(x, block_size = 4, calibration = list(pseudo_series = 3))), "apply only when `block_size` is NULL"),
    list(quote(sharpe_screen(x, calibration = list(resamples = 5))), "no test can reach"),
    list(quote(sharpe_screen(x, calibration = list(foo = 1))), "unused argument: `foo`")
  )
  for (case in cases) {
    set.seed(95)
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    expect_identical(.Random.seed, seed_after(95, function() NULL), info = deparse(case[[1]]))
  }
  # Unnamed columns get names; a separate benchmark is tested against.
  unnamed <- unname(x)
  set.seed(96)
  s <- suppressWarnings(without_announcements(sharpe_screen(unnamed[, 1:3],
    benchmark = unnamed[, 4], block_size = 4, resamples = 19)))
  expect_identical(s$first, c("S1", "S2", "S3"))
  expect_identical(unique(s$second), "benchmark")
})

test_that("the multiple-testing note is right for each adjustment", {
  # The closed forms, from the adjustments' own rules, with f = 1 / (M + 1)
  # the bootstrap's floor, m pairs of which `free` have no floor: under
  # Holm a bootstrap pair can pass after the free ones, at (m - free) f;
  # Bonferroni multiplies by m whatever; the step-up adjustments reject R
  # pairs only if f is within the R-th threshold (Hochberg alpha /
  # (m - R + 1), BH R alpha / m, BY R alpha / (m c(m))).
  alpha <- 0.05
  # (The margin absorbs rounding where f sits at a threshold exactly.)
  fewest_together <- function(adjust, m, f) {
    switch(adjust,
      hochberg = max(1, ceiling(m + 1 - alpha / f - 1e-9)),
      BH = max(1, ceiling(m * f / alpha - 1e-9)),
      BY = max(1, ceiling(m * sum(1 / seq_len(m)) * f / alpha - 1e-9)),
      1)
  }
  none_can <- function(adjust, m, free, f) {
    switch(adjust,
      holm = (m - free) * f > alpha,
      bonferroni = m * f > alpha,
      hochberg = f > alpha, BH = f > alpha,
      BY = sum(1 / seq_len(m)) * f > alpha)
  }
  grid <- expand.grid(pairs = c(1, 2, 6, 45, 325), free = c(0, 5), M = c(9, 19, 99, 999, 4999),
    adjust = c("holm", "bonferroni", "hochberg", "BH", "BY"), stringsAsFactors = FALSE)
  fired <- c(none = 0, together = 0, silent = 0)
  for (i in seq_len(nrow(grid))) {
    case <- grid[i, ]
    info <- toString(case)
    m <- case$pairs + case$free
    f <- 1 / (case$M + 1)
    note <- corvex:::powerless_adjustment(case$pairs, case$M, case$adjust, alpha, case$free)
    if (none_can(case$adjust, m, case$free, f)) {
      fired[["none"]] <- fired[["none"]] + 1
      expect_match(note, if (case$free > 0) "no pair tested by the bootstrap" else
        "no pair can be significant", info = info)
      # The resamples it asks for are the fewest that let a pair pass.
      needed <- as.numeric(sub(".*Use at least ([0-9]+) resamples.*", "\\1", note))
      expect_false(none_can(case$adjust, m, case$free, 1 / (needed + 1)), info = info)
      expect_true(none_can(case$adjust, m, case$free, 1 / needed), info = info)
    } else if (fewest_together(case$adjust, m, f) > 1) {
      fired[["together"]] <- fired[["together"]] + 1
      k <- fewest_together(case$adjust, m, f)
      expect_match(note, paste0("only when at least ", k, " pairs are significant together"),
        info = info)
    } else {
      fired[["silent"]] <- fired[["silent"]] + 1
      expect_null(note, info = info)
    }
  }
  expect_true(all(fired > 0))
  # The thresholds themselves: BH over 325 pairs at 4999 resamples needs 2
  # pairs at 1/5000 (325 * 0.0002 / 0.05 = 1.3); Holm over 50 pairs with
  # 999 resamples is possible (0.05) and with 998 not.
  expect_match(corvex:::powerless_adjustment(325, 4999, "BH", alpha),
    "at least 2 pairs are significant together")
  expect_null(corvex:::powerless_adjustment(50, 999, "holm", alpha))
  expect_match(corvex:::powerless_adjustment(50, 998, "holm", alpha),
    "no pair can be significant at level 0.05.*Use at least 999 resamples")
  expect_null(corvex:::powerless_adjustment(10, 99, "none", alpha))
})

test_that("a screen says the note before its first draw, and never again", {
  set.seed(8)
  x <- matrix(rnorm(31 * 240, 0, 0.01), 240, dimnames = list(NULL, paste0("f", 1:31)))
  x[, 1] <- x[, 1] + 0.004
  cases <- list(
    list(columns = 1:31, adjust = "holm", M = 99, note = "over 465 pairs, no pair can be"),
    list(columns = 1:31, adjust = "BH", M = 99, note = "at least 93 pairs are significant"),
    list(columns = 1:3, adjust = "holm", M = 99, note = NA),
    list(columns = 1:31, adjust = "hochberg", M = 9999, note = NA)
  )
  for (case in cases) {
    info <- toString(case)
    set.seed(9)
    at_note <- NULL
    notes <- character()
    s <- withCallingHandlers(
      sharpe_screen(x[, case$columns], block_size = 5, resamples = case$M,
        adjust = case$adjust, progress = FALSE),
      corvex_powerless_note = function(m) {
        at_note <<- .Random.seed
        notes <<- c(notes, conditionMessage(m))
      },
      message = function(m) invokeRestart("muffleMessage"))
    if (is.na(case$note)) {
      expect_length(notes, 0)
      expect_null(attr(s, "settings")$powerless)
      next
    }
    expect_length(notes, 1)
    expect_match(notes, case$note, info = info)
    expect_identical(at_note, seed_after(9, function() NULL), info = info)
    expect_output(print(s), "Note: with `adjust", info = info)
    expect_silent(summary(s, intervals = FALSE))
  }
  # With the self-normalized pairs of a default screen: Holm lets the one
  # bootstrap pair pass after them with 99 resamples (6 pairs, 5 free),
  # where counting every pair as bootstrap (6 / 100) would have said no;
  # Bonferroni does not, and says which pairs can still be significant.
  clustered <- garch_pair(600, 0.3, 5)
  set.seed(18)
  y <- cbind(A = clustered[, 1], B = clustered[, 2],
    C = rnorm(600, 0.02), D = 0.5 * rnorm(600, 0.02) + 0.01 * clustered[, 1])
  for (adjust in c("holm", "bonferroni")) {
    set.seed(19)
    said <- capture_messages(s <- sharpe_screen(y, block_size = 5, resamples = 99,
      adjust = adjust, progress = FALSE))
    expect_identical(sum(s$method == "self-normalized"), 5L)
    noted <- grep("Note:", said, value = TRUE)
    if (adjust == "holm") {
      expect_length(noted, 0)
    } else {
      expect_match(noted, paste0("no pair tested by the bootstrap \\(1 of them\\).*only the 5 ",
        "tested without resampling"))
    }
    expect_identical(s$p_adjusted, p.adjust(s$p_value, adjust))
  }
})

test_that("a test with too few resamples for its level says so", {
  r <- eu_returns(1:200)
  set.seed(1)
  expect_warning(h <- sharpe_test(r, block_size = 5, resamples = 10),
    "smallest p-value is 1/11, above 1 - `conf.level` = 0.05.*at least 19 resamples")
  expect_identical(as.vector(h$conf.int), c(-Inf, Inf))
  expect_warning(sharpe_test(r, block_size = 5, resamples = 19), NA)
})

test_that("screens on different thread counts are identical results", {
  x <- diff(log(datasets::EuStockMarkets[1:200, ]))
  old <- options(corvex.max_threads = 4)
  on.exit(options(old))
  screens <- lapply(c(1, 3), function(threads) {
    set.seed(5)
    without_announcements(sharpe_screen(x, block_size = 4, resamples = 199, threads = threads))
  })
  expect_identical(screens[[1]], screens[[2]])
})

test_that("a screen keeps working as a data frame and tidies to one row per pair", {
  x <- diff(log(datasets::EuStockMarkets[1:300, ]))
  set.seed(6)
  s <- without_announcements(sharpe_screen(x, block_size = 4, resamples = 199))
  parts <- list(s[1:3, c("first", "second", "p_value")], subset(s, first == "DAX"),
    s[s$p_value < 0.5, ], s[, 1:4], head(s, 2))
  for (part in parts) {
    expect_identical(class(part), "data.frame")
    expect_null(attr(part, "settings"))
    expect_no_error(utils::capture.output(print(part)))
  }
  expect_s3_class(s[, ], "data.frame")
  expect_identical(s$p_value, as.data.frame(s)$p_value)
  tidied <- generics::tidy(s)
  expect_identical(nrow(tidied), nrow(s))
  expect_identical(tidied$estimate, s$difference)
  expect_identical(tidied$adj.p.value, s$p_adjusted)
  expect_identical(tidied$statistic, s$difference / s$std_error)
  expect_identical(names(tidied)[1:4], c("first", "second", "sharpe_first", "sharpe_second"))
  glanced <- generics::glance(s)
  expect_identical(glanced$pairs, 6L)
  expect_identical(glanced$significant, sum(s$p_adjusted <= 0.05))
  # A single test tidies with the names and both Sharpe ratios.
  set.seed(6)
  h <- sharpe_test(x[, c("SMI", "CAC")], block_size = 4, resamples = 199)
  one <- generics::tidy(h)
  expect_identical(c(one$first, one$second), c("SMI", "CAC"))
  expect_identical(c(one$sharpe_first, one$sharpe_second), unname(h$estimate[1:2]))
})

test_that("missing periods: one sample for all with drop, each pair's own with pairwise", {
  skip_on_cran()
  x <- universe()
  x[c(3, 50), 1] <- NA
  x[c(7, 50, 90), 4] <- NaN
  x[120, 2] <- Inf
  pairs <- utils::combn(ncol(x), 2)
  complete_pair <- function(k) {
    pair <- x[, pairs[, k]]
    pair[is.finite(pair[, 1]) & is.finite(pair[, 2]), ]
  }
  # Pairwise: every pair's p-value, periods and seed are its own test's, in
  # order, on one chunk or several, sequentially or on workers.
  set.seed(31)
  own <- vapply(seq_len(ncol(pairs)), function(k) {
    sharpe_test(complete_pair(k), block_size = 4, resamples = 199)$p.value
  }, numeric(1))
  after <- .Random.seed
  rows <- vapply(seq_len(ncol(pairs)), function(k) nrow(complete_pair(k)), integer(1))
  # Progress on: its signals travel with the chunks and change no draw.
  plans <- list(list(plan = "sequential", chunks = 1), list(plan = "sequential", chunks = 4),
    list(plan = "multisession", chunks = 3),
    list(plan = "sequential", chunks = 3, progress = TRUE),
    list(plan = "multisession", chunks = 2, progress = TRUE))
  on.exit(future::plan(future::sequential))
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  for (plan in plans) {
    if (plan$plan == "sequential") future::plan(future::sequential) else
      future::plan(future::multisession, workers = 2)
    set.seed(31)
    utils::capture.output(s <- suppressMessages(suppressWarnings(sharpe_screen(x,
      block_size = 4, resamples = 199, incomplete = "pairwise", chunks = plan$chunks,
      progress = isTRUE(plan$progress)))), type = "message")
    info <- paste(plan, collapse = " ")
    expect_identical(s$p_value, own, info = info)
    expect_identical(s$periods, rows, info = info)
    expect_identical(.Random.seed, after, info = info)
  }
  future::plan(future::sequential)
  expect_output(print(s), "pairs measured on different periods")
  # Drop: the same periods for every pair, so each strategy has one Sharpe
  # ratio whichever pair shows it.
  set.seed(31)
  expect_message(d <- suppressWarnings(without_announcements(sharpe_screen(x, block_size = 4,
    resamples = 199, incomplete = "drop"))), "Dropped 5 period\\(s\\) with a value missing")
  kept <- apply(is.finite(x), 1, all)
  expect_identical(unique(d$periods), sum(kept))
  for (name in colnames(x)) {
    shown <- c(d$sharpe_first[d$first == name], d$sharpe_second[d$second == name])
    expect_length(unique(shown), 1)
  }
  # Every pair's p-value, and the stream afterwards, are its own test's on
  # the periods every strategy has, in pair order, also in chunks.
  set.seed(31)
  dropped <- vapply(seq_len(ncol(pairs)), function(k) {
    sharpe_test(x[kept, pairs[, k]], block_size = 4, resamples = 199)$p.value
  }, numeric(1))
  after_drop <- .Random.seed
  expect_identical(d$p_value, dropped)
  set.seed(31)
  chunked <- suppressMessages(suppressWarnings(sharpe_screen(x, block_size = 4,
    resamples = 199, incomplete = "drop", chunks = 4)))
  expect_identical(chunked$p_value, dropped)
  expect_identical(.Random.seed, after_drop)
})

test_that("a screen's print counts in words and shows no share for a strategy without a result", {
  set.seed(96)
  x <- cbind(matrix(rnorm(600, 0.001, 0.01), 300, dimnames = list(NULL, c("A", "B"))), C = 0)
  out <- utils::capture.output(print(suppressMessages(sharpe_screen(x, benchmark = "A",
    method = "hac"))))
  expect_match(out[1], "2 strategies, each against the benchmark A, 2 pairs", fixed = TRUE)
  expect_match(out, "1 pair(s) without a result", fixed = TRUE, all = FALSE)
  # C's only pair failed: no share of no pairs.
  row <- strsplit(trimws(utils::tail(grep("^ +C ", out, value = TRUE), 1)), " +")[[1]]
  expect_identical(row, c("C", "0", "-", "-", "-"))
  expect_false(any(grepl("NaN", out)))
})

test_that("a screen says what it is about to do, and shows progress when asked", {
  x <- diff(log(datasets::EuStockMarkets[1:200, ]))
  cases <- list(
    list(args = list(block_size = 4, resamples = 199),
      text = "Screening 6 pairs of 4 strategies: a bootstrap test of 199 resamples of each"),
    list(args = list(method = "hac"), text = "Screening 6 pairs of 4 strategies: the HAC"),
    list(args = list(method = "stepdown", block_size = 4, resamples = 99),
      text = "one joint bootstrap of 99 resamples and the stepdown"),
    list(args = list(benchmark = 4, resamples = 199, calibration = list(block_sizes = c(1, 4),
      pseudo_series = 2, resamples = 19, level = 0.1)),
      text = paste("Screening 3 pairs of 3 strategies and the benchmark: calibrating each",
        "pair's block size")),
    list(args = list(benchmark = 2, method = "hac"), x = x[, c(1, 4)],
      text = "Screening 1 pair of 1 strategy and the benchmark: the HAC"))
  for (case in cases) {
    expect_message(suppressWarnings(do.call(sharpe_screen, c(list(if (is.null(case$x)) x else case$x), case$args))),
      case$text, fixed = TRUE)
  }
  # With progress, a bar through progressr's handlers.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  # Only the messages are captured: the result itself must not print.
  out <- utils::capture.output(invisible(suppressMessages(sharpe_screen(x, block_size = 4,
    resamples = 199, progress = TRUE))), type = "message")
  expect_true(any(grepl("=", out)), info = paste(out, collapse = "\n"))
  expect_error(sharpe_screen(x, method = "hac", progress = NA), "`progress` must be TRUE")
})
