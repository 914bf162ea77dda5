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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// The four cross sums of every pair of a run, each from 0 in block order:
// with z the scaled block means of the first strategy (x) and of its
// squares (q), and of the second, the pair test's sums of z0 z1, z1 z2,
// z0 z3 and z2 z3.
struct CrossSums {
  double *a01, *a12, *a03, *a23;
};

void crossSums(const Run& run, int blocks, int N, const double* zx, const double* zq,
               const CrossSums& sums) {
  double* __restrict u01 = sums.a01 + run.pairFrom;
  double* __restrict u12 = sums.a12 + run.pairFrom;
  double* __restrict u03 = sums.a03 + run.pairFrom;
  double* __restrict u23 = sums.a23 + run.pairFrom;
  const double* xi = zx + run.first;
  const double* qi = zq + run.first;
  const double* xj = zx + run.secondFrom;
  const double* qj = zq + run.secondFrom;
  const int n = run.length;
  int r = 0;
#if defined(__SSE2__)
  // Two pairs per register, the sums kept in registers over the blocks;
  // each product and each sum rounded on its own, as in the scalar loop.
  for (; r + 2 <= n; r += 2) {
    __m128d s01 = _mm_setzero_pd(), s12 = s01, s03 = s01, s23 = s01;
    for (int k = 0; k < blocks; ++k) {
      const size_t at = static_cast<size_t>(k) * N;
      const __m128d x1 = _mm_set1_pd(xi[at]), q1 = _mm_set1_pd(qi[at]);
      const __m128d x2 = _mm_loadu_pd(xj + at + r), q2 = _mm_loadu_pd(qj + at + r);
      s01 = _mm_add_pd(s01, _mm_mul_pd(x1, x2));
      s12 = _mm_add_pd(s12, _mm_mul_pd(x2, q1));
      s03 = _mm_add_pd(s03, _mm_mul_pd(x1, q2));
      s23 = _mm_add_pd(s23, _mm_mul_pd(q1, q2));
    }
    _mm_storeu_pd(u01 + r, s01);
    _mm_storeu_pd(u12 + r, s12);
    _mm_storeu_pd(u03 + r, s03);
    _mm_storeu_pd(u23 + r, s23);
  }
#endif
  for (; r < n; ++r) {
    double s01 = 0.0, s12 = 0.0, s03 = 0.0, s23 = 0.0;
    for (int k = 0; k < blocks; ++k) {
      const size_t at = static_cast<size_t>(k) * N;
      s01 = s01 + xi[at] * xj[at + r];
      s12 = s12 + xj[at + r] * qi[at];
      s03 = s03 + xi[at] * qj[at + r];
      s23 = s23 + qi[at] * qj[at + r];
    }
    u01[r] = s01;
    u12[r] = s12;
    u03[r] = s03;
    u23[r] = s23;
  }
}

// What a resample gives each strategy: its Sharpe ratio, its halves of the
// gradient as the first (g0, g2) and as the second (g1, g3) strategy of a
// pair, and its own entries of psi.
struct PerStrategy {
  const double *sharpe, *g0, *g1, *g2, *g3, *pxx, *pxq, *pqq;
};

// The statistic of pair p (strategies i and j): psi of (x_i, x_j, x_i^2,
// x_j^2) from the strategies' own entries and the four cross ones.
inline double pairStatistic(int p, int i, int j, const PerStrategy& own,
                            const CrossSums& sums, double perBlock, int T,
                            double observedDifference) {
  const double c01 = sums.a01[p] / perBlock, c12 = sums.a12[p] / perBlock,
               c03 = sums.a03[p] / perBlock, c23 = sums.a23[p] / perBlock;
  const double psi[4][4] = {{own.pxx[i], c01, own.pxq[i], c03},
                            {c01, own.pxx[j], c12, own.pxq[j]},
                            {own.pxq[i], c12, own.pqq[i], c23},
                            {c03, own.pxq[j], c23, own.pqq[j]}};
  const double gradient[4] = {own.g0[i], own.g1[j], own.g2[i], own.g3[j]};
  return cvx::statisticFromPsi(psi, gradient, T, own.sharpe[i] - own.sharpe[j],
                               observedDifference);
}

