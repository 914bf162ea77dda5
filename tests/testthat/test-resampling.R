test_that("circular block sequences replay runif and consume floor(n / b) draws", {
  cases <- list(c(10, 3), c(5, 5), c(7, 1), c(120, 6), c(4, 9), c(1, 1))
  for (case in cases) {
    n <- case[1]
    b <- case[2]
    set.seed(42)
    got <- internal("t_cbbSequence", as.integer(n), as.integer(b))
    after <- .Random.seed
    set.seed(42)
    expect_identical(got, cbb_reference(n, b), info = paste(n, b))
    expect_identical(after, .Random.seed, info = paste(n, b))
  }
  set.seed(1)
  expect_identical(internal("t_cbbSequence", 4L, 9L), integer(0))
  expect_identical(.Random.seed, seed_after(1, function() NULL))
})

test_that("a circular block wraps past the last row and b = n is a rotation", {
  # Find a seed whose first start is 4 with n = 5.
  seed <- Find(function(s) {
    set.seed(s)
    floor(5 * runif(1)) + 1 == 4
  }, 1:100)
  set.seed(seed)
  expect_identical(internal("t_cbbSequence", 5L, 3L)[1:3], c(4L, 5L, 1L))
  set.seed(seed)
  expect_identical(internal("t_cbbSequence", 5L, 5L), c(4L, 5L, 1L, 2L, 3L))
})

test_that("circular block errors come before any draw", {
  for (args in list(c(10L, 0L), c(10L, -2L), c(0L, 3L), c(-1L, 1L))) {
    set.seed(5)
    e <- caught(internal("t_cbbSequence", args[1], args[2]))
    expect_identical(conditionMessage(e), "upper value must be greater than lower value")
    expect_identical(class(e)[1], "std::range_error")
    expect_identical(.Random.seed, seed_after(5, function() NULL))
  }
})

test_that("C concatenates integer vectors", {
  expect_identical(internal("t_C", 1:3, 5:4), c(1:3, 5:4))
  expect_identical(internal("t_C", integer(0), 2L), 2L)
})

test_that("stationary sequences replay runif, rexp and rpois exactly", {
  cases <- list(c(10, 3, 25), c(5, 1, 12), c(7, 4, 1), c(119, 5, 219), c(3, 50, 40))
  for (case in cases) {
    set.seed(7)
    got <- internal("t_sbSequenceCpp", as.integer(case[1]), as.integer(case[2]), as.integer(case[3]))
    after <- .Random.seed
    set.seed(7)
    expect_identical(got, sb_reference(case[1], case[2], case[3]), info = toString(case))
    expect_identical(after, .Random.seed, info = toString(case))
  }
})

test_that("mean block length 1 draws one start and one exponential per entry", {
  set.seed(9)
  got <- internal("t_sbSequenceCpp", 6L, 1L, 4L)
  after <- .Random.seed
  set.seed(9)
  starts <- integer(4)
  for (i in 1:4) {
    starts[i] <- floor(6 * runif(1)) + 1L
    rexp(1)
  }
  expect_identical(got, as.integer(starts))
  expect_identical(after, .Random.seed)
})

test_that("a block longer than two copies of the series keeps wrapping", {
  # Blocks of mean length 50 over 1 and 3 rows pass the end many times; every
  # entry is ((s - 1 + k) mod n) + 1, never missing.
  for (n in c(1L, 3L)) {
    for (seed in 1:30) {
      set.seed(seed)
      got <- internal("t_sbSequenceCpp", n, 50L, 20L)
      after <- .Random.seed
      set.seed(seed)
      expect_identical(got, sb_reference(n, 50, 20))
      expect_identical(after, .Random.seed)
      expect_false(anyNA(got))
    }
  }
  set.seed(1)
  expect_identical(internal("t_sbSequenceCpp", 1L, 50L, 6L), rep(1L, 6))
})

test_that("stationary sequence errors come before any draw", {
  cases <- list(
    list(c(0L, 3L, 5L), "upper value must be greater than lower value"),
    list(c(5L, 3L, 0L), "upper value must be greater than lower value"),
    list(c(5L, 0L, 4L), "meanBlockLength must be at least 1"),
    list(c(5L, -3L, 4L), "meanBlockLength must be at least 1")
  )
  for (case in cases) {
    set.seed(5)
    e <- caught(internal("t_sbSequenceCpp", case[[1]][1], case[[1]][2], case[[1]][3]))
    expect_identical(conditionMessage(e), case[[2]])
    expect_identical(.Random.seed, seed_after(5, function() NULL))
  }
  expect_error(internal("t_sbSequenceCpp", -2L, 3L, 4L), "negative")
  expect_error(internal("t_sbSequenceCpp", 2L, 3L, -4L), "negative")
})

test_that("Csample replays R's draws with equal probabilities", {
  set.seed(3)
  got <- internal("t_Csample", 11:20, 25L, TRUE, numeric(0))
  after <- .Random.seed
  set.seed(3)
  expect_identical(got, (11:20)[floor(10 * runif(25)) + 1])
  expect_identical(after, .Random.seed)

  set.seed(4)
  perm <- internal("t_Csample", 1:6, 6L, FALSE, numeric(0))
  set.seed(4)
  w <- 0:5
  ref <- integer(6)
  for (i in 1:6) {
    r <- 7 - i
    j <- floor(r * runif(1))
    ref[i] <- w[j + 1] + 1L
    w[j + 1] <- w[r]
  }
  expect_identical(perm, ref)
  expect_setequal(perm, 1:6)
  set.seed(1)
  expect_identical(internal("t_Csample", 1:3, 0L, TRUE, numeric(0)), integer(0))
  expect_identical(.Random.seed, seed_after(1, function() NULL))
})

test_that("Csample errors", {
  cases <- list(
    list(list(1:3, 4L, FALSE, numeric(0)), "Tried to sample more elements than in x without replacement"),
    list(list(1:3, 2L, TRUE, c(0.5, 0.5)), "Number of probabilities must equal input vector length"),
    list(list(1:3, 2L, TRUE, c(0.5, NA, 0.2)), "NAs not allowed in probability"),
    list(list(1:3, 2L, TRUE, c(0.5, -1, NA)), "Negative probabilities not allowed"),
    list(list(1:3, 2L, TRUE, c(0, 0, 0)), "Not enough positive probabilities"),
    list(list(integer(0), 2L, TRUE, numeric(0)), "cannot sample from an empty vector")
  )
  for (case in cases) {
    e <- caught(do.call(internal, c("t_Csample", case[[1]])))
    expect_identical(conditionMessage(e), case[[2]])
    expect_identical(class(e)[1], "std::range_error")
  }
  prob <- c(0.2, 0.3, 0.5)
  set.seed(1)
  expect_length(internal("t_Csample", 1:3, 5L, TRUE, prob), 5)
  expect_identical(prob, c(0.2, 0.3, 0.5))
})
