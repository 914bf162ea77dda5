# Builds the test-only shared libraries in build folders of their own.
#
# The main test library is the thin wrappers beside this file alone, linked
# against the installed package's own shared object: the internal functions
# the tests reach are the very code users run, compiled once, by R CMD
# INSTALL. The package is loaded first, to find its shared object.
#
# A `variant` (the portable sums, say, or the machine's native flags) has to
# compile the library again with other `defines` or `cxxflags`; it compiles
# only the sources whose arithmetic the bootstrap's statistics reach, and one
# entry point, which is all the variant tests compare. What holds no
# arithmetic (the frame, the thread team) it takes from the package: a
# library's own definitions come first in its lookup, so the compiled ones
# are the ones it runs.
build_test_library <- function(root, variant = "", defines = character(),
                               cxxflags = character()) {
  # A memory-checked run builds into a folder of its own.
  build <- Sys.getenv("CORVEX_TESTLIB_DIR", file.path(root, "tests", "testlib", "build"))
  build <- paste0(build, variant)
  dir.create(build, showWarnings = FALSE, recursive = TRUE)
  here <- file.path(root, "tests", "testlib")
  headers <- list.files(file.path(root, "src"), pattern = "\\.h$", full.names = TRUE)
  package <- installed_package_object()
  links <- c(
    paste0("-L", shQuote(dirname(package))), paste0("-l:", basename(package)),
    paste0("-Wl,-rpath,", shQuote(dirname(package)))
  )
  sources <- if (identical(variant, "")) {
    file.path(here, "wrappers.cpp")
  } else {
    c(file.path(root, "src", paste0(variant_sources, ".cpp")), file.path(here, "variant_entry.cpp"))
  }
  stale_against <- c(sources, headers, package)
  so <- file.path(build, paste0("corvextest", gsub("[^a-z]", "", variant), .Platform$dynlib.ext))
  if (file.exists(so) && all(file.mtime(stale_against) <= file.mtime(so))) {
    return(so)
  }
  # A failed build must not leave an older library behind to be loaded.
  unlink(so)
  file.copy(sources, build, overwrite = TRUE)
  includes <- vapply(c("Rcpp", "RcppArmadillo"), function(p) {
    shQuote(system.file("include", package = p))
  }, character(1))
  writeLines(c(
    paste("PKG_CPPFLAGS =", paste(c(
      sprintf("-D%s", defines), paste0("-I", includes),
      paste0("-I", shQuote(file.path(root, "src")))
    ), collapse = " ")),
    paste("PKG_CXXFLAGS =", paste(cxxflags, collapse = " ")),
    paste("PKG_LIBS =", paste(links, collapse = " "), "$(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)")
  ), file.path(build, "Makevars"))
  old <- setwd(build)
  on.exit(setwd(old))
  log <- system2(file.path(R.home("bin"), "R"),
    c("CMD", "SHLIB", "-o", basename(so), basename(sources)),
    stdout = TRUE, stderr = TRUE
  )
  if (!file.exists(so)) stop("building the test library failed:\n", paste(log, collapse = "\n"))
  so
}

# The sources whose arithmetic corvex_bootstrapStatistics reaches: the
# statistics, the standard error and its prewhitening, the sums, the draws.
variant_sources <- c("stats", "hac", "ar_ols", "numeric", "stream")

# The shared object of the corvex loaded in this session.
installed_package_object <- function() {
  if (!"corvex" %in% names(getLoadedDLLs())) loadNamespace("corvex")
  normalizePath(unclass(getLoadedDLLs()[["corvex"]])[["path"]])
}
