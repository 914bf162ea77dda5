// The .Call entry points R finds by their symbol names: the two original
// ones and the R interface's own, each converting its arguments through the
// frame (frame.h) and calling the library.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

// RcppArmadillo.h, through corvex.h, must come before any Rcpp.h.
// clang-format off
#include "corvex.h"
// clang-format on

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "arguments.h"
#include "errors.h"
#include "frame.h"

// The .Call entry points. The two original ones convert their arguments
// from the last to the first, so with several bad arguments the one nearest
// the end is reported. The interface's own check theirs from the first to
// the last (each against those before it: pairs against the returns'
// columns, a rank against the resamples), every one before anything is
// drawn or allocated, then the memory the request takes, then start no
// more threads than cvx::kMaxThreads.

namespace {

// Runs `run` inside a random-number scope when it draws, so that a call
// drawing nothing neither reads nor creates R's seed. The result is built
// as the returned object, which outlives the scope: storing the seed
// allocates, and may collect anything unprotected.
template <typename Run>
Rcpp::RObject inScopeWhenDrawing(bool draws, Run&& run) {
  if (!draws) return run();
  Rcpp::RNGScope scope;
  return run();
}

}  // namespace

extern "C" SEXP corvex_corvex(SEXP returns, SEXP blockSize, SEXP numResamples,
                              SEXP nullDifference) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    const double nullDiff = cvx::asScalarDouble(nullDifference);
    const int resamples = cvx::asScalarInt(numResamples);
    const int block = cvx::asScalarInt(blockSize);
    Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
    return corvex(data, block, resamples, nullDiff);
  });
}

extern "C" SEXP corvex_blockSizeCalibrate(SEXP returns, SEXP blockSizes, SEXP level,
                                          SEXP numResamples, SEXP numPseudoSeries,
                                          SEXP meanBlockLength, SEXP burnIn) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    const int burn = cvx::asScalarInt(burnIn);
    const int meanLength = cvx::asScalarInt(meanBlockLength);
    const int pseudoSeries = cvx::asScalarInt(numPseudoSeries);
    const int resamples = cvx::asScalarInt(numResamples);
    const double nominal = cvx::asScalarDouble(level);
    Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
    Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
    return blockSizeCalibrate(data, sizes, nominal, resamples, pseudoSeries, meanLength,
                              burn);
  });
}

// Entry points of the R interface's own.

namespace {

constexpr int kLargest = std::numeric_limits<int>::max();

std::string countText(double count) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", count);
  return text;
}

// The memory a test's counts take: with `keep` every resample's statistic,
// and the `rank` largest distances it ranks.
void requireTestMemory(int resamples, int rank, bool keep) {
  const double kept = keep ? static_cast<double>(resamples) : 0.0;
  cvx::requireMemory(8.0 * (kept + rank),
                     "numResamples = " + countText(resamples) +
                         (keep ? " with keep" : "") +
                         (rank > 0 ? " and rank = " + countText(rank) : ""),
                     keep ? "ask for fewer resamples, or keep = FALSE"
                          : "ask for a smaller rank (fewer resamples)");
}

// A calibration's settings for returns of `rows` periods, checked in the
// order of the signature: the candidate block sizes and the counts of its
// pseudo series (at least `fewestPseudoSeries` of them).
struct CalibrationArguments {
  Rcpp::IntegerVector sizes;
  int resamples, pseudoSeries, meanLength, burn;
};

CalibrationArguments calibrationArguments(int rows, SEXP blockSizes, SEXP numResamples,
                                          SEXP numPseudoSeries, SEXP meanBlockLength,
                                          SEXP burnIn, int fewestPseudoSeries) {
  CalibrationArguments settings;
  settings.sizes = cvx::wholeNumbersArgument(blockSizes, "blockSizes", 1, kLargest);
  settings.resamples = cvx::countArgument(numResamples, "numResamples", 0, kLargest);
  settings.pseudoSeries = cvx::countArgument(numPseudoSeries, "numPseudoSeries",
                                             fewestPseudoSeries, kLargest);
  settings.meanLength =
      cvx::countArgument(meanBlockLength, "meanBlockLength", 1, kLargest);
  settings.burn = cvx::countArgument(burnIn, "burnIn", 0, kLargest - rows);
  return settings;
}

