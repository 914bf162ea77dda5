# Returns at the edges of what doubles hold, columns with nothing in them, and
# dated inputs that cannot be matched: each refusal a sentence naming the
# strategy, made before anything is drawn, in every function and in every
# per-strategy or per-pair message.

`%||%` <- function(a, b) if (is.null(a)) b else a

internal_words <- paste0("missing value where TRUE/FALSE|not compatible|LAPACK|DLASCL|",
  "inv\\(\\)|index out of bounds|bad_alloc|Rcpp|argument is of length zero")

extreme_universes <- function() {
  set.seed(21)
  plain <- matrix(rnorm(150, sd = 0.01), 50, 3, dimnames = list(NULL, c("A", "B", "C")))
  huge <- plain
  huge[, "A"] <- huge[, "A"] * 1e302
  tiny <- plain
  tiny[, "A"] <- tiny[, "A"] * 1e-302
  empty <- plain
  empty[, "A"] <- NA
  mixed <- plain
  mixed[, "A"] <- mixed[, "A"] * 1e302
  mixed[, "B"] <- mixed[, "B"] * 1e-302
  list(
    list(x = huge, rf = NULL, why = "too large", strategy = "A"),
    list(x = huge, rf = 1e-4, why = "too large", strategy = "A"),
    list(x = tiny, rf = NULL, why = "too small", strategy = "A"),
    list(x = mixed, rf = NULL, why = "too (large|small)", strategy = "[AB]"),
    list(x = empty, rf = NULL, why = "NA, NaN or infinite", strategy = NULL),
    list(x = empty, rf = 1e-4, why = "NA, NaN or infinite", strategy = NULL)
  )
}

test_that("extreme and empty returns get a clear refusal before any draw, in every function", {
  calls <- list(
    bootstrap = function(x, rf) sharpe_test(x[, 1:2], block_size = 2, resamples = 19, rf = rf),
    calibrated = function(x, rf) sharpe_test(x[, 1:2], resamples = 19, pseudo_series = 5,
      rf = rf),
    hac = function(x, rf) sharpe_test(x[, 1:2], method = "hac", rf = rf),
    unscaled = function(x, rf) sharpe_test(x[, 1:2], method = "hac", rescale = FALSE, rf = rf),
    normalized = function(x, rf) sharpe_test(x[, 1:2], method = "self-normalized", rf = rf),
    default = function(x, rf) sharpe_test(x[, 1:2], resamples = 19, pseudo_series = 5,
      rf = rf),
    one = function(x, rf) sharpe_test(x[, 1, drop = FALSE], method = "hac", rf = rf),
    calibration = function(x, rf) calibrate_block_size(x[, 1:2], resamples = 19,
      pseudo_series = 5, rf = rf, progress = FALSE)
  )
  for (case in extreme_universes()) {
    for (name in names(calls)) {
      info <- paste(name, case$why, format(case$rf))
      set.seed(22)
      before <- .Random.seed
      e <- tryCatch(suppressMessages(suppressWarnings(calls[[name]](case$x, case$rf))),
        error = identity)
      expect_s3_class(e, "error")
      expect_match(conditionMessage(e), case$why, info = info)
      expect_no_match(conditionMessage(e), internal_words, info = info)
      if (!is.null(case$strategy)) {
        expect_match(conditionMessage(e), paste0("returns of ", case$strategy), info = info)
      }
      expect_identical(.Random.seed, before, info = info)
    }
  }
})

