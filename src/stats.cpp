// The difference of Sharpe ratios and the studentized circular block
// bootstrap test built on it.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "batches.h"
#include "bootstrap.h"
#include "corvex.h"
#include "errors.h"
#include "extended.h"
#include "frame.h"
#include "hac.h"
#include "means.h"
#include "parallel.h"
#include "pipeline.h"
#include "random_index.h"
#include "statistic.h"
#include "stream.h"
#include "test_counts.h"

namespace cvx {
namespace {

// What every resample of a test shares: T data rows, resampled as `blocks`
// blocks of blockSize rows, the scale sqrt(blockSize) of block means, and
// what the test is about.
struct ResampleShape {
  int T, blocks, blockSize;
  double rootBlockSize;
  Estimand estimand;
};

// What every resample statistic starts from: the block means of the
// resample whose block j starts at starts[j] and whose four means are
// known, and the standard deviations of its two series (divisor n* - 1).
CORVEX_ALWAYS_INLINE const double* blockMeansAndDeviations(const double* const* starts,
                                                           const double* moments,
                                                           const ResampleShape& shape,
                                                           ResampleBuffers& work,
                                                           double* sd) {
  double ssq[2] = {0.0, 0.0};
  const double* means =
      blockMeansOfResample(starts, shape.blocks, shape.blockSize, moments, work, ssq);
  const double divisor =
      static_cast<double>(static_cast<R_xlen_t>(shape.blocks) * shape.blockSize - 1);
  sd[0] = std::sqrt(ssq[0] / divisor);
  sd[1] = std::sqrt(ssq[1] / divisor);
  return means;
}

// The statistic of one resample, block j starting at row starts[j] (rows of
// four doubles: both series and their squares), whose four means are known:
// its difference minus the observed one, over its block-based standard
// error. The standard error is a square root, never -0, so the absolute
// value of this quotient is the two-sided distance to the bit.
double differenceStatistic(const double* const* starts, const double* moments,
                           const ResampleShape& shape, double observedDifference,
                           ResampleBuffers& work) {
  const int blocks = shape.blocks;
  double sd[2];
  const double* means = blockMeansAndDeviations(starts, moments, shape, work, sd);
  const double difference = moments[0] / sd[0] - moments[1] / sd[1];

  // The long-run covariance from the outer products of the scaled block
  // means. Psi is symmetric, so its upper triangle is accumulated, each
  // entry in block order, in registers.
  const double rootB = shape.rootBlockSize;
  double u00 = 0.0, u01 = 0.0, u11 = 0.0, u02 = 0.0, u12 = 0.0, u22 = 0.0, u03 = 0.0,
         u13 = 0.0, u23 = 0.0, u33 = 0.0;
  for (int j = 0; j < blocks; ++j, means += 4) {
    const double z0 = rootB * means[0], z1 = rootB * means[1], z2 = rootB * means[2],
                 z3 = rootB * means[3];
    u00 = u00 + z0 * z0;
    u01 = u01 + z0 * z1;
    u11 = u11 + z1 * z1;
    u02 = u02 + z0 * z2;
    u12 = u12 + z1 * z2;
    u22 = u22 + z2 * z2;
    u03 = u03 + z0 * z3;
    u13 = u13 + z1 * z3;
    u23 = u23 + z2 * z3;
    u33 = u33 + z3 * z3;
  }
  const double upper[10] = {u00, u01, u11, u02, u12, u22, u03, u13, u23, u33};
  return studentizedStatistic(upper, moments, blocks, shape.T, difference,
                              observedDifference);
}

// The same for a test of one strategy's Sharpe ratio, whose rows hold
// zeros in the second strategy's place: the resample's Sharpe ratio minus
// the observed one, over the block-based standard error from the first
// strategy's two moments alone (columns 0 and 2 of the block means).
double sharpeRatioStatistic(const double* const* starts, const double* moments,
                            const ResampleShape& shape, double observedRatio,
                            ResampleBuffers& work) {
  const int blocks = shape.blocks;
  double sd[2];
  const double* means = blockMeansAndDeviations(starts, moments, shape, work, sd);
  const double ratio = moments[0] / sd[0];
  const double rootB = shape.rootBlockSize;
  double u00 = 0.0, u02 = 0.0, u22 = 0.0;
  for (int j = 0; j < blocks; ++j, means += 4) {
    const double z0 = rootB * means[0], z2 = rootB * means[2];
    u00 = u00 + z0 * z0;
    u02 = u02 + z0 * z2;
    u22 = u22 + z2 * z2;
  }
  double g[2];
  gradientOfFirst(moments[0], moments[2], &g[0], &g[1]);
  const double l = static_cast<double>(blocks);
  const double psi[2][2] = {{u00 / l, u02 / l}, {u02 / l, u22 / l}};
  // q = (g' Psi) g, every sum in index order, as for a pair.
  double q = 0.0;
  for (int col = 0; col < 2; ++col) {
    const double w = psi[0][col] * g[0] + psi[1][col] * g[1];
    q += w * g[col];
  }
  const double se = std::sqrt(q / static_cast<double>(shape.T));
  return (ratio - observedRatio) / se;
}

double resampleStatistic(const double* const* starts, const double* moments,
                         const ResampleShape& shape, double observed,
                         ResampleBuffers& work) {
  return shape.estimand == Estimand::kSharpeRatio
             ? sharpeRatioStatistic(starts, moments, shape, observed, work)
             : differenceStatistic(starts, moments, shape, observed, work);
}

// One resample's statistic from its block starts, the first pass of the
// next resample's means (from `next`) run inside its correction pass: the
// step of every pair and one-strategy resample loop.
double statisticFromStarts(const double* const* current, const double* const* next,
                           const ResampleShape& shape, const Divisor& resampleDivisor,
                           double observed, GroupMeans& means, ResampleBuffers& work) {
  resampleMeans(current, next, shape.blocks, shape.blockSize, resampleDivisor, means);
  double moments[4];
  for (int c = 0; c < 4; ++c) moments[c] = selectMean(means.plain[c], means.corrected[c]);
  return resampleStatistic(current, moments, shape, observed, work);
}

// Draws the block starts of one resample, one unif_rand() per block. Block j
// is the run of rows from its start, continuing at row 0 after the last
// row; in `rows`, which repeats the first rows after the last, that run is
// contiguous.
void drawStarts(const double* rows, int rowCount, int blocks, const double** starts) {
  for (int j = 0; j < blocks; ++j) {
    starts[j] = rows + 4 * static_cast<R_xlen_t>(uniformIndex(rowCount));
  }
}

}  // namespace

void sizeScratch(int blocks, int blockSize, ResampleBuffers& buffers) {
  const size_t length = static_cast<size_t>(blocks) * blockSize;
  buffers.centred.resize(4 * length);
  buffers.blockPlain.resize(4 * static_cast<size_t>(blocks));
  buffers.blockMeans.resize(4 * static_cast<size_t>(blocks));
}

void requireValidBlockSize(int blockSize) {
  if (blockSize < 1) Rcpp::stop("blockSize must be a positive integer");
}

void requireValidResampleCount(int numResamples) {
  if (numResamples < 0) Rcpp::stop("numResamples must not be negative");
}

double sharpeRatioOf(const double* x, R_xlen_t n) {
  const double mean = meanTwoPass(x, n);
  return mean / sdAround(x, n, mean);
}

double sharpeRatioDiffOf(const double* first, const double* second, int rows) {
  return sharpeRatioOf(first, rows) - sharpeRatioOf(second, rows);
}

void discardResampleDraws(int rows, int blockSize, int numResamples) {
  const int blocks = rows / blockSize;
  InterruptPoll poll;
  for (int m = 0; m < numResamples; ++m) {
    for (int j = 0; j < blocks; ++j) unif_rand();
    poll.tick(blocks + 1);
  }
}

const double* prepareRows(const double* first, const double* second, int rows,
                          int blockSize, std::vector<double>& out) {
  const R_xlen_t extended = static_cast<R_xlen_t>(rows) + blockSize - 1;
  out.resize(4 * static_cast<size_t>(extended));
  double* data = out.data();
  for (R_xlen_t t = 0; t < extended; ++t) {
    const R_xlen_t source = t < rows ? t : t - rows;
    const double other = second != nullptr ? second[source] : 0.0;
    data[4 * t] = first[source];
    data[4 * t + 1] = other;
    data[4 * t + 2] = first[source] * first[source];
    data[4 * t + 3] = other * other;
  }
  return data;
}

namespace {

// The resample loop: hands `sink(m, statistic)` the signed statistic of
// every resample in resample order. Nothing is called when no complete
// block fits (every resample is empty, nothing is drawn).
template <typename Sink>
void forEachResample(const double* first, const double* second, int rows, int blockSize,
                     int numResamples, double observedDifference,
                     ResampleBuffers& buffers, Sink&& sink) {
  const int blocks = rows / blockSize;
  if (blocks <= 0 || numResamples <= 0) return;
  const R_xlen_t length = static_cast<R_xlen_t>(blocks) * blockSize;
  const double* data = prepareRows(first, second, rows, blockSize, buffers.rows);
  sizeScratch(blocks, blockSize, buffers);
  buffers.starts.resize(2 * static_cast<size_t>(blocks));

  // Drawn as the loop goes (resamplesInFlight keeps resample order).
  const double** slots[2] = {buffers.starts.data(), buffers.starts.data() + blocks};
  GroupMeans means;
  const Divisor resampleDivisor(length);
  const ResampleShape shape{rows, blocks, blockSize,
                            std::pow(static_cast<double>(blockSize), 0.5),
                            estimandOf(second)};
  InterruptPoll poll;
  resamplesInFlight(
      0, numResamples,
      [&](int, int slot) { drawStarts(data, rows, blocks, slots[slot]); },
      [&](int slot) { firstPassSums(slots[slot], blocks, blockSize, means.sums); },
      [&](int m, int slot, int nextSlot) {
        sink(m, statisticFromStarts(slots[slot], slots[nextSlot], shape, resampleDivisor,
                                    observedDifference, means, buffers));
        poll.tick(length);
      });
}

}  // namespace

void statisticsOfDrawn(const double* data, int rows, int blockSize, Estimand estimand,
                       const IndexStream& stream, const std::uint32_t* drawn, int first,
                       int from, int to, double observedDifference, ResampleBuffers& work,
                       double* out) {
  const int blocks = rows / blockSize;
  if (blocks <= 0 || from >= to) return;
  const R_xlen_t length = static_cast<R_xlen_t>(blocks) * blockSize;
  const Divisor resampleDivisor(length);
  const ResampleShape shape{rows, blocks, blockSize,
                            std::pow(static_cast<double>(blockSize), 0.5), estimand};
  const double** slots[2] = {work.starts.data(), work.starts.data() + blocks};
  GroupMeans means;
  resamplesInFlight(
      from, to,
      [&](int m, int slot) {
        const std::uint32_t* row = drawn + static_cast<R_xlen_t>(m - first) * blocks;
        for (int j = 0; j < blocks; ++j)
          slots[slot][j] = data + 4 * static_cast<R_xlen_t>(stream.indexOf(row[j]));
      },
      [&](int slot) { firstPassSums(slots[slot], blocks, blockSize, means.sums); },
      [&](int m, int slot, int nextSlot) {
        out[m - first] =
            statisticFromStarts(slots[slot], slots[nextSlot], shape, resampleDivisor,
                                observedDifference, means, work);
      });
}

namespace {

// Rows per batch of the threaded loop: enough work per batch that the few
// batches of a test cost little to hand out and wait for (each batch ends
// with the team waiting for its slowest task), little enough that the draws
// in flight stay bounded whatever M and T (a million rows is at most 4 MB
// of words per batch, two batches in flight).
constexpr R_xlen_t kBatchRows = R_xlen_t(1) << 20;

// The same loop on the threads of `team` (the calling thread alone when
// there is none), with the same statistics in the same order. R's thread
// takes every uniform from R's stream, in the order the loop above draws
// them, one batch ahead of the statistics; under R's default generator it
// only copies the generator's words, and the threads turn them into block
// starts (IndexStream), so the stream, which one thread must read in order,
// costs that thread as little as it can. The team computes a batch's
// statistics while the next batch is drawn, each task a run of consecutive
// resamples pipelined as above; R's thread hands them to `sink` in resample
// order once the batch is done, so counts and kept statistics do not depend
// on the number of threads or on scheduling. Draws cross between threads as
// 4-byte words: every cache line the drawing thread writes was last read by
// another core, and half the lines is half that traffic.
template <typename Sink>
void forEachResampleOnThreads(const double* first, const double* second, int rows,
                              int blockSize, int numResamples, double observedDifference,
                              ResampleBuffers& buffers, WorkerTeam* team, Sink&& sink) {
  const int blocks = rows / blockSize;
  const int threads = team != nullptr ? team->size() : 1;
  if (threads <= 1 || blocks <= 0 || numResamples <= 1) {
    forEachResample(first, second, rows, blockSize, numResamples, observedDifference,
                    buffers, sink);
    return;
  }
  const R_xlen_t length = static_cast<R_xlen_t>(blocks) * blockSize;
  const double* data = prepareRows(first, second, rows, blockSize, buffers.rows);
  // A batch gives every thread a resample at least, or a resample larger
  // than kBatchRows would leave one task per batch and the others idle.
  const int batch = static_cast<int>(
      std::max<R_xlen_t>(std::min(numResamples, threads),
                         std::min<R_xlen_t>(numResamples, kBatchRows / length)));
  std::vector<double> statistics(batch);
  std::vector<ResampleBuffers> scratch(threads);
  for (ResampleBuffers& s : scratch) {
    sizeScratch(blocks, blockSize, s);
    s.starts.resize(2 * static_cast<size_t>(blocks));
  }
  IndexStream stream(rows);
  ResampleBuffers* workspace = scratch.data();
  double* out = statistics.data();
  const IndexStream* reader = &stream;
  const Estimand estimand = estimandOf(second);
  const auto run = [=](const std::uint32_t* drawn, int first, int from, int to,
                       int worker) {
    statisticsOfDrawn(data, rows, blockSize, estimand, *reader, drawn, first, from, to,
                      observedDifference, workspace[worker], out);
  };
  // Eight tasks per thread and batch keep the wait for a batch's slowest
  // task short, for one extra first pass of the means per task.
  inBatches(stream, numResamples, batch, blocks, 8, blocks + 1, team, run,
            [&](int first, int count) {
              for (int m = 0; m < count; ++m) sink(first + m, statistics[m]);
            });
}

}  // namespace

double bootstrapPValue(const double* first, const double* second, int rows, int blockSize,
                       int numResamples, double nullDifference,
                       const ObservedStatistic& observed, ResampleBuffers& buffers,
                       double* statistics, WorkerTeam* team) {
  const double observedDistance =
      std::fabs(observed.difference - nullDifference) / observed.standardError;
  double count = 1.0;
  bool anyFinite = false;
  forEachResampleOnThreads(first, second, rows, blockSize, numResamples,
                           observed.difference, buffers, team,
                           [&](int m, double statistic) {
                             if (statistics != nullptr) statistics[m] = statistic;
                             if (std::fabs(statistic) >= observedDistance) count += 1.0;
                             anyFinite = anyFinite || std::isfinite(statistic);
                           });
  // A p-value needs an observed statistic and at least one resample whose
  // statistic is a number: without them every count would be the floor
  // 1 / (M + 1), the most significant value there is. The draws are made
  // all the same, so the stream does not depend on the data.
  if (numResamples > 0 && (std::isnan(observedDistance) || !anyFinite)) return NAN;
  return count / (static_cast<double>(numResamples) + 1.0);
}

namespace {

// Every resample's signed statistic of a test of `returns`, handed to
// `sink(m, statistic)` in resample order, on a team of `threads` that
// lives only around the loop: an R error (an allocation failing) would
// jump past its destructor and leave its threads behind. No team when no
// resample has a complete block or there is one resample at most.
template <typename Sink>
void forEachStatisticOnTeam(const Rcpp::NumericMatrix& returns, Estimand estimand,
                            int blockSize, int numResamples,
                            const ObservedStatistic& observed, int threads, Sink&& sink) {
  const int rows = returns.nrow();
  ResampleBuffers buffers;
  const bool work = numResamples > 1 && rows / blockSize > 0;
  const std::unique_ptr<WorkerTeam> team = teamOf(work ? threads : 1);
  const double* second =
      estimand == Estimand::kDifference ? returns.begin() + rows : nullptr;
  forEachResampleOnThreads(returns.begin(), second, rows, blockSize, numResamples,
                           observed.difference, buffers, team.get(), sink);
}

}  // namespace
}  // namespace cvx