// A pseudo series is simulated over its burn-in and then its periods, in
// two columns of doubles and a stationary sequence of integers: 20 bytes a
// period, as R's own check of `burn_in` counts them.
void requireSimulationMemory(int rows, int burnIn, double bytesPerPeriod) {
  cvx::requireMemory(bytesPerPeriod * (static_cast<double>(rows) + burnIn),
                     "burnIn = " + countText(burnIn), "ask for a shorter burn-in");
}

}  // namespace

// The test's observed side and signed resample statistics; a call with no
// resamples draws nothing and leaves R's seed alone (it need not exist).
extern "C" SEXP corvex_bootstrapStatistics(SEXP returns, SEXP blockSize,
                                           SEXP numResamples, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        Rcpp::NumericMatrix data = cvx::returnsArgument(returns, "returns", 2);
        const int block = cvx::countArgument(blockSize, "blockSize", 1, kLargest);
        const int resamples =
            cvx::countArgument(numResamples, "numResamples", 0, kLargest);
        const int team = cvx::threadsArgument(threads);
        cvx::requireMemory(8.0 * resamples, "numResamples = " + countText(resamples),
                           "every resample's statistic is returned: ask for fewer");
        return inScopeWhenDrawing(resamples > 0, [&] {
          return bootstrapStatistics(data, block, resamples, team);
        });
      },
      false);
}

namespace {

// A test from running counts (bootstrapTest, or sharpeRatioTest for one
// strategy, whose returns need one column): its eight arguments checked,
// and R's random scope opened only when it draws.
template <typename Test>
SEXP callTest(Test test, int columns, SEXP returns, SEXP blockSize, SEXP numResamples,
              SEXP nullValue, const char* nullName, SEXP direction, SEXP rank, SEXP keep,
              SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        Rcpp::NumericMatrix data = cvx::returnsArgument(returns, "returns", columns);
        const int block = cvx::countArgument(blockSize, "blockSize", 1, kLargest);
        const int resamples =
            cvx::countArgument(numResamples, "numResamples", 0, kLargest);
        const double null = cvx::numberArgument(nullValue, nullName, true);
        const int sense = cvx::countArgument(direction, "direction", -1, 1);
        const int order = cvx::countArgument(rank, "rank", 0, resamples);
        const bool keepAll = cvx::flagArgument(keep, "keep");
        const int team = cvx::threadsArgument(threads);
        requireTestMemory(resamples, order, keepAll);
        const auto run = [&] {
          return test(data, block, resamples, null, sense, order, keepAll, team);
        };
        return inScopeWhenDrawing(resamples > 0, run);
      },
      false);
}

}  // namespace

// The test's answer from running counts (see bootstrapTest); like
// corvex_bootstrapStatistics, a call with no resamples leaves R's seed alone.
extern "C" SEXP corvex_bootstrapTest(SEXP returns, SEXP blockSize, SEXP numResamples,
                                     SEXP nullDifference, SEXP direction, SEXP rank,
                                     SEXP keep, SEXP threads) {
  return callTest(bootstrapTest, 2, returns, blockSize, numResamples, nullDifference,
                  "nullDifference", direction, rank, keep, threads);
}

// One strategy's test, checked and scoped as corvex_bootstrapTest.
extern "C" SEXP corvex_sharpeRatioTest(SEXP returns, SEXP blockSize, SEXP numResamples,
                                       SEXP nullRatio, SEXP direction, SEXP rank,
                                       SEXP keep, SEXP threads) {
  return callTest(sharpeRatioTest, 1, returns, blockSize, numResamples, nullRatio,
                  "nullRatio", direction, rank, keep, threads);
}

