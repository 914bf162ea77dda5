test_that("the Parzen kernel takes its tabulated values and is even", {
  cases <- c(0, 0.25, -0.25, 0.5, -0.5, 0.75, -0.75, 1, -1, 1.5, NaN)
  expected <- c(1, 23 / 32, 23 / 32, 1 / 4, 1 / 4, 1 / 32, 1 / 32, 0, 0, 0, 0)
  got <- vapply(cases, function(x) internal("t_kernelParzen", x), numeric(1))
  expect_equal(got, expected, tolerance = 1e-15)
})

test_that("computeVhat centres levels and squares", {
  r <- eu_returns(1:50)
  V <- internal("t_computeVhat", cbind(r, 99))
  expect_identical(V, moments_plain(r))
  expect_identical(internal("t_computeVhat", matrix(c(0.1, 0.2), 1)), matrix(0, 1, 4))
  expect_identical(dim(internal("t_computeVhat", matrix(numeric(0), 0, 2))), c(0L, 4L))
  V <- internal("t_computeVhat", cbind(c(1, NA, 3), c(1, 2, 4)))
  expect_true(all(is.na(V[, c(1, 3)])) && !anyNA(V[, c(2, 4)]))
  V <- internal("t_computeVhat", cbind(rep(0.3, 10), rnorm(10)))
  expect_identical(V[, c(1, 3)], matrix(0, 10, 2))
})

test_that("autocovariances divide by T at every lag", {
  set.seed(4)
  y <- matrix(rnorm(30), 10)
  expect_equal(internal("t_computeGammaHat", y, 0L), crossprod(y) / 10, tolerance = 1e-15)
  expect_equal(internal("t_computeGammaHat", y, 2L), crossprod(y[3:10, ], y[1:8, ]) / 10,
    tolerance = 1e-15)
  expect_equal(internal("t_computeGammaHat", y, 9L), outer(y[10, ], y[1, ]) / 10)
  e <- caught(internal("t_computeGammaHat", y, 10L))
  expect_identical(conditionMessage(e), "j must be smaller than the row dimension!")
})

test_that("computePsiHat matches sandwich's HAC meat with Parzen weights", {
  skip_if_not_installed("sandwich")
  set.seed(5)
  E <- matrix(rnorm(400), 100)
  E[, 2] <- stats::filter(E[, 2], 0.6, method = "recursive")
  E <- scale(E, scale = FALSE)
  attributes(E) <- list(dim = dim(E))
  n <- nrow(E)
  alpha <- internal("t_computeAlphaHat", E)
  expect_equal(alpha, alpha_plain(E), tolerance = 1e-12)
  S <- 2.6614 * (alpha * n)^0.2
  expect_gt(S, 2)
  # sandwich's meat is (1/n) sum_j w(j/S) Gamma_j (both signs of j), with
  # the estimating functions taken as the series itself.
  holder <- structure(list(E = E), class = "corvex_series")
  registerS3method("estfun", "corvex_series", function(x, ...) x$E, envir = asNamespace("sandwich"))
  weights <- vapply((0:(n - 1)) / S, parzen, numeric(1))
  meat <- sandwich::meatHAC(holder, weights = weights, adjust = FALSE)
  expect_equal(internal("t_computePsiHat", E), unname(meat) * n / (n - 4), tolerance = 1e-12)
  expect_equal(internal("t_computePsiHat", E), psi_plain(E), tolerance = 1e-12)
})