double sharpeRatioDiff(Rcpp::NumericMatrix returns) {
  if (returns.ncol() < 2) cvx::throwIndexOutOfBounds();
  const int rows = returns.nrow();
  return cvx::sharpeRatioDiffOf(returns.begin(), returns.begin() + rows, rows);
}

namespace {

// The observed side of a test, after the checks made before anything runs;
// compiledAutoregression is seParzenPw's.
cvx::ObservedStatistic checkedObservedStatistic(Rcpp::NumericMatrix returns,
                                                int blockSize, int numResamples,
                                                bool compiledAutoregression,
                                                cvx::Diagnostics* diagnostics = nullptr) {
  cvx::requireValidBlockSize(blockSize);
  cvx::requireValidResampleCount(numResamples);
  cvx::ObservedStatistic observed;
  observed.difference = sharpeRatioDiff(returns);
  observed.standardError =
      cvx::seParzenPw(returns, false, compiledAutoregression, diagnostics);
  return observed;
}

Rcpp::CharacterVector warningsOf(const cvx::Diagnostics& diagnostics) {
  return Rcpp::wrap(diagnostics.warnings);
}

}  // namespace

Rcpp::List corvex(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                  double nullDifference) {
  const cvx::ObservedStatistic observed =
      checkedObservedStatistic(returns, blockSize, numResamples, false);
  cvx::ResampleBuffers buffers;
  const int rows = returns.nrow();
  const double pValue =
      cvx::bootstrapPValue(returns.begin(), returns.begin() + rows, rows, blockSize,
                           numResamples, nullDifference, observed, buffers);
  return Rcpp::List::create(Rcpp::Named("Difference") = observed.difference,
                            Rcpp::Named("p.Value") = pValue);
}

