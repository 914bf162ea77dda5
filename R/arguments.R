# Checks of the arguments themselves (counts, flags, levels, choices, block
# sizes, arguments that do not exist), each failing with a sentence that
# names the argument.

# The label of an argument: its name when it is a plain variable.
# The argument a mistyped name most likely meant: the closest by edit
# distance (at most one edit in four characters, and at least one), or the
# one other packages' name stands for; NA when none is close.
closest_argument <- function(label, arguments) {
  # A name that is an argument was given, not mistyped.
  if (!nzchar(label) || length(arguments) == 0 || label %in% arguments) {
    return(NA_character_)
  }
  synonyms <- c(R = "resamples", B = "resamples", nboot = "resamples", reps = "resamples",
                b = "block_size", l = "block_size", blocksize = "block_size",
                block = "block_size", conf_level = "conf.level", conf = "conf.level",
                null = "null_difference", delta = "null_difference")
  if (label %in% names(synonyms) && synonyms[[label]] %in% arguments) return(synonyms[[label]])
  distance <- utils::adist(label, arguments, ignore.case = TRUE)[1, ]
  best <- which.min(distance)
  if (distance[best] <= max(1, nchar(label) %/% 4)) arguments[best] else NA_character_
}

# What to do with a long table (one row per strategy and period).
long_data_hint <- function(what) {
  paste0(what, " is not how corvex takes returns: pass them as `x`, one column per ",
         "strategy and one row per period (a matrix, data frame, xts or zoo object), or a ",
         "long table with one row per strategy and period, naming its columns: for example ",
         "`x = long, strategy = \"fund\", period = \"date\", value = \"ret\"`.")
}

argument_label <- function(expr, fallback) {
  if (is.name(expr)) as.character(expr) else fallback
}

whole_number <- function(value, name, min, max = .Machine$integer.max) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value != round(value) ||
      value < min || value > max) {
    bound <- if (max < .Machine$integer.max) paste0(" and at most ", max) else ""
    abort("`", name, "` must be a whole number of at least ", min, bound, ".")
  }
  as.integer(value)
}

flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    abort("`", name, "` must be TRUE or FALSE.")
  }
  value
}

probability <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value <= 0 || value >= 1) {
    abort("`", name, "` must be a single number strictly between 0 and 1.")
  }
  as.double(value)
}

# The fewest blocks per resample below which the test's size collapses and
# its power goes: under a true null, 10 blocks still reject at about half
# the nominal rate, 6 or fewer almost never (bench/few-blocks.R).
min_recommended_blocks <- 10L

# Block sizes for T rows: whole numbers that leave at least two blocks per
# resample. With a single block the resample's block-based standard error
# is rounding noise and the p-value means nothing.
check_block_sizes <- function(value, rows, name = "block_sizes", single = FALSE) {
  wanted <- if (single) "a whole number" else "whole numbers"
  largest <- rows %/% 2L
  if (!is.numeric(value) || length(value) < 1 || (single && length(value) != 1) ||
      anyNA(value) || any(value != round(value)) || any(value < 1)) {
    abort("`", name, "` must be ", wanted, " between 1 and half the number of rows (",
          largest, ").")
  }
  if (any(value > largest)) {
    abort("`", name, "` = ", toString(value[value > largest]), " leaves fewer than two ",
          "blocks per resample of ", rows, " periods: a resample of one block has no ",
          "sampling variation of its own, so its standard error is rounding noise and the ",
          "p-value means nothing. Use at most ", largest, ".")
  }
  as.integer(value)
}

warn_few_blocks <- function(block_size, rows) {
  blocks <- rows %/% block_size
  if (blocks < min_recommended_blocks) {
    largest <- rows %/% min_recommended_blocks
    advice <- if (largest >= 1) {
      sprintf("A block size of at most %d keeps %d blocks.", largest, min_recommended_blocks)
    } else {
      sprintf("The sample is too short for %d blocks.", min_recommended_blocks)
    }
    warning(sprintf(paste0(
      "block size %d leaves only %d blocks per resample of %d periods; with fewer than %d ",
      "the test rejects far less often than its level and loses power. %s"), block_size,
      blocks, rows, min_recommended_blocks, advice), call. = FALSE)
  }
}

# Errors for arguments that were given but that nothing uses.
# Refuses arguments a function does not take, saying `why`; a name that
# looks like a mistyping of one of `arguments` (or a name other packages use
# for one) gets "did you mean", and `data =` the way to pass long data.
refuse_unused <- function(dots, why, arguments = character()) {
  if (length(dots) == 0) return(invisible())
  labels <- names(dots)
  if (is.null(labels)) labels <- rep("", length(dots))
  if ("data" %in% labels) abort(long_data_hint("`data =`"))
  meant <- vapply(labels, closest_argument, character(1), arguments = arguments)
  if (any(!is.na(meant))) {
    typo <- which(!is.na(meant))
    abort("unused argument", if (length(typo) > 1) "s", ": ",
          paste0("`", labels[typo], "` (did you mean `", meant[typo], "`?)", collapse = ", "),
          ".")
  }
  values <- vapply(dots, function(d) paste(format(d), collapse = " "), character(1))
  shown <- ifelse(labels == "", paste0("an unnamed argument (", values, ")"),
                  paste0("`", labels, "`"))
  abort("unused argument", if (length(dots) > 1) "s", ": ", paste(shown, collapse = ", "),
        "; ", why)
}

# R would let `null =` reach `null_difference` by partial matching, so
# the spelling the package does not use is refused with the one it does,
# as a mistyped name is.
refuse_null_spelling <- function(call) {
  if ("null" %in% names(call)) {
    refuse_unused(list(null = NULL), "", "null_difference")
  }
}

# Refuses what reached the `...` of an exported function that takes none
# (`name` the function's name, as users call it).
refuse_unknown_arguments <- function(dots, fun, name) {
  arguments <- setdiff(names(formals(fun)), "...")
  refuse_unused(dots, paste0("`", name, "()` takes ", toString(arguments), "."), arguments)
}

# match.arg() with a message that names the argument and no internal call.
one_of <- function(value, choices, name) {
  if (identical(value, choices)) return(choices[1])
  if (!is.character(value) || length(value) != 1 || is.na(value) ||
      !(value %in% choices)) {
    abort("`", name, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "), ".")
  }
  value
}

require_null_difference <- function(null_difference) {
  if (!is.numeric(null_difference) || length(null_difference) != 1 ||
      !is.finite(null_difference)) {
    abort("`null_difference` must be a single finite number.")
  }
  invisible(null_difference)
}
