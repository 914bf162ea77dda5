# Small helpers every file uses.

abort <- function(...) stop(paste0(...), call. = FALSE)

# A refusal the caller can catch by `class`.
abort_as <- function(class, ...) {
  stop(structure(class = c(class, "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

names2 <- function(x) if (is.null(names(x))) rep("", length(x)) else names(x)
