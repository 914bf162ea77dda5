# The stepdown on a fund database whose funds start and end at different
# dates: each pair judged on the periods both funds report, inside one
# joint resample of the calendar.

# Eight funds over 72 months: complete ones, one launching late, one dying
# early, one with gaps, one of 10 months, one of 8 months that meets the
# late launcher on 4 only, and one constant over the months it shares with
# the short one (its pair is refused in its own test's words).
survivorship <- function() {
  set.seed(20261225)
  rows <- 72
  factor <- stats::rnorm(rows)
  x <- sapply(1:8, function(i) 0.004 + 0.03 * (0.6 * factor + 0.8 * stats::rnorm(rows)))
  # The complete funds sit next to incomplete ones, as the library pairs
  # strategies up for its vector registers.
  colnames(x) <- c("late", "full_a", "early", "full_b", "gappy", "short", "brief", "flat")
  x[1:30, "late"] <- NA
  x[50:72, "early"] <- NA
  x[c(5:9, 40:42, 60), "gappy"] <- NA
  x[-(11:20), "short"] <- NA
  x[-(27:34), "brief"] <- NA
  x[11:20, "flat"] <- 0.001
  x
}

# A screen without its announcements and its few-blocks warnings (the short
# pairs have few blocks by design).
quietly <- function(expr) suppressMessages(suppressWarnings(expr))

test_that("each pair of a survivorship database is its own test on its common periods", {
  x <- survivorship()
  for (block_size in c(2L, 5L)) {
    set.seed(12)
    screen <- quietly(sharpe_screen(x, method = "stepdown", block_size = block_size,
                                    resamples = 99, incomplete = "pairwise", min_periods = 1))
    after <- .Random.seed
    # The pair that reports in every period has its own test's p-value,
    # from the same draws.
    set.seed(12)
    whole <- quietly(sharpe_test(x[, c("full_a", "full_b")], block_size = block_size,
                                 resamples = 99))
    expect_identical(.Random.seed, after)
    expect_identical(screen$p_value[screen$first == "full_a" & screen$second == "full_b"],
                     whole$p.value)
    for (k in seq_len(nrow(screen))) {
      pair <- x[, c(screen$first[k], screen$second[k])]
      common <- sum(stats::complete.cases(pair))
      info <- paste(screen$first[k], screen$second[k], "block size", block_size)
      expect_identical(screen$periods[k], common, info = info)
      own <- tryCatch(suppressMessages(suppressWarnings(
        sharpe_test(pair, incomplete = "drop", block_size = block_size, resamples = 19,
          min_periods = 1)
      )), error = conditionMessage)
      if (is.character(own)) {
        expect_identical(screen$message[k], own, info = info)
        expect_true(is.na(screen$p_value[k]), info = info)
        next
      }
      expect_identical(c(screen$sharpe_first[k], screen$sharpe_second[k], screen$difference[k]),
                       unname(own$estimate), info = info)
      expect_identical(screen$std_error[k], own$stderr, info = info)
      expect_true(is.na(screen$message[k]), info = info)
    }
    # The refusals it must meet: too few common periods (none, 4, and 8 for
    # two blocks of 5, where 10 make two), a constant fund on the common
    # periods.
    refused <- screen$message[!is.na(screen$message)]
    expect_true(any(grepl("there are 0", refused)))
    expect_true(any(grepl("there are 4", refused)))
    expect_true(any(grepl("are constant", refused)))
    expect_identical(any(grepl("fewer than two blocks per resample of 8 ", refused)),
                     block_size == 5L)
    expect_false(any(grepl("fewer than two blocks per resample of 10 ", refused)))
  }
})

test_that("the joint resamples of the calendar draw as one pair test, whatever the threads or workers", {
  x <- survivorship()
  run <- function(threads) {
    seeded(5, quietly(sharpe_screen(x, method = "stepdown", block_size = 3, resamples = 199,
                                    incomplete = "pairwise", threads = threads)))
  }
  one <- run(1L)
  expect_identical(one$seed, seed_after(5, function() stats::runif(199 * (72 %/% 3))))
  for (threads in c(2L, 8L)) {
    expect_identical(run(threads), one, info = paste(threads, "threads"))
  }
  # A p-value of a tested pair is a count over the resamples.
  tested <- !is.na(one$value$p_value)
  counts <- one$value$p_value[tested] * 200
  expect_equal(counts, round(counts), tolerance = 1e-12)
  expect_true(all(one$value$p_adjusted[tested] >= one$value$p_value[tested]))
  # Under a plan of 3 multisession workers, the same screen and stream.
  skip_on_cran()
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  future::plan(future::multisession, workers = 3)
  expect_identical(run(1L), one, info = "3 multisession workers")
})

