# The line a test's print ends with: the levels at which it rejects, each
# level's bar pinned from both sides, and the claim in the test's terms.

test_that("the reading names the usual levels a p-value clears, at each bar", {
  r <- eu_returns(1:400)
  test <- sharpe_test(r, method = "hac")
  names <- sub("^Sharpe ratio of ", "", names(test$estimate)[1:2])
  higher <- names[if (test$estimate[["difference"]] > 0) 1 else 2]
  with_p <- function(p) {
    test$p.value <- p
    corvex:::reading_line(test)
  }
  cases <- list(
    list(0.1001, "not significant at 10%, 5% or 1% \\(p = 0.1\\): the data do not show"),
    list(0.1, "significant at 10%, not at 5% or 1% \\(p = 0.1\\).*at the 10% level"),
    list(0.0501, "significant at 10%, not at 5% or 1%"),
    list(0.05, "significant at 10% and 5%, not at 1% \\(p = 0.05\\).*at the 5% level"),
    list(0.0101, "significant at 10% and 5%, not at 1%"),
    list(0.01, "significant at 1%, and so at 5% and 10% \\(p = 0.01\\)"),
    list(1e-6, "significant at 1%.*\\(p = 1e-06\\)"))
  for (case in cases) expect_match(with_p(case[[1]]), case[[2]], info = case[[1]])
  expect_match(with_p(0.01), sprintf("the Sharpe ratios of %s and %s differ \\(%s's is higher\\)",
    names[1], names[2], higher))
  expect_no_match(with_p(0.2), "higher")
  expect_null(with_p(NaN))
  # The print ends with it.
  out <- utils::capture.output(print(test))
  expect_gt(grep("^Reading:", out), grep("sample estimates", out))
})

test_that("the reading states the alternative tested: one-sided, a nonzero null, one strategy", {
  r <- eu_returns(1:400)
  colnames(r) <- names <- c("DAX", "FTSE")
  cases <- list(
    list(quote(sharpe_test(r, method = "hac", alternative = "greater")),
      sprintf("%s's Sharpe ratio exceeds %s's\\.", names[1], names[2])),
    list(quote(sharpe_test(r, method = "hac", alternative = "less", null_difference = 0.02)),
      sprintf("%s's Sharpe ratio falls short of %s's by more than 0.02", names[1], names[2])),
    list(quote(sharpe_test(r[, 1], method = "hac", null_difference = 0.5)),
      "the Sharpe ratio differs from 0.5 \\(it is below\\)"),
    list(quote(sharpe_test(r[, 1], method = "hac", null_difference = -0.5, alternative = "greater")),
      "the Sharpe ratio exceeds -0.5"))
  for (case in cases) {
    test <- suppressWarnings(eval(case[[1]]))
    expect_match(corvex:::reading_line(test), case[[2]], info = deparse(case[[1]]))
  }
})
