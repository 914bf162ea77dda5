// The prewhitened Parzen-kernel HAC standard error of the observed
// difference of Sharpe ratios: moment series, kernel and autocovariances,
// the automatic bandwidth through R's ar.ols, prewhitening and recolouring.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// Armadillo before the headers below, which include Rcpp: RcppArmadillo
// must come first.
#include <RcppArmadillo.h>
// clang-format on

#include "hac.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ar_ols.h"
#include "corvex.h"
#include "errors.h"
#include "frame.h"
#include "gradient.h"
#include "linalg_matrices.h"
#include "means.h"

namespace {

Rcpp::NumericVector column(Rcpp::NumericMatrix& M, int j) {
  if (j >= M.ncol()) cvx::throwIndexOutOfBounds();
  return Rcpp::NumericVector(M.begin() + static_cast<R_xlen_t>(j) * M.nrow(),
                             M.begin() + static_cast<R_xlen_t>(j + 1) * M.nrow());
}

// Elements of R's fit object, found by name as Rcpp's list access does.
SEXP listElement(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (names != R_NilValue) {
    for (R_xlen_t i = 0; i < Rf_xlength(names); ++i) {
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    }
  }
  cvx::throwIndexOutOfBounds();
}

// The attached stats package on the search path, as as.environment finds
// it, without an R call that a user's binding could replace; R_NilValue
// when stats is not attached.
SEXP attachedStats() {
  for (SEXP env = ENCLOS(R_GlobalEnv); env != R_EmptyEnv; env = ENCLOS(env)) {
    SEXP name = Rf_getAttrib(env, R_NameSymbol);
    if (TYPEOF(name) == STRSXP && Rf_xlength(name) == 1 &&
        std::strcmp(CHAR(STRING_ELT(name, 0)), "package:stats") == 0) {
      return env;
    }
  }
  return R_NilValue;
}

// ar.ols of the attached stats package, or of its namespace when stats is
// not attached (R_DEFAULT_PACKAGES=NULL, a detached stats).
SEXP findArOls() {
  Rcpp::RObject stats(attachedStats());
  if (stats == R_NilValue) {
    Rcpp::Shield<SEXP> name(Rf_mkString("stats"));
    Rcpp::Shield<SEXP> load(Rf_lang2(cvx::baseFunction("getNamespace"), name));
    stats = cvx::evalInR(load);
  }
  SEXP fun =
      TYPEOF(stats) == ENVSXP ? cvx::bindingInFrame(stats, "ar.ols") : R_UnboundValue;
  switch (TYPEOF(fun)) {
    case CLOSXP:
    case BUILTINSXP:
    case SPECIALSXP:
      return fun;
    default:
      throw Rcpp::not_compatible("cannot convert to function");
  }
}

// R's ar.ols(x, aic = FALSE, order.max = 1L): its "ar" and the square root
// of its "var.pred".
void fitInR(SEXP arOls, const double* values, int n, double* rho, double* sigma) {
  const Rcpp::NumericVector x(values, values + n);
  Rcpp::Shield<SEXP> aic(Rf_ScalarLogical(FALSE)), orderMax(Rf_ScalarInteger(1));
  Rcpp::Shield<SEXP> call(Rf_lang4(arOls, x, aic, orderMax));
  SET_TAG(CDDR(call), Rf_install("aic"));
  SET_TAG(CDR(CDDR(call)), Rf_install("order.max"));
  Rcpp::RObject fit(cvx::evalInR(call));
  if (TYPEOF(fit) != VECSXP) {
    Rcpp::Shield<SEXP> asList(Rf_lang2(cvx::baseFunction("as.list"), fit));
    fit = cvx::evalInR(asList);
  }
  *rho = cvx::asScalarDouble(listElement(fit, "ar"));
  const Rcpp::NumericVector sigmas =
      sqrtCpp(cvx::asNumericVector(listElement(fit, "var.pred")));
  *sigma = cvx::asScalarDouble(sigmas);
}

}  // namespace

cvx::MomentSeries cvx::momentSeries(const double* x, int T) {
  MomentSeries m;
  m.centred.resize(T);
  m.centredSquares.resize(T);
  double* squares = m.centredSquares.data();
  for (int t = 0; t < T; ++t) squares[t] = x[t] * x[t];
  m.mean = cvx::meanTwoPass(x, T);
  m.meanOfSquares = cvx::meanTwoPass(squares, T);
  for (int t = 0; t < T; ++t) {
    m.centred[t] = x[t] - m.mean;
    squares[t] = squares[t] - m.meanOfSquares;
  }
  m.sharpeRatio = m.mean / cvx::sdAround(x, T, m.mean);
  return m;
}

