// Linear-algebra pieces shared between the least-squares fit and the
// prewhitened standard error.
#ifndef CORVEX_LINALG_H
#define CORVEX_LINALG_H

#include <RcppArmadillo.h>

#include <vector>

#include "errors.h"

namespace cvx {

// General inverse; fails with "inv(): matrix seems singular".
arma::mat invertGeneral(const arma::mat& A, Diagnostics* diagnostics = nullptr);

// The minimum-norm solver's working space for one shape of design, kept
// from one solve to the next: LAPACK's answer to its workspace query
// depends on the shape alone, so one query serves every later solve of
// that shape with the same sizes (and so the same computation).
struct SolverWorkspace {
  int rows = -1, columns = -1;
  std::vector<double> work;
  std::vector<int> iwork;
};

// The least-squares coefficients of y on X as fastLm computes them (LU for
// a square X, else the minimum-norm solution); failures as fastLm's. A
// `workspace` carries the solver's working space between calls.
arma::colvec leastSquaresCoefficients(const arma::mat& X, const arma::colvec& y,
                                      Diagnostics* diagnostics,
                                      SolverWorkspace* workspace = nullptr);

// baseSVD's decomposition: A = U diag(s) V', all of U and V. On failure
// (which it warns of) the three are empty and it returns false.
bool singularValueDecomposition(arma::mat A, Diagnostics* diagnostics, arma::colvec& s,
                                arma::mat& U, arma::mat& V);

// fastLm and baseSVD, their warnings and failures reported through
// `diagnostics` when given (see Diagnostics).
Rcpp::List leastSquaresFit(Rcpp::NumericVector y, Rcpp::NumericMatrix X,
                           Diagnostics* diagnostics);
Rcpp::List singularValues(Rcpp::NumericMatrix X, Diagnostics* diagnostics);

}  // namespace cvx

#endif
