// The prewhitened HAC standard error as the calibration of the R interface
// uses it: a pseudo series whose automatic bandwidth reaches past its own
// sample has no standard error, where the observed data would be refused.
#ifndef CORVEX_HAC_H
#define CORVEX_HAC_H

#include <RcppArmadillo.h>

namespace cvx {

// computeSeParzenPw, or, when asked, NaN in place of its error for a series
// whose automatic bandwidth reaches past its residuals. With
// compiledAutoregression, the bandwidth's autoregressions are fitted in
// compiled code wherever that gives R's ar.ols values to the bit, and by
// R's ar.ols elsewhere: the same standard error, without R's evaluation.
double seParzenPw(Rcpp::NumericMatrix returns, bool bandwidthBeyondSampleIsNaN,
                  bool compiledAutoregression);

// computeAlphaHat, its autoregressions fitted as seParzenPw's.
double alphaHat(Rcpp::NumericMatrix series, bool compiledAutoregression);

}  // namespace cvx

#endif