test_that("per-strategy and per-pair messages say the same", {
  for (case in extreme_universes()) {
    info <- paste(case$why, format(case$rf))
    ratios <- suppressMessages(suppressWarnings(sharpe_ratios(case$x, method = "hac",
      rf = case$rf, incomplete = if (is.null(case$strategy)) "drop" else "error")))
    if (!is.null(case$strategy)) {
      refused <- grepl(case$strategy, ratios$strategy)
      expect_true(all(is.na(ratios$sharpe[refused])), info = info)
      expect_match(ratios$message[refused], case$why, info = info)
      expect_no_match(ratios$message[refused], internal_words, info = info)
      expect_true(all(is.finite(ratios$sharpe[!refused])), info = info)
    }
    for (method in c("hac", "bootstrap")) {
      set.seed(23)
      screen <- suppressMessages(suppressWarnings(sharpe_screen(case$x, method = method,
        block_size = if (method == "bootstrap") 2, resamples = 19, rf = case$rf,
        incomplete = "pairwise")))
      refused <- !is.na(screen$message)
      expect_true(any(refused), info = info)
      expect_no_match(screen$message[refused], internal_words, info = paste(info, method))
      expect_true(all(is.finite(screen$p_value[!refused])), info = paste(info, method))
    }
  }
})

test_that("squares that overflow are told apart from returns that are merely large", {
  set.seed(24)
  r <- matrix(rnorm(100), 50, 2)
  # 1e150 squared is 1e300, still a double; 1e155 squared is not.
  expect_s3_class(sharpe_test(r * 1e150, method = "hac"), "htest")
  expect_error(sharpe_test(r * 1e155, method = "hac"), "too large to compute with")
  expect_s3_class(sharpe_test(r * 1e-150, method = "hac"), "htest")
  expect_error(sharpe_test(r * 1e-170, method = "hac"), "too small to compute with")
  # The price check reads autocorrelation without squaring the returns.
  x <- c(1, 3, 2, 5, 4, 6) * 1e300
  ratio <- sum((x[-1] / 1e300 - 3.5) * (x[-6] / 1e300 - 3.5)) / sum((x / 1e300 - 3.5)^2)
  expect_equal(corvex:::lag_one_autocorrelation(x), ratio)
})

test_that("a pair refused for its bandwidth draws nothing, alone or in a screen", {
  x <- c(6.60982e149, 6.5906e149, -8.18572e149, 7.11378e149, 8.54447e149, 6.48284e149,
    1.27271e150)
  y <- c(0.0136565, -1.20414, -1.9278, -0.943447, 1.08794, -0.400269, 0.869822)
  for (block_size in list(NULL, 1)) {
    set.seed(7)
    before <- .Random.seed
    # Seven periods: the track-record bar lowered, so that the bandwidth is
    # what refuses the pair.
    settings <- c(if (is.null(block_size)) list(pseudo_series = 10) else list(block_size = 1),
                  min_periods = 1)
    # Refused before a calibration is announced.
    expect_message(expect_error(suppressWarnings(do.call(sharpe_test,
      c(list(x, y, resamples = 19), settings))),
      "automatic bandwidth of the HAC standard error exceeds the 7 periods"), NA)
    expect_identical(.Random.seed, before)
  }
  # A universe holding the pair, in three orders: the screen is the loop of
  # its pairs' calibrations and tests, refused pairs drawing nothing.
  set.seed(3)
  u <- cbind(x = x, y = y, a = rnorm(7), b = rnorm(7))
  quiet <- function(e) tryCatch(suppressWarnings(suppressMessages(e)), error = function(e) NULL)
  for (order in list(1:4, c(3, 1, 4, 2), 4:1)) {
    v <- u[, order]
    pairs <- utils::combn(4, 2)
    set.seed(7)
    sizes <- vapply(seq_len(ncol(pairs)), function(k) {
      quiet(calibrate_block_size(v[, pairs[, k]], resamples = 19,
        pseudo_series = 10))$block_size %||% NA_integer_
    }, integer(1))
    p <- vapply(seq_len(ncol(pairs)), function(k) {
      if (is.na(sizes[k])) return(NA_real_)
      suppressWarnings(sharpe_test(v[, pairs[, k]], block_size = sizes[k],
        resamples = 19, min_periods = 1))$p.value
    }, numeric(1))
    after <- .Random.seed
    set.seed(7)
    screen <- suppressWarnings(suppressMessages(sharpe_screen(v, resamples = 19,
      method = "bootstrap", calibration = list(pseudo_series = 10, resamples = 19),
      min_periods = 1)))
    info <- toString(order)
    expect_identical(screen$block_size, sizes, info = info)
    expect_identical(screen$p_value, p, info = info)
    expect_identical(.Random.seed, after, info = info)
    # The universe holds refused pairs (the x-y pair among them).
    expect_gte(sum(is.na(screen$p_value)), 1)
  }
})

