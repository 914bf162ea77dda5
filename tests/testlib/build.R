# Builds the test-only shared library: the package's sources plus the thin
# wrappers beside this file, compiled in a build folder of their own.
build_test_library <- function(root) {
  # A memory-checked run builds into a folder of its own.
  build <- Sys.getenv("CORVEX_TESTLIB_DIR", file.path(root, "tests", "testlib", "build"))
  dir.create(build, showWarnings = FALSE, recursive = TRUE)
  sources <- c(
    list.files(file.path(root, "src"), pattern = "\\.(cpp|h)$", full.names = TRUE),
    file.path(root, "tests", "testlib", "wrappers.cpp")
  )
  so <- file.path(build, paste0("corvextest", .Platform$dynlib.ext))
  if (file.exists(so) && all(file.mtime(sources) <= file.mtime(so))) {
    return(so)
  }
  file.copy(sources, build, overwrite = TRUE)
  includes <- vapply(c("Rcpp", "RcppArmadillo"), function(p) {
    shQuote(system.file("include", package = p))
  }, character(1))
  writeLines(c(
    paste("PKG_CPPFLAGS =", paste0("-I", includes, collapse = " ")),
    "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"
  ), file.path(build, "Makevars"))
  cpp <- basename(sources[grepl("\\.cpp$", sources)])
  old <- setwd(build)
  on.exit(setwd(old))
  log <- system2(file.path(R.home("bin"), "R"),
    c("CMD", "SHLIB", "-o", basename(so), cpp),
    stdout = TRUE, stderr = TRUE
  )
  if (!file.exists(so)) stop("building the test library failed:\n", paste(log, collapse = "\n"))
  so
}