// The self-normalized bootstrap test, converted and scoped as
// corvex_bootstrapTest; with no resamples it draws nothing.
extern "C" SEXP corvex_selfNormalizedTest(SEXP returns, SEXP blockSize, SEXP numResamples,
                                          SEXP nullValue, SEXP direction, SEXP rank,
                                          SEXP keep, SEXP threads) {
  return callTest(selfNormalizedTest, 1, returns, blockSize, numResamples, nullValue,
                  "nullValue", direction, rank, keep, threads);
}

namespace {

// The calibration counts' eight arguments (one strategy's returns need one
// column, a pair's two), checked for `calibrate`.
template <typename Calibration>
SEXP callCalibrationCounts(Calibration calibrate, int columns, SEXP returns,
                           SEXP blockSizes, SEXP level, SEXP numResamples,
                           SEXP numPseudoSeries, SEXP meanBlockLength, SEXP burnIn,
                           SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        Rcpp::NumericMatrix data = cvx::returnsArgument(returns, "returns", columns);
        cvx::requireMeasurableArgument(data, "returns");
        const double nominal = cvx::probabilityArgument(level, "level");
        const CalibrationArguments settings =
            calibrationArguments(data.nrow(), blockSizes, numResamples, numPseudoSeries,
                                 meanBlockLength, burnIn, 1);
        const int team = cvx::threadsArgument(threads);
        requireSimulationMemory(data.nrow(), settings.burn, 20.0);
        // The stream is read only once every argument is accepted.
        Rcpp::RNGScope scope;
        return calibrate(data, settings.sizes, nominal, settings.resamples,
                         settings.pseudoSeries, settings.meanLength, settings.burn, team);
      },
      false);
}

}  // namespace

extern "C" SEXP corvex_sharpeRatioCalibrationCounts(SEXP returns, SEXP blockSizes,
                                                    SEXP level, SEXP numResamples,
                                                    SEXP numPseudoSeries,
                                                    SEXP meanBlockLength, SEXP burnIn,
                                                    SEXP threads) {
  return callCalibrationCounts(sharpeRatioCalibrationCounts, 1, returns, blockSizes,
                               level, numResamples, numPseudoSeries, meanBlockLength,
                               burnIn, threads);
}

extern "C" SEXP corvex_calibrationCounts(SEXP returns, SEXP blockSizes, SEXP level,
                                         SEXP numResamples, SEXP numPseudoSeries,
                                         SEXP meanBlockLength, SEXP burnIn,
                                         SEXP threads) {
  return callCalibrationCounts(calibrationCounts, 2, returns, blockSizes, level,
                               numResamples, numPseudoSeries, meanBlockLength, burnIn,
                               threads);
}

extern "C" SEXP corvex_jointResampling(SEXP returns, SEXP blockSize, SEXP numResamples,
                                       SEXP first, SEXP second, SEXP complete,
                                       SEXP observedDifference, SEXP observedDistance,
                                       SEXP order, SEXP direction, SEXP keep,
                                       SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        Rcpp::NumericMatrix data = cvx::returnsArgument(returns, "returns", 2);
        const int columns = data.ncol();
        const int block = cvx::countArgument(blockSize, "blockSize", 1, kLargest);
        const int resamples =
            cvx::countArgument(numResamples, "numResamples", 0, kLargest);
        Rcpp::IntegerVector firsts =
            cvx::wholeNumbersArgument(first, "first", 1, columns);
        const R_xlen_t pairs = firsts.size();
        Rcpp::IntegerVector seconds =
            cvx::wholeNumbersArgument(second, "second", 1, columns, false, pairs);
        const int completePairs =
            cvx::countArgument(complete, "complete", 0, static_cast<int>(pairs));
        Rcpp::NumericVector differences =
            cvx::numbersArgument(observedDifference, "observedDifference", pairs);
        Rcpp::NumericVector distances =
            cvx::numbersArgument(observedDistance, "observedDistance", pairs);
        Rcpp::IntegerVector ordering =
            cvx::wholeNumbersArgument(order, "order", 1, kLargest, false, pairs);
        cvx::requirePermutation(ordering, "order");
        const int sense = cvx::countArgument(direction, "direction", -1, 1);
        const bool keepAll = cvx::flagArgument(keep, "keep");
        const int team = cvx::threadsArgument(threads);
        cvx::requireMemory(keepAll ? 8.0 * static_cast<double>(pairs) * resamples : 0.0,
                           "numResamples = " + countText(resamples) + " with keep over " +
                               countText(static_cast<double>(pairs)) + " pairs",
                           "use keep = FALSE, or ask for fewer resamples");
        const auto run = [&] {
          return jointResampling(data, block, resamples, firsts, seconds, completePairs,
                                 differences, distances, ordering, sense, keepAll, team);
        };
        return inScopeWhenDrawing(resamples > 0, run);
      },
      false);
}

