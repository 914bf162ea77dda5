# Builds the test-only shared library: the package's sources plus the thin
# wrappers beside this file, compiled in a build folder of their own.
# `variant` names a build with extra preprocessor definitions `defines`
# (the portable sums, say) or compiler flags `cxxflags`, in a folder and
# under a name of its own.
build_test_library <- function(root, variant = "", defines = character(),
                               cxxflags = character()) {
  # A memory-checked run builds into a folder of its own.
  build <- Sys.getenv("CORVEX_TESTLIB_DIR", file.path(root, "tests", "testlib", "build"))
  build <- paste0(build, variant)
  dir.create(build, showWarnings = FALSE, recursive = TRUE)
  sources <- c(
    list.files(file.path(root, "src"), pattern = "\\.(cpp|h)$", full.names = TRUE),
    file.path(root, "tests", "testlib", "wrappers.cpp")
  )
  so <- file.path(build, paste0("corvextest", gsub("[^a-z]", "", variant), .Platform$dynlib.ext))
  if (file.exists(so) && all(file.mtime(sources) <= file.mtime(so))) {
    return(so)
  }
  # A failed build must not leave an older library behind to be loaded.
  unlink(so)
  file.copy(sources, build, overwrite = TRUE)
  includes <- vapply(c("Rcpp", "RcppArmadillo"), function(p) {
    shQuote(system.file("include", package = p))
  }, character(1))
  writeLines(c(
    paste("PKG_CPPFLAGS =", paste(c(sprintf("-D%s", defines), paste0("-I", includes)), collapse = " ")),
    paste("PKG_CXXFLAGS =", paste(cxxflags, collapse = " ")),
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