Rcpp::NumericMatrix computeVhat(Rcpp::NumericMatrix returns) {
  const Rcpp::NumericVector x1 = column(returns, 0), x2 = column(returns, 1);
  const int T = static_cast<int>(x1.size());
  const cvx::MomentSeries m1 = cvx::momentSeries(x1.begin(), T),
                          m2 = cvx::momentSeries(x2.begin(), T);
  Rcpp::NumericMatrix V(Rcpp::no_init(T, 4));
  const std::vector<double>* columns[4] = {&m1.centred, &m2.centred, &m1.centredSquares,
                                           &m2.centredSquares};
  for (int c = 0; c < 4; ++c)
    std::copy(columns[c]->begin(), columns[c]->end(),
              V.begin() + static_cast<R_xlen_t>(c) * T);
  return V;
}

double kernelParzen(double x) {
  const double a = std::fabs(x);
  if (a <= 0.5) return (1 - 6 * x * x) + 6 * std::pow(a, 3);
  if (a <= 1) {
    const double c = std::pow(1 - a, 3);
    return c + c;
  }
  return 0;
}

namespace {

// The lag-j autocovariance of a T by k series (columns `y`) into g (k by
// k, zeroed by the caller), divided by T. The caller has checked j. Each
// entry is its own sum over t in increasing order, so it is accumulated
// in a register, column against column.
void gammaOf(const double* y, int T, int k, int j, double* g) {
  for (int b = 0; b < k; ++b) {
    const double* lagged = y + static_cast<R_xlen_t>(b) * T;
    for (int a = 0; a < k; ++a) {
      const double* current = y + static_cast<R_xlen_t>(a) * T;
      double sum = g[a + b * k];
      for (int t = j; t < T; ++t) sum = sum + current[t] * lagged[t - j];
      g[a + b * k] = sum;
    }
  }
  for (int i = 0; i < k * k; ++i) g[i] = g[i] / static_cast<double>(T);
}

// The rows of the autoregression: the lead and the lagged moments of T
// periods, refused below two periods as Rcpp's ranges refuse them.
void requireLaggedRows(int T) {
  const Rcpp::Range tail(1, T - 1), head(0, T - 2);
}

void requireLagWithin(int j, int T) {
  if (j >= T) Rcpp::stop("j must be smaller than the row dimension!");
  if (j < 0) cvx::failLogic("Mat::row(): index out of bounds");
}

}  // namespace

Rcpp::NumericMatrix computeGammaHat(Rcpp::NumericMatrix series, int j) {
  const int T = series.nrow(), k = series.ncol();
  requireLagWithin(j, T);
  Rcpp::NumericMatrix gamma(k, k);
  gammaOf(series.begin(), T, k, j, gamma.begin());
  return gamma;
}

namespace {

// alphaHat of a T by k series held in columns.
double alphaOf(const double* series, int T, int k, bool compiledAutoregression,
               cvx::Diagnostics* diagnostics) {
  // R's ar.ols, looked up (and held) once, when R's fit is needed: nothing
  // of R's is made on the way when it is not, as away from R's thread.
  std::unique_ptr<Rcpp::RObject> arOls;
  const bool awayFromR = diagnostics != nullptr && diagnostics->awayFromR;
  const bool byBlas = compiledAutoregression &&
                      (diagnostics != nullptr && diagnostics->matrixProductsByBlas >= 0
                           ? diagnostics->matrixProductsByBlas != 0
                           : cvx::matrixProductsByBlas());
  double num = 0, den = 0;
  for (int i = 0; i < k; ++i) {
    const double* x = series + static_cast<R_xlen_t>(i) * T;
    double rho = 0, sigma = 0, variance = 0;
    if (compiledAutoregression && cvx::arOlsOrderOne(x, T, &rho, &variance, byBlas)) {
      sigma = std::sqrt(variance);
    } else if (awayFromR) {
      diagnostics->needsR = true;
      return NAN;
    } else {
      if (!arOls) arOls.reset(new Rcpp::RObject(findArOls()));
      fitInR(*arOls, x, T, &rho, &sigma);
    }
    num = ((rho * rho * 4) * std::pow(sigma, 4)) / std::pow(1 - rho, 8) + num;
    den = std::pow(sigma, 4) / std::pow(1 - rho, 4) + den;
  }
  return num / den;
}

// The Parzen bandwidth of a series from its automatic constant.
double parzenBandwidth(const double* series, int T, int k, bool compiledAutoregression,
                       cvx::Diagnostics* diagnostics) {
  const double alpha = alphaOf(series, T, k, compiledAutoregression, diagnostics);
  return std::pow(alpha * static_cast<double>(T), 0.2) * 2.6614;
}

// The long-run covariance of a T by k series at bandwidth S into psi (k by
// k), with the small-sample factor T / (T - moments) for an estimate of
// `moments` means.
void psiWithBandwidth(const double* series, int T, int k, double S, int moments,
                      double* psi) {
  requireLagWithin(0, T);
  std::fill_n(psi, k * k, 0.0);
  gammaOf(series, T, k, 0, psi);
  if (S > 1) {
    std::vector<double> gamma(static_cast<size_t>(k) * k);
    for (int j = 1; static_cast<double>(j) < S; ++j) {
      const double w = kernelParzen(j / S);
      requireLagWithin(j, T);
      std::fill(gamma.begin(), gamma.end(), 0.0);
      gammaOf(series, T, k, j, gamma.data());
      const double* g = gamma.data();
      for (int b = 0; b < k; ++b) {
        for (int a = 0; a < k; ++a) {
          psi[a + b * k] = (g[a + b * k] + g[b + a * k]) * w + psi[a + b * k];
        }
      }
    }
  }
  const double factor = static_cast<double>(T) / static_cast<double>(T - moments);
  for (int i = 0; i < k * k; ++i) psi[i] = psi[i] * factor;
}

}  // namespace

