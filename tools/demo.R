# The main job on real data: the bootstrap test and a block-size
# calibration on daily DAX and FTSE log returns (datasets::EuStockMarkets),
# then each index's own Sharpe ratio with its interval.
library(corvex)
returns <- diff(log(datasets::EuStockMarkets[, c("DAX", "FTSE")]))
cat("Daily log returns of the DAX and the FTSE,", nrow(returns), "trading days, 1991-1998\n")

timed <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- expr
  cat(sprintf("(%.2f s)\n", proc.time()[["elapsed"]] - started))
  value
}

cat("\n== Calibrating the block size on the last 250 days ==\n")
recent <- returns[(nrow(returns) - 249):nrow(returns), ]
set.seed(2026)
calibration <- timed(calibrate_block_size(recent,
  block_sizes = c(1, 2, 4, 6, 8, 10), level = 0.05,
  resamples = 499, pseudo_series = 200, mean_block_length = 5, burn_in = 100
))
print(calibration)

cat("\n== Testing H0: Sharpe ratio of DAX = Sharpe ratio of FTSE (all days, annualised) ==\n")
set.seed(2026)
test <- timed(sharpe_test(returns, block_size = calibration$block_size, resamples = 4999,
  scale = 260))
print(test)
cat(sprintf(paste0(
  "Reading: the DAX's annualised Sharpe ratio minus the FTSE's is %.3f, 95%% interval ",
  "[%.3f, %.3f];\na p-value of %.3f %s\n"),
  test$estimate[["difference"]], test$conf.int[1], test$conf.int[2], test$p.value,
  if (test$p.value < 0.05) "rejects equal Sharpe ratios at the 5% level." else
    "gives no evidence against equal Sharpe ratios at the 5% level."
))

cat("\n== Is the DAX better? One-sided, the same resamples ==\n")
set.seed(2026)
print(sharpe_test(returns, block_size = calibration$block_size, resamples = 4999,
  scale = 260, alternative = "greater"))

cat("\n== The asymptotic test with the same HAC standard error ==\n")
print(sharpe_test(returns, method = "hac", scale = 260))

cat("\n== Each index on its own: its Sharpe ratio with its interval (annualised) ==\n")
cat(paste("The default test is the bootstrap, or the self-normalized test for an index",
          "whose volatility\nis persistent under a Sharpe ratio that matters (`method`",
          "says which ran).\n"))
set.seed(2026)
print(timed(sharpe_ratios(diff(log(datasets::EuStockMarkets)),
  block_size = calibration$block_size, resamples = 4999, scale = 260)))
