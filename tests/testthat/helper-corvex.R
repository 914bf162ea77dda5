# Shared fixtures. Internal functions are reached through a test-only
# library built from the package's sources; where the sources are not at
# hand (R CMD check runs the tests from a copy), those tests are skipped.
repo_root <- normalizePath(file.path(testthat::test_path(), "..", ".."), mustWork = FALSE)
has_sources <- file.exists(file.path(repo_root, "src", "corvex.h")) &&
  file.exists(file.path(repo_root, "tests", "testlib", "build.R"))

# Each test library is built once per run, on first use.
library_loader <- function(variant = "", defines = character()) {
  dll <- NULL
  function() {
    if (!has_sources) testthat::skip("internal functions need the package sources")
    if (is.null(dll)) {
      source(file.path(repo_root, "tests", "testlib", "build.R"), local = TRUE)
      dll <<- dyn.load(build_test_library(repo_root, variant, defines))
    }
    dll
  }
}
test_library <- library_loader()
# The same sources with the extended-precision sums in plain C++ in place of
# the x86-64 assembly.
portable_library <- library_loader("-portable", "CORVEX_PORTABLE_SUMS")

# .Call of a test-only wrapper, e.g. internal("t_pow2", x); `library`
# chooses the build.
internal <- function(name, ..., library = test_library) {
  .Call(getNativeSymbolInfo(name, library()), ...)
}

# The error condition a call raises (NULL when it raises none).
caught <- function(expr) tryCatch({
  expr
  NULL
}, error = identity)

# Daily DAX and FTSE log returns shipped with R.
eu_returns <- function(rows = NULL) {
  r <- diff(log(datasets::EuStockMarkets[, c("DAX", "FTSE")]))
  r <- matrix(as.numeric(r), ncol = 2)
  if (is.null(rows)) r else r[rows, , drop = FALSE]
}

# The generator state after running `draws` (a function of no arguments)
# from the seed, to compare with the state a call leaves behind.
seed_after <- function(seed, draws) {
  set.seed(seed)
  draws()
  .Random.seed
}
