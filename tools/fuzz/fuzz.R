# A fuzzer for the two .Call entry points and for the functions users call.
# Arguments are drawn from a seed, so any run can be replayed; calls run in
# child R processes, in batches, so a crash is caught and reported with the
# arguments that caused it.
#
#   Rscript tools/fuzz/fuzz.R [seed] [calls] [mode]
#
# mode "entry" (the default) calls the entry points: every outcome must be a
# returned list or an R error. Mode "interface" calls sharpe_test() and
# calibrate_block_size() with valid and invalid arguments on real and
# degenerate data: every outcome must be a result or an error whose message
# names no internal, and an input the docs call invalid must be an error.
# In both modes a crash (the child dies) or a hang past the time bound is a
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

# ---- the user-facing functions -------------------------------------------

eu <- unclass(diff(log(datasets::EuStockMarkets)))

# Return data as users have them, and as they get them wrong. `valid` is
# FALSE only where the docs call the data invalid for sure.
user_data <- function() {
  rows <- sample(c(6L, 8L, 24L, 60L, 120L, 300L), 1)
  start <- sample.int(nrow(eu) - rows, 1)
  r <- eu[start + seq_len(rows) - 1L, sample(4, sample(2:3, 1)), drop = FALSE]
  kind <- sample(c("plain", "percent", "xts", "data.frame", "vectors", "constant",
                   "collinear", "prices", "na", "monthly", "character", "one column"), 1,
                 prob = c(4, 1, 1, 1, 2, 1, 1, 1, 1, 1, 0.5, 0.5))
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
    "one column" = x <- r[, 1, drop = FALSE]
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
  if (runif(1) < 0.7) {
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
  list(fun = fun, args = args, invalid = !valid, entry = fun)
}

internal_words <- paste0("inv\\(\\)|j must be smaller|LAPACK|DLASCL|index out of bounds|",
                         "Rcpp|C\\+\\+|Error in run|not compatible with requested type")

# The calls of batch `batch` of a run from `seed`, regenerated identically
# in the parent and the child.
batch_calls <- function(seed, batch, size, mode = "entry") {
  set.seed((seed * 1009 + batch) %% .Machine$integer.max)
  draw <- if (mode == "interface") draw_user_call else draw_call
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
  judge <- if (mode == "interface") judge_user_outcome else judge_entry_outcome
  outcomes <- c(list = 0L, error = 0L)
  for (i in seq_along(calls)) {
    cat(i, "\n", file = progress_file)
    call <- calls[[i]]
    set.seed(i)
    run <- if (mode == "interface") function() do.call(call$fun, call$args) else
      function() do.call(.Call, c(call$entry, call$args))
    value <- NULL
    result <- tryCatch(
      suppressMessages(suppressWarnings(capture.output(value <- run()))),
      error = function(e) e
    )
    problem <- judge(call, result, value)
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
  if (!inherits(value, c("corvex_test", "corvex_calibration"))) {
    return("returned neither a result nor an error")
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
