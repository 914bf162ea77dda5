// Joint resampling of a universe of strategies: one circular block
// sequence per resample, applied to the rows of every strategy at once, and
// every pair's studentized statistic from it, each to the bit the
// statistic the pair's own test computes from the same draws. What
// depends on one strategy only (its resample means, centred block means,
// Sharpe ratio and its own outer products) is computed once per resample;
// only the cross products of two strategies' block means are per pair.
// The stepdown over the pairs is reduced as the statistics are produced,
// so memory does not grow with the number of resamples.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "bootstrap.h"
#include "corvex.h"
#include "extended.h"
#include "frame.h"
#include "kernels.h"
#include "statistic.h"

namespace {

// Consecutive pairs that share their first strategy and whose second
// strategies are consecutive columns (every pair i < j of a universe is
// N - 1 such runs): their cross products run over contiguous memory.
struct Run {
  int first, secondFrom, pairFrom, length;
};

std::vector<Run> runsOf(const int* first, const int* second, int pairs) {
  std::vector<Run> runs;
  for (int p = 0; p < pairs; ++p) {
    if (!runs.empty()) {
      Run& last = runs.back();
      if (last.first == first[p] && last.secondFrom + last.length == second[p]) {
        ++last.length;
        continue;
      }
    }
    runs.push_back(Run{first[p], second[p], p, 1});
  }
  return runs;
}

// The loop: hands sink(m, statistics) the P signed statistics of every
// resample in resample order (statistics[p] for pair p, first[p] minus
// second[p], 0-based columns of the T x N matrix `returns`). Draws exactly
// what one pair test of (T, blockSize, M) draws; nothing when no complete
// block fits.
template <typename Sink>
void forEachJointResample(const double* returns, int T, int N, int blockSize, int M,
                          const int* first, const int* second, int P,
                          const double* observedDifference, Sink&& sink) {
  const int blocks = T / blockSize;
  if (blocks <= 0 || M <= 0 || P <= 0) return;
  const R_xlen_t length = static_cast<R_xlen_t>(blocks) * blockSize;

  // Strategies in groups of two, the rows of a group laid out as a pair
  // test lays out its two strategies; each column's sums are its own, so
  // where a strategy sits in a group does not change its bits. An odd
  // strategy out is grouped with itself.
  const int groups = (N + 1) / 2;
  std::vector<cvx::ResampleBuffers> buffers(groups);
  std::vector<const double*> rows(groups);
  for (int g = 0; g < groups; ++g) {
    const int a = 2 * g, b = std::min(2 * g + 1, N - 1);
    rows[g] = cvx::prepareRows(returns + static_cast<R_xlen_t>(a) * T,
                               returns + static_cast<R_xlen_t>(b) * T, T, blockSize,
                               buffers[g]);
  }
  std::vector<int> startsOf[2] = {std::vector<int>(blocks), std::vector<int>(blocks)};
  std::vector<const double*> pointers[2] = {
      std::vector<const double*>(static_cast<size_t>(groups) * blocks),
      std::vector<const double*>(static_cast<size_t>(groups) * blocks)};
  std::vector<cvx::GroupMeans> means(groups);

  // Per strategy: its scaled block means z (block-major, so that the
  // strategies of a block are contiguous), its means, Sharpe ratio and
  // own sums of products; per pair: the four cross sums.
  std::vector<double> zx(static_cast<size_t>(blocks) * N), zq(zx.size());
  std::vector<double> mu(N), gamma(N), sharpe(N), uxx(N), uxq(N), uqq(N);
  std::vector<double> a01(P), a12(P), a03(P), a23(P), statistics(P);
  const std::vector<Run> runs = runsOf(first, second, P);

  const cvx::Divisor resampleDivisor(length);
  const double rootB = std::pow(static_cast<double>(blockSize), 0.5);
  const double divisor = static_cast<double>(length - 1);
  const auto draw = [&](int* starts) {
    for (int j = 0; j < blocks; ++j) starts[j] = cvx::uniformIndex(T);
  };
  const auto pointTo = [&](const int* starts, const double** out) {
    for (int g = 0; g < groups; ++g, out += blocks) {
      for (int j = 0; j < blocks; ++j)
        out[j] = rows[g] + 4 * static_cast<R_xlen_t>(starts[j]);
    }
  };

  // Two resamples in flight, as in the pair test: the next resample is
  // drawn before the current one is finished, so the first pass of its
  // means runs inside the current correction pass.
  int cur = 0;
  draw(startsOf[cur].data());
  pointTo(startsOf[cur].data(), pointers[cur].data());
  for (int g = 0; g < groups; ++g) {
    cvx::firstPassSums(pointers[cur].data() + static_cast<R_xlen_t>(g) * blocks, blocks,
                       blockSize, means[g].sums);
  }
  cvx::InterruptPoll poll;
  for (int m = 0; m < M; ++m) {
    const bool more = m + 1 < M;
    const int nxt = cur ^ 1;
    if (more) {
      draw(startsOf[nxt].data());
      pointTo(startsOf[nxt].data(), pointers[nxt].data());
    }
    for (int g = 0; g < groups; ++g) {
      const double* const* current =
          pointers[cur].data() + static_cast<R_xlen_t>(g) * blocks;
      const double* const* next =
          more ? pointers[nxt].data() + static_cast<R_xlen_t>(g) * blocks : current;
      cvx::resampleMeans(current, next, blocks, blockSize, resampleDivisor, means[g]);
      double moments[4];
      for (int c = 0; c < 4; ++c)
        moments[c] = cvx::selectMean(means[g].plain[c], means[g].corrected[c]);
      double ssq[2] = {0.0, 0.0};
      const double* blockMeans =
          cvx::blockMeansOfResample(current, blocks, blockSize, moments, buffers[g], ssq);
      const int columns = 2 * g + 1 < N ? 2 : 1;
      for (int c = 0; c < columns; ++c) {
        const int s = 2 * g + c;
        mu[s] = moments[c];
        gamma[s] = moments[c + 2];
        sharpe[s] = moments[c] / std::sqrt(ssq[c] / divisor);
        double xx = 0.0, xq = 0.0, qq = 0.0;
        for (int k = 0; k < blocks; ++k) {
          const double x = rootB * blockMeans[4 * k + c],
                       q = rootB * blockMeans[4 * k + c + 2];
          zx[static_cast<size_t>(k) * N + s] = x;
          zq[static_cast<size_t>(k) * N + s] = q;
          xx = xx + x * x;
          xq = xq + x * q;
          qq = qq + q * q;
        }
        uxx[s] = xx;
        uxq[s] = xq;
        uqq[s] = qq;
      }
    }

    // The cross sums of every pair, each in block order.
    std::fill(a01.begin(), a01.end(), 0.0);
    std::fill(a12.begin(), a12.end(), 0.0);
    std::fill(a03.begin(), a03.end(), 0.0);
    std::fill(a23.begin(), a23.end(), 0.0);
    for (const Run& run : runs) {
      double* u01 = a01.data() + run.pairFrom;
      double* u12 = a12.data() + run.pairFrom;
      double* u03 = a03.data() + run.pairFrom;
      double* u23 = a23.data() + run.pairFrom;
      for (int k = 0; k < blocks; ++k) {
        const double* x = zx.data() + static_cast<size_t>(k) * N;
        const double* q = zq.data() + static_cast<size_t>(k) * N;
        const double xi = x[run.first], qi = q[run.first];
        const double* xj = x + run.secondFrom;
        const double* qj = q + run.secondFrom;
        for (int r = 0; r < run.length; ++r) {
          u01[r] = u01[r] + xi * xj[r];
          u12[r] = u12[r] + xj[r] * qi;
          u03[r] = u03[r] + xi * qj[r];
          u23[r] = u23[r] + qi * qj[r];
        }
      }
    }
    for (int p = 0; p < P; ++p) {
      const int i = first[p], j = second[p];
      const double upper[10] = {uxx[i], a01[p], uxx[j], uxq[i], a12[p],
                                uqq[i], a03[p], uxq[j], a23[p], uqq[j]};
      const double moments[4] = {mu[i], mu[j], gamma[i], gamma[j]};
      statistics[p] = cvx::studentizedStatistic(
          upper, moments, blocks, T, sharpe[i] - sharpe[j], observedDifference[p]);
    }
    sink(m, statistics.data());
    cur = nxt;
    poll.tick(length * groups + static_cast<std::int64_t>(P) * blocks);
  }
}

}  // namespace

