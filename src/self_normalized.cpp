// The self-normalized bootstrap test: the self-normalized statistic of the
// estimate (a Sharpe ratio difference, or one Sharpe ratio), read against
// the same statistic on circular block resamples, each normalised by its
// own recursive path. The resamples are drawn as the bootstrap test draws
// them, block start for block start, so the stream replay of a test serves
// this one unchanged.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "batches.h"
#include "bootstrap.h"
#include "corvex.h"
#include "errors.h"
#include "hac.h"
#include "means.h"
#include "parallel.h"
#include "stream.h"
#include "test_counts.h"

namespace cvx {
namespace {

// sum_t t^2 (d_t - estimate)^2 over t = 2, ..., n, d_t the estimate from
// the first t values of `first` (minus that of `second` when given), read
// forward or from the last value back. Each running Sharpe ratio is
// accumulated around its series' whole mean, so that a large mean does not
// cancel the variance; terms that are not finite (a stretch where a
// standard deviation is still zero) add nothing, as in the limit.
double pathSpread(const double* first, const double* second, int n, double centreFirst,
                  double centreSecond, double estimate, bool backward) {
  long double sum1 = 0.0L, squares1 = 0.0L, sum2 = 0.0L, squares2 = 0.0L;
  double spread = 0.0;
  for (int t = 1; t <= n; ++t) {
    const int row = backward ? n - t : t - 1;
    const long double y1 = static_cast<long double>(first[row]) - centreFirst;
    sum1 += y1;
    squares1 += y1 * y1;
    long double y2 = 0.0L;
    if (second != nullptr) {
      y2 = static_cast<long double>(second[row]) - centreSecond;
      sum2 += y2;
      squares2 += y2 * y2;
    }
    if (t == 1) continue;
    const long double count = t;
    const auto ratio = [&](long double sum, long double squares, double centre) {
      const long double drift = sum / count;
      const long double variance = (squares - count * drift * drift) / (count - 1.0L);
      return static_cast<double>((centre + drift) / std::sqrt(variance));
    };
    double path = ratio(sum1, squares1, centreFirst);
    if (second != nullptr) path -= ratio(sum2, squares2, centreSecond);
    const double term = static_cast<double>(t) * (path - estimate);
    const double squared = term * term;
    if (std::isfinite(squared)) spread += squared;
  }
  return spread;
}

// The estimate of n rows (a difference when `second` is given) and its
// self-normalizer sqrt(W / n), W the mean of the forward and backward
// paths' spreads over n^2.
void selfNormalized(const double* first, const double* second, int n, double* estimate,
                    double* normalizer) {
  const double centreFirst = meanTwoPass(first, n);
  const double ratioFirst = centreFirst / sdAround(first, n, centreFirst);
  double centreSecond = 0.0, value = ratioFirst;
  if (second != nullptr) {
    centreSecond = meanTwoPass(second, n);
    value -= centreSecond / sdAround(second, n, centreSecond);
  }
  const double rows = n;
  const double W =
      (pathSpread(first, second, n, centreFirst, centreSecond, value, false) +
       pathSpread(first, second, n, centreFirst, centreSecond, value, true)) /
      (2.0 * rows * rows);
  *estimate = value;
  *normalizer = std::sqrt(W / rows);
}

// A thread's own scratch: one resample's series, strategy by strategy.
struct SelfNormalizedScratch {
  std::vector<double> series;
};

// The signed statistic (G* - observed) of resample m, whose block starts
// are the words of `drawn` read by `stream`: its rows gathered into
// `scratch`, block by block, wrapping past the last row to the first.
double resampleStatistic(const double* first, const double* second, int rows, int blocks,
                         int blockSize, const IndexStream& stream,
                         const std::uint32_t* drawn, double observed,
                         SelfNormalizedScratch& scratch) {
  const int n = blocks * blockSize;
  double* one = scratch.series.data();
  double* two = second != nullptr ? one + n : nullptr;
  for (int j = 0, at = 0; j < blocks; ++j) {
    int row = stream.indexOf(drawn[j]);
    for (int i = 0; i < blockSize; ++i, ++at) {
      one[at] = first[row];
      if (two != nullptr) two[at] = second[row];
      if (++row == rows) row = 0;
    }
  }
  double estimate, normalizer;
  selfNormalized(one, two, n, &estimate, &normalizer);
  return (estimate - observed) / normalizer;
}

// Rows per batch: as the bootstrap's threaded loop batches them.
constexpr std::int64_t kBatchRows = std::int64_t(1) << 20;

// The counts of the test whose observed estimate is `observed`, with its
// normaliser, over numResamples circular block resamples of (rows,
// blockSize) drawn as the bootstrap test draws them; each resample's signed
// statistic also into kept[m] when `kept` is given. The statistics run on
// `threads` threads, every draw made on R's thread in resample order.
TestCounts selfNormalizedCounts(const double* first, const double* second, int rows,
                                int blockSize, int numResamples, double observed,
                                double normalizer, double nullValue, int direction,
                                int rank, int threads, double* kept) {
  StatisticCounter counter(observed - nullValue, normalizer, direction, rank);
  const int blocks = rows / blockSize;
  if (blocks <= 0 || numResamples <= 0) return counter.result();
  const std::int64_t length = static_cast<std::int64_t>(blocks) * blockSize;
  const int batch = static_cast<int>(
      std::max<std::int64_t>(std::min(numResamples, threads),
                             std::min<std::int64_t>(numResamples, kBatchRows / length)));
  const bool onTeam = threads > 1 && numResamples > 1;
  std::vector<double> statistics(batch);
  std::vector<SelfNormalizedScratch> scratch(onTeam ? threads : 1);
  for (SelfNormalizedScratch& s : scratch) {
    s.series.resize((second != nullptr ? 2 : 1) * static_cast<size_t>(length));
  }
  IndexStream stream(rows);
  SelfNormalizedScratch* workspace = scratch.data();
  double* out = statistics.data();
  const IndexStream* reader = &stream;
  const auto run = [=](const std::uint32_t* drawn, int firstOfBatch, int from, int to,
                       int worker) {
    for (int m = from; m < to; ++m) {
      out[m - firstOfBatch] =
          resampleStatistic(first, second, rows, blocks, blockSize, *reader,
                            drawn + static_cast<std::int64_t>(m - firstOfBatch) * blocks,
                            observed, workspace[worker]);
    }
  };
  // The team lives only around the loop, which calls nothing of R's.
  const std::unique_ptr<WorkerTeam> team = teamOf(onTeam ? threads : 1);
  inBatches(stream, numResamples, batch, blocks, 8, 4 * length, team.get(), run,
            [&](int firstOfBatch, int count) {
              for (int m = 0; m < count; ++m) {
                if (kept != nullptr) kept[firstOfBatch + m] = statistics[m];
                counter.offer(statistics[m]);
              }
            });
  return counter.result();
}

}  // namespace
}  // namespace cvx

