// The .Call entry points R finds by their symbol names: the two original
// ones and the R interface's own, each converting its arguments through the
// frame (frame.h) and calling the library.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "corvex.h"
#include "errors.h"
#include "frame.h"

// The .Call entry points. Arguments are converted from the last to the
// first, so with several bad arguments the one nearest the end is reported.

namespace {

// A thread count: a positive integer, or NULL for one thread.
int checkedThreads(SEXP threads) {
  if (threads == R_NilValue) return 1;
  const int count = cvx::asScalarInt(threads);
  if (count == NA_INTEGER || count < 1) Rcpp::stop("threads must be a positive integer");
  return count;
}

// Runs `run` inside a random-number scope when it draws (resamples > 0), so
// that a call drawing nothing neither reads nor creates R's seed. The
// result is built as the returned object, which outlives the scope:
// storing the seed allocates, and may collect anything unprotected.
template <typename Run>
Rcpp::RObject inScopeWhenDrawing(int resamples, Run&& run) {
  if (resamples <= 0) return run();
  Rcpp::RNGScope scope;
  return run();
}

// The calibrations' seven arguments, converted for `calibrate`, and the
// thread count of the interface's own calibration (converted first: it
// comes last).
template <typename Calibration>
SEXP callCalibration(Calibration calibrate, SEXP returns, SEXP blockSizes, SEXP level,
                     SEXP numResamples, SEXP numPseudoSeries, SEXP meanBlockLength,
                     SEXP burnIn, SEXP threads = R_NilValue) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    const int team = checkedThreads(threads);
    const int burn = cvx::asScalarInt(burnIn);
    const int meanLength = cvx::asScalarInt(meanBlockLength);
    const int pseudoSeries = cvx::asScalarInt(numPseudoSeries);
    const int resamples = cvx::asScalarInt(numResamples);
    const double nominal = cvx::asScalarDouble(level);
    Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
    Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
    return calibrate(data, sizes, nominal, resamples, pseudoSeries, meanLength, burn,
                     team);
  });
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
  // Single-threaded: the thread count is not one of its arguments.
  const auto calibrate = [](Rcpp::NumericMatrix data, Rcpp::IntegerVector sizes,
                            double nominal, int resamples, int pseudoSeries,
                            int meanLength, int burn, int) {
    return blockSizeCalibrate(data, sizes, nominal, resamples, pseudoSeries, meanLength,
                              burn);
  };
  return callCalibration(calibrate, returns, blockSizes, level, numResamples,
                         numPseudoSeries, meanBlockLength, burnIn);
}

// Entry points of the R interface's own, converted by the same rules.
// The test's observed side and signed resample statistics; a call with no
// resamples draws nothing and leaves R's seed alone (it need not exist).
extern "C" SEXP corvex_bootstrapStatistics(SEXP returns, SEXP blockSize,
                                           SEXP numResamples, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        const int resamples = cvx::asScalarInt(numResamples);
        const int block = cvx::asScalarInt(blockSize);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        return inScopeWhenDrawing(
            resamples, [&] { return bootstrapStatistics(data, block, resamples, team); });
      },
      false);
}

namespace {

// A test from running counts (bootstrapTest, or sharpeRatioTest for one
// strategy): its eight arguments converted last to first, and R's random
// scope opened only when it draws.
template <typename Test>
SEXP callTest(Test test, SEXP returns, SEXP blockSize, SEXP numResamples, SEXP nullValue,
              SEXP direction, SEXP rank, SEXP keep, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        const bool keepAll = cvx::asScalarInt(keep) != 0;
        const int order = cvx::asScalarInt(rank);
        const int sense = cvx::asScalarInt(direction);
        const double null = cvx::asScalarDouble(nullValue);
        const int resamples = cvx::asScalarInt(numResamples);
        const int block = cvx::asScalarInt(blockSize);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        const auto run = [&] {
          return test(data, block, resamples, null, sense, order, keepAll, team);
        };
        return inScopeWhenDrawing(resamples, run);
      },
      false);
}

}  // namespace

// The test's answer from running counts (see bootstrapTest); like
// corvex_bootstrapStatistics, a call with no resamples leaves R's seed alone.
extern "C" SEXP corvex_bootstrapTest(SEXP returns, SEXP blockSize, SEXP numResamples,
                                     SEXP nullDifference, SEXP direction, SEXP rank,
                                     SEXP keep, SEXP threads) {
  return callTest(bootstrapTest, returns, blockSize, numResamples, nullDifference,
                  direction, rank, keep, threads);
}

// One strategy's test, converted and scoped as corvex_bootstrapTest.
extern "C" SEXP corvex_sharpeRatioTest(SEXP returns, SEXP blockSize, SEXP numResamples,
                                       SEXP nullRatio, SEXP direction, SEXP rank,
                                       SEXP keep, SEXP threads) {
  return callTest(sharpeRatioTest, returns, blockSize, numResamples, nullRatio, direction,
                  rank, keep, threads);
}