Rcpp::List bootstrapStatistics(Rcpp::NumericMatrix returns, int blockSize,
                               int numResamples, int threads) {
  cvx::Diagnostics diagnostics;
  const cvx::ObservedStatistic observed =
      checkedObservedStatistic(returns, blockSize, numResamples, true, &diagnostics);
  // NaN where no complete block fits.
  Rcpp::NumericVector statistics(numResamples, NAN);
  double* at = statistics.begin();
  cvx::forEachStatisticOnTeam(returns, cvx::Estimand::kDifference, blockSize,
                              numResamples, observed, threads,
                              [&](int m, double statistic) { at[m] = statistic; });
  return Rcpp::List::create(Rcpp::Named("difference") = observed.difference,
                            Rcpp::Named("std.error") = observed.standardError,
                            Rcpp::Named("statistics") = statistics,
                            Rcpp::Named("warnings") = warningsOf(diagnostics));
}

Rcpp::List bootstrapTest(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                         double nullDifference, int direction, int rank, bool keep,
                         int threads) {
  cvx::Diagnostics diagnostics;
  const cvx::ObservedStatistic observed =
      checkedObservedStatistic(returns, blockSize, numResamples, true, &diagnostics);
  return cvx::testAnswer(returns, cvx::Estimand::kDifference, blockSize, numResamples,
                         nullDifference, direction, rank, keep, threads, observed,
                         diagnostics);
}

