// The library's public C++ interface: every function other compiled code may
// call, at global scope, with the parameter types and passing modes callers
// rely on. The two .Call entry points are declared in entry.cpp only.
#ifndef CORVEX_H
#define CORVEX_H

#include <Rcpp.h>

// Statistics and the bootstrap test (stats.cpp)
double sharpeRatioDiff(Rcpp::NumericMatrix returns);
Rcpp::List corvex(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                  double nullDifference);
// The observed difference, its standard error ("difference", "std.error")
// and every resample's signed studentized statistic ("statistics"), drawn
// as corvex draws them; the statistics run on `threads` threads, with the
// same result for every count.
Rcpp::List bootstrapStatistics(Rcpp::NumericMatrix returns, int blockSize,
                               int numResamples, int threads = 1);
// The test's answer without keeping every resample: the observed side, the
// resamples whose distance (|t*|, t* or -t* for direction 0, 1, -1)
// reaches the observed one at `nullDifference` ("exceedances"), whether
// any statistic was finite ("any.finite"), the rank-th largest distance
// that is not NaN ("kth": Inf for rank 0, NaN when fewer), the statistics
// themselves with `keep` ("statistics", NULL otherwise) and the linear
// algebra's warnings ("warnings"). Memory grows with `rank`, not with the
// resamples. Drawn as corvex draws; the same for every thread count.
Rcpp::List bootstrapTest(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                         double nullDifference, int direction, int rank, bool keep,
                         int threads = 1);

// The same test of one strategy's Sharpe ratio (one_series.cpp): the first
// column of `returns` alone, H0: its Sharpe ratio equals `nullRatio`. The
// list is bootstrapTest's, "difference" holding the Sharpe ratio, every
// resample's statistic its Sharpe ratio centred at the observed one over
// its block-based standard error; drawn as bootstrapTest draws.
Rcpp::List sharpeRatioTest(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                           double nullRatio, int direction, int rank, bool keep,
                           int threads = 1);

// The self-normalized bootstrap test (self_normalized.cpp): of the pair's
// difference in Sharpe ratios, or with one column of its Sharpe ratio. The
// statistic is (d - nullValue) / n, n the self-normalizer sqrt(W / T) from
// the estimate's forward and backward paths; each resample's statistic is
// its estimate minus d over its own normalizer, its resamples drawn as
// bootstrapTest draws them. The list is bootstrapTest's with the
// normalizer ("normalizer"); "std.error", reported only, is NaN where the
// automatic bandwidth would reach past the sample. The same for every
// thread count.
Rcpp::List selfNormalizedTest(Rcpp::NumericMatrix returns, int blockSize,
                              int numResamples, double nullValue, int direction, int rank,
                              bool keep, int threads = 1);

// Joint resampling of a universe (joint.cpp): every pair's signed statistic
// from one block sequence per resample, drawn as one pair test draws; per
// pair, the resamples whose distance (|t|, t or -t for direction 0, 1, -1)
// reaches the observed one ("exceedances") and whether any statistic was
// finite ("any.finite"); per position l of `order` (1-based pairs by
// observed distance, largest first), the resamples whose largest distance
// over positions l and later reaches the observed one at l ("stepdown");
// with `keep`, the statistics as a pairs x resamples matrix and every
// strategy's Sharpe ratio in each resample as a strategies x resamples
// matrix ("sharpe"). Pairs 1 .. `complete` must report in every period of
// `returns`; the others may miss some (NA) and are judged on the resampled
// rows where both of their strategies report. The statistics run on
// `threads` threads, the result the same for every count.
Rcpp::List jointResampling(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                           Rcpp::IntegerVector first, Rcpp::IntegerVector second,
                           int complete, Rcpp::NumericVector observedDifference,
                           Rcpp::NumericVector observedDistance,
                           Rcpp::IntegerVector order, int direction, bool keep,
                           int threads);

// The observed side of a universe's pairs (screening.cpp): for pair p,
// columns first[p] and second[p] (1-based) of `returns`, its Sharpe ratio
// difference ("difference") and standard error ("std.error") as
// bootstrapStatistics computes them, and whether the pair must be run on
// its own ("recheck": its standard error is missing, or its linear algebra
// warned), which then says why; and the automatic bandwidth of its
// prewhitened HAC standard error ("bandwidth", NA where none was reached).
// The standard errors are computed on `threads` threads, the same values
// for every count. Draws nothing.
Rcpp::List observedPairs(Rcpp::NumericMatrix returns, Rcpp::IntegerVector first,
                         Rcpp::IntegerVector second, int threads);

// The same for pairs whose strategies miss periods (screening_pairwise.cpp):
// pair p on the rows where both of its columns of `returns` are finite,
// as its own test on those rows computes it, each column divided by its
// standard deviation over them when `rescale`; also its Sharpe ratios
// ("sharpe.first", "sharpe.second") and its number of such rows
// ("periods"). "recheck" marks the pairs with fewer than 6 rows or that
// their own test could refuse or warn about. Draws nothing.
Rcpp::List observedPairsPairwise(Rcpp::NumericMatrix returns, Rcpp::IntegerVector first,
                                 Rcpp::IntegerVector second, bool rescale, int threads);