test_that("a dated rf with repeated or unsorted dates is refused, as paired returns are", {
  skip_if_not_installed("zoo")
  set.seed(25)
  days <- as.Date("2020-01-01") + 0:59
  r <- zoo::zoo(matrix(rnorm(120, sd = 0.01), 60, 2), days)
  rates <- rep(1e-4, 60)
  expect_s3_class(sharpe_test(r, method = "hac", rf = zoo::zoo(rates, days)), "htest")
  # zoo warns of the repeated date itself.
  repeated <- suppressWarnings(zoo::zoo(c(rates, 5e-4), c(days, days[10])))
  set.seed(26)
  before <- .Random.seed
  expect_error(sharpe_test(r, block_size = 2, resamples = 19, rf = repeated),
    "dates of `rf` must be unique.*2020-01-10 appears more than once")
  expect_identical(.Random.seed, before)
  # A zoo series is always in time order; dates that are not are refused.
  expect_error(corvex:::require_unique_dates(rev(days), "`rf`"), "must be in time order")
  expect_null(corvex:::require_unique_dates(days, "`rf`"))
  expect_error(sharpe_screen(r, method = "hac", rf = repeated), "must be unique")
})

test_that("the memory guard refuses past half the available memory, only where it can read it", {
  meminfo <- function(text) {
    path <- tempfile()
    writeLines(text, path)
    path
  }
  available <- corvex:::available_memory(meminfo(c("MemTotal: 8000000 kB",
    "MemAvailable:    4000000 kB")))
  expect_identical(available, 4000000 * 1024)
  for (text in list(character(), "MemTotal: 1 kB", "MemAvailable: 0 kB",
                    "MemAvailable: lots kB")) {
    expect_identical(corvex:::available_memory(meminfo(text)), Inf, info = toString(text))
  }
  expect_identical(corvex:::available_memory(tempfile()), Inf)
  # The threshold, just below and just above half of what is available.
  half <- available / 2
  expect_silent(corvex:::require_memory(half, "this", "less", available = available))
  expect_error(corvex:::require_memory(half + 1, "`resamples` = 9", "use fewer resamples",
    available = available),
    paste("`resamples` = 9 needs 1.91 GB, more than the 3.81 GB of memory available can",
      "spare.*use fewer resamples"))
  expect_silent(corvex:::require_memory(1e30, "this", "less", available = Inf))
  # In the functions, before anything is drawn.
  machine <- corvex:::available_memory()
  skip_if_not(is.finite(machine), "the available memory cannot be read here")
  skip_if(machine / 2 > 8 * 2e9, "enough memory for the requests below")
  set.seed(27)
  r <- matrix(rnorm(100), 50, 2)
  before <- .Random.seed
  expect_error(sharpe_test(r, block_size = 2, resamples = 2e9, keep = TRUE),
    "with `keep = TRUE` needs .*use `keep = FALSE`, or fewer resamples")
  expect_error(calibrate_block_size(r, burn_in = 2e9, progress = FALSE),
    "`burn_in` = 2e\\+09 needs .*use a shorter `burn_in`")
  # Past R's largest integer the bound is what refuses the count.
  expect_error(sharpe_test(r, block_size = 2, resamples = 3e9),
    "`resamples` must be a whole number of at least 1 and at most 2147483647")
  expect_identical(.Random.seed, before)
})
