// A first-order least-squares autoregression computed as R's ar.ols
// computes it for a univariate series, step for step: R's own sums
// (var()'s and colMeans()'s long-double means), then the BLAS, LINPACK and
// LAPACK routines that R's %*%, tcrossprod(), qr() and solve() reach, with
// the same shapes and the same checks, through the libraries R itself
// uses. What it takes from R is one call's evaluation overhead, which is
// almost all of the time of ar.ols on a few thousand values.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#define USE_FC_LEN_T
#include "ar_ols.h"

#include <R.h>
#include <R_ext/Applic.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#include <Rinternals.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#ifndef FCONE
#define FCONE
#endif

namespace {

// R's quick test before a matrix product: a pair whose sum is not finite
// sends the product to R's own loops instead of the BLAS.
bool mayHaveNaNOrInf(const double* x, R_xlen_t n) {
  if ((n & 1) != 0 && !std::isfinite(x[0])) return true;
  for (R_xlen_t i = n & 1; i < n; i += 2) {
    if (!std::isfinite(x[i] + x[i + 1])) return true;
  }
  return false;
}

// x (nrx by ncx) %*% y (nry by ncy) as R's default matrix product makes
// it through the BLAS; false where R would not use the BLAS.
bool matrixProduct(const double* x, int nrx, int ncx, const double* y, int nry, int ncy,
                   double* z) {
  if (mayHaveNaNOrInf(x, static_cast<R_xlen_t>(nrx) * ncx) ||
      mayHaveNaNOrInf(y, static_cast<R_xlen_t>(nry) * ncy)) {
    return false;
  }
  const char *transN = "N", *transT = "T";
  const double one = 1.0, zero = 0.0;
  const int ione = 1;
  if (ncy == 1) {
    F77_CALL(dgemv)(transN, &nrx, &ncx, &one, x, &nrx, y, &ione, &zero, z, &ione FCONE);
  } else if (nrx == 1) {
    F77_CALL(dgemv)(transT, &nry, &ncy, &one, y, &nry, x, &ione, &zero, z, &ione FCONE);
  } else {
    F77_CALL(dgemm)
    (transN, transN, &nrx, &ncy, &ncx, &one, x, &nrx, y, &nry, &zero, z,
     &nrx FCONE FCONE);
  }
  return true;
}

// var() of a vector without missing values: the two-pass long-double mean,
// then the long-double sum of squared deviations from it over n - 1.
double varianceAsR(const double* x, R_xlen_t n) {
  long double sum = 0.0L;
  for (R_xlen_t k = 0; k < n; ++k) sum += x[k];
  long double tmp = sum / n;
  if (std::isfinite(static_cast<double>(tmp))) {
    sum = 0.0L;
    for (R_xlen_t k = 0; k < n; ++k) sum += (x[k] - tmp);
    tmp = tmp + sum / n;
  }
  const long double mean = static_cast<double>(tmp);
  sum = 0.0L;
  for (R_xlen_t k = 0; k < n; ++k) {
    sum += static_cast<long double>(x[k] - mean) * (x[k] - mean);
  }
  return static_cast<double>(sum / (n - 1));
}

bool allFinite(const double* x, R_xlen_t n) {
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

}  // namespace

bool cvx::matrixProductsByBlas() {
  SEXP option = Rf_GetOption1(Rf_install("matprod"));
  if (option == R_NilValue) return true;
  return TYPEOF(option) == STRSXP && Rf_xlength(option) == 1 &&
         std::strcmp(CHAR(STRING_ELT(option, 0)), "default") == 0;
}

bool cvx::arOlsOrderOne(const double* x, int n, double* ar, double* varPred,
                        bool byBlas) {
  // Below a few values R's fit is degenerate or refuses the series; its
  // own messages and warnings are the ones to show.
  if (n < 5 || !allFinite(x, n) || !byBlas) return false;

  // The series scaled by its standard deviation (1 for a constant
  // series), then demeaned with colMeans()'s one-pass long-double mean.
  double sc = std::sqrt(varianceAsR(x, n));
  if (!std::isfinite(sc)) return false;
  if (sc == 0) sc = 1;
  std::vector<double> centred(n);
  long double sum = 0.0L;
  for (int i = 0; i < n; ++i) {
    centred[i] = x[i] / sc;
    sum += centred[i];
  }
  sum /= n;
  const double mean = static_cast<double>(sum);
  for (int i = 0; i < n; ++i) centred[i] = centred[i] - mean;

  // embed(x, 2): the response x[t] against the design (1, x[t - 1]), the
  // design and its transpose as R holds them.
  const int rows = n - 1;
  const double* response = centred.data() + 1;
  std::vector<double> design(2 * static_cast<size_t>(rows)),
      transposed(2 * static_cast<size_t>(rows));
  for (int t = 0; t < rows; ++t) {
    design[t] = 1.0;
    design[rows + t] = centred[t];
    transposed[2 * t] = 1.0;
    transposed[2 * t + 1] = centred[t];
  }
  double crossproduct[4];
  if (!matrixProduct(transposed.data(), 2, rows, design.data(), rows, 2, crossproduct))
    return false;
  if (!allFinite(crossproduct, 4)) return false;

  // qr(XX)$rank by LINPACK's dqrdc2 with qr()'s tolerance.
  {
    double qr[4], qraux[2], work[4], tol = 1e-7;
    int two = 2, rank = 0, pivot[2] = {1, 2};
    std::memcpy(qr, crossproduct, sizeof qr);
    F77_CALL(dqrdc2)(qr, &two, &two, &two, &tol, &rank, qraux, pivot, work);
    if (rank != 2) return false;
  }

  // solve(XX) as La_solve: dgesv on a copy against the identity, then the
  // reciprocal condition number from dlange and dgecon.
  double inverse[4] = {1.0, 0.0, 0.0, 1.0};
  {
    double lu[4];
    std::memcpy(lu, crossproduct, sizeof lu);
    int two = 2, info = 0, ipiv[2], iwork[2];
    F77_CALL(dgesv)(&two, &two, lu, &two, ipiv, inverse, &two, &info);
    if (info != 0) return false;
    const char one[2] = "1";
    const double anorm = F77_CALL(dlange)(one, &two, &two, crossproduct, &two,
                                          static_cast<double*>(nullptr) FCONE);
    double rcond = 0.0, work[8];
    F77_CALL(dgecon)(one, &two, lu, &two, &anorm, &rcond, work, iwork, &info FCONE);
    if (info != 0 || !(rcond >= DBL_EPSILON)) return false;
  }

  // A = Y %*% X %*% P, the fitted values A %*% t(X), the residuals and
  // tcrossprod(E) / N.
  double yx[2], coefficients[2];
  if (!matrixProduct(response, 1, rows, design.data(), rows, 2, yx)) return false;
  if (!matrixProduct(yx, 1, 2, inverse, 2, 2, coefficients)) return false;
  std::vector<double> residuals(rows);
  if (!matrixProduct(coefficients, 1, 2, transposed.data(), 2, rows, residuals.data()))
    return false;
  for (int t = 0; t < rows; ++t) residuals[t] = response[t] - residuals[t];
  if (mayHaveNaNOrInf(residuals.data(), rows)) return false;
  double ssq = 0.0;
  {
    const char *uplo = "U", *trans = "N";
    const double one = 1.0, zero = 0.0;
    int nr = 1, nc = rows;
    F77_CALL(dsyrk)
    (uplo, trans, &nr, &nc, &one, residuals.data(), &nr, &zero, &ssq, &nr FCONE FCONE);
  }
  const double variance = ssq / static_cast<double>(rows);

  // ar.ols also forms standard errors sqrt(diag(P) * varE) and an AIC it
  // does not use here; where they would warn or fail, R answers instead.
  if (!std::isfinite(variance) || !(inverse[0] * variance >= 0) ||
      !(inverse[3] * variance >= 0)) {
    return false;
  }
  *ar = coefficients[1];
  *varPred = variance * (sc * sc);
  return std::isfinite(*ar) && std::isfinite(*varPred);
}
