# A fuzzer for the two .Call entry points and for the functions users call.
# Arguments are drawn from a seed, so any run can be replayed; calls run in
# child R processes, in batches, so a crash is caught and reported with the
# arguments that caused it.
#
#   Rscript tools/fuzz/fuzz.R [seed] [calls] [mode]
#
# mode "entry" (the default) calls the two original entry points: every
# outcome must be a returned list or an R error. Mode "library" calls the
# interface's own entry points with valid and malformed arguments: every
# error must be one of the library's classed conditions, raised before
# anything is drawn. Mode "interface" calls sharpe_test(),
# calibrate_block_size(), sharpe_ratios() and sharpe_screen() with valid and
# invalid arguments on real, degenerate and extreme data (squares that
# overflow or vanish, a strategy with no values): every outcome must be a
# result or an error whose message names no internal, raised before
# anything is drawn; an input the docs call invalid must be an error, and
# no refused strategy or pair may be reported in internal terms.
# In every mode a crash (the child dies) or a hang past the time bound is a
# finding.

# ---- argument generator -------------------------------------------------

special_numbers <- c(NA, NaN, Inf, -Inf, 0, -0, 1, -1, 2.9, -2.9, 1e308, -1e308, 5e-324)
special_integers <- c(NA, 0L, 1L, -1L, 2L, 3L, 5L, 6L, 7L, .Machine$integer.max, -.Machine$integer.max)

any_value <- function(size_hint = 1L) {
  kind <- sample(c("null", "logical", "integer", "double", "complex", "raw", "character",
                   "list", "data.frame", "function", "environment", "matrix"), 1,
                 prob = c(1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 3))
  n <- sample(c(0L, 1L, 2L, size_hint, 100000L), 1, prob = c(2, 6, 2, 2, 0.2))
  switch(kind,
    null = NULL,
    logical = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    integer = sample(special_integers, n, replace = TRUE),
    double = sample(c(special_numbers, rnorm(5)), n, replace = TRUE),
    complex = complex(real = rnorm(n), imaginary = sample(c(0, 1), n, replace = TRUE)),
    raw = as.raw(sample(0:255, n, replace = TRUE)),
    character = sample(c("a", "1", ""), n, replace = TRUE),
    list = as.list(seq_len(min(n, 3))),
    data.frame = data.frame(a = rnorm(3), b = rnorm(3)),
    "function" = sum,
    environment = new.env(),
    matrix = any_matrix()
  )
}

any_matrix <- function() {
  rows <- sample(c(0L, 1L, 2L, 5L, 6L, 12L, 40L), 1)
  cols <- sample(0:3, 1, prob = c(1, 1, 4, 1))
  values <- rnorm(rows * cols, sd = 0.01)
  if (rows * cols > 0 && runif(1) < 0.2) {
    values[sample.int(length(values), 1)] <- sample(special_numbers, 1)
  }
  if (runif(1) < 0.1) values <- rep(values[1], length(values))  # constant columns
  storage <- sample(c("double", "integer", "logical"), 1, prob = c(8, 1, 1))
  m <- matrix(values, rows, cols)
  if (storage == "integer") m <- matrix(as.integer(round(values * 1000)), rows, cols)
  if (storage == "logical") m <- matrix(values > 0, rows, cols)
  m
}

scalar_int <- function() {
  if (runif(1) < 0.15) return(any_value())
  sample(c(special_integers, -3:12, 2.5, TRUE), 1)
}

scalar_double <- function() {
  if (runif(1) < 0.15) return(any_value())
  sample(c(special_numbers, 0.05, 0.5), 1)
}

returns_arg <- function() if (runif(1) < 0.8) any_matrix() else any_value(6L)

# Keeps calls that would really run their loops within a time bound: huge
# counts stay only where the call fails or draws nothing first.
bounded <- function(rows, block, resamples, budget = 2e5) {
  if (is.logical(block)) block <- as.integer(block)
  if (is.logical(resamples)) resamples <- as.integer(resamples)
  if (!is.numeric(resamples) || length(resamples) != 1 || is.na(resamples)) return(resamples)
  if (!is.numeric(block) || length(block) != 1 || is.na(block) || block < 1 || block > rows) {
    return(resamples)
  }
  if (as.numeric(resamples) * rows > budget) as.integer(budget %/% max(rows, 1)) else resamples
}

