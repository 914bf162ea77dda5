// Linear-algebra pieces shared between the least-squares fit and the
// prewhitened standard error, in R's types: what the rest of the library
// needs without Armadillo's headers (the functions on Armadillo's matrices
// are in linalg_matrices.h).
#ifndef CORVEX_LINALG_H
#define CORVEX_LINALG_H

#include <Rcpp.h>

#include <vector>

#include "errors.h"

namespace cvx {

// The minimum-norm solver's working space for one shape of design, kept
// from one solve to the next: LAPACK's answer to its workspace query
// depends on the shape alone, so one query serves every later solve of
// that shape with the same sizes (and so the same computation).
struct SolverWorkspace {
  int rows = -1, columns = -1;
  std::vector<double> work;
  std::vector<int> iwork;
};

// fastLm and baseSVD, their warnings and failures reported through
// `diagnostics` when given (see Diagnostics).
Rcpp::List leastSquaresFit(Rcpp::NumericVector y, Rcpp::NumericMatrix X,
                           Diagnostics* diagnostics);
Rcpp::List singularValues(Rcpp::NumericMatrix X, Diagnostics* diagnostics);

}  // namespace cvx

#endif
