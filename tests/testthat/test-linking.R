test_that("other compiled code can call the exported functions", {
  skip_on_cran()
  skip_if_not(has_sources, "needs the package sources")
  dir <- tempfile("corvex-client")
  dir.create(dir)
  writeLines(c(
    '#include <corvex.h>',
    'extern "C" SEXP client_call(SEXP x) {',
    '  Rcpp::NumericMatrix m(x);',
    '  Rcpp::NumericVector a = m(Rcpp::_, 0), b = m(Rcpp::_, 1);',
    '  Rcpp::NumericMatrix bound = cbindCpp(a, b);',
    '  return Rcpp::List::create(sharpeRatioDiff(m), bound);',
    '}'
  ), file.path(dir, "client.cpp"))
  libs <- system.file("libs", package = "corvex")
  so <- file.path(libs, paste0("corvex", .Platform$dynlib.ext))
  writeLines(c(
    paste0("PKG_CPPFLAGS = -I", shQuote(file.path(repo_root, "src")),
      " -I", shQuote(system.file("include", package = "Rcpp")),
      " -I", shQuote(system.file("include", package = "RcppArmadillo"))),
    paste0("PKG_LIBS = ", shQuote(so), " -Wl,-rpath,", shQuote(libs))
  ), file.path(dir, "Makevars"))
  old <- setwd(dir)
  on.exit(setwd(old))
  log <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "client.cpp"),
    stdout = TRUE, stderr = TRUE)
  client <- file.path(dir, paste0("client", .Platform$dynlib.ext))
  expect_true(file.exists(client), info = paste(log, collapse = "\n"))
  dll <- dyn.load(client)
  on.exit(dyn.unload(client), add = TRUE)
  r <- eu_returns(1:50)
  out <- .Call(getNativeSymbolInfo("client_call", dll), r)
  expect_identical(out[[1]], internal("t_sharpeRatioDiff", r))
  expect_identical(out[[2]], r)
})

test_that("the shipped library registers no routines and has two entry points", {
  info <- getDLLRegisteredRoutines("corvex")
  expect_identical(sum(vapply(info, length, integer(1))), 0L)
  expect_true(is.loaded("corvex_corvex"))
  expect_true(is.loaded("corvex_blockSizeCalibrate"))
})