Rcpp::List selfNormalizedTest(Rcpp::NumericMatrix returns, int blockSize,
                              int numResamples, double nullValue, int direction, int rank,
                              bool keep, int threads) {
  cvx::requireValidBlockSize(blockSize);
  cvx::requireValidResampleCount(numResamples);
  cvx::requireValidCounting(direction, rank, numResamples);
  const int columns = returns.ncol();
  if (columns < 1 || columns > 2) cvx::throwIndexOutOfBounds();
  const int rows = returns.nrow();
  const double* first = returns.begin();
  const double* second = columns == 2 ? first + rows : nullptr;
  // The standard error is reported, not used: where the automatic
  // bandwidth reaches past the sample it is NaN and the test still runs.
  cvx::Diagnostics diagnostics;
  const double se = columns == 2 ? cvx::seParzenPw(returns, true, true, &diagnostics)
                                 : cvx::seSharpeRatio(returns, true, true, &diagnostics);
  double estimate, normalizer;
  cvx::selfNormalized(first, second, rows, &estimate, &normalizer);
  Rcpp::NumericVector kept(keep ? numResamples : 0, NAN);
  const cvx::TestCounts counts = cvx::selfNormalizedCounts(
      first, second, rows, blockSize, numResamples, estimate, normalizer, nullValue,
      direction, rank, threads, keep ? kept.begin() : nullptr);
  return Rcpp::List::create(
      Rcpp::Named("difference") = estimate, Rcpp::Named("std.error") = se,
      Rcpp::Named("normalizer") = normalizer,
      Rcpp::Named("exceedances") = counts.exceedances,
      Rcpp::Named("any.finite") = counts.anyFinite, Rcpp::Named("kth") = counts.kth,
      Rcpp::Named("statistics") = keep ? static_cast<SEXP>(kept) : R_NilValue,
      Rcpp::Named("warnings") = Rcpp::wrap(diagnostics.warnings));
}
