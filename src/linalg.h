// Linear-algebra pieces shared between the least-squares fit and the
// prewhitened standard error.
#ifndef CORVEX_LINALG_H
#define CORVEX_LINALG_H

#include <RcppArmadillo.h>

namespace cvx {

// General inverse; fails with "inv(): matrix seems singular".
arma::mat invertGeneral(const arma::mat& A);

}  // namespace cvx

#endif