test_that("the bandwidth uses zero, one or two lags as S says", {
  # A series with no autocorrelation fitted at all: alpha = 0, S = 0.
  E <- cbind(c(1, -1, 1, -1, 1, -1, 1, -1) * 0 + c(1, 2, 1, 2, 1, 2, 1, 2) - 1.5)
  alpha <- internal("t_computeAlphaHat", E)
  psi <- internal("t_computePsiHat", E)
  S <- 2.6614 * (alpha * 8)^0.2
  expected <- crossprod(E) / 8
  j <- 1
  while (j < S) {
    G <- crossprod(E[(j + 1):8, , drop = FALSE], E[1:(8 - j), , drop = FALSE]) / 8
    expected <- expected + parzen(j / S) * (G + t(G))
    j <- j + 1
  }
  expect_equal(psi, expected * 8 / 4, tolerance = 1e-12)
  # A fitted coefficient of exactly 0 gives S = 0: Gamma_0 alone, and with
  # T = 4 the small-sample factor 4/0 makes it infinite.
  flat <- matrix(c(1, 0, -1, 0), 4)
  expect_identical(internal("t_computeAlphaHat", flat), 0)
  expect_identical(internal("t_computePsiHat", flat), matrix(Inf))
})

test_that("computeAlphaHat: one column, zero columns, and ar.ols's own errors", {
  set.seed(6)
  x <- matrix(as.numeric(arima.sim(list(ar = 0.5), 200)), ncol = 1)
  rho <- drop(ar.ols(x[, 1], aic = FALSE, order.max = 1L)$ar)
  expect_equal(internal("t_computeAlphaHat", x), 4 * rho^2 / (1 - rho)^4, tolerance = 1e-12)
  expect_identical(internal("t_computeAlphaHat", matrix(numeric(0), 10, 0)), NaN)

  suppressMessages(trace("ar.ols", quote(stop("ar.ols refused: custom text")), print = FALSE))
  on.exit(suppressMessages(untrace("ar.ols")))
  e <- caught(internal("t_computeAlphaHat", x))
  expect_identical(conditionMessage(e), "ar.ols refused: custom text")
  expect_identical(class(e)[1], "Rcpp::eval_error")
})

test_that("the standard error agrees with a plain-R prewhitened HAC estimate", {
  for (rows in list(1:120, 200:700)) {
    r <- eu_returns(rows)
    expect_equal(internal("t_computeSeParzenPw", r), se_plain(r), tolerance = 1e-10)
  }
  # Strongly persistent moments: the fitted singular values exceed 0.97 and
  # are clamped.
  set.seed(10)
  persistent <- function() as.numeric(stats::filter(rnorm(300), 0.995, method = "recursive"))
  walk <- cbind(persistent() / 10 + 5, persistent() / 10 + 3)
  V <- moments_plain(walk)
  A <- t(sapply(1:4, function(i) lm.fit(V[-300, ], V[-1, i])$coefficients))
  expect_gt(max(svd(A)$d), 0.97)
  expect_equal(internal("t_computeSeParzenPw", walk), se_plain(walk), tolerance = 1e-10)
  expect_false(isTRUE(all.equal(se_plain(walk), se_plain(walk, clamp = Inf))))
})

test_that("each standard error calls ar.ols exactly four times", {
  counter <- new.env()
  counter$calls <- 0
  suppressMessages(trace("ar.ols", bquote(assign("calls", get("calls", .(counter)) + 1, envir = .(counter))), print = FALSE))
  on.exit(suppressMessages(untrace("ar.ols")))
  internal("t_computeSeParzenPw", eu_returns(1:60))
  expect_identical(counter$calls, 4)
})

test_that("standard error edge cases", {
  e <- caught(internal("t_computeSeParzenPw", matrix(1:5 + 0, 5)))
  expect_identical(conditionMessage(e), "index out of bounds")
  e <- caught(internal("t_computeSeParzenPw", matrix(c(0.1, 0.2), 1)))
  expect_identical(conditionMessage(e), "upper value must be greater than lower value")
  expect_error(internal("t_computeSeParzenPw", matrix(numeric(0), 0, 2)), "negative")
  out <- capture.output(e <- caught(internal("t_computeSeParzenPw", cbind(rep(0.01, 10), rnorm(10)))))
  expect_identical(conditionMessage(e), "inv(): matrix seems singular")
  expect_identical(out, c("", "error: inv(): matrix seems singular"))
  set.seed(12)
  expect_no_error(capture.output(internal("t_computeSeParzenPw", matrix(rnorm(10), 5))))
})
