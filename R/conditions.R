# Calls into the compiled library from the user-facing functions. What the
# library reports in its own terms (a linear-algebra diagnostic, a bandwidth
# check) reaches users as what it means for their data. The interface's
# entry points never print: their linear-algebra warnings come back in the
# result ("warnings", "ill.conditioned") and their refusals carry condition
# classes, so nothing here captures the console across the call.

# The one way into the compiled library from R. A refusal reaches the caller
# as a "corvex_library_error" whose message speaks of `context`; the
# library's own condition stays with it as `parent`, for callers that report
# a failure in terms of their own.
call_library <- function(entry, ..., context = "the returns") {
  result <- tryCatch(
    .Call(entry, ..., PACKAGE = "corvex"),
    error = function(e) stop(library_error(e, context))
  )
  if (is.list(result) &&
        (length(result$warnings) > 0 || isTRUE(result$ill.conditioned > 0))) {
    warning(ill_conditioned_warning(context))
  }
  result
}

library_error <- function(e, context) {
  structure(class = c("corvex_library_error", "error", "condition"),
            list(message = translate_library_error(e, context), call = NULL, parent = e))
}

ill_conditioned_warning <- function(context) {
  structure(class = c("corvex_ill_conditioned", "warning", "condition"), list(
    message = paste0(
      "the standard error's linear algebra was ill-conditioned on ", context, " (the ",
      "strategies' moments are nearly linearly dependent); the result may be unreliable."),
    call = NULL))
}

# The library's conditions by class: "corvex_threads_error" speaks to users
# already; the others say what they mean for the data, with the numbers the
# condition carries. An error without a class of the library's is a fault
# of its own, shown as it is.
translate_library_error <- function(e, context) {
  message <- conditionMessage(e)
  if (inherits(e, "corvex_threads_error")) return(message)
  if (inherits(e, "corvex_bandwidth_error")) {
    return(paste0(
      "the automatic bandwidth of the HAC standard error exceeds the ", e$periods,
      " periods of ", context, ". This happens with prices passed instead of returns, with ",
      "trending or near-unit-root series, and with too few periods: pass returns (for ",
      "example diff(log(prices))) over a longer sample."))
  }
  if (inherits(e, "corvex_singular_error")) {
    return(paste0(
      "the standard error cannot be computed on ", context, ": the moments of the two ",
      "strategies are linearly dependent (a strategy nearly constant, or one nearly an ",
      "affine copy of the other)."))
  }
  # R's own LAPACK refused an argument (a scale that came out NaN).
  if (inherits(e, "corvex_lapack_error")) {
    return(paste0("the standard error cannot be computed on ", context,
                  ": the computation met values that are not finite."))
  }
  paste0("the test failed on ", context, ": ", message)
}

# The line a long run prints before it starts, with a class of its own, so
# that a report can muffle it alone and keep every other message.
start_message <- function(...) {
  message(structure(class = c("corvex_start_message", "message", "condition"),
                    list(message = paste0(..., "\n"), call = NULL)))
}