Rcpp::NumericMatrix computePsiHat(Rcpp::NumericMatrix series) {
  const int T = series.nrow(), k = series.ncol();
  const double S = parzenBandwidth(series.begin(), T, k, false, nullptr);
  Rcpp::NumericMatrix psi(Rcpp::no_init(k, k));
  // The factor's 4 is the pair's four moments, whatever the columns.
  psiWithBandwidth(series.begin(), T, k, S, 4, psi.begin());
  return psi;
}

double computeAlphaHat(Rcpp::NumericMatrix series) {
  return cvx::alphaHat(series, false);
}

double cvx::alphaHat(Rcpp::NumericMatrix series, bool compiledAutoregression) {
  return alphaOf(series.begin(), series.nrow(), series.ncol(), compiledAutoregression,
                 nullptr);
}

double cvx::pairStandardError(const MomentSeries& first, const MomentSeries& second,
                              int T, bool bandwidthBeyondSampleIsNaN,
                              bool compiledAutoregression, Diagnostics* diagnostics,
                              SolverWorkspace* workspace, double* bandwidth) {
  double g[4];
  cvx::sharpeDifferenceGradient(first.mean, second.mean, first.meanOfSquares,
                                second.meanOfSquares, g);
  const double* V[4] = {first.centred.data(), second.centred.data(),
                        first.centredSquares.data(), second.centredSquares.data()};
  return prewhitenedStandardError(V, T, 4, g, bandwidthBeyondSampleIsNaN,
                                  compiledAutoregression, diagnostics, workspace,
                                  bandwidth);
}

double cvx::seParzenPw(Rcpp::NumericMatrix returns, bool bandwidthBeyondSampleIsNaN,
                       bool compiledAutoregression, Diagnostics* diagnostics,
                       double* bandwidth) {
  const Rcpp::NumericVector x1 = column(returns, 0), x2 = column(returns, 1);
  const int T = static_cast<int>(x1.size());
  const MomentSeries m1 = momentSeries(x1.begin(), T), m2 = momentSeries(x2.begin(), T);
  // With no rows R refuses the residuals' size, before anything is fitted.
  cvx::requireAllocatable(REALSXP, static_cast<R_xlen_t>(T - 1) * 4);
  requireLaggedRows(T);
  return pairStandardError(m1, m2, T, bandwidthBeyondSampleIsNaN, compiledAutoregression,
                           diagnostics, nullptr, bandwidth);
}

double cvx::seSharpeRatio(Rcpp::NumericMatrix returns, bool bandwidthBeyondSampleIsNaN,
                          bool compiledAutoregression, Diagnostics* diagnostics) {
  const Rcpp::NumericVector x = column(returns, 0);
  const int T = static_cast<int>(x.size());
  const MomentSeries m = momentSeries(x.begin(), T);
  double g[2];
  cvx::gradientOfFirst(m.mean, m.meanOfSquares, &g[0], &g[1]);
  cvx::requireAllocatable(REALSXP, static_cast<R_xlen_t>(T - 1) * 2);
  requireLaggedRows(T);
  const double* V[2] = {m.centred.data(), m.centredSquares.data()};
  return prewhitenedStandardError(V, T, 2, g, bandwidthBeyondSampleIsNaN,
                                  compiledAutoregression, diagnostics);
}

