# The compiled order-one autoregression against R's own ar.ols, on a
# battery of series that can break it, and its refusals.

r_fit <- function(x) {
  fit <- stats::ar.ols(x, aic = FALSE, order.max = 1L)
  c(drop(fit$ar), drop(fit$var.pred))
}

battery <- function(seed, count) {
  set.seed(seed)
  lengths <- c(5, 6, 7, 10, 31, 120, 999, 1000, 4096, 10000)
  scales <- 10^c(-8, -4, -2, 0, 2, 4, 8)
  series <- list()
  for (k in seq_len(count)) {
    n <- sample(lengths, 1)
    scale <- sample(scales, 1)
    shape <- sample(c("normal", "t2", "ar", "unit root", "near constant", "trend",
                      "integers", "offset"), 1)
    e <- rnorm(n)
    x <- switch(shape,
      normal = e,
      t2 = rt(n, df = 2),
      ar = stats::filter(e, runif(1, -0.99, 0.99), method = "recursive"),
      "unit root" = cumsum(e),
      "near constant" = 1 + 1e-9 * e,
      trend = seq_len(n) + e,
      integers = as.double(sample(-3:3, n, replace = TRUE)),
      offset = 1e6 + e)
    series[[k]] <- scale * as.numeric(x)
  }
  series
}

test_that("the compiled fit is R's ar.ols to the bit wherever it answers", {
  answered <- 0
  for (x in battery(20261222, 400)) {
    got <- internal("t_arOlsOrderOne", x)
    if (is.null(got)) next
    answered <- answered + 1
    expect_identical(got, r_fit(x), label = sprintf("n = %d, sd = %g", length(x), sd(x)))
  }
  # Declining is for what R itself treats specially, not a way out.
  expect_gt(answered, 390)
  # A perfectly predictable series: ar = -1 and no innovation variance.
  x <- rep(c(1, -1), 20)
  expect_identical(internal("t_arOlsOrderOne", x), r_fit(x))
})

test_that("it declines where R takes another path, warns or fails", {
  set.seed(1)
  x <- rnorm(50)
  declined <- list(
    short = x[1:4],
    missing = replace(x, 7, NA),
    infinite = replace(x, 3, Inf),
    huge = c(1e308, -1e308, x),
    constant = rep(2, 30)
  )
  for (name in names(declined)) {
    expect_null(internal("t_arOlsOrderOne", declined[[name]]), label = name)
  }
  old <- options(matprod = "internal")
  on.exit(options(old))
  expect_null(internal("t_arOlsOrderOne", x))
})

test_that("the interface's standard error equals the original entry point's", {
  set.seed(3)
  data <- list(eu_returns(1:60), eu_returns(), 100 * eu_returns(1:500),
               matrix(rt(400, df = 3), ncol = 2), eu_returns(1:500) / 1e6)
  for (r in data) {
    expect_identical(internal("t_seCompiled", r), internal("t_computeSeParzenPw", r))
  }
  # The interface's entry point asks R only where the compiled fit
  # declines: never on ordinary returns, four times per standard error on
  # a series the compiled fit declines (here under a non-default product).
  counter <- new.env()
  counter$calls <- 0
  suppressMessages(trace("ar.ols", bquote(assign("calls", get("calls", .(counter)) + 1,
                                                 envir = .(counter))), print = FALSE))
  on.exit(suppressMessages(untrace("ar.ols")))
  r <- eu_returns(1:200)
  fast <- .Call("corvex_bootstrapStatistics", r, 2L, 0L, 1L)$std.error
  expect_identical(counter$calls, 0)
  old <- options(matprod = "internal")
  slow <- .Call("corvex_bootstrapStatistics", r, 2L, 0L, 1L)$std.error
  options(old)
  expect_identical(counter$calls, 4)
  expect_identical(fast, internal("t_computeSeParzenPw", r))
})
