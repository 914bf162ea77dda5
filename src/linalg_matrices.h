// The linear algebra on Armadillo's matrices, for the two sources that
// compute with them (numeric.cpp, hac.cpp); every other source includes
// linalg.h alone, and compiles without Armadillo.
#ifndef CORVEX_LINALG_MATRICES_H
#define CORVEX_LINALG_MATRICES_H

#include <RcppArmadillo.h>

#include "errors.h"
#include "linalg.h"

namespace cvx {

// General inverse; fails with "inv(): matrix seems singular".
arma::mat invertGeneral(const arma::mat& A, Diagnostics* diagnostics = nullptr);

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

}  // namespace cvx

#endif
