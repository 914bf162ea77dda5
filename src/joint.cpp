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
#include <memory>
#include <utility>
#include <vector>

#include "batches.h"
#include "bootstrap.h"
#include "corvex.h"
#include "extended.h"
#include "frame.h"
#include "gradient.h"
#include "joint.h"
#include "joint_lanes.h"
#include "joint_pairwise.h"
#include "means.h"
#include "parallel.h"
#include "pipeline.h"
#include "statistic.h"
#include "stream.h"

namespace {

using cvx::CrossSums;
using cvx::PairRun;
using cvx::PerStrategy;

std::vector<PairRun> runsOf(const int* first, const int* second, int pairs) {
  std::vector<PairRun> runs;
  for (int p = 0; p < pairs; ++p) {
    if (!runs.empty()) {
      PairRun& last = runs.back();
      if (last.first == first[p] && last.secondFrom + last.length == second[p]) {
        ++last.length;
        continue;
      }
    }
    runs.push_back(PairRun{first[p], second[p], p, 1});
  }
  return runs;
}

}  // namespace

// Kept out of line: inlined into the resample loop, its counters no longer
// fit in registers and the loop waits on the stack.
__attribute__((noinline)) void cvx::crossSums(const PairRun& run, int blocks, int N,
                                              const double* zx, const double* zq,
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
  // Four pairs at a time, two per register, the sums kept in registers
  // over the blocks (eight chains of additions to overlap); each product
  // and each sum rounded on its own, as in the scalar loop, which takes
  // the last pairs of a run.
  for (; r + 4 <= n; r += 4) {
    __m128d s01 = _mm_setzero_pd(), s12 = s01, s03 = s01, s23 = s01;
    __m128d t01 = s01, t12 = s01, t03 = s01, t23 = s01;
    for (int k = 0; k < blocks; ++k) {
      const size_t at = static_cast<size_t>(k) * N;
      const __m128d x1 = _mm_set1_pd(xi[at]), q1 = _mm_set1_pd(qi[at]);
      const __m128d x2 = _mm_loadu_pd(xj + at + r), q2 = _mm_loadu_pd(qj + at + r);
      const __m128d y2 = _mm_loadu_pd(xj + at + r + 2),
                    p2 = _mm_loadu_pd(qj + at + r + 2);
      s01 = _mm_add_pd(s01, _mm_mul_pd(x1, x2));
      t01 = _mm_add_pd(t01, _mm_mul_pd(x1, y2));
      s12 = _mm_add_pd(s12, _mm_mul_pd(x2, q1));
      t12 = _mm_add_pd(t12, _mm_mul_pd(y2, q1));
      s03 = _mm_add_pd(s03, _mm_mul_pd(x1, q2));
      t03 = _mm_add_pd(t03, _mm_mul_pd(x1, p2));
      s23 = _mm_add_pd(s23, _mm_mul_pd(q1, q2));
      t23 = _mm_add_pd(t23, _mm_mul_pd(q1, p2));
    }
    _mm_storeu_pd(u01 + r, s01);
    _mm_storeu_pd(u12 + r, s12);
    _mm_storeu_pd(u03 + r, s03);
    _mm_storeu_pd(u23 + r, s23);
    _mm_storeu_pd(u01 + r + 2, t01);
    _mm_storeu_pd(u12 + r + 2, t12);
    _mm_storeu_pd(u03 + r + 2, t03);
    _mm_storeu_pd(u23 + r + 2, t23);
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

namespace {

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

}  // namespace

// With SSE2, two pairs at a time, lane by lane the operations of
// statisticFromPsi in its order, each rounded on its own: the same bits,
// half the divisions' latency.
void cvx::finishRun(const PairRun& run, const PerStrategy& own, const CrossSums& sums,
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

cvx::PairwisePart cvx::pairwisePart(const double* returns, int T, int N, int blockSize,
                                    const int* first, const int* second, int from,
                                    int to) {
  PairwisePart part;
  part.T = T;
  part.blockSize = blockSize;
  part.from = from;
  part.pairs = to - from;
  const size_t cells = static_cast<size_t>(N) * T;
  part.present.assign(cells, 0);
  part.whole.assign(cells, 0);
  part.value.assign(cells, 0.0);
  part.blockX.assign(cells, 0.0);
  part.blockQ.assign(cells, 0.0);
  std::vector<char> named(N, 0);
  for (int p = from; p < to; ++p) named[first[p]] = named[second[p]] = 1;
  for (int s = 0; s < N; ++s) {
    if (!named[s]) continue;
    const size_t at = static_cast<size_t>(s) * T;
    for (int t = 0; t < T; ++t) {
      const double v = returns[at + t];
      if (std::isfinite(v)) {
        part.present[at + t] = 1;
        part.value[at + t] = v;
      }
    }
    for (int t = 0; t < T; ++t) {
      bool all = true;
      double sx = 0.0, sq = 0.0;
      for (int u = 0, r = t; u < blockSize; ++u, r = r + 1 == T ? 0 : r + 1) {
        all = all && part.present[at + r] != 0;
        const double v = part.value[at + r];
        sx = sx + v;
        sq = sq + v * v;
      }
      part.whole[at + t] = all ? 1 : 0;
      part.blockX[at + t] = sx;
      part.blockQ[at + t] = sq;
    }
  }
  for (int p = from; p < to; ++p) {
    const char* a = part.present.data() + static_cast<size_t>(first[p]) * T;
    const char* b = part.present.data() + static_cast<size_t>(second[p]) * T;
    int lo = -1, hi = -1;
    for (int t = 0; t < T; ++t) {
      if (a[t] && b[t]) {
        if (lo < 0) lo = t;
        hi = t;
      }
    }
    part.first.push_back(first[p]);
    part.second.push_back(second[p]);
    part.lo.push_back(lo);
    part.hi.push_back(hi);
  }
  return part;
}

void cvx::sortStarts(const int* starts, int blocks, int T, SortedStarts& out) {
  out.before.assign(static_cast<size_t>(T) + 1, 0);
  out.sorted.resize(blocks);
  for (int k = 0; k < blocks; ++k) ++out.before[starts[k] + 1];
  for (int t = 0; t < T; ++t) out.before[t + 1] += out.before[t];
  // A counting sort, the counts' prefix sums as write positions.
  out.position.assign(out.before.begin(), out.before.end() - 1);
  for (int k = 0; k < blocks; ++k) out.sorted[out.position[starts[k]]++] = starts[k];
}

// The signed statistic of pair k of `part` in the resample whose blocks
// start at sorted.sorted: the pair's four moments over the resampled rows
// where both strategies report, its Sharpe ratio difference from them, and
// its standard error from the centred sums of those rows block by block
// (psi = sum_k S_k S_k' / n, the pair test's psi when every row is there),
// with n the rows both report. NaN when fewer than two such rows.
double cvx::pairwiseStatistic(const PairwisePart& part, int k, const SortedStarts& sorted,
                              double observedDifference, std::vector<double>& scratch) {
  const int lo = part.lo[k], hi = part.hi[k];
  if (lo < 0) return NAN;
  const int T = part.T, b = part.blockSize;
  const int blocks = static_cast<int>(sorted.sorted.size());
  const size_t atI = static_cast<size_t>(part.first[k]) * T,
               atJ = static_cast<size_t>(part.second[k]) * T;
  const char *presentI = part.present.data() + atI, *presentJ = part.present.data() + atJ;
  const char *wholeI = part.whole.data() + atI, *wholeJ = part.whole.data() + atJ;
  const double *xI = part.value.data() + atI, *xJ = part.value.data() + atJ;
  const double *blockXI = part.blockX.data() + atI, *blockXJ = part.blockX.data() + atJ;
  const double *blockQI = part.blockQ.data() + atI, *blockQJ = part.blockQ.data() + atJ;
  // The blocks whose rows can meet lo..hi: those starting in lo - b + 1 ..
  // hi, circularly.
  int ranges[2][2] = {{0, 0}, {0, 0}};
  if (hi - lo + b >= T) {
    ranges[0][1] = blocks;
  } else if (lo - b + 1 >= 0) {
    ranges[0][0] = sorted.before[lo - b + 1];
    ranges[0][1] = sorted.before[hi + 1];
  } else {
    ranges[0][1] = sorted.before[hi + 1];
    ranges[1][0] = sorted.before[T + lo - b + 1];
    ranges[1][1] = blocks;
  }
  scratch.resize(5 * static_cast<size_t>(blocks));
  double* kept = scratch.data();
  int used = 0;
  double n = 0.0, a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  for (const auto& range : ranges) {
    for (int at = range[0]; at < range[1]; ++at) {
      const int t = sorted.sorted[at];
      double c, s0, s1, s2, s3;
      if (wholeI[t] && wholeJ[t]) {
        c = b;
        s0 = blockXI[t];
        s1 = blockXJ[t];
        s2 = blockQI[t];
        s3 = blockQJ[t];
      } else {
        c = s0 = s1 = s2 = s3 = 0.0;
        for (int u = 0, r = t; u < b; ++u, r = r + 1 == T ? 0 : r + 1) {
          if (!presentI[r] || !presentJ[r]) continue;
          c = c + 1.0;
          s0 = s0 + xI[r];
          s1 = s1 + xJ[r];
          s2 = s2 + xI[r] * xI[r];
          s3 = s3 + xJ[r] * xJ[r];
        }
        if (c == 0.0) continue;
      }
      double* slot = kept + 5 * static_cast<size_t>(used++);
      slot[0] = c;
      slot[1] = s0;
      slot[2] = s1;
      slot[3] = s2;
      slot[4] = s3;
      n = n + c;
      a0 = a0 + s0;
      a1 = a1 + s1;
      a2 = a2 + s2;
      a3 = a3 + s3;
    }
  }
  // One block meeting the pair leaves its block means no spread: the
  // resample has no studentized statistic, as where no block fits.
  if (n < 2.0 || used < 2) return NAN;
  const double m[4] = {a0 / n, a1 / n, a2 / n, a3 / n};
  const double sharpeI = m[0] / std::sqrt((a2 - a0 * m[0]) / (n - 1.0));
  const double sharpeJ = m[1] / std::sqrt((a3 - a1 * m[1]) / (n - 1.0));
  // The ten sums of the upper triangle, column by column, each in block
  // order; held in registers, as a loop over an array in memory kept them
  // in the stack.
  double u00 = 0.0, u01 = 0.0, u11 = 0.0, u02 = 0.0, u12 = 0.0, u22 = 0.0, u03 = 0.0,
         u13 = 0.0, u23 = 0.0, u33 = 0.0;
  for (int u = 0; u < used; ++u) {
    const double* slot = kept + 5 * static_cast<size_t>(u);
    const double c0 = slot[1] - slot[0] * m[0], c1 = slot[2] - slot[0] * m[1],
                 c2 = slot[3] - slot[0] * m[2], c3 = slot[4] - slot[0] * m[3];
    u00 += c0 * c0;
    u01 += c0 * c1;
    u11 += c1 * c1;
    u02 += c0 * c2;
    u12 += c1 * c2;
    u22 += c2 * c2;
    u03 += c0 * c3;
    u13 += c1 * c3;
    u23 += c2 * c3;
    u33 += c3 * c3;
  }
  const double upper[10] = {u00, u01, u11, u02, u12, u22, u03, u13, u23, u33};
  double gradient[4];
  sharpeDifferenceGradient(m[0], m[1], m[2], m[3], gradient);
  double psi[4][4];
  for (int col = 0, e = 0; col < 4; ++col) {
    for (int row = 0; row <= col; ++row, ++e)
      psi[row][col] = psi[col][row] = upper[e] / n;
  }
  // The standard error of a mean of the n rows there are.
  return statisticFromPsi(psi, gradient, static_cast<int>(n), sharpeI - sharpeJ,
                          observedDifference);
}

namespace {

// What every resample of a universe shares: the prepared rows of each group
// of two strategies, the shape of a resample, the pairs and their runs.
struct JointShape {
  const std::vector<const double*>* rows;
  const std::vector<PairRun>* runs;
  const double* observedDifference;
  // The pairs that miss periods, statistics from pairwise->from on; or none.
  const cvx::PairwisePart* pairwise;
  int T, N, P, groups, blocks, blockSize;
  cvx::Divisor resampleDivisor;
  double rootB, divisor;
};

// One thread's working space for a run of consecutive resamples: the
// block starts of two resamples in flight for every group, the groups'
// means, scratch for their block means, and the per-strategy and per-pair
// values of the resample at hand.
struct JointWorker {
  JointWorker(const JointShape& shape)
      : means(shape.groups),
        zx(static_cast<size_t>(shape.blocks) * shape.N),
        zq(zx.size()),
        sharpe(shape.N),
        g0(shape.N),
        g1(shape.N),
        g2(shape.N),
        g3(shape.N),
        pxx(shape.N),
        pxq(shape.N),
        pqq(shape.N),
        a01(shape.P),
        a12(shape.P),
        a03(shape.P),
        a23(shape.P),
        statistics(shape.P),
        starts(shape.pairwise != nullptr ? shape.blocks : 0) {
    for (auto& p : pointers) p.resize(static_cast<size_t>(shape.groups) * shape.blocks);
    cvx::sizeScratch(shape.blocks, shape.blockSize, scratch);
  }
  std::vector<const double*> pointers[2];
  std::vector<cvx::GroupMeans> means;
  cvx::ResampleBuffers scratch;
  // Per strategy: its scaled block means z (block-major, so that the
  // strategies of a block are contiguous), its Sharpe ratio, its halves of
  // the gradient as the first and as the second strategy of a pair, and
  // its own entries of psi; per pair: the four cross sums and the
  // statistic.
  std::vector<double> zx, zq, sharpe, g0, g1, g2, g3, pxx, pxq, pqq;
  std::vector<double> a01, a12, a03, a23, statistics;
  // For the pairs that miss periods: the resample's block starts as rows,
  // sorted, and one pair's block sums.
  std::vector<int> starts;
  cvx::SortedStarts sorted;
  std::vector<double> pairScratch;
};

// Resamples from to to - 1, whose block starts are the rows of `blocks`
// entries of `drawn` from resample `first` on (read through `stream`): hands sink(m,
// statistics, sharpe) the P signed statistics of each, in order, and the N
// strategies' Sharpe ratios in the resample. Two resamples in flight, as in
// the pair test: the first pass of the next resample's means runs inside
// the current correction pass.
template <typename Sink>
void jointResamples(const JointShape& shape, const cvx::IndexStream& stream,
                    const std::uint32_t* drawn, int first, int from, int to,
                    JointWorker& w, Sink&& sink) {
  const int blocks = shape.blocks, blockSize = shape.blockSize, N = shape.N;
  const std::vector<const double*>& rows = *shape.rows;
  const auto pointTo = [&](int m, int slot) {
    const std::uint32_t* starts = drawn + static_cast<R_xlen_t>(m - first) * blocks;
    const double** out = w.pointers[slot].data();
    for (int j = 0; j < blocks; ++j) {
      const R_xlen_t row = 4 * static_cast<R_xlen_t>(stream.indexOf(starts[j]));
      for (int g = 0; g < shape.groups; ++g)
        out[static_cast<R_xlen_t>(g) * blocks + j] = rows[g] + row;
    }
  };
  const auto begin = [&](int slot) {
    for (int g = 0; !shape.runs->empty() && g < shape.groups; ++g) {
      cvx::firstPassSums(w.pointers[slot].data() + static_cast<R_xlen_t>(g) * blocks,
                         blocks, blockSize, w.means[g].sums);
    }
  };
  const bool complete = !shape.runs->empty();
  cvx::resamplesInFlight(from, to, pointTo, begin, [&](int m, int slot, int nextSlot) {
    for (int g = 0; complete && g < shape.groups; ++g) {
      const double* const* current =
          w.pointers[slot].data() + static_cast<R_xlen_t>(g) * blocks;
      const double* const* next =
          w.pointers[nextSlot].data() + static_cast<R_xlen_t>(g) * blocks;
      cvx::resampleMeans(current, next, blocks, blockSize, shape.resampleDivisor,
                         w.means[g]);
      double moments[4];
      for (int c = 0; c < 4; ++c)
        moments[c] = cvx::selectMean(w.means[g].plain[c], w.means[g].corrected[c]);
      double ssq[2] = {0.0, 0.0};
      const double* blockMeans =
          cvx::blockMeansOfResample(current, blocks, blockSize, moments, w.scratch, ssq);
      const int columns = 2 * g + 1 < N ? 2 : 1;
      for (int c = 0; c < columns; ++c) {
        const int s = 2 * g + c;
        w.sharpe[s] = moments[c] / std::sqrt(ssq[c] / shape.divisor);
        cvx::gradientOfFirst(moments[c], moments[c + 2], &w.g0[s], &w.g2[s]);
        cvx::gradientOfSecond(moments[c], moments[c + 2], &w.g1[s], &w.g3[s]);
        double xx = 0.0, xq = 0.0, qq = 0.0;
        for (int k = 0; k < blocks; ++k) {
          const double x = shape.rootB * blockMeans[4 * k + c],
                       q = shape.rootB * blockMeans[4 * k + c + 2];
          w.zx[static_cast<size_t>(k) * N + s] = x;
          w.zq[static_cast<size_t>(k) * N + s] = q;
          xx = xx + x * x;
          xq = xq + x * q;
          qq = qq + q * q;
        }
        w.pxx[s] = xx / static_cast<double>(blocks);
        w.pxq[s] = xq / static_cast<double>(blocks);
        w.pqq[s] = qq / static_cast<double>(blocks);
      }
    }

    // The cross sums of every pair, each in block order.
    const CrossSums sums{w.a01.data(), w.a12.data(), w.a03.data(), w.a23.data()};
    for (const PairRun& run : *shape.runs)
      crossSums(run, blocks, N, w.zx.data(), w.zq.data(), sums);
    const PerStrategy own{w.sharpe.data(), w.g0.data(),  w.g1.data(),  w.g2.data(),
                          w.g3.data(),     w.pxx.data(), w.pxq.data(), w.pqq.data()};
    for (const PairRun& run : *shape.runs) {
      finishRun(run, own, sums, static_cast<double>(blocks), shape.T,
                shape.observedDifference, w.statistics.data());
    }
    if (shape.pairwise != nullptr) {
      const cvx::PairwisePart& part = *shape.pairwise;
      const std::uint32_t* drawnStarts =
          drawn + static_cast<R_xlen_t>(m - first) * blocks;
      for (int k = 0; k < blocks; ++k) w.starts[k] = stream.indexOf(drawnStarts[k]);
      cvx::sortStarts(w.starts.data(), blocks, shape.T, w.sorted);
      for (int k = 0; k < part.pairs; ++k) {
        const int p = part.from + k;
        w.statistics[p] = cvx::pairwiseStatistic(
            part, k, w.sorted, shape.observedDifference[p], w.pairScratch);
      }
    }
    sink(m, w.statistics.data(), w.sharpe.data());
  });
}

// Work per batch of resamples, in the units the interrupt poll counts
// (resampled rows of every group, blocks of every pair): some tens of
// milliseconds on one thread, so that handing a batch to the team costs
// little and Ctrl-C is still seen within a fraction of a second; and at
// most a million draws (4 MB) in flight per batch.
constexpr std::int64_t kJointBatchWork = std::int64_t(1) << 24;
constexpr std::int64_t kJointBatchDraws = std::int64_t(1) << 20;

// The loop: hands sink(worker, m, statistics, sharpe) the P signed
// statistics of every resample (statistics[p] for pair p, first[p] minus
// second[p], 0-based columns of the T x N matrix `returns`) and the N
// strategies' Sharpe ratios in it, on the threads of `team` when there is
// one, `worker` being the thread's index in the team (0 for R's thread). Each resample's
// statistics are the same bits whichever thread computes them, so whatever the sink adds
// up per worker, summed exactly, does not depend on the thread count. R's thread draws
// exactly what one pair test of (T, blockSize, M) draws, in its order, a batch ahead of
// the statistics; nothing when no complete block fits.
}  // namespace

void cvx::forEachJointResample(const JointProblem& problem, WorkerTeam* team,
                               const JointSink& sink) {
  const double* returns = problem.returns;
  const int T = problem.T, N = problem.N, blockSize = problem.blockSize, M = problem.M,
            P = problem.P;
  const int* first = problem.first;
  const int* second = problem.second;
  const double* observedDifference = problem.observedDifference;
  const int blocks = T / blockSize;
  if (blocks <= 0 || M <= 0 || P <= 0) return;
  const R_xlen_t length = static_cast<R_xlen_t>(blocks) * blockSize;

  // Strategies in groups of two, the rows of a group laid out as a pair
  // test lays out its two strategies; each column's sums are its own, so
  // where a strategy sits in a group does not change its bits. An odd
  // strategy out is grouped with itself.
  const int groups = (N + 1) / 2;
  std::vector<std::vector<double>> prepared(groups);
  std::vector<const double*> rows(groups);
  for (int g = 0; g < groups; ++g) {
    const int a = 2 * g, b = std::min(2 * g + 1, N - 1);
    rows[g] = cvx::prepareRows(returns + static_cast<R_xlen_t>(a) * T,
                               returns + static_cast<R_xlen_t>(b) * T, T, blockSize,
                               prepared[g]);
  }
  const int complete = std::max(0, std::min(problem.complete, P));
  const std::vector<PairRun> runs = runsOf(first, second, complete);
  std::unique_ptr<PairwisePart> pairwise;
  if (complete < P) {
    pairwise.reset(new PairwisePart(
        pairwisePart(returns, T, N, blockSize, first, second, complete, P)));
  }
  const JointShape shape{&rows,
                         &runs,
                         observedDifference,
                         pairwise.get(),
                         T,
                         N,
                         P,
                         groups,
                         blocks,
                         blockSize,
                         cvx::Divisor(length),
                         std::pow(static_cast<double>(blockSize), 0.5),
                         static_cast<double>(length - 1)};
  const int threads = team != nullptr ? team->size() : 1;
  std::vector<JointWorker> workers;
  workers.reserve(threads);
  for (int t = 0; t < threads; ++t) workers.emplace_back(shape);

  // A pair that misses periods visits about its share of the blocks, each
  // twice, at the cost of a few of a complete pair's.
  const std::int64_t work = (complete > 0 ? length * groups : 0) +
                            static_cast<std::int64_t>(complete) * blocks +
                            static_cast<std::int64_t>(P - complete) * 4 * blocks;
  // Sized by work, with a resample for every thread at least: one resample
  // above the work bound would otherwise leave one task per batch.
  const int batch = static_cast<int>(std::max<std::int64_t>(
      std::min(M, threads),
      std::min<std::int64_t>({M, kJointBatchWork / work, kJointBatchDraws / blocks})));
  cvx::IndexStream stream(T);
  JointWorker* workspace = workers.data();
  const JointShape* at = &shape;
  const JointSink* counts = &sink;
  const auto run = [=](const std::uint32_t* drawn, int first, int from, int to,
                       int worker) {
    jointResamples(*at, stream, drawn, first, from, to, workspace[worker],
                   [=](int m, const double* statistics, const double* sharpe) {
                     (*counts)(worker, m, statistics, sharpe);
                   });
  };
  cvx::inBatches(stream, M, batch, blocks, 4, work, threads > 1 ? team : nullptr, run,
                 [](int, int) {});
}

Rcpp::List jointResampling(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                           Rcpp::IntegerVector first, Rcpp::IntegerVector second,
                           int complete, Rcpp::NumericVector observedDifference,
                           Rcpp::NumericVector observedDistance,
                           Rcpp::IntegerVector order, int direction, bool keep,
                           int threads) {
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

  // Each worker counts its own resamples; the counts are whole numbers, so
  // their sum is exact in any order.
  struct Counts {
    explicit Counts(int P) : distances(P), exceedances(P), stepdown(P), anyFinite(P) {}
    std::vector<double> distances, exceedances, stepdown;
    std::vector<char> anyFinite;
  };
  // Every R object is allocated before the team starts and after it has
  // ended: an R error (an allocation failing) would jump past the team's
  // destructor and leave its threads behind.
  Rcpp::NumericMatrix kept(keep ? P : 0, keep ? std::max(numResamples, 0) : 0);
  Rcpp::NumericMatrix keptSharpe(keep ? N : 0, keep ? std::max(numResamples, 0) : 0);
  Rcpp::NumericVector exceedances(P), stepdown(P);
  Rcpp::LogicalVector anyFinite(P);
  double* keptAt = kept.begin();
  double* keptSharpeAt = keptSharpe.begin();
  const double* observed = observedDistance.begin();
  const bool work = numResamples > 1 && P > 0 && T / blockSize > 0;
  std::unique_ptr<cvx::WorkerTeam> team = cvx::teamOf(work ? threads : 1);
  const int workers = team != nullptr ? team->size() : 1;
  std::vector<Counts> counts(workers, Counts(P));
  if (complete < 0 || complete > P)
    Rcpp::stop("the complete pairs must be a count of the pairs");
  const cvx::JointProblem problem{
      returns.begin(), T,         N, blockSize, numResamples,
      i0.data(),       j0.data(), P, complete,  observedDifference.begin()};
  cvx::forEachJointResample(
      problem, team.get(),
      [&](int worker, int m, const double* statistics, const double* sharpe) {
        Counts& c = counts[worker];
        if (keep) {
          std::copy_n(statistics, P, keptAt + static_cast<R_xlen_t>(m) * P);
          std::copy_n(sharpe, N, keptSharpeAt + static_cast<R_xlen_t>(m) * N);
        }
        // A statistic's distance in the direction of the alternative:
        // |t| for a two-sided test, t for "greater", -t for "less"
        // (negation is exact, so -t >= -t_obs is t <= t_obs to the bit).
        double* d = c.distances.data();
        if (direction == 0) {
          for (int p = 0; p < P; ++p) d[p] = std::fabs(statistics[p]);
        } else if (direction > 0) {
          std::copy_n(statistics, P, d);
        } else {
          for (int p = 0; p < P; ++p) d[p] = -statistics[p];
        }
        for (int p = 0; p < P; ++p) {
          if (d[p] >= observed[p]) c.exceedances[p] += 1.0;
          if (std::isfinite(statistics[p])) c.anyFinite[p] = 1;
        }
        // The largest distance over the pairs from position l of the
        // ordering on, against the observed distance at l: StepM's
        // stepdown counts, every step at once. NaN never counts (fmax
        // keeps the number).
        double largest = -INFINITY;
        for (int l = P - 1; l >= 0; --l) {
          const int p = ordered[l];
          largest = std::fmax(largest, d[p]);
          if (largest >= observed[p]) c.stepdown[l] += 1.0;
        }
      });
  team.reset();
  for (int p = 0; p < P; ++p) {
    double e = 0.0, s = 0.0;
    bool finite = false;
    for (const Counts& c : counts) {
      e += c.exceedances[p];
      s += c.stepdown[p];
      finite = finite || c.anyFinite[p] != 0;
    }
    exceedances[p] = e;
    stepdown[p] = s;
    anyFinite[p] = finite ? TRUE : FALSE;
  }
  SEXP statistics = keep ? static_cast<SEXP>(kept) : R_NilValue;
  SEXP sharpe = keep ? static_cast<SEXP>(keptSharpe) : R_NilValue;
  return Rcpp::List::create(
      Rcpp::Named("exceedances") = exceedances, Rcpp::Named("stepdown") = stepdown,
      Rcpp::Named("any.finite") = anyFinite, Rcpp::Named("statistics") = statistics,
      Rcpp::Named("sharpe") = sharpe);
}
