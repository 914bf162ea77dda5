// Test-only .Call wrappers over the library's internal functions, each under
// the same frame as the shipped entry points. Built into a separate shared
// object by the test run; never part of the package.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <vector>

#include "ar_ols.h"
#include "bootstrap.h"
#include "corvex.h"
#include "frame.h"
#include "hac.h"
#include "joint_lanes.h"
#include "parallel.h"

using Rcpp::wrap;

#define CORVEX_TEST_ENTRY(name, args, body)                   \
  extern "C" SEXP name args {                                 \
    return cvx::callInFrame([&]() -> Rcpp::RObject { body }); \
  }

CORVEX_TEST_ENTRY(t_asScalarInt, (SEXP x), return wrap(cvx::asScalarInt(x));)
CORVEX_TEST_ENTRY(t_asScalarDouble, (SEXP x), return wrap(cvx::asScalarDouble(x));)
CORVEX_TEST_ENTRY(t_asNumericMatrix, (SEXP x), return cvx::asNumericMatrix(x);)
CORVEX_TEST_ENTRY(t_asIntegerVector, (SEXP x), return cvx::asIntegerVector(x);)
// Converts a, b, c from the last to the first, like an entry point.
CORVEX_TEST_ENTRY(t_convertThree, (SEXP a, SEXP b, SEXP c), {
  cvx::asScalarDouble(c);
  cvx::asScalarInt(b);
  cvx::asNumericMatrix(a);
  return R_NilValue;
})
// Draws `draws` uniforms, then fails with Rcpp::stop.
CORVEX_TEST_ENTRY(t_drawThenFail, (SEXP draws), {
  const int n = cvx::asScalarInt(draws);
  for (int i = 0; i < n; ++i) unif_rand();
  Rcpp::stop("failed after drawing");
})
CORVEX_TEST_ENTRY(t_throwUnknown, (), { throw 42; })
CORVEX_TEST_ENTRY(t_evalInR, (SEXP call), return cvx::evalInR(call);)

CORVEX_TEST_ENTRY(t_sharpeRatioDiff, (SEXP x),
                  return wrap(sharpeRatioDiff(cvx::asNumericMatrix(x)));)
CORVEX_TEST_ENTRY(t_cbindVV, (SEXP a, SEXP b),
                  return cbindCpp(cvx::asNumericVector(a), cvx::asNumericVector(b));)
CORVEX_TEST_ENTRY(t_cbindMM, (SEXP a, SEXP b),
                  return cbindCpp(cvx::asNumericMatrix(a), cvx::asNumericMatrix(b));)
CORVEX_TEST_ENTRY(t_cbindVM, (SEXP a, SEXP b),
                  return cbindCpp(cvx::asNumericVector(a), cvx::asNumericMatrix(b));)
CORVEX_TEST_ENTRY(t_cbindMV, (SEXP a, SEXP b),
                  return cbindCpp(cvx::asNumericMatrix(a), cvx::asNumericVector(b));)
CORVEX_TEST_ENTRY(t_rbindVV, (SEXP a, SEXP b),
                  return rbindCpp(cvx::asNumericVector(a), cvx::asNumericVector(b));)
CORVEX_TEST_ENTRY(t_rbindMM, (SEXP a, SEXP b),
                  return rbindCpp(cvx::asNumericMatrix(a), cvx::asNumericMatrix(b));)
CORVEX_TEST_ENTRY(t_col_means, (SEXP x), {
  Rcpp::NumericMatrix m = cvx::asNumericMatrix(x);
  return col_means(m);
})
CORVEX_TEST_ENTRY(t_pow2, (SEXP x), return pow2(cvx::asNumericVector(x));)
CORVEX_TEST_ENTRY(t_pow15, (SEXP x), return pow15(cvx::asNumericVector(x));)
CORVEX_TEST_ENTRY(t_sqrtCpp, (SEXP x), return sqrtCpp(cvx::asNumericVector(x));)

CORVEX_TEST_ENTRY(t_Csample, (SEXP values, SEXP size, SEXP replace, SEXP prob),
                  return Csample(cvx::asIntegerVector(values), cvx::asScalarInt(size),
                                 cvx::asScalarInt(replace) != 0,
                                 cvx::asNumericVector(prob));)
