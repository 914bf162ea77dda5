# The project's own plain-R reference for the benchmarks, when no outside
# peer is given: the step-by-step computations the test suite compares the
# library with (tests/testthat/helper-reference.R), under the peer's names.
# Its HAC standard error is plain R too (equal to the library's to about
# 1e-10), so a p-value could differ only where a resample ties the
# observed statistic within that.
source(file.path("tests", "testthat", "helper-reference.R"))

# calibrate_plain() takes the pseudo series' standard errors from the test
# library; here they come from the plain-R estimator.
internal <- function(name, ...) {
  stopifnot(identical(name, "t_computeSeParzenPw"))
  se_plain(...)
}

p_test <- function(r, b, M, null_diff) {
  list(p.Value = pvalue_plain(r, b, M, null_diff, se_plain(r)))
}

p_calibrate <- function(r, sizes, level, M, P, mean_length, burn) {
  calibrate_plain(r, sizes, level, M, P, mean_length, burn)
}
