// How a uniform draw becomes a row: the one rule every resampling sequence
// and the bulk stream reader use, so that all of them replay R's stream.
#ifndef CORVEX_RANDOM_INDEX_H
#define CORVEX_RANDOM_INDEX_H

#include <Rcpp.h>

namespace cvx {

// A uniform 0-based index below n from one unif_rand(): trunc(n * U), the
// rule of RcppArmadillo's sample with equal probabilities, so that every
// sequence replays R's stream for a given seed.
inline int uniformIndex(int n) {
  return static_cast<int>(n * unif_rand());
}

}  // namespace cvx

#endif
