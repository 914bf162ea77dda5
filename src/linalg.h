// Linear-algebra pieces shared between the least-squares fit and the
// prewhitened standard error.
#ifndef CORVEX_LINALG_H
#define CORVEX_LINALG_H

#include <RcppArmadillo.h>

#include "errors.h"

namespace cvx {

// General inverse; fails with "inv(): matrix seems singular".
arma::mat invertGeneral(const arma::mat& A, Diagnostics* diagnostics = nullptr);

// fastLm and baseSVD, their warnings and failures reported through
// `diagnostics` when given (see Diagnostics).
Rcpp::List leastSquaresFit(Rcpp::NumericVector y, Rcpp::NumericMatrix X,
                           Diagnostics* diagnostics);
Rcpp::List singularValues(Rcpp::NumericMatrix X, Diagnostics* diagnostics);

}  // namespace cvx

#endif