draw_test_call <- function() {
  r <- returns_arg()
  b <- scalar_int()
  m <- scalar_int()
  rows <- if (is.matrix(r)) nrow(r) else 0
  list(entry = "corvex_corvex", args = list(r, b, bounded(rows, b, m), scalar_double()))
}

draw_calibration_call <- function() {
  r <- returns_arg()
  sizes <- if (runif(1) < 0.7) sample(c(-1L, 0L, 1:8, NA), sample(0:3, 1), replace = TRUE) else any_value()
  rows <- if (is.matrix(r)) nrow(r) else 0
  m <- scalar_int()
  p <- scalar_int()
  burn <- scalar_int()
  mean_length <- scalar_int()
  # Pseudo series times candidates times resamples times rows, bounded.
  if (is.numeric(p) && length(p) == 1 && !is.na(p) && p > 20) p <- 20L
  if (is.numeric(burn) && length(burn) == 1 && !is.na(burn) && burn > 1000) {
    burn <- sample(c(burn, 50L), 1, prob = c(0.2, 0.8))
  }
  list(entry = "corvex_blockSizeCalibrate",
       args = list(r, sizes, scalar_double(), bounded(rows * 20, 1, m, 5e4), p, mean_length, burn))
}

# Mostly valid calls with one argument mutated, so the deep paths run too.
plausible_call <- function() {
  rows <- sample(c(6L, 7L, 12L, 40L, 120L), 1)
  r <- matrix(rnorm(rows * 2, sd = 0.01), rows, 2)
  if (runif(1) < 0.1) r[sample.int(length(r), 1)] <- sample(special_numbers, 1)
  if (runif(1) < 0.05) r[, 1] <- r[1, 1]
  if (runif(1) < 0.5) {
    args <- list(r, sample(1:10, 1), sample(0:30, 1), rnorm(1, sd = 0.1))
    entry <- "corvex_corvex"
  } else {
    args <- list(r, sample(1:8, sample(1:3, 1), replace = TRUE), runif(1), sample(0:9, 1),
                 sample(0:4, 1), sample(1:6, 1), sample(0:30, 1))
    entry <- "corvex_blockSizeCalibrate"
  }
  if (runif(1) < 0.5) {
    k <- sample.int(length(args), 1)
    # args[k] <- list(...) keeps a NULL as an argument.
    args[k] <- list(if (k == 1) returns_arg() else if (k == 2 && entry != "corvex_corvex") any_value() else
      if (entry == "corvex_blockSizeCalibrate" && k == 3) scalar_double() else
      if (entry == "corvex_corvex" && k == 4) scalar_double() else scalar_int())
    # args[k] <- list(...): assigning NULL with [[ ]] would drop the argument.
    if (entry == "corvex_corvex") args[3] <- list(bounded(rows, args[[2]], args[[3]]))
    if (entry == "corvex_blockSizeCalibrate") {
      args[4] <- list(bounded(rows * 20, 1, args[[4]], 5e4))
      if (is.numeric(args[[5]]) && length(args[[5]]) == 1 && !is.na(args[[5]]) && args[[5]] > 20) args[[5]] <- 20L
      if (is.numeric(args[[7]]) && length(args[[7]]) == 1 && !is.na(args[[7]]) && args[[7]] > 1000) args[[7]] <- 1000L
    }
  }
  list(entry = entry, args = args)
}

draw_call <- function() {
  u <- runif(1)
  if (u < 0.5) plausible_call() else if (u < 0.75) draw_test_call() else draw_calibration_call()
}

# ---- the interface's own entry points -------------------------------------

