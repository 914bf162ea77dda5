# The project's own conventions, which no general linter knows: lintr's
# style rules (configured in .lintr) over R/, every C++ source file
# including strict_fp.h first, and one way into the library from R: the
# only .Call in R/ is call_library()'s, naming the package so that a symbol
# of the same name in another loaded library is never called. Prints each
# breach and exits non-zero when there is one.
breaches <- character()
breach <- function(...) breaches <<- c(breaches, paste0(...))

# strict_fp.h must govern every function of a translation unit, so it is
# the first file included.
for (file in c(Sys.glob("src/*.cpp"), Sys.glob("tests/testlib/*.cpp"))) {
  includes <- grep("^\\s*#\\s*include", readLines(file), value = TRUE)
  if (length(includes) == 0 || !grepl("\"strict_fp.h\"", includes[1], fixed = TRUE)) {
    breach(file, ": the first #include must be \"strict_fp.h\"")
  }
}

# Every .Call(...) in R/ names PACKAGE = "corvex".
calls_without_package <- function(expr) {
  found <- 0L
  if (is.call(expr)) {
    if (identical(expr[[1]], as.name(".Call")) && !identical(expr$PACKAGE, "corvex")) {
      found <- 1L
    }
    for (part in as.list(expr)[-1]) {
      if (!missing(part)) found <- found + calls_without_package(part)
    }
  } else if (is.pairlist(expr) || is.list(expr)) {
    for (part in as.list(expr)) {
      if (!missing(part)) found <- found + calls_without_package(part)
    }
  }
  found
}
dot_calls <- function(expr) {
  if (is.call(expr)) {
    here <- as.integer(identical(expr[[1]], as.name(".Call")))
    return(here + sum(vapply(as.list(expr)[-1], function(part) {
      if (missing(part)) 0L else dot_calls(part)
    }, integer(1))))
  }
  if (is.pairlist(expr) || is.list(expr)) {
    return(sum(vapply(as.list(expr), function(part) {
      if (missing(part)) 0L else dot_calls(part)
    }, integer(1))))
  }
  0L
}
for (file in Sys.glob("R/*.R")) {
  exprs <- as.list(parse(file, keep.source = FALSE))
  count <- sum(vapply(exprs, calls_without_package, integer(1)))
  if (count > 0) breach(file, ": ", count, " .Call() without PACKAGE = \"corvex\"")
  # call_library() is the one function allowed to reach the library.
  entry <- vapply(exprs, function(e) {
    is.call(e) && identical(e[[1]], as.name("<-")) && identical(e[[2]], as.name("call_library"))
  }, logical(1))
  stray <- sum(vapply(exprs[!entry], dot_calls, integer(1)))
  if (stray > 0) breach(file, ": ", stray, " .Call() outside call_library()")
}

# Every compiled entry point is in DEVELOPERS.md's table, and the table
# names no entry point the library does not have.
entries <- unique(unlist(regmatches(
  code <- unlist(lapply(list.files("src", "\\.cpp$", full.names = TRUE), readLines)),
  gregexpr('(?<=extern "C" SEXP )corvex_[A-Za-z]+', code, perl = TRUE)
)))
listed <- sub("^\\| `(corvex_[A-Za-z]+)`.*", "\\1",
              grep("^ *\\| `corvex_[A-Za-z]+` \\|", trimws(readLines("DEVELOPERS.md")), value = TRUE))
for (entry in setdiff(entries, listed)) breach("DEVELOPERS.md: entry point ", entry, " is not listed")
for (entry in setdiff(listed, entries)) breach("DEVELOPERS.md: lists ", entry, ", which src/ does not have")

lints <- lintr::lint_dir("R")
if (length(lints) > 0) {
  print(lints)
  breach(length(lints), " lintr finding(s) in R/ (see above)")
}

if (length(breaches) > 0) {
  writeLines(breaches, stderr())
  quit(status = 1)
}
cat("conventions: R/ lints clean, strict_fp.h first everywhere, the one .Call is call_library()'s,",
    "every entry point listed\n")