// The self-normalized bootstrap test, converted and scoped as
// corvex_bootstrapTest; with no resamples it draws nothing.
extern "C" SEXP corvex_selfNormalizedTest(SEXP returns, SEXP blockSize, SEXP numResamples,
                                          SEXP nullValue, SEXP direction, SEXP rank,
                                          SEXP keep, SEXP threads) {
  return callTest(selfNormalizedTest, returns, blockSize, numResamples, nullValue,
                  direction, rank, keep, threads);
}

extern "C" SEXP corvex_sharpeRatioCalibrationCounts(SEXP returns, SEXP blockSizes,
                                                    SEXP level, SEXP numResamples,
                                                    SEXP numPseudoSeries,
                                                    SEXP meanBlockLength, SEXP burnIn,
                                                    SEXP threads) {
  return callCalibration(sharpeRatioCalibrationCounts, returns, blockSizes, level,
                         numResamples, numPseudoSeries, meanBlockLength, burnIn, threads);
}

extern "C" SEXP corvex_calibrationCounts(SEXP returns, SEXP blockSizes, SEXP level,
                                         SEXP numResamples, SEXP numPseudoSeries,
                                         SEXP meanBlockLength, SEXP burnIn,
                                         SEXP threads) {
  return callCalibration(calibrationCounts, returns, blockSizes, level, numResamples,
                         numPseudoSeries, meanBlockLength, burnIn, threads);
}

extern "C" SEXP corvex_jointResampling(SEXP returns, SEXP blockSize, SEXP numResamples,
                                       SEXP first, SEXP second, SEXP observedDifference,
                                       SEXP observedDistance, SEXP order, SEXP direction,
                                       SEXP keep, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        const bool keepAll = cvx::asScalarInt(keep) != 0;
        const int sense = cvx::asScalarInt(direction);
        Rcpp::IntegerVector ordering = cvx::asIntegerVector(order);
        Rcpp::NumericVector distances = cvx::asNumericVector(observedDistance);
        Rcpp::NumericVector differences = cvx::asNumericVector(observedDifference);
        Rcpp::IntegerVector seconds = cvx::asIntegerVector(second);
        Rcpp::IntegerVector firsts = cvx::asIntegerVector(first);
        const int resamples = cvx::asScalarInt(numResamples);
        const int block = cvx::asScalarInt(blockSize);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        const auto run = [&] {
          return jointResampling(data, block, resamples, firsts, seconds, differences,
                                 distances, ordering, sense, keepAll, team);
        };
        return inScopeWhenDrawing(resamples, run);
      },
      false);
}

// Draws nothing, so it leaves R's seed alone (it need not exist).
extern "C" SEXP corvex_observedPairs(SEXP returns, SEXP first, SEXP second,
                                     SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        Rcpp::IntegerVector seconds = cvx::asIntegerVector(second);
        Rcpp::IntegerVector firsts = cvx::asIntegerVector(first);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        return observedPairs(data, firsts, seconds, team);
      },
      false);
}

// Draws only for tests with resamples; see testPairs.
extern "C" SEXP corvex_testPairs(SEXP returns, SEXP first, SEXP second, SEXP blockSizes,
                                 SEXP rows, SEXP batched, SEXP numResamples,
                                 SEXP nullDifference, SEXP direction, SEXP rank,
                                 SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        const int order = cvx::asScalarInt(rank);
        const int sense = cvx::asScalarInt(direction);
        const double null = cvx::asScalarDouble(nullDifference);
        const int resamples = cvx::asScalarInt(numResamples);
        Rcpp::IntegerVector here = cvx::asIntegerVector(batched);
        Rcpp::IntegerVector periods = cvx::asIntegerVector(rows);
        Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
        Rcpp::IntegerVector seconds = cvx::asIntegerVector(second);
        Rcpp::IntegerVector firsts = cvx::asIntegerVector(first);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        return testPairs(data, firsts, seconds, sizes, periods, here, resamples, null,
                         sense, order, team);
      },
      false);
}

extern "C" SEXP corvex_skipTest(SEXP rows, SEXP blockSize, SEXP numResamples) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    const int resamples = cvx::asScalarInt(numResamples);
    const int block = cvx::asScalarInt(blockSize);
    const int n = cvx::asScalarInt(rows);
    skipTest(n, block, resamples);
    return R_NilValue;
  });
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
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    Rcpp::IntegerVector kept;
    if (keep != R_NilValue) kept = cvx::asIntegerVector(keep);
    const int resamples = cvx::asScalarInt(numResamples);
    Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
    Rcpp::IntegerVector periods = cvx::asIntegerVector(rows);
    if (keep == R_NilValue) kept = Rcpp::seq_len(periods.size());
    return testStreamStates(periods, sizes, resamples, kept);
  });
}

extern "C" SEXP corvex_skipCalibration(SEXP rows, SEXP blockSizes, SEXP numResamples,
                                       SEXP numPseudoSeries, SEXP meanBlockLength,
                                       SEXP burnIn) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    const int burn = cvx::asScalarInt(burnIn);
    const int meanLength = cvx::asScalarInt(meanBlockLength);
    const int pseudoSeries = cvx::asScalarInt(numPseudoSeries);
    const int resamples = cvx::asScalarInt(numResamples);
    Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
    const int n = cvx::asScalarInt(rows);
    skipCalibration(n, sizes, resamples, pseudoSeries, meanLength, burn);
    return R_NilValue;
  });
}
