test_that("rbindCpp stacks vectors and matrices", {
  expect_identical(internal("t_rbindVV", c(1, 2, 3), c(4, 5, 6)), rbind(c(1, 2, 3), c(4, 5, 6)))
  expect_identical(internal("t_rbindVV", numeric(0), numeric(0)), matrix(numeric(0), 2, 0))
  A <- matrix(1:6 + 0, 2)
  expect_identical(internal("t_rbindMM", A, matrix(7:9 + 0, 1)), rbind(A, 7:9))
  expect_identical(
    conditionMessage(caught(internal("t_rbindVV", c(1, 2), c(1, 2, 3)))),
    "rbind failed due to mismatch in length"
  )
  expect_identical(
    conditionMessage(caught(internal("t_rbindMM", A, matrix(1, 2, 2)))),
    "rbind failed due to mismatch in number of columns"
  )
})

test_that("cbindCpp binds in every form, the vector first, and refuses short sources", {
  M <- matrix(c(1, 2, 3, 4, 5, 6), 3)
  z <- c(7, 8, 9)
  expect_identical(internal("t_cbindVM", z, M), unname(cbind(z, M)))
  expect_identical(internal("t_cbindMV", M, z), unname(cbind(z, M)))
  expect_identical(internal("t_cbindVV", c(1, 2), c(3, 4)), cbind(c(1, 2), c(3, 4)))
  expect_identical(internal("t_cbindMM", M, M[, 2:1]), cbind(M, M[, 2:1]))
  # A longer source is cut to the result's rows.
  expect_identical(internal("t_cbindVV", c(1, 2), c(3, 4, 5)), cbind(c(1, 2), c(3, 4)))
  expect_identical(internal("t_cbindMM", M[1:2, ], M), cbind(M[1:2, ], M[1:2, ]))
  short <- "cbind failed due to a source with fewer rows than the result"
  expect_identical(conditionMessage(caught(internal("t_cbindVV", c(1, 2, 3), c(1, 2)))), short)
  expect_identical(conditionMessage(caught(internal("t_cbindMM", M, M[1:2, ]))), short)
  expect_identical(conditionMessage(caught(internal("t_cbindVM", c(z, 1), M))), short)
})

test_that("col_means uses the extended-precision two-pass mean", {
  expect_identical(internal("t_col_means", matrix(numeric(0), 0, 2)), c(NaN, NaN))
  expect_identical(internal("t_col_means", matrix(numeric(0), 3, 0)), numeric(0))
  expect_identical(internal("t_col_means", matrix(c(1e308, 1e308), 2)), 1e308)
  expect_identical(internal("t_col_means", matrix(c(1, 2, 4), 3)), 7 / 3)
  x <- matrix(rnorm(60), 20)
  expect_identical(internal("t_col_means", x), apply(x, 2, mean))
  expect_identical(internal("t_col_means", cbind(c(1, NaN), c(1, 2))), c(NaN, 1.5))
})

test_that("element-wise powers", {
  expect_identical(internal("t_pow15", c(4, -1, 0)), c(8, NaN, 0))
  expect_identical(internal("t_pow2", -3), 9)
  expect_identical(internal("t_sqrtCpp", c(-4, 9)), c(NaN, 3))
})
