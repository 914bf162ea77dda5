run_test <- function(r, b, M, null_diff = 0) .Call("corvex_corvex", r, b, M, null_diff)

test_that("the p-value and the draws equal a plain-R replay", {
  cases <- list(
    list(rows = 1:24, b = 3L, M = 60L, null = 0),
    list(rows = 101:130, b = 4L, M = 40L, null = 0.05),
    list(rows = 301:340, b = 1L, M = 30L, null = -0.02),
    list(rows = 501:536, b = 12L, M = 30L, null = 0)
  )
  for (case in cases) {
    r <- eu_returns(case$rows)
    se <- internal("t_computeSeParzenPw", r)
    set.seed(100)
    got <- run_test(r, case$b, case$M, case$null)
    after <- .Random.seed
    set.seed(100)
    expected <- pvalue_plain(r, case$b, case$M, case$null, se)
    expect_identical(got$p.Value, expected, info = toString(case))
    expect_identical(after, .Random.seed, info = toString(case))
    expect_identical(got$Difference, internal("t_sharpeRatioDiff", r))
  }
})

test_that("every resample's statistic equals the plain-R replay to the bit", {
  # Power-of-two resample and block lengths take exact scalings in place of
  # divisions; T need not be a multiple of the block size; a single block
  # (b <= T < 2b) wraps at most starts.
  cases <- list(
    list(rows = 1:64, b = 8L, M = 25L),
    list(rows = 201:264, b = 1L, M = 25L),
    list(rows = 401:422, b = 3L, M = 25L),
    list(rows = 601:620, b = 20L, M = 25L),
    list(rows = 701:725, b = 20L, M = 25L),
    list(rows = 801:950, b = 7L, M = 10L)
  )
  # The x86-64 assembly and the portable C++ sums alike, and a build with
  # every optimisation and the machine's fused multiply-adds.
  builds <- list(
    list(library = test_library, entry = "corvex_bootstrapStatistics"),
    list(library = portable_library, entry = "t_variantBootstrapStatistics"),
    list(library = native_library, entry = "t_variantBootstrapStatistics")
  )
  for (build in builds) {
    for (case in cases) {
      r <- eu_returns(case$rows)
      set.seed(7)
      got <- internal(build$entry, r, case$b, case$M, 1L, library = build$library)
      after <- .Random.seed
      set.seed(7)
      expect_identical(got$statistics, statistics_plain(r, case$b, case$M), info = toString(case))
      expect_identical(after, .Random.seed, info = toString(case))
      # The observed side too: the standard error's products and sums.
      set.seed(7)
      shipped <- .Call("corvex_bootstrapStatistics", r, case$b, 0L, 1L)
      expect_identical(got[c("difference", "std.error")], shipped[c("difference", "std.error")],
        info = toString(case))
    }
  }
})

test_that("the result list and what the null difference changes", {
  r <- eu_returns(1:60)
  set.seed(1)
  a <- run_test(r, 5L, 99L, 0)
  set.seed(1)
  b <- run_test(r, 5L, 99L, 0)
  expect_identical(a, b)
  expect_named(a, c("Difference", "p.Value"))
  set.seed(1)
  far <- run_test(r, 5L, 99L, 10)
  expect_identical(far$Difference, a$Difference)
  expect_identical(far$p.Value, 1 / 100)
  expect_identical(run_test(cbind(r, 7), 5L, 0L), run_test(r, 5L, 0L))
})

test_that("no resamples or no complete block: nothing is drawn", {
  r <- eu_returns(1:40)
  set.seed(2)
  expect_identical(run_test(r, 5L, 0L)$p.Value, 1)
  expect_identical(.Random.seed, seed_after(2, function() NULL))
  # Without a complete block no resample has a statistic: no p-value, where
  # the count alone would give the floor 1 / (M + 1).
  set.seed(2)
  expect_identical(run_test(r, 41L, 9L)$p.Value, NaN)
  expect_identical(.Random.seed, seed_after(2, function() NULL))
})

test_that("a test without an observed statistic has no p-value but draws as usual", {
  # A zero standard error at the null (0/0): counting alone would make it the
  # most significant p-value there is.
  r <- eu_returns(1:60)
  d <- internal("t_sharpeRatioDiff", r)
  cases <- list(
    list(b = 3L, M = 49L, se = 0, null = d),
    list(b = 1L, M = 10L, se = NaN, null = 0),
    list(b = 30L, M = 5L, se = 0, null = d)
  )
  for (case in cases) {
    set.seed(9)
    got <- internal("t_bootstrapPValue", r, case$b, case$M, case$null, d, case$se)
    expect_identical(got, NaN, info = toString(case))
    expect_identical(.Random.seed, seed_after(9, function() runif(case$M * (60 %/% case$b))))
  }
  # No resamples: the p-value stays 1, as without them.
  expect_identical(internal("t_bootstrapPValue", r, 3L, 0L, d, d, 0), 1)
})

test_that("invalid block sizes and resample counts fail before anything runs", {
  r <- eu_returns(1:40)
  counter <- new.env()
  counter$calls <- 0
  suppressMessages(trace("ar.ols", bquote(assign("calls", get("calls", .(counter)) + 1, envir = .(counter))),
    print = FALSE))
  on.exit(suppressMessages(untrace("ar.ols")))
  cases <- list(
    list(b = 0L, M = 5L, msg = "blockSize must be a positive integer"),
    list(b = -3L, M = 5L, msg = "blockSize must be a positive integer"),
    list(b = 2L, M = -1L, msg = "numResamples must not be negative")
  )
  for (case in cases) {
    set.seed(3)
    e <- caught(run_test(r, case$b, case$M))
    expect_identical(conditionMessage(e), case$msg)
    expect_identical(class(e)[1], "Rcpp::exception")
    expect_identical(.Random.seed, seed_after(3, function() NULL))
  }
  expect_identical(counter$calls, 0)
})

test_that("data errors of the test", {
  e <- caught(run_test(matrix(rnorm(20), 20), 2L, 5L))
  expect_identical(conditionMessage(e), "index out of bounds")
  e <- caught(run_test(matrix(c(0.1, 0.2), 1), 1L, 5L))
  expect_identical(conditionMessage(e), "upper value must be greater than lower value")
  e <- caught(run_test(1:10, 1L, 5L))
  expect_identical(conditionMessage(e), "not a matrix")
  set.seed(8)
  ints <- matrix(sample(1:50, 60, replace = TRUE), 30)
  expect_identical(run_test(ints, 2L, 0L), run_test(ints + 0, 2L, 0L))
})
