# How much of the machine a call may use: its threads (the count asked for,
# capped at the cores, cut where the threads' working space would grow past
# a bound) and the memory its buffers take, checked before anything is drawn.

#' Threads used by corvex
#'
#' The bootstrap resamples of [sharpe_test()], [calibrate_block_size()] and
#' [sharpe_screen()] run on several threads. Every random number is still
#' drawn on R's own thread in the order of a single-threaded run, and the
#' results are combined in resample order, so p-values, intervals, kept
#' statistics, rejection rates and `.Random.seed` afterwards are identical
#' for every thread count.
#'
#' The default is the option `corvex.threads` when set, otherwise
#' [parallelly::availableCores()], which honours the cores a scheduler or
#' container grants, `options(mc.cores)`, and `_R_CHECK_LIMIT_CORES_` (at
#' most 2 under `R CMD check`); on the workers of a [future::plan()] it is
#' what the plan leaves each worker (one core each, unless the plan says
#' otherwise), so threads and workers do not oversubscribe the machine.
#'
#' A count above the machine's cores ([parallelly::availableCores()] with
#' `which = "max"`, the most any setting allows) is capped at them: more
#' threads than cores only compete for the cores, and each thread keeps
#' working space of its own. To exceed the cores knowingly, raise the cap
#' with `options(corvex.max_threads = n)`. Since results do not depend on
#' the count, the cap never changes an answer.
#'
#' @param threads A whole number of at least 1, or `NULL` for the default.
#' @param ... Nothing: an argument the function does not take is an error, which
#'   names the argument a mistyped one most likely meant.
#' @return The thread count that a call with `threads` uses.
#' @export
#' @examples
#' corvex_threads()
#' op <- options(corvex.threads = 2)
#' corvex_threads()
#' options(op)
corvex_threads <- function(threads = NULL, ...) {
  refuse_unknown_arguments(list(...), corvex_threads, "corvex_threads")
  name <- "threads"
  if (is.null(threads)) {
    threads <- getOption("corvex.threads")
    name <- "options(corvex.threads)"
  }
  threads <- if (is.null(threads)) available_cores() else
    whole_number(unname(threads), name, 1, 1024)
  cap <- getOption("corvex.max_threads")
  cap <- if (is.null(cap)) machine_cores() else
    whole_number(unname(cap), "options(corvex.max_threads)", 1, 1024)
  as.integer(min(threads, cap))
}

# The most cores any setting of this process can grant.
machine_cores <- function() {
  if (is.null(core_cache$machine)) {
    core_cache$machine <- max(1L, as.integer(parallelly::availableCores(which = "max")))
  }
  core_cache$machine
}

# parallelly::availableCores() reads the system (cgroups files, a
# subprocess) and takes milliseconds, longer than a small test; its answer
# is kept per process and per setting it depends on that can change within
# a session (a fork, the options and variables a plan or R CMD check sets).
available_cores <- function() {
  key <- paste(Sys.getpid(), format(getOption("mc.cores")),
               format(getOption("parallelly.availableCores.fallback")),
               Sys.getenv("_R_CHECK_LIMIT_CORES_"),
               Sys.getenv("R_PARALLELLY_AVAILABLECORES_FALLBACK"), sep = "\r")
  if (!identical(core_cache$key, key)) {
    core_cache$cores <- parallelly::availableCores()
    core_cache$key <- key
  }
  core_cache$cores
}

core_cache <- new.env(parent = emptyenv())

# The threads worth using for tests of `rows` periods with `resamples`
# resamples, each thread given at least `per_thread` resampled rows: a
# test starts its threads (about half a millisecond of statistics each pays
# for that), a calibration starts them once for all its tests (a tenth of
# a millisecond pays for waking them). The result is the same for any
# count.
#
# Each thread keeps working space of its own, `bytes` of it (for a test
# about 40 bytes per period: the centred rows of a resample and its block
# means): past 512 MB in all, the count is cut (to no fewer than 4), so that
# memory grows with the periods, not with the threads.
threads_for <- function(threads, rows, resamples, per_thread = 2^17,
                        bytes = 40 * as.double(rows)) {
  by_memory <- max(4, 2^29 %/% max(1, bytes))
  as.integer(max(1, min(threads, by_memory, 1 + (as.double(rows) * resamples) %/% per_thread)))
}

# Refuses, before anything is drawn, a call whose buffers (`bytes` in all)
# exceed the memory the system has available, saying which setting asks
# for it. A reading that cannot be right (none, zero) refuses nothing: the
# check is there to stop a request the system plainly cannot meet, not to
# stop a small one because the count is missing.
require_memory <- function(bytes, what, available = available_memory()) {
  if (is.finite(available) && available > 0 && bytes > available) {
    abort(what, " needs ", format_bytes(bytes), ", more than the ", format_bytes(available),
          " of memory available.")
  }
  invisible(bytes)
}

# MemAvailable (in bytes) from the lines of /proc/meminfo on Linux; Inf
# where it cannot be read: no such line, no number on it, or zero, which
# containers and some kernels report when they do not count it.
available_memory <- function(info = meminfo_lines()) {
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(Inf)
  kilobytes <- suppressWarnings(as.double(sub("^MemAvailable:\\s*([0-9]+)\\s*kB\\s*$", "\\1",
                                              line)))
  if (is.na(kilobytes) || kilobytes <= 0) return(Inf)
  kilobytes * 1024
}

meminfo_lines <- function() {
  tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
}

format_bytes <- function(bytes) {
  units <- c("bytes", "KB", "MB", "GB", "TB")
  power <- max(0, min(length(units) - 1, floor(log(max(bytes, 1), 1024))))
  paste(format(signif(bytes / 1024^power, 3)), units[power + 1])
}