# A valid call of one of the interface's entry points on random data, then
# up to two of its arguments replaced by malformed ones. Counts stay small
# where a valid one would run long; a huge count is one the memory guard
# or a range refuses.
draw_library_call <- function() {
  rows <- sample(c(6L, 12L, 40L), 1)
  columns <- sample(2:4, 1)
  r <- matrix(rnorm(rows * columns, sd = 0.01), rows, columns)
  if (runif(1) < 0.1) r[sample.int(length(r), 1)] <- sample(special_numbers, 1)
  pairs <- utils::combn(columns, 2)
  first <- pairs[1, ]
  second <- pairs[2, ]
  n <- length(first)
  block <- sample(1:3, 1)
  resamples <- sample(c(0L, 9L, 19L), 1)
  entries <- list(
    corvex_bootstrapStatistics = list(r, block, resamples, 1L),
    corvex_bootstrapTest = list(r[, 1:2], block, resamples, 0, 0L, 0L, FALSE, 1L),
    corvex_sharpeRatioTest = list(r[, 1, drop = FALSE], block, resamples, 0, 1L, 0L, TRUE, 2L),
    corvex_calibrationCounts = list(r[, 1:2], c(1L, 2L), 0.05, 9L, 2L, 2L, 5L, 1L),
    corvex_sharpeRatioCalibrationCounts = list(r[, 1, drop = FALSE], 1L, 0.1, 9L, 2L, 3L, 0L,
                                               1L),
    corvex_jointResampling = list(r, block, resamples, first, second, n, rnorm(n),
                                  abs(rnorm(n)), sample.int(n), 0L, sample(c(TRUE, FALSE), 1),
                                  1L),
    corvex_observedPairs = list(r, first, second, FALSE, TRUE, 1L),
    corvex_testPairs = list(r, first, second, rep(block, n), rep(nrow(r), n),
                            rep(1L, n), resamples, 0, 0L, 0L, 1L),
    corvex_skipTest = list(rows, block, resamples),
    corvex_testStreamStates = list(rep(rows, n), rep(block, n), resamples, NULL),
    corvex_skipCalibration = list(rows, c(1L, 2L), 9L, 2L, 2L, 5L)
  )
  entry <- sample(names(entries), 1)
  args <- entries[[entry]]
  malformed <- list(NA, NA_integer_, NaN, Inf, -1L, 0L, 2.5, 3e9, 2^31, 1e10, "1", TRUE,
                    c(1L, 1L), integer(), NULL, list(1), matrix("a", 2, 2), sum,
                    .Machine$integer.max)
  for (k in sample.int(length(args), sample(0:2, 1))) {
    args[k] <- list(if (runif(1) < 0.7) sample(malformed, 1)[[1]] else any_value(rows))
    # A count at R's largest integer is refused only where it asks for
    # memory; elsewhere it runs (correctly) for hours.
    if (identical(args[[k]], .Machine$integer.max) && !(entry %in% c(
      "corvex_calibrationCounts", "corvex_sharpeRatioCalibrationCounts") && k == 7)) {
      args[[k]] <- 2^31
    }
  }
  list(entry = entry, args = args)
}

# An entry point of the interface returns, or raises a condition of the
# library's classes: never an error of Rcpp's, LAPACK's or R's own.
library_classes <- paste0("corvex_", c("argument", "memory", "threads", "bandwidth",
                                       "singular", "lapack"), "_error")
judge_library_outcome <- function(call, result, value) {
  if (!inherits(result, "error")) return(NULL)
  if (inherits(result, library_classes)) return(NULL)
  paste("raised an unclassed error:", conditionMessage(result))
}

# ---- the user-facing functions -------------------------------------------

eu <- unclass(diff(log(datasets::EuStockMarkets)))