CORVEX_TEST_ENTRY(t_cbbSequence, (SEXP n, SEXP b),
                  return cbbSequence(cvx::asScalarInt(n), cvx::asScalarInt(b));)
CORVEX_TEST_ENTRY(t_C, (SEXP a, SEXP b),
                  return C(cvx::asIntegerVector(a), cvx::asIntegerVector(b));)
CORVEX_TEST_ENTRY(t_sbSequenceCpp, (SEXP n, SEXP mean, SEXP length),
                  return sbSequenceCpp(cvx::asScalarInt(n), cvx::asScalarInt(mean),
                                       cvx::asScalarInt(length));)

CORVEX_TEST_ENTRY(t_fastLm, (SEXP y, SEXP X),
                  return fastLm(cvx::asNumericVector(y), cvx::asNumericMatrix(X));)
CORVEX_TEST_ENTRY(t_baseSVD, (SEXP X), return baseSVD(cvx::asNumericMatrix(X));)
CORVEX_TEST_ENTRY(t_computeVhat, (SEXP x), return computeVhat(cvx::asNumericMatrix(x));)
CORVEX_TEST_ENTRY(t_kernelParzen, (SEXP x),
                  return wrap(kernelParzen(cvx::asScalarDouble(x)));)
CORVEX_TEST_ENTRY(t_computeGammaHat, (SEXP x, SEXP j),
                  return computeGammaHat(cvx::asNumericMatrix(x), cvx::asScalarInt(j));)
CORVEX_TEST_ENTRY(t_computePsiHat, (SEXP x),
                  return computePsiHat(cvx::asNumericMatrix(x));)
CORVEX_TEST_ENTRY(t_computeAlphaHat, (SEXP x),
                  return wrap(computeAlphaHat(cvx::asNumericMatrix(x)));)
CORVEX_TEST_ENTRY(t_computeSeParzenPw, (SEXP x),
                  return wrap(computeSeParzenPw(cvx::asNumericMatrix(x)));)
// Draws `draws` uniforms, then fits: for a failure inside LAPACK.
CORVEX_TEST_ENTRY(t_drawThenFastLm, (SEXP draws, SEXP y, SEXP X), {
  const int n = cvx::asScalarInt(draws);
  for (int i = 0; i < n; ++i) unif_rand();
  return fastLm(cvx::asNumericVector(y), cvx::asNumericMatrix(X));
})
// The p-value of the resample loop for a given observed side, e.g. one whose
// statistic is NaN.
CORVEX_TEST_ENTRY(t_bootstrapPValue,
                  (SEXP x, SEXP b, SEXP M, SEXP nullDifference, SEXP difference, SEXP se),
                  {
                    cvx::ObservedStatistic observed;
                    observed.standardError = cvx::asScalarDouble(se);
                    observed.difference = cvx::asScalarDouble(difference);
                    const double delta = cvx::asScalarDouble(nullDifference);
                    const int numResamples = cvx::asScalarInt(M);
                    const int blockSize = cvx::asScalarInt(b);
                    Rcpp::NumericMatrix returns = cvx::asNumericMatrix(x);
                    cvx::ResampleBuffers buffers;
                    const int rows = returns.nrow();
                    return wrap(cvx::bootstrapPValue(
                        returns.begin(), returns.begin() + rows, rows, blockSize,
                        numResamples, delta, observed, buffers));
                  })
// The compiled order-one autoregression: c(ar, var.pred), or NULL where it
// declines and the library asks R's ar.ols instead.
CORVEX_TEST_ENTRY(t_arOlsOrderOne, (SEXP x), {
  Rcpp::NumericVector series = cvx::asNumericVector(x);
  double ar = 0;
  double varPred = 0;
  const int n = static_cast<int>(series.size());
  if (!cvx::arOlsOrderOne(series.begin(), n, &ar, &varPred, cvx::matrixProductsByBlas()))
    return R_NilValue;
  Rcpp::NumericVector fit(2);
  fit[0] = ar;
  fit[1] = varPred;
  return fit;
})
// The standard error with the compiled autoregressions, as the interface's
// entry points compute it.
CORVEX_TEST_ENTRY(t_seCompiled, (SEXP x),
                  return wrap(cvx::seParzenPw(cvx::asNumericMatrix(x), false, true));)

