// The joint resampling of a universe as a loop other methods can run
// their own reductions over: every resample's signed statistic of every
// pair, from one circular block sequence of the calendar per resample.
#ifndef CORVEX_JOINT_H
#define CORVEX_JOINT_H

#include <functional>

#include "parallel.h"

namespace cvx {

// The universe: the T x N column-major returns (NaN where a strategy does
// not report), the block size and number of resamples, and P pairs
// (0-based columns first[p], second[p]) with their observed differences.
// Pairs 0 .. complete - 1 report in every period, and each one's
// statistics are its own test's on the calendar, to the bit; the others
// are judged on the rows both strategies report (joint_pairwise.h).
struct JointProblem {
  const double* returns;
  int T, N, blockSize, M;
  const int* first;
  const int* second;
  int P, complete;
  const double* observedDifference;
};

// sink(worker, m, statistics, sharpe): the P statistics of resample m and
// the N strategies' Sharpe ratios in it, on thread `worker` of the team (0
// for R's thread); each resample's are the same bits on any thread, so
// what a sink sums exactly per worker does not depend on the thread count.
using JointSink = std::function<void(int, int, const double*, const double*)>;

// Runs every resample on `team` (or on R's thread when it is null),
// drawing on R's thread exactly what one pair test of (T, blockSize, M)
// draws, in its order; nothing when no complete block fits. Call inside a
// random-number scope.
void forEachJointResample(const JointProblem& problem, WorkerTeam* team,
                          const JointSink& sink);

}  // namespace cvx

#endif