// A stretch of a pairwise screen's tests (screen_tests.cpp), in order, from
// R's stream as it stands: pair p (columns first[p] and second[p], 1-based,
// of `returns`) draws what its own test draws, floor(rows[p] /
// blockSizes[p]) uniforms per resample (nothing where the block size is
// NA or there are no resamples). The pairs marked `batched` are tested
// here as bootstrapTest tests them (without draws, only their observed
// side; `batched` holds 1 or 0 per pair); every other pair, and a batched one whose own
// test would end, warn or need R, is left to its own test: its draws are skipped and the
// stream state where they start is handed back. Per pair, bootstrapTest's
// "difference", "std.error", "exceedances", "any.finite" and "kth", and
// "tested"; "states", one stored .Random.seed per pair not tested, as the
// columns of a matrix (none without draws). Leaves the stream where the
// stretch's draws end; the same for every thread count. `knownDifference`
// and `knownError` (empty, or per pair, NA where unknown) carry observed
// sides the caller has already computed with corvex_observedPairs and found
// nothing to recheck in: those batched pairs are tested with them.
Rcpp::List testPairs(Rcpp::NumericMatrix returns, Rcpp::IntegerVector first,
                     Rcpp::IntegerVector second, Rcpp::IntegerVector blockSizes,
                     Rcpp::IntegerVector rows, Rcpp::IntegerVector batched,
                     int numResamples, double nullDifference, int direction, int rank,
                     int threads, Rcpp::NumericVector knownDifference,
                     Rcpp::NumericVector knownError);

// Prewhitened HAC standard error (hac.cpp)
Rcpp::NumericMatrix computeVhat(Rcpp::NumericMatrix returns);
double kernelParzen(double x);
Rcpp::NumericMatrix computeGammaHat(Rcpp::NumericMatrix series, int j);
Rcpp::NumericMatrix computePsiHat(Rcpp::NumericMatrix series);
double computeAlphaHat(Rcpp::NumericMatrix series);
double computeSeParzenPw(Rcpp::NumericMatrix returns);

// Resampling sequences (resampling.cpp)
Rcpp::IntegerVector cbbSequence(int seriesLength, int blockSize);
Rcpp::IntegerVector C(Rcpp::IntegerVector first, Rcpp::IntegerVector second);
Rcpp::IntegerVector sbSequenceCpp(int seriesLength, int meanBlockLength,
                                  int sequenceLength);
Rcpp::IntegerVector Csample(Rcpp::IntegerVector values, int size, bool replace,
                            Rcpp::NumericVector prob);

// Block size calibration (calibration.cpp)
Rcpp::List blockSizeCalibrate(Rcpp::NumericMatrix returns, Rcpp::IntegerVector blockSizes,
                              double level, int numResamples, int numPseudoSeries,
                              int meanBlockLength, int burnIn);
// The rejection count of every candidate ("rejections"), the number of
// pseudo series that were not finite ("non.finite") and of those whose
// automatic bandwidth exceeded their sample ("no.standard.error"), drawn as
// blockSizeCalibrate draws; neither kind of pseudo series ends the call.
// The tests' resample statistics run on `threads` threads, with the same
// counts for every count.
Rcpp::List calibrationCounts(Rcpp::NumericMatrix returns, Rcpp::IntegerVector blockSizes,
                             double level, int numResamples, int numPseudoSeries,
                             int meanBlockLength, int burnIn, int threads = 1);

// The same counts for the test of one strategy's Sharpe ratio (the first
// column of `returns`): pseudo series from an AR(1) with intercept fitted
// to it, the null its observed Sharpe ratio; drawn as calibrationCounts
// draws.
Rcpp::List sharpeRatioCalibrationCounts(Rcpp::NumericMatrix returns,
                                        Rcpp::IntegerVector blockSizes, double level,
                                        int numResamples, int numPseudoSeries,
                                        int meanBlockLength, int burnIn, int threads = 1);

// Stream replay (replay.cpp): the draws of a test of `rows` periods, or of
// a calibration, made and discarded in the order the computation makes them.
void skipTest(int rows, int blockSize, int numResamples);
void skipCalibration(int rows, Rcpp::IntegerVector blockSizes, int numResamples,
                     int numPseudoSeries, int meanBlockLength, int burnIn);
// The stored stream state (.Random.seed) before the tests named in `keep`
// (1-based, increasing) of a run of tests, test k of rows[k] periods and
// block size blockSizes[k] (NA: a test that draws nothing), and after the
// last: list(states = one column per kept test, final).
Rcpp::List testStreamStates(Rcpp::IntegerVector rows, Rcpp::IntegerVector blockSizes,
                            int numResamples, Rcpp::IntegerVector keep);

// Numeric utilities (numeric.cpp)
Rcpp::List fastLm(Rcpp::NumericVector y, Rcpp::NumericMatrix X);
Rcpp::List baseSVD(Rcpp::NumericMatrix X);
Rcpp::NumericMatrix rbindCpp(Rcpp::NumericVector a, Rcpp::NumericVector b);
Rcpp::NumericMatrix rbindCpp(Rcpp::NumericMatrix A, Rcpp::NumericMatrix B);
Rcpp::NumericMatrix cbindCpp(Rcpp::NumericVector a, Rcpp::NumericVector b);
Rcpp::NumericMatrix cbindCpp(Rcpp::NumericMatrix A, Rcpp::NumericMatrix B);
Rcpp::NumericMatrix cbindCpp(Rcpp::NumericVector z, Rcpp::NumericMatrix M);
Rcpp::NumericMatrix cbindCpp(Rcpp::NumericMatrix M, Rcpp::NumericVector z);
Rcpp::NumericVector col_means(Rcpp::NumericMatrix& X);
Rcpp::NumericVector pow2(Rcpp::NumericVector x);
Rcpp::NumericVector pow15(Rcpp::NumericVector x);
Rcpp::NumericVector sqrtCpp(const Rcpp::NumericVector& x);

#endif