Rcpp::List jointResampling(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                           Rcpp::IntegerVector first, Rcpp::IntegerVector second,
                           Rcpp::NumericVector observedDifference,
                           Rcpp::NumericVector observedDistance,
                           Rcpp::IntegerVector order, int direction, bool keep) {
  cvx::requireValidBlockSize(blockSize);
  cvx::requireValidResampleCount(numResamples);
  const int T = returns.nrow(), N = returns.ncol();
  const int P = static_cast<int>(first.size());
  if (second.size() != P || observedDifference.size() != P ||
      observedDistance.size() != P || order.size() != P) {
    Rcpp::stop("the pairs' arguments must have one element per pair");
  }
  std::vector<int> i0(P), j0(P), ordered(P);
  for (int p = 0; p < P; ++p) {
    if (first[p] < 1 || first[p] > N || second[p] < 1 || second[p] > N)
      Rcpp::stop("every pair must name two columns of the returns");
    if (order[p] < 1 || order[p] > P)
      Rcpp::stop("the order must be a permutation of the pairs");
    i0[p] = first[p] - 1;
    j0[p] = second[p] - 1;
    ordered[p] = order[p] - 1;
  }
  if (direction < -1 || direction > 1) Rcpp::stop("direction must be -1, 0 or 1");

  // A statistic's distance in the direction of the alternative: |t| for a
  // two-sided test, t for "greater", -t for "less" (negation is exact, so
  // -t >= -t_obs is t <= t_obs to the bit).
  const auto distance = [direction](double t) {
    return direction == 0 ? std::fabs(t) : direction > 0 ? t : -t;
  };
  Rcpp::NumericVector exceedances(P), stepdown(P);
  Rcpp::LogicalVector anyFinite(P);
  Rcpp::NumericMatrix kept(keep ? P : 0, keep ? std::max(numResamples, 0) : 0);
  std::fill(anyFinite.begin(), anyFinite.end(), FALSE);
  const double* observed = observedDistance.begin();
  forEachJointResample(
      returns.begin(), T, N, blockSize, numResamples, i0.data(), j0.data(), P,
      observedDifference.begin(), [&](int m, const double* statistics) {
        if (keep) std::copy_n(statistics, P, kept.begin() + static_cast<R_xlen_t>(m) * P);
        for (int p = 0; p < P; ++p) {
          if (distance(statistics[p]) >= observed[p]) exceedances[p] += 1.0;
          if (std::isfinite(statistics[p])) anyFinite[p] = TRUE;
        }
        // The largest distance over the pairs from position l of the
        // ordering on, against the observed distance at l: StepM's
        // stepdown counts, every step at once. NaN never counts (fmax
        // keeps the number).
        double largest = -INFINITY;
        for (int l = P - 1; l >= 0; --l) {
          const int p = ordered[l];
          largest = std::fmax(largest, distance(statistics[p]));
          if (largest >= observed[p]) stepdown[l] += 1.0;
        }
      });
  SEXP statistics = keep ? static_cast<SEXP>(kept) : R_NilValue;
  return Rcpp::List::create(
      Rcpp::Named("exceedances") = exceedances, Rcpp::Named("stepdown") = stepdown,
      Rcpp::Named("any.finite") = anyFinite, Rcpp::Named("statistics") = statistics);
}