# A pair's statistic in one resample of the calendar, written from its
# definition: the resampled rows both funds report, their moments and
# Sharpe ratio difference, and the standard error from the centred sums of
# those rows block by block (psi = sum of S_k S_k' over n rows).
pairwise_statistics_plain <- function(x, b, M, observed) {
  rows <- nrow(x)
  blocks <- rows %/% b
  both <- is.finite(x[, 1]) & is.finite(x[, 2])
  out <- numeric(M)
  for (m in seq_len(M)) {
    starts <- floor(rows * stats::runif(blocks))
    index <- lapply(starts, function(s) (s + 0:(b - 1)) %% rows + 1)
    kept <- lapply(index, function(i) i[both[i]])
    all_rows <- unlist(kept)
    n <- length(all_rows)
    x1 <- x[all_rows, 1]
    x2 <- x[all_rows, 2]
    centre <- c(mean(x1), mean(x2), mean(x1^2), mean(x2^2))
    psi <- matrix(0, 4, 4)
    for (i in kept) {
      if (length(i) == 0) next
      v <- cbind(x[i, 1], x[i, 2], x[i, 1]^2, x[i, 2]^2)
      s <- colSums(v) - length(i) * centre
      psi <- psi + outer(s, s)
    }
    g <- gradient_plain(x1, x2)
    se <- sqrt(drop(t(g) %*% (psi / n) %*% g) / n)
    out[m] <- (mean(x1) / stats::sd(x1) - mean(x2) / stats::sd(x2) - observed) / se
  }
  out
}

test_that("a pair that misses periods has the statistics of its common rows of each resample", {
  x <- survivorship()[, c("late", "full_a", "full_b", "early", "gappy")]
  x <- x / rep(apply(x, 2, stats::sd, na.rm = TRUE), each = nrow(x))
  # The complete pair first (its own test's statistics, to the bit), then
  # pairs that miss periods at the start, the end, and inside.
  pairs <- rbind(c(2, 3), c(2, 1), c(4, 3), c(1, 5), c(4, 5))
  for (b in c(1L, 3L, 5L)) {
    own_difference <- .Call("corvex_bootstrapStatistics", x[, 2:3], b, 0L, 1L)$difference
    observed <- c(own_difference, -0.02, 0.03, 0, 0.05)
    joint <- seeded(9, .Call("corvex_jointResampling", x, b, 40L, pairs[, 1],
                             pairs[, 2], 1L, observed, rep(1, 5), 1:5, 0L, TRUE, 2L))
    own <- seeded(9, .Call("corvex_bootstrapStatistics", x[, 2:3], b, 40L, 1L))
    expect_identical(joint$value$statistics[1, ], own$value$statistics)
    expect_identical(joint$seed, own$seed)
    for (k in 2:5) {
      set.seed(9)
      plain <- pairwise_statistics_plain(x[, pairs[k, ]], b, 40L, observed[k])
      expect_equal(joint$value$statistics[k, ], plain, tolerance = 1e-10,
                   info = paste("pair", k, "block size", b))
    }
  }
})

test_that("missing periods make a screen pairwise with a message; drop and error keep their meaning", {
  x <- survivorship()[, c("full_a", "full_b", "late", "early")]
  long <- data.frame(fund = rep(colnames(x), each = nrow(x)), month = rep(seq_len(nrow(x)), 4),
                     ret = as.vector(x))
  long <- long[is.finite(long$ret), ]
  pairwise_note <- "Some strategies miss periods: each pair is judged on the periods both report"
  cases <- list(
    list(call = quote(sharpe_screen(x, method = "stepdown", block_size = 3, resamples = 99,
                                    min_periods = 12)),
         message = pairwise_note, periods = c(72, 42, 49, 42, 49, 19)),
    list(call = quote(sharpe_screen(long, strategy = "fund", period = "month", value = "ret",
                                    method = "stepdown", block_size = 3, resamples = 99,
                                    min_periods = 12)),
         message = pairwise_note, periods = c(72, 42, 49, 42, 49, 19)),
    list(call = quote(sharpe_screen(x, method = "stepdown", block_size = 3, resamples = 99,
                                    incomplete = "drop", min_periods = 12)),
         message = "Dropped 53 period\\(s\\)", periods = rep(19, 6))
  )
  for (case in cases) {
    messages <- capture_messages(screen <- suppressWarnings(eval(case$call)))
    expect_match(messages, case$message, all = FALSE, info = deparse(case$call))
    expect_identical(screen$periods, as.integer(case$periods), info = deparse(case$call))
  }
  expect_error(quietly(sharpe_screen(x, method = "stepdown", block_size = 3,
                                     incomplete = "error")),
               "period\\(s\\) with NA")
  # Complete data: no note.
  messages <- capture_messages(suppressWarnings(sharpe_screen(x[31:49, ], method = "stepdown",
                                                              block_size = 3, resamples = 99,
                                                              min_periods = 12)))
  expect_false(any(grepl("miss periods", messages)))
})

test_that("the default screen is the stepdown at the rounded cube root of the periods", {
  # 91 periods: cube root 4.498, block size 4; 92: 4.514, block size 5.
  for (case in list(list(rows = 91, size = 4L), list(rows = 92, size = 5L))) {
    x <- diff(log(datasets::EuStockMarkets))[seq_len(case$rows), ]
    messages <- capture_messages(screen <- sharpe_screen(x, resamples = 99))
    expect_match(messages, sprintf("stepdown over joint block resamples with block size %d ",
                                   case$size), all = FALSE)
    expect_identical(unique(screen$method), "stepdown")
    expect_identical(unique(screen$block_size), case$size)
  }
  # With missing periods, the median pair's common periods decide it.
  x <- survivorship()[, c("full_a", "full_b", "late")]
  messages <- capture_messages(suppressWarnings(sharpe_screen(x, resamples = 99)))
  expect_match(messages, "block size 3 \\(about the cube root of 42 periods\\)", all = FALSE)
  # Asking for a method leaves the pairwise screen.
  screen <- suppressMessages(sharpe_screen(diff(log(datasets::EuStockMarkets))[1:92, ],
                                           method = "hac"))
  expect_identical(unique(screen$method), "hac")
})
