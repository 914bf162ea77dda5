// The resample loop of the bootstrap test over plain column buffers, shared
// by the test and by the calibration, which runs it on every pseudo series
// for every candidate block size.
#ifndef CORVEX_BOOTSTRAP_H
#define CORVEX_BOOTSTRAP_H

#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "errors.h"
#include "parallel.h"

namespace cvx {

class IndexStream;

// What a test is about: the difference of two strategies' Sharpe ratios,
// or one strategy's Sharpe ratio. The resample loop serves both: a single
// strategy's rows hold zeros in the second strategy's place, so the sums,
// the block means and their pipelining are the pair's to the bit, and only
// the statistic formed from them differs.
enum class Estimand { kDifference, kSharpeRatio };

// A loop handed no second column tests the first one's Sharpe ratio.
inline Estimand estimandOf(const double* second) {
  return second != nullptr ? Estimand::kDifference : Estimand::kSharpeRatio;
}

// The observed side of the test: the difference of Sharpe ratios (for one
// strategy, its Sharpe ratio) and its prewhitened HAC standard error.
// Neither depends on the block size, so the calibration computes them once
// per pseudo series.
struct ObservedStatistic {
  double difference;
  double standardError;
};

// Buffers reused across resamples (and across tests): the data rows with
// their squares, the block starts of two resamples, the centred moments and
// the block means. Nothing from one resample reaches the next, since every
// resample overwrites all that it reads.
struct ResampleBuffers {
  std::vector<double> rows, centred, blockPlain, blockMeans;
  std::vector<const double*> starts;
};

// The data rows of a resample loop in `out` as (x1, x2, x1^2, x2^2),
// squares formed once (a resampled row's square is its source row's),
// followed by the first blockSize - 1 rows again (blockSize <= rows), so
// that a block that wraps past the last row is one contiguous run. Without
// a second series (nullptr) its two places hold zeros.
const double* prepareRows(const double* first, const double* second, int rows,
                          int blockSize, std::vector<double>& out);

// Sizes `buffers`' scratch space, what one resample's statistic writes (its
// centred rows and its block means), for `blocks` blocks of blockSize rows.
void sizeScratch(int blocks, int blockSize, ResampleBuffers& buffers);

// Checks made before anything is drawn or computed.
void requireValidBlockSize(int blockSize);
void requireValidResampleCount(int numResamples);

// The bootstrap p-value of a series of `rows` periods held in two columns
// (one, with second = nullptr: the test of its Sharpe ratio).
// Draws exactly what numResamples circular block sequences of (rows,
// blockSize) draw, in resample order. NaN when the observed statistic is
// NaN or no resample has a finite statistic (and numResamples >= 1). When
// `statistics` is given, it receives each resample's signed statistic
// (numResamples values; left alone when no complete block fits). With a
// `team` the statistics run on its threads, every draw still made on the
// calling thread in the same order: the result does not depend on the
// thread count.
double bootstrapPValue(const double* first, const double* second, int rows, int blockSize,
                       int numResamples, double nullDifference,
                       const ObservedStatistic& observed, ResampleBuffers& buffers,
                       double* statistics = nullptr, WorkerTeam* team = nullptr);

// The signed statistics of resamples from to to - 1 of a test on `data`
// (rows laid out by prepareRows for blockSize), into out[m - first]:
// resample m's block starts are the words drawn[(m - first) * blocks ...]
// read by `stream` (blocks = rows / blockSize). `work` is the thread's own
// scratch, sized by sizeScratch and with 2 * blocks starts. Every loop that
// resamples on threads runs its resamples through this, so each statistic
// is the sequential loop's to the bit. Touches nothing of R.
void statisticsOfDrawn(const double* data, int rows, int blockSize, Estimand estimand,
                       const IndexStream& stream, const std::uint32_t* drawn, int first,
                       int from, int to, double observedDifference, ResampleBuffers& work,
                       double* out);

// Draws what a test of (rows, blockSize, numResamples) draws, computing
// nothing: the stream a test would leave behind, for data on which no test
// can run.
void discardResampleDraws(int rows, int blockSize, int numResamples);

// Sharpe ratio of the first column minus that of the second.
double sharpeRatioDiffOf(const double* first, const double* second, int rows);

// The Sharpe ratio of n returns: their two-pass mean over their standard
// deviation (divisor n - 1).
double sharpeRatioOf(const double* x, R_xlen_t n);

// What a test counts over its resamples (see bootstrapTest): the resamples
// whose distance reaches the observed one at `nullValue`, whether any
// statistic was finite, and the rank-th largest distance that is not NaN.
struct TestCounts {
  double exceedances = 0.0;
  bool anyFinite = false;
  double kth = 0.0;
};

// The counts of a test of `returns` (one column, or two, as `estimand`
// says) from its observed side, its resamples drawn as bootstrapTest draws
// them; each resample's signed statistic also into kept[m] when `kept` is
// given. Shared by the library's tests and a screen's batches of them.
TestCounts testCounts(const Rcpp::NumericMatrix& returns, Estimand estimand,
                      int blockSize, int numResamples, double nullValue, int direction,
                      int rank, int threads, const ObservedStatistic& observed,
                      double* kept);

// The test's answer from its observed side (computed by the caller, whose
// checks and warnings come first): the list bootstrapTest returns, its
// resamples drawn from `returns` (one column, or two, as `estimand` says)
// and counted as bootstrapTest describes. Shared by the pair's test and
// one strategy's.
Rcpp::List testAnswer(const Rcpp::NumericMatrix& returns, Estimand estimand,
                      int blockSize, int numResamples, double nullValue, int direction,
                      int rank, bool keep, int threads, const ObservedStatistic& observed,
                      const Diagnostics& diagnostics);

}  // namespace cvx

#endif
