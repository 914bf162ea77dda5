// The prewhitened Parzen-kernel HAC standard error of the observed
// difference of Sharpe ratios: moment series, kernel and autocovariances,
// the automatic bandwidth through R's ar.ols, prewhitening and recolouring.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "hac.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ar_ols.h"
#include "corvex.h"
#include "errors.h"
#include "frame.h"
#include "gradient.h"
#include "linalg.h"
#include "means.h"

namespace {

Rcpp::NumericVector column(Rcpp::NumericMatrix& M, int j) {
  if (j >= M.ncol()) cvx::throwIndexOutOfBounds();
  return Rcpp::NumericVector(M.begin() + static_cast<R_xlen_t>(j) * M.nrow(),
                             M.begin() + static_cast<R_xlen_t>(j + 1) * M.nrow());
}

double mean(const Rcpp::NumericVector& x) {
  return cvx::meanTwoPass(x.begin(), x.size());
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
void fitInR(SEXP arOls, const Rcpp::NumericVector& x, double* rho, double* sigma) {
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

Rcpp::NumericMatrix computeVhat(Rcpp::NumericMatrix returns) {
  const Rcpp::NumericVector x1 = column(returns, 0), x2 = column(returns, 1);
  const Rcpp::NumericVector c1 = x1 - mean(x1), c2 = x2 - mean(x2);
  const Rcpp::NumericMatrix M1 = cbindCpp(c1, c2);
  const Rcpp::NumericVector s1 = pow2(x1), s2 = pow2(x2);
  const Rcpp::NumericVector c3 = s1 - mean(s1), c4 = s2 - mean(s2);
  const Rcpp::NumericMatrix M2 = cbindCpp(c3, c4);
  return cbindCpp(M1, M2);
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

Rcpp::NumericMatrix computeGammaHat(Rcpp::NumericMatrix series, int j) {
  const int T = series.nrow(), k = series.ncol();
  if (j >= T) Rcpp::stop("j must be smaller than the row dimension!");
  if (j < 0) cvx::failLogic("Mat::row(): index out of bounds");
  const double* y = series.begin();
  Rcpp::NumericMatrix gamma(k, k);
  double* g = gamma.begin();
  for (int t = j; t < T; ++t) {
    for (int b = 0; b < k; ++b) {
      const double lagged = y[static_cast<R_xlen_t>(b) * T + (t - j)];
      for (int a = 0; a < k; ++a) {
        g[a + b * k] = g[a + b * k] + y[static_cast<R_xlen_t>(a) * T + t] * lagged;
      }
    }
  }
  for (R_xlen_t i = 0; i < gamma.size(); ++i) g[i] = g[i] / static_cast<double>(T);
  return gamma;
}

namespace {

// The Parzen bandwidth of a series from its automatic constant.
double parzenBandwidth(Rcpp::NumericMatrix series, bool compiledAutoregression = false) {
  const double alpha = cvx::alphaHat(series, compiledAutoregression);
  return std::pow(alpha * static_cast<double>(series.nrow()), 0.2) * 2.6614;
}

// The long-run covariance of `series` at bandwidth S, with the small-sample
// factor T / (T - moments) for an estimate of `moments` means.
Rcpp::NumericMatrix psiHatWithBandwidth(Rcpp::NumericMatrix series, double S,
                                        int moments) {
  const int T = series.nrow(), k = series.ncol();
  Rcpp::NumericMatrix psi = computeGammaHat(series, 0);
  double* p = psi.begin();
  if (S > 1) {
    for (int j = 1; static_cast<double>(j) < S; ++j) {
      const double w = kernelParzen(j / S);
      const Rcpp::NumericMatrix gamma = computeGammaHat(series, j);
      const double* g = gamma.begin();
      for (int b = 0; b < k; ++b) {
        for (int a = 0; a < k; ++a) {
          p[a + b * k] = (g[a + b * k] + g[b + a * k]) * w + p[a + b * k];
        }
      }
    }
  }
  const double factor = static_cast<double>(T) / static_cast<double>(T - moments);
  for (R_xlen_t i = 0; i < psi.size(); ++i) p[i] = p[i] * factor;
  return psi;
}

}  // namespace

Rcpp::NumericMatrix computePsiHat(Rcpp::NumericMatrix series) {
  // The factor's 4 is the pair's four moments, whatever the columns.
  return psiHatWithBandwidth(series, parzenBandwidth(series), 4);
}

double computeAlphaHat(Rcpp::NumericMatrix series) {
  return cvx::alphaHat(series, false);
}

double cvx::alphaHat(Rcpp::NumericMatrix series, bool compiledAutoregression) {
  SEXP arOls = R_NilValue;  // looked up once, when R's fit is needed
  Rcpp::RObject arOlsHolder;
  const int k = series.ncol();
  double num = 0, den = 0;
  for (int i = 0; i < k; ++i) {
    Rcpp::NumericVector x = column(series, i);
    double rho = 0, sigma = 0, variance = 0;
    if (compiledAutoregression &&
        cvx::arOlsOrderOne(x.begin(), static_cast<int>(x.size()), &rho, &variance)) {
      sigma = std::sqrt(variance);
    } else {
      if (arOls == R_NilValue) arOls = arOlsHolder = findArOls();
      fitInR(arOls, x, &rho, &sigma);
    }
    num = ((rho * rho * 4) * std::pow(sigma, 4)) / std::pow(1 - rho, 8) + num;
    den = std::pow(sigma, 4) / std::pow(1 - rho, 4) + den;
  }
  return num / den;
}

double cvx::seParzenPw(Rcpp::NumericMatrix returns, bool bandwidthBeyondSampleIsNaN,
                       bool compiledAutoregression, Diagnostics* diagnostics) {
  const Rcpp::NumericVector x1 = column(returns, 0), x2 = column(returns, 1);
  const int T = static_cast<int>(x1.size());
  arma::colvec g(4);
  cvx::sharpeDifferenceGradient(mean(x1), mean(x2), mean(pow2(x1)), mean(pow2(x2)),
                                g.memptr());
  return prewhitenedStandardError(computeVhat(returns), g, T, bandwidthBeyondSampleIsNaN,
                                  compiledAutoregression, diagnostics);
}

double cvx::seSharpeRatio(Rcpp::NumericMatrix returns, bool bandwidthBeyondSampleIsNaN,
                          bool compiledAutoregression, Diagnostics* diagnostics) {
  const Rcpp::NumericVector x = column(returns, 0);
  const int T = static_cast<int>(x.size());
  const Rcpp::NumericVector squares = pow2(x);
  const double mu = mean(x), gamma = mean(squares);
  arma::colvec g(2);
  cvx::gradientOfFirst(mu, gamma, &g[0], &g[1]);
  const Rcpp::NumericVector c1 = x - mu, c2 = squares - gamma;
  return prewhitenedStandardError(cbindCpp(c1, c2), g, T, bandwidthBeyondSampleIsNaN,
                                  compiledAutoregression, diagnostics);
}

double cvx::prewhitenedStandardError(Rcpp::NumericMatrix V, const arma::colvec& g, int T,
                                     bool bandwidthBeyondSampleIsNaN,
                                     bool compiledAutoregression,
                                     Diagnostics* diagnostics) {
  const int k = V.ncol();
  // The residual matrix comes first: with no rows R refuses its size.
  cvx::requireAllocatable(REALSXP, static_cast<R_xlen_t>(T - 1) * k);
  Rcpp::NumericMatrix E(T - 1, k);
  const Rcpp::Range tail(1, T - 1), head(0, T - 2);

  // The lagged moments, as the regressors of every equation (columns) and
  // as the rows the fitted autoregression multiplies.
  std::vector<Rcpp::NumericVector> lagged(k);
  for (int c = 0; c < k; ++c) lagged[c] = column(V, c)[head];
  Rcpp::NumericMatrix X(T - 1, k), Xt(k, T - 1);
  for (int c = 0; c < k; ++c) {
    for (int t = 0; t < T - 1; ++t) X(t, c) = Xt(c, t) = lagged[c][t];
  }
  arma::mat A(k, k);
  for (int i = 0; i < k; ++i) {
    const Rcpp::NumericVector y = column(V, i)[tail];
    const Rcpp::List fit = cvx::leastSquaresFit(y, X, diagnostics);
    const Rcpp::NumericVector coef = fit["coef"];
    for (int c = 0; c < k; ++c) A(i, c) = coef[c];
  }
  // A singular fit taken as NaN (see Diagnostics) has no standard error;
  // the SVD would refuse its NaN coefficients.
  if (diagnostics != nullptr && diagnostics->singular) return NAN;

  // Bound the autoregression's singular values at 0.97 so I - A* inverts.
  const Rcpp::List svd = cvx::singularValues(Rcpp::wrap(A), diagnostics);
  const Rcpp::NumericVector d = svd["d"];
  if (d.size() < k) cvx::throwIndexOutOfBounds();
  arma::colvec clamped(d.begin(), d.size());
  for (int c = 0; c < k; ++c) {
    if (clamped[c] > 0.97) clamped[c] = 0.97;
    if (clamped[c] < -0.97) clamped[c] = -0.97;
  }
  const arma::mat u = Rcpp::as<arma::mat>(SEXP(svd["u"])),
                  v = Rcpp::as<arma::mat>(SEXP(svd["v"]));
  const arma::mat Astar = (u * arma::diagmat(clamped)) * arma::trans(v);
  const arma::mat D = cvx::invertGeneral(arma::eye(k, k) - Astar, diagnostics);

  const arma::mat xt(const_cast<double*>(Xt.begin()), k, T - 1, false, true);
  for (int r = 0; r < k; ++r) {
    const arma::rowvec fitted = Astar.row(r) * xt;
    const Rcpp::NumericVector y = column(V, r)[tail];
    for (int t = 0; t < T - 1; ++t) E(t, r) = y[t] - fitted[t];
  }

  // Lags up to the bandwidth must exist in the residuals; past the sample
  // the autocovariance check refuses the series.
  const double S = parzenBandwidth(E, compiledAutoregression);
  if (S > E.nrow()) {
    if (bandwidthBeyondSampleIsNaN) return NAN;
    if (diagnostics != nullptr)
      throw ClassedError("corvex_bandwidth_error",
                         "j must be smaller than the row dimension!",
                         {{"bandwidth", S}, {"periods", static_cast<double>(T)}});
  }
  const arma::mat psi = Rcpp::as<arma::mat>(psiHatWithBandwidth(E, S, k));
  const arma::mat omega = (D * psi) * arma::trans(D);
  return std::sqrt(
      arma::as_scalar((arma::trans(g) * omega) * (g / static_cast<double>(T))));
}

double computeSeParzenPw(Rcpp::NumericMatrix returns) {
  return cvx::seParzenPw(returns, false, false);
}
