# Shared fixtures. Internal functions are reached through a test-only
# library built from the package's sources; where the sources are not at
# hand (R CMD check runs the tests from a copy), those tests are skipped.
repo_root <- normalizePath(file.path(testthat::test_path(), "..", ".."), mustWork = FALSE)
has_sources <- file.exists(file.path(repo_root, "src", "corvex.h")) &&
  file.exists(file.path(repo_root, "tests", "testlib", "build.R"))

test_library <- local({
  dll <- NULL
  function() {
    if (!has_sources) testthat::skip("internal functions need the package sources")
    if (is.null(dll)) {
      source(file.path(repo_root, "tests", "testlib", "build.R"), local = TRUE)
      dll <<- dyn.load(build_test_library(repo_root))
    }
    dll
  }
})

# .Call of a test-only wrapper, e.g. internal("t_pow2", x).
internal <- function(name, ...) {
  .Call(getNativeSymbolInfo(name, test_library()), ...)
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
