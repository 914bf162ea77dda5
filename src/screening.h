// The observed side of a universe's pairs, shared by the stepdown's one
// call for all pairs and the pairwise screen's compiled batches.
#ifndef CORVEX_SCREENING_H
#define CORVEX_SCREENING_H

#include <Rcpp.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace cvx {

// What became of a pair's observed side on the team.
enum PairState : char {
  kDone = 0,
  // Its own test would end or warn (no standard error: a bandwidth past the
  // sample, singular moments; a warning of the linear algebra): the pair
  // is run on its own, which says why in the test's own words.
  kRecheck = 1,
  // It needs R (R's ar.ols, or LAPACK on numbers that are not finite), or
  // has fewer than two periods: only R's thread can compute it as its own
  // test does.
  kNeedsR = 2
};

// Refuses pairs (first[p], second[p]) that do not both name one of the N
// columns (1-based) of a universe's returns.
void requirePairsOfColumns(const Rcpp::IntegerVector& first,
                           const Rcpp::IntegerVector& second, int N);

// For pair p, columns firsts[p] and seconds[p] (1-based, checked by the
// caller) of the T x N column-major `data`: its Sharpe ratio difference
// and standard error as the pair's own test computes them, where state[p]
// is kDone. Each strategy's moments are computed once; the standard errors
// run on `threads` threads, the same values for every count, away from R
// (what needs R is left undone and marked). With `bandwidths`, also each
// such pair's automatic HAC bandwidth. Draws nothing.
void observePairs(const double* data, int T, int N, const int* firsts, const int* seconds,
                  R_xlen_t P, int threads, double* differences, double* errors,
                  std::vector<char>& state, double* bandwidths = nullptr);

// compute(from, to, worker) over pairs 0 .. P - 1 in tasks of a few pairs,
// on a team of `threads` (prepare(workers) first, with the team's size),
// in batches between which R's thread answers an interrupt; a pair costs
// about costPerPair operations.
void runPairTasks(R_xlen_t P, int threads, std::int64_t costPerPair,
                  const std::function<void(int)>& prepare,
                  const std::function<void(R_xlen_t, R_xlen_t, int)>& compute);

}  // namespace cvx

#endif
