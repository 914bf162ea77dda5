// The test of one strategy's Sharpe ratio: its observed side (the Sharpe
// ratio and the prewhitened HAC standard error of its two moments) ahead of
// the pair test's resample loop and counts.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "bootstrap.h"
#include "corvex.h"
#include "errors.h"
#include "hac.h"

Rcpp::List sharpeRatioTest(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                           double nullRatio, int direction, int rank, bool keep,
                           int threads) {
  cvx::requireValidBlockSize(blockSize);
  cvx::requireValidResampleCount(numResamples);
  if (returns.ncol() < 1) cvx::throwIndexOutOfBounds();
  cvx::Diagnostics diagnostics;
  cvx::ObservedStatistic observed;
  observed.difference = cvx::sharpeRatioOf(returns.begin(), returns.nrow());
  observed.standardError = cvx::seSharpeRatio(returns, false, true, &diagnostics);
  return cvx::testAnswer(returns, cvx::Estimand::kSharpeRatio, blockSize, numResamples,
                         nullRatio, direction, rank, keep, threads, observed,
                         diagnostics);
}
