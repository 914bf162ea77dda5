# Where the heavy work runs: threads inside one process, and pieces of a
# calibration or a screen on the workers of the user's future plan. Either
# way every result, and R's random stream afterwards, is that of one
# single-threaded call in one session.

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
#' @return The thread count that a call with `threads` uses.
#' @export
#' @examples
#' corvex_threads()
#' op <- options(corvex.threads = 2)
#' corvex_threads()
#' options(op)
corvex_threads <- function(threads = NULL) {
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
# Each thread keeps working space of its own, about 40 bytes per period (the
# centred rows of a resample and its block means): past 512 MB in all, the
# count is cut (to no fewer than 4), so that memory grows with the periods,
# not with the threads.
threads_for <- function(threads, rows, resamples, per_thread = 2^17) {
  by_memory <- max(4, 2^29 %/% (40 * max(1, as.double(rows))))
  as.integer(max(1, min(threads, by_memory, 1 + (as.double(rows) * resamples) %/% per_thread)))
}

# Refuses, before anything is drawn, a call whose buffers (`bytes` in all)
# exceed the memory the system has available, saying which setting asks
# for it.
require_memory <- function(bytes, what) {
  available <- available_memory()
  if (is.finite(available) && bytes > available) {
    abort(what, " needs ", format_bytes(bytes), ", more than the ", format_bytes(available),
          " of memory available.")
  }
  invisible(bytes)
}

# MemAvailable from /proc/meminfo on Linux, Inf where it cannot be read.
available_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(Inf)
  as.double(gsub("[^0-9]", "", line)) * 1024
}

format_bytes <- function(bytes) {
  units <- c("bytes", "KB", "MB", "GB", "TB")
  power <- max(0, min(length(units) - 1, floor(log(max(bytes, 1), 1024))))
  paste(format(signif(bytes / 1024^power, 3)), units[power + 1])
}

# Each message the session sends to the worker of a socket cluster (the
# workers of plan(multisession) or plan(cluster)) waits for the worker's
# delayed acknowledgement, about 40 ms on Linux, unless the session's end
# of the socket has TCP_NODELAY. parallelly sets it on the workers' end
# only; the session's end gets it from options(socketOptions = "no-delay")
# set before the plan starts its workers. A future takes several messages
# to send, so on 4 to 8 workers this is most of the time of a screen or a
# short calibration: the user is told once per session.
socket_delay_hint <- function() {
  if (isTRUE(hints$socket_delay) || future::nbrOfWorkers() < 2 ||
      !inherits(future::plan("next"), "cluster") ||
      any(grepl("no-delay", getOption("socketOptions", ""), fixed = TRUE))) {
    return(invisible())
  }
  hints$socket_delay <- TRUE
  message("Each message to the workers of this socket plan can wait tens of milliseconds ",
          "for the network's delayed acknowledgement, which can cost more than the work: ",
          "set options(socketOptions = \"no-delay\") before future::plan() to send at ",
          "once. (Shown once per session.)")
}
hints <- new.env(parent = emptyenv())

# fun(payload, ...) for every payload, one future each on the current plan.
# `fun` lives in the package, which every worker loads, and gets all it
# needs as arguments: searching it for globals is not needed, and would
# cost tens of milliseconds per future. Each piece sets its own stream
# state, so the futures get no seeds.
#
# Options that change arithmetic travel with the pieces, so that a worker
# computes what the session would (matprod decides how R multiplies the
# matrices of ar.ols). A worker that dies takes the plan with it: the user
# is told what happened and what to do.
on_workers <- function(payloads, fun, ...) {
  socket_delay_hint()
  tryCatch(
    future.apply::future_lapply(payloads, on_worker, fun = fun,
                                arithmetic = list(matprod = getOption("matprod")), ...,
                                future.seed = NULL, future.packages = "corvex",
                                future.chunk.size = 1, future.globals = FALSE),
    FutureError = function(e) {
      abort("a worker of the future plan failed and its piece was lost (",
            conditionMessage(e), "). Start the plan again with future::plan() and repeat ",
            "the call.")
    }
  )
}

on_worker <- function(payload, fun, arithmetic, ...) {
  op <- options(arithmetic)
  on.exit(options(op))
  fun(payload, ...)
}

