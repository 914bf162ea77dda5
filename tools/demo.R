# The main job on real data: the bootstrap test and a block-size
# calibration on daily DAX and FTSE log returns (datasets::EuStockMarkets).
library(corvex)
r <- diff(log(datasets::EuStockMarkets[, c("DAX", "FTSE")]))
returns <- matrix(as.numeric(r), ncol = 2, dimnames = list(NULL, c("DAX", "FTSE")))

cat("Daily log returns, DAX and FTSE,", nrow(returns), "trading days (1991-1998)\n\n")
set.seed(2026)
elapsed <- system.time(test <- .Call("corvex_corvex", returns, 5L, 4999L, 0))[["elapsed"]]
cat("Sharpe ratio test, H0: SR(DAX) - SR(FTSE) = 0\n")
cat(sprintf("  block size 5, 4999 resamples\n  difference of daily Sharpe ratios %.5f\n  p-value %.4f   (%.2f s)\n\n",
  test$Difference, test$p.Value, elapsed))

sizes <- c(1L, 2L, 4L, 6L, 8L, 10L)
recent <- returns[(nrow(returns) - 249):nrow(returns), ]
set.seed(2026)
elapsed <- system.time(cal <- .Call(
  "corvex_blockSizeCalibrate", recent, sizes, 0.05, 499L, 200L, 5L, 100L
))[["elapsed"]]
cat("Block size calibration on the last 250 days (level 0.05, 200 pseudo series, 499 resamples)\n")
rates <- cal$Empirical.Rejection.Probs
print(data.frame(block.size = rates[1, ], rejection.rate = rates[2, ]), row.names = FALSE)
cat(sprintf("  chosen block size: %d   (%.2f s)\n", cal$b.optimal, elapsed))
