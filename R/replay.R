# The stream replay: the state of R's random stream at the start of every
# piece of work, found by drawing (without computing) what the pieces before
# it draw, so that pieces run anywhere see the numbers one session would
# have given them; and the generators under which that cannot be exact.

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
    tryCatch(load_stream(), error = function(e) refuse(conditionMessage(e$parent %||% e))),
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
  # The first draw of a session makes the seed; loading the stream makes it
  # the same way.
  load_stream()
  states <- vector("list", n)
  for (k in seq_len(n)) {
    states[[k]] <- get(".Random.seed", envir = globalenv())
    tryCatch(skip(k), error = function(e) NULL)
  }
  list(states = states, final = get(".Random.seed", envir = globalenv()))
}

# The same for a run of tests, test k of rows[k] periods and block size
# sizes[k] (NA for one that draws nothing), in one compiled pass: the
# states as the columns of a matrix, before every test or only before the
# tests in `keep` (increasing positions), and the final one.
test_stream_states <- function(rows, sizes, resamples, keep = NULL) {
  call_library("corvex_testStreamStates", as.integer(rows), as.integer(sizes),
               as.integer(resamples), if (!is.null(keep)) as.integer(keep))
}

# Loads .Random.seed into the generator and stores it back, drawing
# nothing: R checks the state on the way in and makes a seed when there is
# none, as the first draw of a session would.
load_stream <- function() {
  call_library("corvex_loadStream", context = "the random stream")
  invisible()
}
