// The prewhitened HAC standard error as the calibration of the R interface
// uses it: a pseudo series whose automatic bandwidth reaches past its own
// sample has no standard error, where the observed data would be refused.
#ifndef CORVEX_HAC_H
#define CORVEX_HAC_H

#include <RcppArmadillo.h>

namespace cvx {

// computeSeParzenPw, or, when asked, NaN in place of its error for a series
// whose automatic bandwidth reaches past its residuals.
double seParzenPw(Rcpp::NumericMatrix returns, bool bandwidthBeyondSampleIsNaN);

}  // namespace cvx

#endif
