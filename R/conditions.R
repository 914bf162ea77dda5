# Calls into the compiled library from the user-facing functions. What the
# library reports in its own terms (a linear-algebra diagnostic, a bandwidth
# check) reaches users as what it means for their data; the library's
# console diagnostics are kept off the console and become warnings.

call_library <- function(entry, ..., context = "the returns") {
  args <- list(...)
  echoed <- character()
  result <- tryCatch(
    {
      echoed <- utils::capture.output(value <- do.call(.Call, c(list(entry), args)))
      value
    },
    error = function(e) {
      abort(translate_library_error(conditionMessage(e), context, args[[1]]))
    }
  )
  notes <- grep("^warning: ", echoed, value = TRUE)
  if (length(notes) > 0) {
    warning("the standard error's linear algebra was ill-conditioned on ", context,
            " (the strategies' moments are nearly linearly dependent); the result may be ",
            "unreliable.", call. = FALSE)
  }
  result
}

translate_library_error <- function(message, context, returns) {
  rows <- if (is.matrix(returns)) nrow(returns) else NA
  if (grepl("j must be smaller than the row dimension", message, fixed = TRUE)) {
    return(paste0(
      "the automatic bandwidth of the HAC standard error exceeds the ", rows, " periods of ",
      context, ". This happens with prices passed instead of returns, with trending or ",
      "near-unit-root series, and with too few periods: pass returns (for example ",
      "diff(log(prices))) over a longer sample."))
  }
  if (grepl("singular", message, fixed = TRUE)) {
    return(paste0(
      "the standard error cannot be computed on ", context, ": the moments of the two ",
      "strategies are linearly dependent (a strategy nearly constant, or one nearly a ",
      "scaled copy of the other)."))
  }
  if (grepl("LAPACK|BLAS|DLASCL", message)) {
    return(paste0("the standard error cannot be computed on ", context,
                  ": the computation met values that are not finite."))
  }
  paste0("the test failed on ", context, ": ", message)
}