# Return data as users have them, and as they get them wrong. `valid` is
# FALSE only where the docs call the data invalid for sure.
user_data <- function() {
  rows <- sample(c(6L, 8L, 24L, 60L, 120L, 300L), 1)
  start <- sample.int(nrow(eu) - rows, 1)
  r <- eu[start + seq_len(rows) - 1L, sample(4, sample(2:3, 1)), drop = FALSE]
  kind <- sample(c("plain", "percent", "xts", "data.frame", "vectors", "constant",
                   "collinear", "prices", "na", "monthly", "character", "one column",
                   "huge", "tiny", "mixed", "empty column"), 1,
                 prob = c(4, 1, 1, 1, 2, 1, 1, 1, 1, 1, 0.5, 0.5, 1, 1, 1, 1))
  valid <- TRUE
  x <- r
  y <- NULL
  switch(kind,
    percent = x <- 100 * r,
    xts = if (requireNamespace("xts", quietly = TRUE)) {
      x <- xts::xts(r, as.Date("2000-01-01") + seq_len(rows))
    },
    data.frame = x <- data.frame(date = as.Date("2000-01-01") + seq_len(rows), r),
    vectors = {
      x <- r[, 1]
      y <- r[, 2]
    },
    constant = {
      x[, 2] <- 0.001
      valid <- FALSE
    },
    collinear = {
      x[, 2] <- sample(c(-1, 2, 0.5), 1) * x[, 1]
      valid <- FALSE
    },
    prices = {
      # Recognised as prices from two dozen periods on (positive, far from
      # zero and persistent); a handful of periods cannot show it.
      x <- exp(apply(r, 2, cumsum)) * 1000
      valid <- rows < 24
    },
    na = {
      x[sample.int(rows, 1), 1] <- sample(c(NA, NaN, Inf), 1)
    },
    monthly = x <- rowsum(r, (seq_len(rows) - 1L) %/% 3L),
    character = {
      x <- matrix(as.character(r), nrow(r))
      valid <- FALSE
    },
    # One strategy: the test of its own Sharpe ratio.
    "one column" = x <- r[, 1, drop = FALSE],
    # The edges of the doubles: squares that overflow or vanish, one
    # strategy with nothing in it.
    huge = {
      # Squares of returns times 1e150 are still doubles.
      times <- sample(c(1e300, 1e160, 1e150), 1)
      x[, 1] <- x[, 1] * times
      valid <- times == 1e150
    },
    tiny = {
      x[, 1] <- x[, 1] * sample(c(1e-300, 1e-170), 1)
      valid <- FALSE
    },
    mixed = {
      x[, 1] <- x[, 1] * 1e300
      x[, 2] <- x[, 2] * 1e-300
      valid <- FALSE
    },
    "empty column" = {
      x[, 1] <- NA
      valid <- FALSE
    }
  )
  list(x = x, y = y, rows = rows, valid = valid, kind = kind)
}

# One argument's value: mostly valid, sometimes one of the ways it goes
# wrong. Returns list(value, valid).
user_value <- function(valid_values, invalid_values) {
  if (runif(1) < 0.9 || length(invalid_values) == 0) {
    list(value = sample(valid_values, 1)[[1]], valid = TRUE)
  } else {
    list(value = sample(invalid_values, 1)[[1]], valid = FALSE)
  }
}

draw_user_call <- function() {
  data <- user_data()
  half <- max(1L, data$rows %/% 2L)
  args <- list(x = data$x)
  if (!is.null(data$y)) args$y <- data$y
  valid <- data$valid
  set_arg <- function(name, valid_values, invalid_values = list()) {
    v <- user_value(valid_values, invalid_values)
    args[[name]] <<- v$value
    valid <<- valid && v$valid
  }
  u <- runif(1)
  if (u < 0.15 && is.null(data$y)) {
    fun <- sample(c("sharpe_ratios", "sharpe_screen"), 1)
    method <- sample(c("bootstrap", "hac", "auto"), 1, prob = c(3, 2, 1))
    args$method <- method
    args$resamples <- sample(c(19L, 99L), 1)
    if (method != "hac" && runif(1) < 0.7) {
      args$block_size <- sample(c(1L, 2L, max(1L, half %/% 5L)), 1)
    } else if (method != "hac") {
      args$calibration <- list(resamples = 19L, pseudo_series = 3L, block_sizes = c(1L, 2L))
    }
    if (runif(1) < 0.4) args$rf <- sample(list(0, 1e-4, 0.02), 1)[[1]]
    if (runif(1) < 0.4) {
      args$incomplete <- if (fun == "sharpe_screen") sample(c("drop", "pairwise"), 1) else "drop"
    }
    if (fun == "sharpe_screen") args$progress <- FALSE
  } else if (u < 0.7) {
    fun <- "sharpe_test"
    method <- sample(c("bootstrap", "hac"), 1, prob = c(4, 1))
    args$method <- method
    if (method == "bootstrap") {
      set_arg("block_size", list(1L, 2L, max(1L, half %/% 5L), half),
              list(0L, -1L, half + 1L, 2.5, "5", NA, c(1, 2)))
      set_arg("resamples", list(19L, 99L, 499L), list(0L, -5L, NA, 1.5))
    }
    if (runif(1) < 0.5) set_arg("alternative", list("two.sided", "greater", "less"), list("bigger"))
    if (runif(1) < 0.3) set_arg("conf.level", list(0.9, 0.95, 0.99), list(0, 1, NA, 2))
    if (runif(1) < 0.3) set_arg("null_difference", list(0, 0.05, -0.1), list(NA, Inf, "0"))
    if (runif(1) < 0.2) set_arg("scale", list(12, 252), list(0, -1, NA))
    if (runif(1) < 0.2) set_arg("rf", list(0, 1e-4, 0.02, 3), list("a", 1:3, sum))
    if (runif(1) < 0.2) set_arg("rescale", list(TRUE, FALSE), list(NA, "yes"))
    if (runif(1) < 0.2) set_arg("incomplete", list("error", "drop"), list("ignore"))
    if (runif(1) < 0.05) {
      args$foo <- 1
      valid <- FALSE
    }
    # Mistyped and other packages' argument names, and long data.
    if (runif(1) < 0.05) {
      args[[sample(c("R", "altenative", "resample", "data", "conf_level"), 1)]] <- 99
      valid <- FALSE
    }
  } else {
    fun <- "calibrate_block_size"
    set_arg("block_sizes", list(c(1L, 2L), c(1L, max(1L, half %/% 3L))),
            list(0L, half + 1L, NA, "a", function(value, rows) 1000L))
    set_arg("resamples", list(19L, 49L), list(5L, 0L, NA))
    set_arg("pseudo_series", list(2L, 5L), list(0L, -1L, NA))
    if (runif(1) < 0.2) set_arg("mean_block_length", list(1L, 5L), list(0L, NA, 1e9))
    if (runif(1) < 0.2) set_arg("burn_in", list(0L, 50L), list(-1L, NA))
    if (runif(1) < 0.2) set_arg("level", list(0.05, 0.1), list(0, 1, NA))
    if (runif(1) < 0.2) set_arg("progress", list(FALSE), list("yes", NA))
  }
  # Invalid data, with incomplete rows dropped, may still be a valid call
  # when the drop leaves enough rows; only flag what the docs refuse.
  if (identical(data$kind, "na") && !identical(args$incomplete, "drop")) valid <- FALSE
  # The per-strategy and per-pair functions report refused ones in their
  # results.
  if (fun %in% c("sharpe_ratios", "sharpe_screen")) valid <- TRUE
  list(fun = fun, args = args, invalid = !valid, entry = fun)
}