cvx::TestCounts cvx::testCounts(const Rcpp::NumericMatrix& returns, Estimand estimand,
                                int blockSize, int numResamples, double nullValue,
                                int direction, int rank, int threads,
                                const ObservedStatistic& observed, double* kept) {
  requireValidCounting(direction, rank, numResamples);
  // The observed distance as the interface forms it: |d - null| / se, or
  // the signed statistic, negated for "less".
  StatisticCounter counter(observed.difference - nullValue, observed.standardError,
                           direction, rank);
  forEachStatisticOnTeam(returns, estimand, blockSize, numResamples, observed, threads,
                         [&](int m, double statistic) {
                           if (kept != nullptr) kept[m] = statistic;
                           counter.offer(statistic);
                         });
  return counter.result();
}

Rcpp::List cvx::testAnswer(const Rcpp::NumericMatrix& returns, Estimand estimand,
                           int blockSize, int numResamples, double nullValue,
                           int direction, int rank, bool keep, int threads,
                           const ObservedStatistic& observed,
                           const Diagnostics& diagnostics) {
  Rcpp::NumericVector kept(keep ? numResamples : 0, NAN);
  const TestCounts counts =
      testCounts(returns, estimand, blockSize, numResamples, nullValue, direction, rank,
                 threads, observed, keep ? kept.begin() : nullptr);
  return Rcpp::List::create(
      Rcpp::Named("difference") = observed.difference,
      Rcpp::Named("std.error") = observed.standardError,
      Rcpp::Named("exceedances") = counts.exceedances,
      Rcpp::Named("any.finite") = counts.anyFinite, Rcpp::Named("kth") = counts.kth,
      Rcpp::Named("statistics") = keep ? static_cast<SEXP>(kept) : R_NilValue,
      Rcpp::Named("warnings") = Rcpp::wrap(diagnostics.warnings));
}