# Restores a stream state handed to a worker. R replaces a malformed state
# with a fresh random one, with a warning a piece might never show, or none
# at all (an all-zero Mersenne-Twister state): here it is an error, found
# by loading the state into the generator and storing it back unchanged.
restore_stream <- function(state) {
  assign(".Random.seed", state, envir = globalenv())
  refuse <- function(why) {
    abort("a stream state handed to this process is not a valid .Random.seed (", why,
          "); the work cannot reproduce the session's stream.")
  }
  withCallingHandlers(
    tryCatch(.Call("corvex_skipTest", 1L, 1L, 0L, PACKAGE = "corvex"),
             error = function(e) refuse(conditionMessage(e))),
    warning = function(w) refuse(conditionMessage(w)))
  if (!identical(get(".Random.seed", envir = globalenv()), state)) {
    refuse("the generator did not accept it as it is")
  }
  invisible()
}

# Why the state in .Random.seed does not hold the whole generator, so that
# work replayed from such states would not be the session's stream; NULL
# when it does. `normals`: the work draws normal deviates (the calibration's
# Poisson block lengths do), and Box-Muller keeps one deviate between
# calls outside .Random.seed.
stream_not_replayable <- function(normals) {
  kind <- RNGkind()
  if (kind[1] == "user-supplied") {
    return("the user-supplied generator's state is not in .Random.seed")
  }
  if (normals && kind[2] %in% c("Box-Muller", "user-supplied")) {
    return(paste0("the ", kind[2], " normal generator keeps state outside .Random.seed"))
  }
  NULL
}

# Says once per call why the work runs in this session, in order.
in_session_message <- function(why) {
  message("Running in this session, in order, not on the workers: ", why, ", so the ",
          "workers could not continue the session's random stream exactly.")
}

# The stream state before each of `n` pieces, found by replaying each
# piece's draws with `skip(k)`, and the state after the last.
stream_states <- function(n, skip) {
  # The first draw of a session makes the seed; a call drawing nothing
  # makes it the same way.
  .Call("corvex_skipTest", 1L, 1L, 0L, PACKAGE = "corvex")
  states <- vector("list", n)
  for (k in seq_len(n)) {
    states[[k]] <- get(".Random.seed", envir = globalenv())
    tryCatch(skip(k), error = function(e) NULL)
  }
  list(states = states, final = get(".Random.seed", envir = globalenv()))
}

# A calibration's pseudo series split into one piece per worker of the
# current plan. The session replays the draws of each piece (the
# stationary sequences, the tests' uniforms) to find the stream state at
# its start; each worker restores its piece's state and runs the
# calibration that one long call would have run on those pseudo series.
# The counts are summed and the session ends with the stream of the long
# call.
calibrate_on_workers <- function(returns, sizes, settings, threads, workers, progress) {
  total <- settings$pseudo_series
  pieces <- min(total, workers)
  counts <- diff(round(seq(0, total, length.out = pieces + 1)))
  starts <- stream_states(pieces, function(k) {
    .Call("corvex_skipCalibration", nrow(returns), sizes, settings$resamples, counts[k],
          settings$mean_block_length, settings$burn_in, PACKAGE = "corvex")
  })
  payloads <- lapply(seq_len(pieces), function(k) {
    list(count = as.integer(counts[k]), state = starts$states[[k]])
  })
  run <- function() {
    progressor <- progressr::progressor(steps = total)
    on_workers(payloads, calibrate_piece, returns = returns, sizes = sizes,
               settings = settings, threads = threads, progressor = progressor)
  }
  results <- if (progress) progressr::with_progress(run()) else run()
  assign(".Random.seed", starts$final, envir = globalenv())
  Reduce(add_counts, results)
}

calibrate_piece <- function(piece, returns, sizes, settings, threads, progressor) {
  assign(".Random.seed", piece$state, envir = globalenv())
  run_calibration(returns, sizes, settings, piece$count, corvex_threads(threads), FALSE,
                  progressor)
}

# `total` pseudo series in process, in chunks of about a quarter of a
# second; each chunk is reported to `progressor` when one is given.
run_calibration <- function(returns, sizes, settings, total, threads, progress,
                            progressor = NULL) {
  run_in_chunks(total, progress, function(chunk) {
    counts <- call_library(
      "corvex_calibrationCounts", returns, sizes, settings$level, settings$resamples,
      chunk, settings$mean_block_length, settings$burn_in,
      threads_for(threads, nrow(returns), settings$resamples, per_thread = 2^15),
      context = "a simulated pseudo series"
    )
    if (!is.null(progressor)) progressor(amount = chunk)
    counts
  })
}