// Draws nothing, so it leaves R's seed alone (it need not exist). With
// `common`, each pair on the rows both of its strategies report.
extern "C" SEXP corvex_observedPairs(SEXP returns, SEXP first, SEXP second, SEXP common,
                                     SEXP rescale, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        Rcpp::NumericMatrix data = cvx::returnsArgument(returns, "returns", 2);
        Rcpp::IntegerVector firsts =
            cvx::wholeNumbersArgument(first, "first", 1, data.ncol());
        Rcpp::IntegerVector seconds = cvx::wholeNumbersArgument(
            second, "second", 1, data.ncol(), false, firsts.size());
        const int team = cvx::threadsArgument(threads);
        const bool onCommonRows = cvx::flagArgument(common, "common");
        const bool scaled = cvx::flagArgument(rescale, "rescale");
        if (onCommonRows)
          return observedPairsPairwise(data, firsts, seconds, scaled, team);
        return observedPairs(data, firsts, seconds, team);
      },
      false);
}

// Draws only for tests with resamples; see testPairs. Every argument is
// checked before the first pair's state is loaded into the stream.
extern "C" SEXP corvex_testPairs(SEXP returns, SEXP first, SEXP second, SEXP blockSizes,
                                 SEXP rows, SEXP batched, SEXP numResamples,
                                 SEXP nullDifference, SEXP direction, SEXP rank,
                                 SEXP threads, SEXP knownDifference, SEXP knownError) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        Rcpp::NumericMatrix data = cvx::returnsArgument(returns, "returns", 2);
        Rcpp::IntegerVector firsts =
            cvx::wholeNumbersArgument(first, "first", 1, data.ncol());
        const R_xlen_t pairs = firsts.size();
        Rcpp::IntegerVector seconds =
            cvx::wholeNumbersArgument(second, "second", 1, data.ncol(), false, pairs);
        // NA: a pair that draws nothing (its own test needs no block size).
        Rcpp::IntegerVector sizes =
            cvx::wholeNumbersArgument(blockSizes, "blockSizes", 1, kLargest, true, pairs);
        Rcpp::IntegerVector periods =
            cvx::wholeNumbersArgument(rows, "rows", 0, kLargest, false, pairs);
        Rcpp::IntegerVector here =
            cvx::wholeNumbersArgument(batched, "batched", 0, 1, false, pairs);
        const int resamples =
            cvx::countArgument(numResamples, "numResamples", 0, kLargest);
        std::int64_t draws = 0;
        for (R_xlen_t p = 0; p < pairs; ++p) {
          if (sizes[p] == NA_INTEGER) continue;
          draws = cvx::addDraws(
              draws, cvx::testDrawCount(periods[p], sizes[p], resamples), "numResamples");
        }
        const double null = cvx::numberArgument(nullDifference, "nullDifference", true);
        const int sense = cvx::countArgument(direction, "direction", -1, 1);
        const int order = cvx::countArgument(rank, "rank", 0, resamples);
        const int team = cvx::threadsArgument(threads);
        // Each pair's observed side where the caller has it (NA where not),
        // or nothing (NULL for both).
        Rcpp::NumericVector givenDifference =
            Rf_xlength(knownDifference) > 0
                ? cvx::numbersArgument(knownDifference, "knownDifference", pairs)
                : Rcpp::NumericVector(0);
        Rcpp::NumericVector givenError =
            Rf_xlength(knownError) > 0
                ? cvx::numbersArgument(knownError, "knownError", pairs)
                : Rcpp::NumericVector(0);
        if (givenDifference.size() != givenError.size())
          cvx::refuseArgument(givenError.size() == 0 ? "knownError" : "knownDifference",
                              "given with the other, one number per pair");
        requireTestMemory(resamples, order, false);
        return testPairs(data, firsts, seconds, sizes, periods, here, resamples, null,
                         sense, order, team, givenDifference, givenError);
      },
      false);
}

