# Several methods at once: each test exactly as alone, refusals before any
# draw, and the print's verdict on whether they agree and which to trust.

test_that("each method's test is the one it gives alone, drawing what the bootstrap draws", {
  r <- eu_returns(1:400)
  methods <- c("bootstrap", "hac", "self-normalized")
  set.seed(5)
  both <- sharpe_test(r, block_size = 4, resamples = 199, method = methods)
  after <- .Random.seed
  expect_s3_class(both, "corvex_comparison")
  expect_identical(names(both$tests), methods)
  set.seed(5)
  alone <- sharpe_test(r, block_size = 4, resamples = 199, method = "bootstrap")
  expect_identical(.Random.seed, after)
  expect_identical(both$tests$bootstrap$p.value, alone$p.value)
  expect_identical(both$tests$hac$p.value, sharpe_test(r, method = "hac")$p.value)
  expect_identical(both$tests[["self-normalized"]]$conf.int,
    sharpe_test(r, method = "self-normalized")$conf.int)
  expect_identical(both$recommended,
    corvex:::automatic_method(corvex:::default_weight(corvex:::library_returns(r, TRUE))))
  # Refused before any draw: an unknown method, a repeated one, bad data.
  set.seed(5)
  before <- .Random.seed
  expect_error(sharpe_test(r, block_size = 4, method = c("bootstrap", "hax")),
    "several different ones to compare them")
  expect_error(sharpe_test(r, block_size = 4, method = c("hac", "hac")), "several different")
  expect_error(sharpe_test(cbind(r[, 1], 0), block_size = 4, method = c("bootstrap", "hac")),
    "constant")
  expect_identical(.Random.seed, before)
})

test_that("the comparison says whether the tests agree at 5% and which to trust", {
  r <- eu_returns(1:400)
  set.seed(6)
  both <- sharpe_test(r, block_size = 4, resamples = 199,
    method = c("bootstrap", "hac", "self-normalized"))
  with_p <- function(p, recommended = "bootstrap") {
    for (k in seq_along(p)) both$tests[[k]]$p.value <- p[k]
    both$recommended <- recommended
    corvex:::comparison_reading(both)
  }
  # The issue's pair: 0.030, 0.0037 and 0.539.
  reading <- with_p(c(0.030, 0.0037, 0.539))
  expect_match(reading[1], paste("disagree at the 5% level: bootstrap and HAC reject,",
    "self-normalized does not"), fixed = TRUE)
  expect_match(reading[1], "recommends the bootstrap test here")
  expect_match(reading[2], "^Reading: significant at 10% and 5%, not at 1% \\(p = 0.03\\)")
  # The 5% bar from both sides.
  expect_match(with_p(c(0.05, 0.05, 0.05))[1], "agree at the 5% level")
  expect_match(with_p(c(0.05, 0.0501, 0.05))[1], "HAC does not")
  expect_match(with_p(c(0.2, 0.01, 0.3), "self-normalized")[1],
    "recommends the self-normalized test here.*persistent volatility")
  # The recommended test not among those run: no reading of it.
  hac_only <- both
  hac_only$tests <- both$tests["hac"]
  hac_only$recommended <- "bootstrap"
  expect_length(corvex:::comparison_reading(hac_only), 1)
  expect_match(corvex:::comparison_reading(hac_only), "not among those run")
  out <- utils::capture.output(print(both))
  expect_match(out, "3 tests of a Sharpe ratio difference", all = FALSE)
  expect_identical(sum(grepl("^ *(bootstrap|hac|self-normalized) +-?[0-9]", out)), 3L)
})

test_that("the picture of a comparison is each test's interval around the one estimate", {
  skip_if_not_installed("ggplot2")
  r <- eu_returns(1:400)
  set.seed(7)
  both <- sharpe_test(r, block_size = 4, resamples = 199, method = c("hac", "bootstrap"),
    alternative = "greater")
  p <- ggplot2::autoplot(both)
  rows <- p$data
  # Top to bottom in the order asked: the first test on the top row.
  expect_identical(as.character(rows$label[nrow(rows)]),
    sprintf("hac, p = %s", format(signif(both$tests$hac$p.value, 2))))
  expect_identical(ggplot2::layer_scales(p)$y$get_limits(), as.character(rows$label))
  expect_identical(rows$estimate, rep(both$tests$hac$estimate[["difference"]], 2))
  expect_identical(rows$low, c(both$tests$bootstrap$conf.int[1], both$tests$hac$conf.int[1]))
  # A one-sided interval runs to the edge of the picture, not off it.
  expect_true(all(is.finite(rows$high)))
  expect_identical(as.character(rows$status), ifelse(c(both$tests$bootstrap$p.value,
    both$tests$hac$p.value) <= 0.05, "significant", "not significant"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(plot(both))
})
