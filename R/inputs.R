# Turning what users pass into the two-column return matrix the compiled code
# expects, and checking every argument before any compiled code runs.

abort <- function(...) stop(paste0(...), call. = FALSE)

# The two return series as a plain T x 2 double matrix with column names.
# `x` is a numeric matrix, data frame, xts or zoo object (columns picked by
# `columns`, names or positions), or a numeric vector paired with `y`.
return_matrix <- function(x, y = NULL, columns = c(1, 2), incomplete = "error",
                          min_rows = 6L) {
  if (!is.null(y)) {
    if (!is.null(dim(x)) && NCOL(x) > 1) abort("`x` must be a vector when `y` is given.")
    x <- as.vector(unclass(x))
    y <- as.vector(unclass(y))
    if (!is.numeric(x) || !is.numeric(y)) abort("`x` and `y` must be numeric vectors.")
    if (length(x) != length(y)) {
      abort("`x` and `y` must have the same length (", length(x), " and ", length(y), ").")
    }
    r <- cbind(x, y)
  } else {
    if (is.data.frame(x)) {
      if (!all(vapply(x, is.numeric, logical(1)))) abort("every column of `x` must be numeric.")
    }
    r <- if (is.data.frame(x)) as.matrix(x) else unclass(x)
    if (is.null(dim(r)) || length(dim(r)) != 2) {
      abort("`x` must be a matrix, data frame, xts or zoo object with two or more columns, ",
            "or a numeric vector given with `y`.")
    }
    if (!is.numeric(r)) abort("`x` must be numeric.")
    if (ncol(r) < 2) abort("`x` must have at least two columns; it has ", ncol(r), ".")
    r <- r[, pick_columns(colnames(r), ncol(r), columns), drop = FALSE]
  }
  r <- matrix(as.double(r), ncol = 2, dimnames = list(NULL, colnames(r)))
  finite <- is.finite(r[, 1]) & is.finite(r[, 2])
  if (!all(finite)) {
    if (identical(incomplete, "drop")) {
      r <- r[finite, , drop = FALSE]
    } else {
      abort("the returns hold ", sum(!finite), " row(s) with NA, NaN or infinite values; ",
            "clean them or use `incomplete = \"drop\"`.")
    }
  }
  if (nrow(r) < min_rows) {
    abort("the standard error needs at least ", min_rows, " complete rows of returns; ",
          "there are ", nrow(r), ".")
  }
  r
}

pick_columns <- function(names, available, columns) {
  if (length(columns) != 2) abort("`columns` must name or number exactly two columns.")
  if (is.character(columns)) {
    found <- match(columns, names)
    if (anyNA(found)) abort("column(s) not found in `x`: ", toString(columns[is.na(found)]), ".")
    return(found)
  }
  if (!is.numeric(columns) || any(columns != round(columns)) || any(columns < 1) ||
      any(columns > available)) {
    abort("`columns` must be two column positions between 1 and ", available, ".")
  }
  as.integer(columns)
}

whole_number <- function(value, name, min, max = .Machine$integer.max) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value != round(value) ||
      value < min || value > max) {
    bound <- if (max < .Machine$integer.max) paste0(" and at most ", max) else ""
    abort("`", name, "` must be a whole number of at least ", min, bound, ".")
  }
  as.integer(value)
}

block_sizes <- function(value, rows, name = "block_sizes", single = FALSE) {
  wanted <- if (single) "a whole number" else "whole numbers"
  if (!is.numeric(value) || length(value) < 1 || (single && length(value) != 1) ||
      anyNA(value) || any(value != round(value)) || any(value < 1) || any(value > rows)) {
    abort("`", name, "` must be ", wanted, " between 1 and the number of rows (", rows, ").")
  }
  as.integer(value)
}
