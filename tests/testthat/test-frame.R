test_that("scalar, matrix and vector rules convert as R coerces", {
  expect_identical(internal("t_asScalarInt", 2.9), 2L)
  expect_identical(internal("t_asScalarInt", -2.9), -2L)
  expect_identical(internal("t_asScalarInt", TRUE), 1L)
  expect_identical(internal("t_asScalarInt", NA), NA_integer_)
  expect_identical(internal("t_asScalarInt", as.raw(7)), 7L)
  expect_identical(internal("t_asScalarDouble", 3L), 3)
  expect_identical(internal("t_asScalarDouble", 2 + 0i), 2)
  expect_warning(internal("t_asScalarDouble", 2 + 1i), "imaginary parts discarded")

  m <- internal("t_asNumericMatrix", matrix(1:6, 2))
  expect_identical(m, matrix(as.numeric(1:6), 2))
  expect_identical(internal("t_asNumericMatrix", matrix(c(TRUE, FALSE), 1)), matrix(c(1, 0), 1))
  expect_identical(internal("t_asIntegerVector", c(1.9, -2.5, 3)), c(1L, -2L, 3L))
  expect_identical(internal("t_asIntegerVector", integer(0)), integer(0))
  expect_identical(internal("t_asIntegerVector", c(TRUE, FALSE)), c(1L, 0L))
})

test_that("conversion failures carry their message and Rcpp class", {
  cases <- list(
    list("t_asScalarInt", "3", "not compatible with requested type", "Rcpp::not_compatible"),
    list("t_asScalarInt", c(2, 3), "expecting a single value", "Rcpp::not_compatible"),
    list("t_asScalarInt", integer(0), "expecting a single value", "Rcpp::not_compatible"),
    list("t_asScalarInt", NULL, "expecting a single value", "Rcpp::not_compatible"),
    list("t_asScalarDouble", list(1), "not compatible with requested type", "Rcpp::not_compatible"),
    list("t_asScalarDouble", sum, "not compatible with requested type", "Rcpp::not_compatible"),
    list("t_asNumericMatrix", c(1, 2), "not a matrix", "Rcpp::not_a_matrix"),
    list("t_asNumericMatrix", data.frame(a = 1, b = 2), "not compatible with requested type", "Rcpp::not_compatible"),
    list("t_asNumericMatrix", NULL, "not compatible with requested type", "Rcpp::not_compatible"),
    list("t_asIntegerVector", "a", "not compatible with requested type", "Rcpp::not_compatible")
  )
  for (case in cases) {
    e <- caught(internal(case[[1]], case[[2]]))
    expect_identical(conditionMessage(e), case[[3]], info = deparse(case[[2]]))
    expect_identical(class(e), c(case[[4]], "C++Error", "error", "condition"))
    expect_identical(names(unclass(e)), c("message", "call", "cppstack"))
  }
})

test_that("arguments are converted from the last to the first", {
  e <- caught(internal("t_convertThree", "a", c(2, 3), 1))
  expect_identical(conditionMessage(e), "expecting a single value")
  e <- caught(internal("t_convertThree", "a", 2, "b"))
  expect_identical(conditionMessage(e), "not compatible with requested type")
  e <- caught(.Call("corvex_corvex", "returns", c(2, 3), 10L, 0))
  expect_identical(conditionMessage(e), "expecting a single value")
  e <- caught(.Call("corvex_blockSizeCalibrate", 1, 1L, 0.05, 1L, 1L, 1L, "x"))
  expect_identical(conditionMessage(e), "not compatible with requested type")
})

test_that("draws made before a failure stay consumed", {
  set.seed(11)
  e <- caught(internal("t_drawThenFail", 3L))
  expect_identical(conditionMessage(e), "failed after drawing")
  expect_identical(class(e), c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_identical(.Random.seed, seed_after(11, function() runif(3)))
})

test_that("an unknown exception becomes a try-error condition", {
  e <- caught(internal("t_throwUnknown"))
  expect_identical(conditionMessage(e), "c++ exception (unknown reason)")
})

test_that("R functions called from inside keep their error message and warnings", {
  e <- caught(internal("t_evalInR", quote(stop("boom: ", "exact text"))))
  expect_identical(conditionMessage(e), "boom: exact text")
  expect_identical(class(e), c("Rcpp::eval_error", "C++Error", "error", "condition"))
  expect_warning(v <- internal("t_evalInR", quote({
    warning("passes through")
    42
  })), "passes through")
  expect_identical(v, 42)
})

test_that("a coercion warning turned into an error still leaves the frame cleanly", {
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(internal("t_asScalarDouble", 1 + 1i), "imaginary parts")
  options(old)
  set.seed(3)
  expect_error(internal("t_drawThenFail", 2L), "failed after drawing")
  expect_identical(.Random.seed, seed_after(3, function() runif(2)))
})
