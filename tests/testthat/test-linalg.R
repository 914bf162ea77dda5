test_that("fastLm agrees with lm.fit on a full-rank design", {
  set.seed(1)
  X <- cbind(1, rnorm(40), rnorm(40))
  y <- drop(X %*% c(0.5, -1, 2)) + rnorm(40)
  fit <- internal("t_fastLm", y, X)
  ref <- lm.fit(X, y)
  expect_named(fit, c("coef", "stderr", "resid"))
  expect_identical(dim(fit$coef), c(3L, 1L))
  expect_identical(dim(fit$resid), c(40L, 1L))
  expect_equal(drop(fit$coef), unname(ref$coefficients), tolerance = 1e-12)
  expect_equal(drop(fit$resid), unname(ref$residuals), tolerance = 1e-12)
  s2 <- sum(ref$residuals^2) / (40 - 3)
  expect_equal(drop(fit$stderr), sqrt(s2 * diag(solve(crossprod(X)))), tolerance = 1e-12)
  expect_equal(sum(fit$resid), 0, tolerance = 1e-12)
})

test_that("a rank-deficient design gets the minimum-norm solution", {
  set.seed(2)
  x <- rnorm(30)
  # The second column differs from the first by one ulp: numerically rank 2,
  # yet its cross-product still inverts, so the coefficients are visible.
  X <- cbind(x, x * (1 + 2^-52), rnorm(30))
  y <- rnorm(30)
  s <- svd(X)
  keep <- s$d > s$d[1] * 2^-53
  min_norm <- s$v[, keep] %*% (t(s$u[, keep]) %*% y / s$d[keep])
  expect_silent(fit <- internal("t_fastLm", y, X))
  expect_equal(drop(fit$coef), drop(min_norm), tolerance = 1e-10)
  expect_equal(fit$coef[1], fit$coef[2], tolerance = 1e-12)
})

test_that("exactly collinear columns solve silently, then the inverse fails", {
  X <- cbind(c(1, 2, 3, 4), c(1, 2, 3, 4))
  out <- capture.output(e <- caught(internal("t_fastLm", c(2, 4, 6, 8.5), X)))
  expect_identical(conditionMessage(e), "inv(): matrix seems singular")
  expect_identical(class(e)[1], "std::runtime_error")
  expect_identical(out, c("", "error: inv(): matrix seems singular"))
})

test_that("square, zero-column and mismatched designs", {
  X <- matrix(c(2, 1, 1, 3), 2)
  fit <- internal("t_fastLm", c(1, 2), X)
  expect_equal(drop(X %*% fit$coef), c(1, 2), tolerance = 1e-14)
  expect_true(all(is.infinite(fit$stderr) | is.nan(fit$stderr)))

  zero <- internal("t_fastLm", c(1, -2, 3), matrix(0, 3, 1))
  expect_identical(drop(zero$coef), 0)
  expect_identical(drop(zero$resid), c(1, -2, 3))
  expect_identical(drop(zero$stderr), Inf)

  out <- capture.output(e <- caught(internal("t_fastLm", c(1, 2), matrix(1, 3, 1))))
  msg <- "solve(): number of rows in the given matrices must be the same"
  expect_identical(conditionMessage(e), msg)
  expect_identical(out, c("", paste("error:", msg)))
})

test_that("a singular square system warns on the console before failing", {
  out <- capture.output(e <- caught(internal("t_fastLm", c(1, 2), matrix(c(1, 2, 2, 4), 2))))
  expect_identical(out, c(
    "", "warning: solve(): system seems singular; attempting approx solution",
    "", "error: inv(): matrix seems singular"
  ))
  expect_identical(conditionMessage(e), "inv(): matrix seems singular")

  near <- matrix(c(1, 1, 1, 1 + 2^-52), 2)
  out <- capture.output(caught(internal("t_fastLm", c(1, 2), near)))
  expect_match(out[2], "^warning: solve\\(\\): system seems singular \\(rcond: [0-9.e+-]+\\); attempting approx solution$")
})

test_that("baseSVD returns the full decomposition", {
  set.seed(3)
  for (dims in list(c(4, 4), c(5, 2), c(2, 5))) {
    X <- matrix(rnorm(prod(dims)), dims[1])
    s <- internal("t_baseSVD", X)
    r <- min(dims)
    expect_named(s, c("d", "u", "v"))
    expect_identical(dim(s$d), c(as.integer(r), 1L))
    expect_identical(dim(s$u), as.integer(c(dims[1], dims[1])))
    expect_identical(dim(s$v), as.integer(c(dims[2], dims[2])))
    expect_equal(s$u[, 1:r] %*% diag(drop(s$d), r) %*% t(s$v[, 1:r]), X, tolerance = 1e-12)
    expect_equal(crossprod(s$u), diag(dims[1]), tolerance = 1e-12)
    expect_equal(drop(s$d), svd(X)$d, tolerance = 1e-12)
  }
  expect_equal(drop(internal("t_baseSVD", diag(c(1, 3, 2)))$d), c(3, 2, 1))
  empty <- internal("t_baseSVD", matrix(numeric(0), 0, 3))
  expect_identical(dim(empty$d), c(0L, 1L))
  expect_identical(dim(empty$u), c(0L, 0L))
  expect_identical(empty$v, diag(3))
})

test_that("a LAPACK error on non-finite data unwinds the frame before R sees it", {
  X <- cbind(1, c(1, 2, NaN, 4, 5))
  y <- c(1, 2, 3, 4, 6)
  set.seed(13)
  e <- caught(internal("t_drawThenFastLm", 4L, y, X))
  expect_match(conditionMessage(e), "BLAS/LAPACK routine")
  # The random-number scope was left on the way out: the draws are stored.
  expect_identical(.Random.seed, seed_after(13, function() runif(4)))
  # And the test itself on such data fails the same way, cleanly.
  r <- eu_returns(1:30)
  r[30, 1] <- NA
  expect_error(.Call("corvex_corvex", r, 3L, 9L, 0), "BLAS/LAPACK routine")
})
