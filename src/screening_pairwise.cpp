// The observed side of pairs whose strategies miss periods: each pair on
// the periods both of its strategies report, as that pair's own test on
// those periods computes it (R's sd() and colMeans() to the bit, each
// strategy divided by its standard deviation over those periods, then the
// difference and standard error of the complete case). A pair that its
// own test could refuse or warn about is marked for R's thread, which
// says why in the test's own words.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ar_ols.h"
#include "corvex.h"
#include "errors.h"
#include "frame.h"
#include "hac.h"
#include "screening.h"

namespace {

// R's mean(): the sum in extended precision over n, corrected by a second
// pass over the residuals.
long double twoPassMean(const double* x, int n) {
  long double sum = 0.0L;
  for (int k = 0; k < n; ++k) sum += x[k];
  long double mean = sum / n;
  if (std::isfinite(static_cast<double>(mean))) {
    sum = 0.0L;
    for (int k = 0; k < n; ++k) sum += x[k] - mean;
    mean = mean + sum / n;
  }
  return mean;
}

// R's sd(): the squared deviations from the two-pass mean (rounded to a
// double) summed in extended precision, over n - 1.
double rStandardDeviation(const double* x, int n) {
  const long double mean = static_cast<double>(twoPassMean(x, n));
  long double sum = 0.0L;
  for (int k = 0; k < n; ++k) sum += (x[k] - mean) * (x[k] - mean);
  return std::sqrt(static_cast<double>(sum / (n - 1)));
}

// R's colMeans(): one pass in extended precision.
double rColumnMean(const double* x, int n) {
  long double sum = 0.0L;
  for (int k = 0; k < n; ++k) sum += x[k];
  return static_cast<double>(sum / n);
}

// Whether the test's checks of one strategy alone could refuse it on these
// periods: constant, or near the bounds at which it looks like prices
// (lag-one autocorrelation 0.9; positive throughout with a Sharpe ratio
// above 1). Near, since the bounds are decided in R's arithmetic.
bool mayBeRefused(const double* x, int n, double sd) {
  double largest = 0.0;
  bool positive = true;
  for (int k = 0; k < n; ++k) {
    largest = std::max(largest, std::fabs(x[k]));
    positive = positive && x[k] > 0.0;
  }
  if (!(sd > 1e-10 * largest)) return true;
  const double mean = static_cast<double>(twoPassMean(x, n));
  if (positive && mean / sd > 1.0 - 1e-6) return true;
  long double lagged = 0.0L, squares = 0.0L;
  for (int k = 0; k < n; ++k) {
    const double c = x[k] - mean;
    squares += c * c;
    if (k > 0) lagged += c * (x[k - 1] - mean);
  }
  return !(static_cast<double>(lagged / squares) < 0.9 - 1e-6);
}

// Whether two strategies may be the collinear pair a test refuses
// (|correlation| from 1 - 1e-12), with the margin clearly_distinct() keeps.
bool mayBeCollinear(const double* x, const double* y, int n) {
  const double mx = static_cast<double>(twoPassMean(x, n)),
               my = static_cast<double>(twoPassMean(y, n));
  long double xy = 0.0L, xx = 0.0L, yy = 0.0L;
  for (int k = 0; k < n; ++k) {
    xy += (x[k] - mx) * (y[k] - my);
    xx += (x[k] - mx) * (x[k] - mx);
    yy += (y[k] - my) * (y[k] - my);
  }
  const double rho = static_cast<double>(xy / std::sqrt(xx * yy));
  return !(std::fabs(rho) < 1.0 - 1e-9);
}

// One worker's copies of a pair's common periods.
struct PairRows {
  std::vector<double> x, y;
  cvx::SolverWorkspace workspace;
};

}  // namespace