// The statistics of the pairs of a run. With SSE2, two pairs at a time,
// lane by lane the operations of statisticFromPsi in its order, each
// rounded on its own: the same bits, half the divisions' latency.
void finishRun(const Run& run, const PerStrategy& own, const CrossSums& sums,
               double perBlock, int T, const double* observedDifference,
               double* statistics) {
  const int i = run.first;
  int r = 0;
#if defined(__SSE2__)
  const __m128d blocks2 = _mm_set1_pd(perBlock),
                periods = _mm_set1_pd(static_cast<double>(T));
  const __m128d pxxI = _mm_set1_pd(own.pxx[i]), pxqI = _mm_set1_pd(own.pxq[i]),
                pqqI = _mm_set1_pd(own.pqq[i]), g0 = _mm_set1_pd(own.g0[i]),
                g2 = _mm_set1_pd(own.g2[i]), sharpeI = _mm_set1_pd(own.sharpe[i]);
  for (; r + 2 <= run.length; r += 2) {
    const int p = run.pairFrom + r, j = run.secondFrom + r;
    const __m128d c01 = _mm_div_pd(_mm_loadu_pd(sums.a01 + p), blocks2);
    const __m128d c12 = _mm_div_pd(_mm_loadu_pd(sums.a12 + p), blocks2);
    const __m128d c03 = _mm_div_pd(_mm_loadu_pd(sums.a03 + p), blocks2);
    const __m128d c23 = _mm_div_pd(_mm_loadu_pd(sums.a23 + p), blocks2);
    const __m128d pxxJ = _mm_loadu_pd(own.pxx + j), pxqJ = _mm_loadu_pd(own.pxq + j),
                  pqqJ = _mm_loadu_pd(own.pqq + j), g1 = _mm_loadu_pd(own.g1 + j),
                  g3 = _mm_loadu_pd(own.g3 + j);
    const __m128d psi[4][4] = {{pxxI, c01, pxqI, c03},
                               {c01, pxxJ, c12, pxqJ},
                               {pxqI, c12, pqqI, c23},
                               {c03, pxqJ, c23, pqqJ}};
    const __m128d gradient[4] = {g0, g1, g2, g3};
    __m128d q = _mm_setzero_pd();
    for (int col = 0; col < 4; ++col) {
      __m128d w = _mm_mul_pd(psi[0][col], gradient[0]);
      for (int row = 1; row < 4; ++row)
        w = _mm_add_pd(w, _mm_mul_pd(psi[row][col], gradient[row]));
      q = _mm_add_pd(q, _mm_mul_pd(w, gradient[col]));
    }
    const __m128d se = _mm_sqrt_pd(_mm_div_pd(q, periods));
    const __m128d difference = _mm_sub_pd(sharpeI, _mm_loadu_pd(own.sharpe + j));
    _mm_storeu_pd(
        statistics + p,
        _mm_div_pd(_mm_sub_pd(difference, _mm_loadu_pd(observedDifference + p)), se));
  }
#endif
  for (; r < run.length; ++r) {
    const int p = run.pairFrom + r;
    statistics[p] = pairStatistic(p, i, run.secondFrom + r, own, sums, perBlock, T,
                                  observedDifference[p]);
  }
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
  // Per strategy: its Sharpe ratio, its halves of the gradient as the
  // first and as the second strategy of a pair, and its own entries of
  // psi (its sums of products over the blocks).
  std::vector<double> sharpe(N), g0(N), g2(N), g1(N), g3(N), pxx(N), pxq(N), pqq(N);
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
        sharpe[s] = moments[c] / std::sqrt(ssq[c] / divisor);
        cvx::gradientOfFirst(moments[c], moments[c + 2], &g0[s], &g2[s]);
        cvx::gradientOfSecond(moments[c], moments[c + 2], &g1[s], &g3[s]);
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
        pxx[s] = xx / static_cast<double>(blocks);
        pxq[s] = xq / static_cast<double>(blocks);
        pqq[s] = qq / static_cast<double>(blocks);
      }
    }

    // The cross sums of every pair, each in block order.
    const CrossSums sums{a01.data(), a12.data(), a03.data(), a23.data()};
    for (const Run& run : runs) crossSums(run, blocks, N, zx.data(), zq.data(), sums);
    const PerStrategy own{sharpe.data(), g0.data(),  g1.data(),  g2.data(),
                          g3.data(),     pxx.data(), pxq.data(), pqq.data()};
    for (const Run& run : runs) {
      finishRun(run, own, sums, static_cast<double>(blocks), T, observedDifference,
                statistics.data());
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
  std::vector<double> distances(P);
  Rcpp::NumericVector exceedances(P), stepdown(P);
  Rcpp::LogicalVector anyFinite(P);
  Rcpp::NumericMatrix kept(keep ? P : 0, keep ? std::max(numResamples, 0) : 0);
  std::fill(anyFinite.begin(), anyFinite.end(), FALSE);
  const double* observed = observedDistance.begin();
  forEachJointResample(
      returns.begin(), T, N, blockSize, numResamples, i0.data(), j0.data(), P,
      observedDifference.begin(), [&](int m, const double* statistics) {
        if (keep) std::copy_n(statistics, P, kept.begin() + static_cast<R_xlen_t>(m) * P);
        double* d = distances.data();
        if (direction == 0) {
          for (int p = 0; p < P; ++p) d[p] = std::fabs(statistics[p]);
        } else if (direction > 0) {
          std::copy_n(statistics, P, d);
        } else {
          for (int p = 0; p < P; ++p) d[p] = -statistics[p];
        }
        for (int p = 0; p < P; ++p) {
          if (d[p] >= observed[p]) exceedances[p] += 1.0;
          if (std::isfinite(statistics[p])) anyFinite[p] = TRUE;
        }
        // The largest distance over the pairs from position l of the
        // ordering on, against the observed distance at l: StepM's
        // stepdown counts, every step at once. NaN never counts (fmax
        // keeps the number).
        double largest = -INFINITY;
        for (int l = P - 1; l >= 0; --l) {
          const int p = ordered[l];
          largest = std::fmax(largest, d[p]);
          if (largest >= observed[p]) stepdown[l] += 1.0;
        }
      });
  SEXP statistics = keep ? static_cast<SEXP>(kept) : R_NilValue;
  return Rcpp::List::create(
      Rcpp::Named("exceedances") = exceedances, Rcpp::Named("stepdown") = stepdown,
      Rcpp::Named("any.finite") = anyFinite, Rcpp::Named("statistics") = statistics);
}
