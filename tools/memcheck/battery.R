# A small battery over both entry points and the internal functions, for
# runs under valgrind and gctorture (both slow: the sizes stay tiny).
#   Rscript tools/memcheck/battery.R [gctorture]
suppressPackageStartupMessages(library(corvex))
torture <- identical(commandArgs(trailingOnly = TRUE)[1], "gctorture")
root <- normalizePath(".")
source(file.path(root, "tests", "testlib", "build.R"))
lib <- dyn.load(build_test_library(root))
internal <- function(name, ...) .Call(getNativeSymbolInfo(name, lib), ...)
quietly <- function(expr) invisible(tryCatch(capture.output(expr), error = function(e) NULL))

set.seed(1)
r <- matrix(rnorm(24, sd = 0.01), 12, 2)
calls <- list(
  function() .Call("corvex_corvex", r, 3L, 4L, 0),
  function() .Call("corvex_corvex", r, 13L, 2L, 0.1),
  function() .Call("corvex_corvex", "x", c(1, 2), 1L, 0),
  function() .Call("corvex_blockSizeCalibrate", r, c(1L, 2L), 0.2, 3L, 2L, 2L, 3L),
  function() .Call("corvex_blockSizeCalibrate", r, integer(0), 0.2, 3L, 1L, 2L, 3L),
  function() .Call("corvex_blockSizeCalibrate", r, 2L, 0.2, 3L, 0L, 2L, 3L),
  function() internal("t_sbSequenceCpp", 5L, 3L, 9L),
  function() internal("t_cbbSequence", 7L, 3L),
  function() internal("t_Csample", 1:5, 3L, FALSE, numeric(0)),
  function() internal("t_Csample", 1:5, 3L, TRUE, c(1, 2, 3, 4, 5)),
  function() internal("t_fastLm", r[, 1], cbind(1, r[, 2])),
  function() internal("t_fastLm", c(1, 2), matrix(c(1, 2, 2, 4), 2)),
  function() internal("t_baseSVD", matrix(rnorm(12), 3)),
  function() internal("t_computeSeParzenPw", r),
  function() internal("t_computePsiHat", matrix(rnorm(40), 10)),
  function() internal("t_rbindMM", matrix(1, 2, 3), matrix(2, 1, 3)),
  function() internal("t_cbindVM", c(1, 2), matrix(1, 3, 2)),
  function() internal("t_col_means", matrix(rnorm(6), 3)),
  function() internal("t_evalInR", quote(stop("inside"))),
  function() internal("t_drawThenFail", 2L)
)
if (torture) gctorture(TRUE)
for (call in calls) quietly(call())
if (torture) gctorture(FALSE)
cat(sprintf("battery: %d calls completed%s\n", length(calls), if (torture) " under gctorture" else ""))
