// The prewhitened HAC standard error as the calibration of the R interface
// uses it: a pseudo series whose automatic bandwidth reaches past its own
// sample has no standard error, where the observed data would be refused.
#ifndef CORVEX_HAC_H
#define CORVEX_HAC_H

#include <Rcpp.h>

#include <vector>

#include "errors.h"
#include "linalg.h"

namespace cvx {

// computeSeParzenPw, or, when asked, NaN in place of its error for a series
// whose automatic bandwidth reaches past its residuals. With
// compiledAutoregression, the bandwidth's autoregressions are fitted in
// compiled code wherever that gives R's ar.ols values to the bit, and by
// R's ar.ols elsewhere: the same standard error, without R's evaluation.
// With `diagnostics` (the interface's entry points), the linear algebra's
// warnings are kept there and its failures classed (see Diagnostics), and a
// bandwidth past the sample, when it is an error, has the class
// "corvex_bandwidth_error". A `bandwidth`, when given, receives the
// automatic bandwidth of the prewhitened residuals once it is computed.
double seParzenPw(Rcpp::NumericMatrix returns, bool bandwidthBeyondSampleIsNaN,
                  bool compiledAutoregression, Diagnostics* diagnostics = nullptr,
                  double* bandwidth = nullptr);

// The same standard error of the first column's Sharpe ratio alone: the
// delta method on its two moment series (the returns and their squares,
// centred), prewhitened and kernel-weighted as for a pair.
double seSharpeRatio(Rcpp::NumericMatrix returns, bool bandwidthBeyondSampleIsNaN,
                     bool compiledAutoregression, Diagnostics* diagnostics = nullptr);

// One strategy's moment series: its returns and their squares, each
// centred on its two-pass mean, with the two means and its Sharpe ratio,
// as every standard error and statistic of the strategy computes them.
// What is the strategy's alone is computed once for all its pairs.
struct MomentSeries {
  double mean = 0, meanOfSquares = 0, sharpeRatio = 0;
  std::vector<double> centred, centredSquares;
};
MomentSeries momentSeries(const double* x, int T);

// seParzenPw of the pair (first, second) from their moment series.
double pairStandardError(const MomentSeries& first, const MomentSeries& second, int T,
                         bool bandwidthBeyondSampleIsNaN, bool compiledAutoregression,
                         Diagnostics* diagnostics, SolverWorkspace* workspace = nullptr,
                         double* bandwidth = nullptr);

// Both of them from the centred moment series V (k columns of T values)
// and the gradient g of the statistic in the moments: the first-order
// autoregression of V with its singular values bounded at 0.97, the Parzen
// long-run covariance of its residuals (small-sample factor for V's
// columns), recoloured, and sqrt(g' Omega g / T). With
// diagnostics->awayFromR it calls nothing of R's (see Diagnostics), and
// may run on any thread. A `workspace` serves the autoregression's solves
// from one call to the next (see SolverWorkspace). A `bandwidth`, when
// given, receives the residuals' automatic bandwidth, even one past the
// sample (then the standard error is NaN or refused).
double prewhitenedStandardError(const double* const* V, int T, int k,
                                const double* gradient, bool bandwidthBeyondSampleIsNaN,
                                bool compiledAutoregression, Diagnostics* diagnostics,
                                SolverWorkspace* workspace = nullptr,
                                double* bandwidth = nullptr);

// computeAlphaHat, its autoregressions fitted as seParzenPw's.
double alphaHat(Rcpp::NumericMatrix series, bool compiledAutoregression);

}  // namespace cvx

#endif