// Starts a team of `threads`, runs a batch on it, then raises an R error
// through withJumpsAsExceptions while the team lives, as the calibration
// does around the standard error: the team must be joined on the way out.
CORVEX_TEST_ENTRY(t_teamAcrossRError, (SEXP threads), {
  const std::unique_ptr<cvx::WorkerTeam> team = cvx::teamOf(cvx::asScalarInt(threads));
  if (team != nullptr) {
    team->start(8, [](int, int) {});
    team->finish();
  }
  cvx::withJumpsAsExceptions(
      []() -> int { Rf_error("an R error while the team lives"); });
  return R_NilValue;
})

// Starts a team of `threads`, makes an interrupt pending (as Ctrl-C does),
// then collects garbage, as any allocation on R's thread may: R acts on a
// pending interrupt at the end of a collection unless interrupts are held.
// Then polls, as the loops do. The team must be joined on the way out and
// R must still receive the interrupt.
CORVEX_TEST_ENTRY(t_interruptAtCollectionWithTeam, (SEXP threads), {
  const std::unique_ptr<cvx::WorkerTeam> team = cvx::teamOf(cvx::asScalarInt(threads));
  R_interrupts_pending = 1;
  R_gc();
  cvx::InterruptPoll poll(1);
  poll.tick(1);
  return R_NilValue;
})

// The joint resampling's per-pair arithmetic on given block means and
// per-strategy values (`own`: N x 8, columns sharpe, g0, g1, g2, g3, pxx,
// pxq, pqq) for the runs in `runs` (first, secondFrom, length; 0-based),
// pairs numbered run after run; with `single`, every run cut into runs of
// one, which take the scalar loops.
static Rcpp::List jointLanes(SEXP zx, SEXP zq, SEXP blocks, SEXP own, SEXP runs,
                             SEXP observed, SEXP periods, SEXP single) {
  const bool one = cvx::asScalarInt(single) != 0;
  const int T = cvx::asScalarInt(periods);
  Rcpp::NumericVector difference = cvx::asNumericVector(observed);
  Rcpp::IntegerVector layout = cvx::asIntegerVector(runs);
  Rcpp::NumericMatrix values = cvx::asNumericMatrix(own);
  const int count = cvx::asScalarInt(blocks);
  Rcpp::NumericVector q = cvx::asNumericVector(zq);
  Rcpp::NumericVector x = cvx::asNumericVector(zx);
  const int N = values.nrow(), P = difference.size();
  std::vector<cvx::PairRun> all;
  int at = 0;
  for (R_xlen_t r = 0; r + 2 < layout.size(); r += 3) {
    const cvx::PairRun run{layout[r], layout[r + 1], at, layout[r + 2]};
    if (one) {
      for (int k = 0; k < run.length; ++k)
        all.push_back(cvx::PairRun{run.first, run.secondFrom + k, at + k, 1});
    } else {
      all.push_back(run);
    }
    at += run.length;
  }
  if (at != P) Rcpp::stop("the runs must hold every pair");
  Rcpp::NumericVector a01(P), a12(P), a03(P), a23(P), statistics(P);
  const cvx::CrossSums sums{a01.begin(), a12.begin(), a03.begin(), a23.begin()};
  const double* v = values.begin();
  const cvx::PerStrategy per{v,         v + N,     v + 2 * N, v + 3 * N,
                             v + 4 * N, v + 5 * N, v + 6 * N, v + 7 * N};
  for (const cvx::PairRun& run : all)
    cvx::crossSums(run, count, N, x.begin(), q.begin(), sums);
  for (const cvx::PairRun& run : all)
    cvx::finishRun(run, per, sums, static_cast<double>(count), T, difference.begin(),
                   statistics.begin());
  return Rcpp::List::create(Rcpp::Named("a01") = a01, Rcpp::Named("a12") = a12,
                            Rcpp::Named("a03") = a03, Rcpp::Named("a23") = a23,
                            Rcpp::Named("statistics") = statistics);
}
CORVEX_TEST_ENTRY(t_jointLanes,
                  (SEXP zx, SEXP zq, SEXP blocks, SEXP own, SEXP runs, SEXP observed,
                   SEXP periods, SEXP single),
                  return jointLanes(zx, zq, blocks, own, runs, observed, periods,
                                    single);)