// The replay's entry points open the random-number scope once their
// arguments are checked: a refused call neither reads nor creates R's seed.
extern "C" SEXP corvex_skipTest(SEXP rows, SEXP blockSize, SEXP numResamples) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int n = cvx::countArgument(rows, "rows", 0, kLargest);
        const int block = cvx::countArgument(blockSize, "blockSize", 1, kLargest);
        const int resamples =
            cvx::countArgument(numResamples, "numResamples", 0, kLargest);
        Rcpp::RNGScope scope;
        skipTest(n, block, resamples);
        return R_NilValue;
      },
      false);
}

// Loads R's stored stream state into the generator and stores it back,
// drawing nothing: R checks a state handed to it (a malformed one is
// replaced, with a warning) and makes a seed where there is none.
extern "C" SEXP corvex_loadStream() {
  return cvx::callInFrame([]() -> Rcpp::RObject { return R_NilValue; });
}

// Without `keep`, the state before every test.
extern "C" SEXP corvex_testStreamStates(SEXP rows, SEXP blockSizes, SEXP numResamples,
                                        SEXP keep) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        Rcpp::IntegerVector periods =
            cvx::wholeNumbersArgument(rows, "rows", 0, kLargest);
        const R_xlen_t tests = periods.size();
        Rcpp::IntegerVector sizes =
            cvx::wholeNumbersArgument(blockSizes, "blockSizes", 1, kLargest, true, tests);
        const int resamples =
            cvx::countArgument(numResamples, "numResamples", 0, kLargest);
        Rcpp::IntegerVector kept;
        if (keep == R_NilValue) {
          kept = Rcpp::seq_len(tests);
        } else {
          kept = cvx::wholeNumbersArgument(keep, "keep", 1, static_cast<int>(tests));
          for (R_xlen_t j = 1; j < kept.size(); ++j) {
            if (kept[j] <= kept[j - 1]) {
              cvx::refuseArgument("keep", "positions of tests in increasing order");
            }
          }
        }
        std::int64_t draws = 0;
        for (R_xlen_t k = 0; k < tests; ++k) {
          draws = cvx::addDraws(
              draws, cvx::testDrawCount(periods[k], sizes[k], resamples), "numResamples");
        }
        // A stored state is at most 626 integers (the Mersenne-Twister's).
        cvx::requireMemory(
            4.0 * 626 * static_cast<double>(kept.size()),
            "keep = " + countText(static_cast<double>(kept.size())) + " stream states",
            "keep fewer states");
        Rcpp::RNGScope scope;
        return testStreamStates(periods, sizes, resamples, kept);
      },
      false);
}

extern "C" SEXP corvex_skipCalibration(SEXP rows, SEXP blockSizes, SEXP numResamples,
                                       SEXP numPseudoSeries, SEXP meanBlockLength,
                                       SEXP burnIn) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int n = cvx::countArgument(rows, "rows", 2, kLargest);
        const CalibrationArguments settings = calibrationArguments(
            n, blockSizes, numResamples, numPseudoSeries, meanBlockLength, burnIn, 0);
        const Rcpp::IntegerVector& sizes = settings.sizes;
        const int resamples = settings.resamples;
        const int burn = settings.burn;
        // Each pseudo series' tests are skipped at once.
        std::int64_t draws = 0;
        for (const int size : sizes) {
          draws =
              cvx::addDraws(draws, cvx::testDrawCount(n, size, resamples), "blockSizes");
        }
        requireSimulationMemory(n, burn, 4.0);
        Rcpp::RNGScope scope;
        skipCalibration(n, sizes, resamples, settings.pseudoSeries, settings.meanLength,
                        burn);
        return R_NilValue;
      },
      false);
}
