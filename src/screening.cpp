// The observed side of a universe's pairs in one call: each pair's Sharpe
// ratio difference and prewhitened HAC standard error, computed as the
// pair's own test computes them, so that a screen pays for the arithmetic
// and not for one call into the library per pair. What is a strategy's
// alone (its centred moments, means and Sharpe ratio) is computed once;
// the pairs' standard errors are shared out over a team of threads.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "screening.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ar_ols.h"
#include "corvex.h"
#include "errors.h"
#include "frame.h"
#include "hac.h"
#include "parallel.h"

namespace {

// Pairs per task: a task is then a few milliseconds, small enough for the
// workers to share out the last batch evenly.
constexpr int kPairsPerTask = 16;

}  // namespace

void cvx::observePairs(const double* data, int T, int N, const int* firsts,
                       const int* seconds, R_xlen_t P, int threads, double* differences,
                       double* errors, std::vector<char>& state, double* bandwidths) {
  // The strategies the pairs name, each once.
  std::vector<char> named(N, 0);
  for (R_xlen_t p = 0; p < P; ++p) named[firsts[p] - 1] = named[seconds[p] - 1] = 1;
  std::vector<MomentSeries> moments(N);
  for (int i = 0; i < N; ++i) {
    if (named[i]) moments[i] = momentSeries(data + static_cast<R_xlen_t>(i) * T, T);
  }
  const int byBlas = matrixProductsByBlas() ? 1 : 0;

  // Fewer than two periods leave no autoregression to fit: such pairs go
  // the way of R's thread, whose errors are the test's.
  state.assign(P, kNeedsR);
  if (T < 2 || P == 0) return;
  // Each worker's solver workspace, kept over all its pairs.
  std::vector<SolverWorkspace> workspaces;
  const auto computePairs = [&](R_xlen_t from, R_xlen_t to, int worker) {
    for (R_xlen_t p = from; p < to; ++p) {
      const MomentSeries &a = moments[firsts[p] - 1], &b = moments[seconds[p] - 1];
      Diagnostics diagnostics;
      diagnostics.singularIsNaN = true;
      diagnostics.awayFromR = true;
      diagnostics.matrixProductsByBlas = byBlas;
      // Whatever goes wrong away from R (memory, say) is left to R's thread,
      // which meets it again and reports it as R's error.
      try {
        const double se =
            pairStandardError(a, b, T, true, true, &diagnostics, &workspaces[worker],
                              bandwidths != nullptr ? bandwidths + p : nullptr);
        differences[p] = a.sharpeRatio - b.sharpeRatio;
        errors[p] = se;
        state[p] =
            diagnostics.needsR ? kNeedsR
            : diagnostics.singular || !diagnostics.warnings.empty() || std::isnan(se)
                ? kRecheck
                : kDone;
      } catch (...) {
        state[p] = kNeedsR;
      }
    }
  };
  runPairTasks(
      P, threads, 64 * static_cast<std::int64_t>(T),
      [&](int workers) { workspaces.resize(workers); }, computePairs);
}

void cvx::runPairTasks(R_xlen_t P, int threads, std::int64_t costPerPair,
                       const std::function<void(int)>& prepare,
                       const std::function<void(R_xlen_t, R_xlen_t, int)>& compute) {
  const R_xlen_t tasks = (P + kPairsPerTask - 1) / kPairsPerTask;
  std::unique_ptr<WorkerTeam> team = teamOf(tasks > 1 ? threads : 1);
  const int workers = team != nullptr ? team->size() : 1;
  prepare(workers);
  // Batches of a few tasks per worker, so that R's thread answers an
  // interrupt between them.
  const R_xlen_t perBatch = 8 * static_cast<R_xlen_t>(workers);
  InterruptPoll poll;
  for (R_xlen_t batch = 0; batch < tasks; batch += perBatch) {
    const int count = static_cast<int>(std::min(perBatch, tasks - batch));
    const auto task = [&, batch](int t, int worker) {
      const R_xlen_t from = (batch + t) * kPairsPerTask;
      compute(from, std::min(P, from + kPairsPerTask), worker);
    };
    if (team != nullptr) {
      team->start(count, task);
      team->finish();
    } else {
      for (int t = 0; t < count; ++t) task(t, 0);
    }
    poll.tick(static_cast<std::int64_t>(count) * kPairsPerTask * costPerPair);
  }
}

void cvx::requirePairsOfColumns(const Rcpp::IntegerVector& first,
                                const Rcpp::IntegerVector& second, int N) {
  for (R_xlen_t p = 0; p < first.size(); ++p) {
    if (first[p] < 1 || first[p] > N || second[p] < 1 || second[p] > N)
      Rcpp::stop("every pair must name two columns of returns");
  }
}

Rcpp::List observedPairs(Rcpp::NumericMatrix returns, Rcpp::IntegerVector first,
                         Rcpp::IntegerVector second, int threads) {
  const int T = returns.nrow(), N = returns.ncol();
  const R_xlen_t P = first.size();
  if (second.size() != P) Rcpp::stop("first and second must have the same length");
  cvx::requirePairsOfColumns(first, second, N);
  // Every R object exists before the team starts (see jointResampling).
  Rcpp::NumericVector difference(P, NA_REAL), standardError(P, NA_REAL),
      bandwidth(P, NA_REAL);
  Rcpp::LogicalVector recheck(P);
  Rcpp::NumericMatrix pair(T, 2);
  const double* data = returns.begin();
  const int* firsts = first.begin();
  const int* seconds = second.begin();
  double* differences = difference.begin();
  double* errors = standardError.begin();
  double* bandwidths = bandwidth.begin();
  std::vector<char> state;
  cvx::observePairs(data, T, N, firsts, seconds, P, threads, differences, errors, state,
                    bandwidths);

  // The pairs that need R, on R's thread as their own test computes them.
  cvx::InterruptPoll poll;
  for (R_xlen_t p = 0; p < P; ++p) {
    if (state[p] != cvx::kNeedsR) {
      recheck[p] = state[p] == cvx::kRecheck;
      continue;
    }
    std::copy_n(data + static_cast<R_xlen_t>(firsts[p] - 1) * T, T, pair.begin());
    std::copy_n(data + static_cast<R_xlen_t>(seconds[p] - 1) * T, T, pair.begin() + T);
    cvx::Diagnostics diagnostics;
    diagnostics.singularIsNaN = true;
    differences[p] = sharpeRatioDiff(pair);
    errors[p] = cvx::seParzenPw(pair, true, true, &diagnostics, bandwidths + p);
    recheck[p] =
        diagnostics.singular || !diagnostics.warnings.empty() || std::isnan(errors[p]);
    poll.tick(64 * static_cast<std::int64_t>(T));
  }
  return Rcpp::List::create(
      Rcpp::Named("difference") = difference, Rcpp::Named("std.error") = standardError,
      Rcpp::Named("recheck") = recheck, Rcpp::Named("bandwidth") = bandwidth);
}
