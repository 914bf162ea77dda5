# Runs the whole test suite against the package in the project-local
# library and ends with the line "N passed, N failed, N skipped" (tests,
# not expectations); exits non-zero when any test fails.
# The whole suite: the tests that start processes (child R sessions,
# multisession workers, the fuzzer) skip on CRAN only.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages({
  library(testthat)
  library(corvex)
})
results <- testthat::test_dir(
  "tests/testthat",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE, stop_on_warning = FALSE
)
df <- as.data.frame(results)
broken <- df$failed > 0 | df$error
skipped <- df$skipped & !broken
cat(sprintf("%d passed, %d failed, %d skipped\n",
  sum(!broken & !skipped), sum(broken), sum(skipped)))
quit(status = if (any(broken)) 1L else 0L)
