# What the library's failures say to users: every condition the interface's
# entry points raise carries a class (and the numbers its translation
# needs), and R's translation is chosen by class. Each branch is reached
# through the real entry point on data that provokes it, past R's own
# checks, the way a future check that misses a case would let it through.

library_call <- function(r) {
  corvex:::call_library("corvex_bootstrapStatistics", r, 2L, 0L, 1L, context = "the pair")
}

test_that("each library condition is translated by its class", {
  set.seed(4)
  x <- rnorm(5)
  set.seed(6)
  prices <- 100 * exp(cumsum(rnorm(300, 0, 0.01)))
  prices <- cbind(prices, 100 * exp(cumsum(rnorm(300, 0, 0.01))))
  with_nan <- eu_returns(1:60)
  with_nan[30, 1] <- NaN
  cases <- list(
    list(r = prices, class = "corvex_bandwidth_error",
      text = "the automatic bandwidth of the HAC standard error exceeds the 300 periods of the pair"),
    list(r = cbind(x, 2 * x + 1), class = "corvex_singular_error",
      text = "the standard error cannot be computed on the pair: the moments of the two strategies are linearly dependent"),
    list(r = with_nan, class = "corvex_lapack_error",
      text = "the standard error cannot be computed on the pair: the computation met values that are not finite."),
    list(r = "not returns", class = "corvex_argument_error",
      text = paste("the library refused an argument the interface passed (returns must be a",
        "numeric matrix with at least 4 rows and 2 columns (it is a character vector));",
        "please report this."))
  )
  for (case in cases) {
    raw <- caught(.Call("corvex_bootstrapStatistics", case$r, 2L, 0L, 1L))
    expect_identical(class(raw)[1], case$class)
    e <- caught(library_call(case$r))
    expect_true(startsWith(conditionMessage(e), case$text), info = conditionMessage(e))
    expect_null(conditionCall(e))
  }
  # The bandwidth condition carries what its translation says.
  raw <- caught(.Call("corvex_bootstrapStatistics", prices, 2L, 0L, 1L))
  expect_identical(raw$periods, 300)
  expect_gt(raw$bandwidth, 300)
  # Its text, and the original entry point's failures, are the library's
  # own words, unchanged.
  expect_identical(conditionMessage(raw), "j must be smaller than the row dimension!")
  original <- caught(.Call("corvex_corvex", with_nan, 2L, 9L, 0))
  expect_identical(class(original), c("simpleError", "error", "condition"))
  expect_match(conditionMessage(original), "^BLAS/LAPACK routine 'DLASCL' gave error code")
})

test_that("an ill-conditioned standard error comes back as a classed warning", {
  # Two columns one unit in the last place apart, on five periods: the
  # prewhitening's square systems are singular to working precision, and
  # the approximate solution the linear algebra falls back on gives no
  # standard error.
  x <- c(0.94186939386774415, 1.4679619034197025, 0.70676108955791195,
    0.81900893026215182, -0.2934818487024517)
  y <- x
  y[1] <- x[1] + 2^-53
  r <- cbind(x, y)
  raw <- .Call("corvex_bootstrapStatistics", r, 2L, 0L, 1L)
  expect_match(raw$warnings, "^solve\\(\\): system seems singular", all = TRUE)
  w <- tryCatch(library_call(r), warning = identity)
  expect_s3_class(w, "corvex_ill_conditioned")
  expect_match(conditionMessage(w), "linear algebra was ill-conditioned on the pair")
  # Nothing was printed on the way: the warnings came back as data.
  expect_silent(suppressWarnings(library_call(r)))
})
