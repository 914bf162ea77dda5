# The fuzzer's functions, from the sources (skipped without them).
load_fuzzer <- function() {
  # The fuzzer runs its calls in child R processes.
  skip_on_cran()
  skip_if_not(has_sources, "needs the package sources")
  script <- file.path(repo_root, "tools", "fuzz", "fuzz.R")
  fuzzer <- new.env()
  sys.source(script, envir = fuzzer)
  fuzzer$script_path <- script
  fuzzer
}

test_that("random arguments to both entry points only ever return a list or raise an R error", {
  fuzzer <- load_fuzzer()
  script <- fuzzer$script_path
  # A fixed seed keeps CI reproducible; `make fuzz` runs longer, other seeds.
  result <- fuzzer$fuzz(seed = 20261222, calls = 3000, batch_size = 500, timeout = 120,
    script = script)
  expect_identical(result$findings, character(0))
  expect_gt(result$returned, 300)
  expect_identical(result$returned + result$errors, 3000L)
})

test_that("random arguments to the interface's entry points give a value or a classed refusal", {
  fuzzer <- load_fuzzer()
  # Every error one of the library's conditions, none after a draw.
  result <- fuzzer$fuzz(seed = 20261225, calls = 1000, batch_size = 500, timeout = 120,
    script = fuzzer$script_path, mode = "library")
  expect_identical(result$findings, character(0))
  expect_gt(result$returned, 100)
  expect_gt(result$errors, 100)
})

test_that("random arguments to the user-facing functions give a result or a plain error", {
  fuzzer <- load_fuzzer()
  script <- fuzzer$script_path
  # No crash or hang, no message naming an internal, no result for an input
  # the docs call invalid.
  result <- fuzzer$fuzz(seed = 20261223, calls = 600, batch_size = 300, timeout = 300,
    script = script, mode = "interface")
  expect_identical(result$findings, character(0))
  expect_gt(result$returned, 100)
  expect_identical(result$returned + result$errors, 600L)
})
