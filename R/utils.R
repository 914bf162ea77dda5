# Small helpers every file uses.

abort <- function(...) stop(paste0(...), call. = FALSE)

`%||%` <- function(a, b) if (is.null(a)) b else a

names2 <- function(x) if (is.null(names(x))) rep("", length(x)) else names(x)