double cvx::prewhitenedStandardError(const double* const* V, int T, int k,
                                     const double* gradient,
                                     bool bandwidthBeyondSampleIsNaN,
                                     bool compiledAutoregression,
                                     Diagnostics* diagnostics, SolverWorkspace* workspace,
                                     double* bandwidth) {
  const bool awayFromR = diagnostics != nullptr && diagnostics->awayFromR;
  // Every equation has the same design: one workspace query serves all.
  SolverWorkspace local;
  if (workspace == nullptr) workspace = &local;
  const int rows = T - 1;
  // The lagged moments, as the regressors of every equation (columns) and
  // as the rows the fitted autoregression multiplies.
  arma::mat X(rows, k), Xt(k, rows);
  for (int c = 0; c < k; ++c) {
    for (int t = 0; t < rows; ++t) X(t, c) = Xt(c, t) = V[c][t];
  }
  arma::mat A(k, k);
  for (int i = 0; i < k; ++i) {
    const arma::colvec y(const_cast<double*>(V[i] + 1), rows, false, true);
    const arma::colvec coef = cvx::leastSquaresCoefficients(X, y, diagnostics, workspace);
    // Every equation's fit also inverts X'X, for standard errors this
    // estimator does not use; its one design inverts (or fails) alike
    // each time, so once, with the first equation, stands for all.
    if (i == 0) cvx::invertGeneral(arma::trans(X) * X, diagnostics);
    for (int c = 0; c < k; ++c) A(i, c) = coef[c];
  }
  // A singular fit taken as NaN (see Diagnostics) has no standard error;
  // the SVD would refuse its NaN coefficients.
  if (diagnostics != nullptr && (diagnostics->singular || diagnostics->needsR))
    return NAN;

  // Bound the autoregression's singular values at 0.97 so I - A* inverts.
  arma::colvec d;
  arma::mat u, v;
  cvx::singularValueDecomposition(A, diagnostics, d, u, v);
  if (awayFromR && (diagnostics->needsR || d.n_elem < static_cast<arma::uword>(k)))
    return NAN;
  if (d.n_elem < static_cast<arma::uword>(k)) cvx::throwIndexOutOfBounds();
  arma::colvec clamped = d;
  for (int c = 0; c < k; ++c) {
    if (clamped[c] > 0.97) clamped[c] = 0.97;
    if (clamped[c] < -0.97) clamped[c] = -0.97;
  }
  const arma::mat Astar = (u * arma::diagmat(clamped)) * arma::trans(v);
  const arma::mat D = cvx::invertGeneral(arma::eye(k, k) - Astar, diagnostics);

  std::vector<double> E(static_cast<size_t>(rows) * k);
  for (int r = 0; r < k; ++r) {
    const arma::rowvec fitted = Astar.row(r) * Xt;
    const double* y = V[r] + 1;
    double* e = E.data() + static_cast<R_xlen_t>(r) * rows;
    for (int t = 0; t < rows; ++t) e[t] = y[t] - fitted[t];
  }

  // Lags up to the bandwidth must exist in the residuals; past the sample
  // the autocovariance check refuses the series.
  const double S =
      parzenBandwidth(E.data(), rows, k, compiledAutoregression, diagnostics);
  if (awayFromR && diagnostics->needsR) return NAN;
  if (bandwidth != nullptr) *bandwidth = S;
  if (S > rows) {
    if (bandwidthBeyondSampleIsNaN) return NAN;
    if (diagnostics != nullptr)
      throw ClassedError("corvex_bandwidth_error",
                         "j must be smaller than the row dimension!",
                         {{"bandwidth", S}, {"periods", static_cast<double>(T)}});
  }
  arma::mat psi(k, k);
  psiWithBandwidth(E.data(), rows, k, S, k, psi.memptr());
  const arma::mat omega = (D * psi) * arma::trans(D);
  const arma::colvec g(const_cast<double*>(gradient), k, false, true);
  return std::sqrt(
      arma::as_scalar((arma::trans(g) * omega) * (g / static_cast<double>(T))));
}

double computeSeParzenPw(Rcpp::NumericMatrix returns) {
  return cvx::seParzenPw(returns, false, false);
}