Rcpp::List observedPairsPairwise(Rcpp::NumericMatrix returns, Rcpp::IntegerVector first,
                                 Rcpp::IntegerVector second, bool rescale, int threads) {
  const int T = returns.nrow(), N = returns.ncol();
  const R_xlen_t P = first.size();
  if (second.size() != P) Rcpp::stop("first and second must have the same length");
  cvx::requirePairsOfColumns(first, second, N);
  // Every R object exists before the team starts (see jointResampling).
  Rcpp::NumericVector difference(P, NA_REAL), standardError(P, NA_REAL),
      sharpeFirst(P, NA_REAL), sharpeSecond(P, NA_REAL);
  Rcpp::IntegerVector periods(P);
  Rcpp::LogicalVector recheck(P);
  const double* data = returns.begin();
  const int* firsts = first.begin();
  const int* seconds = second.begin();
  double *differences = difference.begin(), *errors = standardError.begin(),
         *sharpeI = sharpeFirst.begin(), *sharpeJ = sharpeSecond.begin();
  int* counts = periods.begin();
  std::vector<char> state(P, cvx::kRecheck);
  const int byBlas = cvx::matrixProductsByBlas() ? 1 : 0;

  std::vector<PairRows> rows;
  const auto computePairs = [&](R_xlen_t from, R_xlen_t to, int worker) {
    PairRows& w = rows[worker];
    for (R_xlen_t p = from; p < to; ++p) {
      const double* a = data + static_cast<R_xlen_t>(firsts[p] - 1) * T;
      const double* b = data + static_cast<R_xlen_t>(seconds[p] - 1) * T;
      w.x.clear();
      w.y.clear();
      for (int t = 0; t < T; ++t) {
        if (std::isfinite(a[t]) && std::isfinite(b[t])) {
          w.x.push_back(a[t]);
          w.y.push_back(b[t]);
        }
      }
      const int n = static_cast<int>(w.x.size());
      counts[p] = n;
      if (n < 6) continue;
      const double sdX = rStandardDeviation(w.x.data(), n),
                   sdY = rStandardDeviation(w.y.data(), n);
      sharpeI[p] = rColumnMean(w.x.data(), n) / sdX;
      sharpeJ[p] = rColumnMean(w.y.data(), n) / sdY;
      if (mayBeRefused(w.x.data(), n, sdX) || mayBeRefused(w.y.data(), n, sdY) ||
          mayBeCollinear(w.x.data(), w.y.data(), n))
        continue;
      if (rescale) {
        for (double& v : w.x) v = v / sdX;
        for (double& v : w.y) v = v / sdY;
      } else {
        bool finite = true;
        for (int k = 0; k < n; ++k) {
          finite = finite && std::isfinite(w.x[k] * w.x[k] * w.x[k] * w.x[k]) &&
                   std::isfinite(w.y[k] * w.y[k] * w.y[k] * w.y[k]);
        }
        if (!finite) continue;
      }
      const cvx::MomentSeries mx = cvx::momentSeries(w.x.data(), n),
                              my = cvx::momentSeries(w.y.data(), n);
      cvx::Diagnostics diagnostics;
      diagnostics.singularIsNaN = true;
      diagnostics.awayFromR = true;
      diagnostics.matrixProductsByBlas = byBlas;
      // Whatever goes wrong away from R is left to R's thread, which meets
      // it again in the pair's own test and reports it in its words.
      try {
        const double se =
            cvx::pairStandardError(mx, my, n, true, true, &diagnostics, &w.workspace);
        differences[p] = mx.sharpeRatio - my.sharpeRatio;
        errors[p] = se;
        state[p] = diagnostics.needsR || diagnostics.singular ||
                           !diagnostics.warnings.empty() || std::isnan(se)
                       ? cvx::kRecheck
                       : cvx::kDone;
      } catch (...) {
        state[p] = cvx::kRecheck;
      }
    }
  };
  cvx::runPairTasks(
      P, threads, 96 * static_cast<std::int64_t>(T),
      [&](int workers) { rows.resize(workers); }, computePairs);
  for (R_xlen_t p = 0; p < P; ++p) recheck[p] = state[p] != cvx::kDone;
  return Rcpp::List::create(
      Rcpp::Named("difference") = difference, Rcpp::Named("std.error") = standardError,
      Rcpp::Named("sharpe.first") = sharpeFirst,
      Rcpp::Named("sharpe.second") = sharpeSecond, Rcpp::Named("periods") = periods,
      Rcpp::Named("recheck") = recheck);
}