internal_words <- paste0("inv\\(\\)|j must be smaller|LAPACK|DLASCL|index out of bounds|",
                         "Rcpp|C\\+\\+|Error in run|not compatible with requested type|",
                         "missing value where TRUE/FALSE|argument is of length zero|",
                         "bad_alloc|refused an argument the interface passed")

# The calls of batch `batch` of a run from `seed`, regenerated identically
# in the parent and the child.
batch_calls <- function(seed, batch, size, mode = "entry") {
  set.seed((seed * 1009 + batch) %% .Machine$integer.max)
  draw <- switch(mode, interface = draw_user_call, library = draw_library_call, draw_call)
  lapply(seq_len(size), function(i) draw())
}

describe <- function(call) {
  args <- vapply(call$args, function(a) {
    text <- paste(deparse(a, width.cutoff = 60, nlines = 3), collapse = " ")
    if (nchar(text) > 160) paste0(substr(text, 1, 160), "...") else text
  }, character(1))
  labels <- names(call$args)
  if (!is.null(labels)) args <- ifelse(labels == "", args, paste(labels, "=", args))
  sprintf("%s(%s)", call$entry, paste(args, collapse = ", "))
}

# ---- child: run one batch, recording the call about to run ---------------

run_batch <- function(seed, batch, size, progress_file, mode = "entry") {
  suppressPackageStartupMessages(library(corvex))
  calls <- batch_calls(seed, batch, size, mode)
  judge <- switch(mode, interface = judge_user_outcome, library = judge_library_outcome,
                  judge_entry_outcome)
  outcomes <- c(list = 0L, error = 0L)
  for (i in seq_along(calls)) {
    cat(i, "\n", file = progress_file)
    call <- calls[[i]]
    set.seed(i)
    seed <- .Random.seed
    run <- if (mode == "interface") function() do.call(call$fun, call$args) else
      function() do.call(.Call, c(call$entry, call$args))
    value <- NULL
    result <- tryCatch(
      suppressMessages(suppressWarnings(capture.output(value <- run()))),
      error = function(e) e
    )
    problem <- judge(call, result, value)
    # A user-facing function and an interface entry point refuse before
    # they draw.
    if (is.null(problem) && mode != "entry" && inherits(result, "error") &&
          !identical(.Random.seed, seed)) {
      problem <- paste("drew before refusing:", conditionMessage(result))
    }
    if (!is.null(problem)) stop("call ", i, " ", problem, ": ", describe(call))
    kind <- if (inherits(result, "error")) "error" else "list"
    outcomes[[kind]] <- outcomes[[kind]] + 1L
  }
  cat(sprintf("OK %d %d\n", outcomes[["list"]], outcomes[["error"]]))
}

