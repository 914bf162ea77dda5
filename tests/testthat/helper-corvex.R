# Shared fixtures. Internal functions are reached through a test-only
# library built from the package's sources; where the sources are not at
# hand (R CMD check runs the tests from a copy), those tests are skipped.
repo_root <- normalizePath(file.path(testthat::test_path(), "..", ".."), mustWork = FALSE)
has_sources <- file.exists(file.path(repo_root, "src", "corvex.h")) &&
  file.exists(file.path(repo_root, "tests", "testlib", "build.R"))

# Each test library is built once per run, on first use.
library_loader <- function(variant = "", defines = character(), cxxflags = character()) {
  dll <- NULL
  function() {
    if (!has_sources) testthat::skip("internal functions need the package sources")
    if (is.null(dll)) {
      source(file.path(repo_root, "tests", "testlib", "build.R"), local = TRUE)
      dll <<- dyn.load(build_test_library(repo_root, variant, defines, cxxflags))
    }
    dll
  }
}
test_library <- library_loader()
# The same sources with the extended-precision sums in plain C++ in place of
# the x86-64 assembly.
portable_library <- library_loader("-portable", "CORVEX_PORTABLE_SUMS")
# The same sources built as a user might build them: every optimisation and
# the machine's fused multiply-adds allowed.
native_library <- library_loader("-native", cxxflags = c("-O3", "-march=native"))

# .Call of a test-only wrapper, e.g. internal("t_pow2", x); `library`
# chooses the build.
internal <- function(name, ..., library = test_library) {
  .Call(getNativeSymbolInfo(name, library()), ...)
}

# The error condition a call raises (NULL when it raises none).
caught <- function(expr) tryCatch({
  expr
  NULL
}, error = identity)

# The tests' socket plans send at once: without it each message to a worker
# waits for a delayed acknowledgement (see socket_delay_hint).
options(socketOptions = "no-delay")

# Daily DAX and FTSE log returns shipped with R.
eu_returns <- function(rows = NULL) {
  r <- diff(log(datasets::EuStockMarkets[, c("DAX", "FTSE")]))
  r <- matrix(as.numeric(r), ncol = 2)
  if (is.null(rows)) r else r[rows, , drop = FALSE]
}

# Two strategies with GARCH(1,1) volatility of persistence 0.95 (a = 0.10,
# b = 0.85), normal shocks with correlation 0.5 and unit variance, and the
# per-period Sharpe ratio `sr`: where the bootstrap's level fails when `sr`
# is large.
garch_pair <- function(T, sr, seed) {
  set.seed(seed)
  n <- T + 500
  z1 <- rnorm(n)
  z <- cbind(z1, 0.5 * z1 + sqrt(0.75) * rnorm(n))
  h <- matrix(1, n, 2)
  e <- z
  for (t in 2:n) {
    h[t, ] <- 0.05 + 0.10 * e[t - 1, ]^2 + 0.85 * h[t - 1, ]
    e[t, ] <- sqrt(h[t, ]) * z[t, ]
  }
  e[501:n, ] + sr
}

# The generator state after running `draws` (a function of no arguments)
# from the seed, to compare with the state a call leaves behind.
seed_after <- function(seed, draws) {
  set.seed(seed)
  draws()
  .Random.seed
}

# Runs R code in a child process with the package's library on the path;
# returns what it printed (stdout and stderr) and its exit status. For what
# must not be tried in the test process itself: aborts, interrupts, masked
# base functions, a session without stats attached.
run_child <- function(code, env = character()) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  lib <- dirname(system.file(package = "corvex"))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
    stdout = TRUE, stderr = TRUE,
    env = c(paste0("R_LIBS=", paste(c(lib, .libPaths()), collapse = ":")), env)))
  list(output = out, status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"))
}

# Starts `code` (which must reach a long computation) in a child process,
# sends it SIGINT after `after` seconds, and returns how long the child took
# to answer and what it printed afterwards. The child catches the interrupt
# with tryCatch, prints the moment it did and goes on.
interrupt_child <- function(code, after = 1) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  out <- file.path(dir, "out.txt")
  writeLines(c(
    "suppressPackageStartupMessages(library(corvex))",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(file.path(dir, "pid"))),
    "answered <- tryCatch({", code, "; 'finished'}, interrupt = function(e) 'interrupted')",
    "cat(format(as.numeric(Sys.time()), digits = 17), answered, '\\n')",
    "usable <- matrix(sin((1:12)^2), 6)",
    "cat('usable', .Call('corvex_corvex', usable, 1L, 5L, 0)$p.Value, '\\n')"
  ), script)
  lib <- dirname(system.file(package = "corvex"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = out,
    stderr = out, wait = FALSE,
    env = paste0("R_LIBS=", paste(c(lib, .libPaths()), collapse = ":")))
  pid_file <- file.path(dir, "pid")
  for (i in 1:200) if (file.exists(pid_file) && length(readLines(pid_file)) == 1) break else
    Sys.sleep(0.05)
  pid <- as.integer(readLines(pid_file))
  # A child that did not answer must not outlive the test.
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  Sys.sleep(after)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:600) {
    lines <- if (file.exists(out)) readLines(out, warn = FALSE) else character()
    if (any(grepl("^usable", lines))) break
    Sys.sleep(0.05)
  }
  answer <- grep("interrupted|finished", lines, value = TRUE)
  answered_at <- if (length(answer)) as.numeric(strsplit(answer[1], " ")[[1]][1]) else NA
  list(delay = answered_at - sent, lines = lines)
}

# A call's value with the .Random.seed it leaves, after set.seed(seed).
seeded <- function(seed, expr) {
  set.seed(seed)
  value <- force(expr)
  list(value = value, seed = .Random.seed)
}

# `expr` without what a long run announces before it starts (a screen's
# "Screening ..." line, and its note that the adjustment leaves no pair
# able to reject): every other message still shows, or fails the test that
# does not expect it.
without_announcements <- function(expr) {
  muffle <- function(m) invokeRestart("muffleMessage")
  withCallingHandlers(expr, corvex_start_message = muffle, corvex_powerless_note = muffle)
}

# Daily DAX and SMI log returns, and monthly ones summed from them.
daily <- function() diff(log(datasets::EuStockMarkets[, c("DAX", "SMI")]))
# Monthly returns: daily log returns summed over blocks of 21 trading days.
monthly <- function(months = 85) {
  d <- unclass(daily())
  groups <- rep(seq_len(nrow(d) %/% 21), each = 21)
  m <- rowsum(d[seq_along(groups), ], groups)
  m[seq_len(min(months, nrow(m))), , drop = FALSE]
}

# No message a user sees names the library's internals.
internal_words <- "inv\\(\\)|j must be smaller|LAPACK|DLASCL|Error in run|index out of bounds|Rcpp|C\\+\\+"

# The first 200 daily DAX and FTSE log returns.
dax_ftse <- function() diff(log(datasets::EuStockMarkets[, c("DAX", "FTSE")]))[1:200, ]
