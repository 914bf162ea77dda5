# Runs the whole test suite against the package in the project-local
# library and ends with the line "N passed, N failed, N skipped" (tests,
# not expectations); exits non-zero when any test fails.
# The whole suite: the tests that start processes (child R sessions,
# multisession workers, the fuzzer) skip on CRAN only.
#
# The test files run in CORVEX_TEST_PROCESSES test processes at once
# (default: the cores available, at most 4; 1 runs them in this session).
# Each file is self-contained, so only the test libraries are shared: they
# are built here first, each in its own folder and at the same time, so
# that no two processes build one at once.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages({
  library(testthat)
  library(corvex)
})
processes <- Sys.getenv("CORVEX_TEST_PROCESSES", "")
processes <- if (nzchar(processes)) as.integer(processes) else
  min(4L, parallelly::availableCores())
if (is.na(processes) || processes < 1) stop("CORVEX_TEST_PROCESSES must be a positive count")

# The helpers' own loaders, so that what is built here is exactly what the
# tests load: each returns the library, building it when it is missing or
# older than its sources.
helpers <- new.env()
sys.source("tests/testthat/helper-corvex.R", envir = helpers)
if (helpers$has_sources) {
  loaders <- list(helpers$test_library, helpers$portable_library, helpers$native_library)
  built <- parallel::mclapply(loaders, function(load) {
    tryCatch({
      load()
      NULL
    }, error = conditionMessage)
  }, mc.cores = min(length(loaders), processes))
  failed <- Filter(Negate(is.null), built)
  if (length(failed) > 0) stop(paste(unlist(failed), collapse = "\n"))
}

Sys.setenv(TESTTHAT_PARALLEL = if (processes > 1) "TRUE" else "FALSE",
           TESTTHAT_CPUS = processes)
results <- testthat::test_dir(
  "tests/testthat",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE, stop_on_warning = FALSE,
  package = "corvex", load_package = "installed"
)
df <- as.data.frame(results)
broken <- df$failed > 0 | df$error
skipped <- df$skipped & !broken
cat(sprintf("%d passed, %d failed, %d skipped\n",
  sum(!broken & !skipped), sum(broken), sum(skipped)))
quit(status = if (any(broken)) 1L else 0L)