# What is wrong with an outcome, or NULL. An entry point returns a list or
# raises an R error.
judge_entry_outcome <- function(call, result, value) {
  if (inherits(result, "error") || is.list(value)) NULL else
    "returned neither a list nor an error"
}

# A user-facing function returns its result or raises an error whose
# message names no internal and carries no call; an input the docs call
# invalid must be an error.
judge_user_outcome <- function(call, result, value) {
  if (inherits(result, "error")) {
    message <- conditionMessage(result)
    if (grepl(internal_words, message) || !is.null(conditionCall(result))) {
      return(paste("failed with an internal message:", message))
    }
    return(NULL)
  }
  if (!inherits(value, c("corvex_test", "corvex_calibration", "corvex_sharpe_ratios",
                         "corvex_screen"))) {
    return("returned neither a result nor an error")
  }
  told <- value$message[!is.na(value$message)]
  if (any(grepl(internal_words, told))) {
    return(paste("reported an internal message:", told[grepl(internal_words, told)][1]))
  }
  if (isTRUE(call$invalid)) "returned a result for an invalid input" else NULL
}

# ---- parent: batches in child processes ----------------------------------

fuzz <- function(seed = 1, calls = 3000, batch_size = 500, timeout = 120, script = NULL,
                 mode = "entry") {
  batches <- ceiling(calls / batch_size)
  findings <- character(0)
  totals <- c(list = 0L, error = 0L)
  for (batch in seq_len(batches)) {
    size <- min(batch_size, calls - (batch - 1) * batch_size)
    # Generated here first, so a fault of the generator is never taken for
    # a finding about the library.
    invisible(suppressWarnings(batch_calls(seed, batch, size, mode)))
    progress <- tempfile()
    # The child sees this session's libraries, so it loads the same corvex.
    libraries <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))
    out <- suppressWarnings(system2("timeout", c(timeout, file.path(R.home("bin"), "Rscript"),
      "--vanilla", shQuote(script), "child", seed, batch, size, shQuote(progress), mode),
      stdout = TRUE, stderr = TRUE, env = libraries))
    status <- attr(out, "status")
    done <- grep("^OK ", out, value = TRUE)
    if (length(done) == 1 && is.null(status)) {
      counts <- as.integer(strsplit(done, " ")[[1]][2:3])
      totals <- totals + counts
    } else {
      at <- if (file.exists(progress)) as.integer(readLines(progress, warn = FALSE)) else NA
      what <- if (identical(status, 124L)) "hang (time bound exceeded)" else
        sprintf("crash (exit status %s)", format(status))
      culprit <- if (is.na(at)) "unknown call" else
        describe(suppressWarnings(batch_calls(seed, batch, size, mode))[[at]])
      findings <- c(findings, sprintf("batch %d, call %s: %s\n  %s\n  %s", batch, at, what,
        culprit, paste(utils::tail(out, 5), collapse = "\n  ")))
    }
  }
  list(calls = calls, seed = seed, returned = totals[["list"]], errors = totals[["error"]],
       findings = findings)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  if (length(args) >= 1 && args[1] == "child") {
    run_batch(as.numeric(args[2]), as.integer(args[3]), as.integer(args[4]), args[5], args[6])
  } else {
    seed <- if (length(args) >= 1) as.numeric(args[1]) else 1
    calls <- if (length(args) >= 2) as.integer(args[2]) else 3000L
    mode <- if (length(args) >= 3) args[3] else "entry"
    result <- fuzz(seed, calls, script = script, mode = mode)
    cat(sprintf(
      "fuzz (%s): seed %g, %d calls: %d returned a result, %d raised an R error, %d findings\n",
      mode, result$seed, result$calls, result$returned, result$errors,
      length(result$findings)))
    if (length(result$findings)) {
      cat(result$findings, sep = "\n")
      quit(status = 1)
    }
  }
}
