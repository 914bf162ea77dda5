# A fuzzer for the two .Call entry points. Arguments are drawn from a seed,
# so any run can be replayed; calls run in child R processes, in batches,
# so a crash is caught and reported with the arguments that caused it.
#
#   Rscript tools/fuzz/fuzz.R [seed] [calls] [batch]
#
# Every outcome must be a returned list or an R error: a crash (the child
# dies) or a hang past the time bound is a finding.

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

# The calls of batch `batch` of a run from `seed`, regenerated identically
# in the parent and the child.
batch_calls <- function(seed, batch, size) {
  set.seed((seed * 1009 + batch) %% .Machine$integer.max)
  lapply(seq_len(size), function(i) draw_call())
}

describe <- function(call) {
  args <- vapply(call$args, function(a) {
    text <- paste(deparse(a, width.cutoff = 60, nlines = 3), collapse = " ")
    if (nchar(text) > 160) paste0(substr(text, 1, 160), "...") else text
  }, character(1))
  sprintf("%s(%s)", call$entry, paste(args, collapse = ", "))
}

# ---- child: run one batch, recording the call about to run ---------------

run_batch <- function(seed, batch, size, progress_file) {
  suppressPackageStartupMessages(library(corvex))
  calls <- batch_calls(seed, batch, size)
  outcomes <- c(list = 0L, error = 0L)
  for (i in seq_along(calls)) {
    cat(i, "\n", file = progress_file)
    call <- calls[[i]]
    set.seed(i)
    result <- tryCatch(
      suppressWarnings(capture.output(value <- do.call(.Call, c(call$entry, call$args)))),
      error = function(e) e
    )
    if (inherits(result, "error")) {
      outcomes[["error"]] <- outcomes[["error"]] + 1L
    } else if (is.list(value)) {
      outcomes[["list"]] <- outcomes[["list"]] + 1L
    } else {
      stop("call ", i, " returned neither a list nor an error: ", describe(call))
    }
  }
  cat(sprintf("OK %d %d\n", outcomes[["list"]], outcomes[["error"]]))
}

# ---- parent: batches in child processes ----------------------------------

fuzz <- function(seed = 1, calls = 3000, batch_size = 500, timeout = 120, script = NULL) {
  batches <- ceiling(calls / batch_size)
  findings <- character(0)
  totals <- c(list = 0L, error = 0L)
  for (batch in seq_len(batches)) {
    size <- min(batch_size, calls - (batch - 1) * batch_size)
    # Generated here first, so a fault of the generator is never taken for
    # a finding about the library.
    invisible(suppressWarnings(batch_calls(seed, batch, size)))
    progress <- tempfile()
    # The child sees this session's libraries, so it loads the same corvex.
    libraries <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))
    out <- suppressWarnings(system2("timeout", c(timeout, file.path(R.home("bin"), "Rscript"),
      "--vanilla", shQuote(script), "child", seed, batch, size, shQuote(progress)),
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
        describe(suppressWarnings(batch_calls(seed, batch, size))[[at]])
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
    run_batch(as.numeric(args[2]), as.integer(args[3]), as.integer(args[4]), args[5])
  } else {
    seed <- if (length(args) >= 1) as.numeric(args[1]) else 1
    calls <- if (length(args) >= 2) as.integer(args[2]) else 3000L
    result <- fuzz(seed, calls, script = script)
    cat(sprintf("fuzz: seed %g, %d calls: %d returned a list, %d raised an R error, %d findings\n",
      result$seed, result$calls, result$returned, result$errors, length(result$findings)))
    if (length(result$findings)) {
      cat(result$findings, sep = "\n")
      quit(status = 1)
    }
  }
}
