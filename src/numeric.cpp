// Numeric utilities: least squares, the SVD wrapper, and the binders, column
// means and element-wise powers the statistics assemble their matrices with.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// Armadillo before the headers below, which include Rcpp: RcppArmadillo
// must come first.
#include <RcppArmadillo.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "corvex.h"
#include "errors.h"
#include "linalg_matrices.h"
#include "means.h"

namespace {

// R's LAPACK reports an invalid argument (for example a scale that came out
// NaN from non-finite data) with an R error, a long jump out of the
// routine. Run inside unwindProtect, that error reaches the caller as R's
// own error only after the C++ frames in between have unwound. For the
// interface (with diagnostics) the error is caught as a condition and
// thrown again with class "corvex_lapack_error", so that R tells it apart
// without reading R's wording; an interrupt still travels as a jump.
// Catching it costs an evaluation of R's condition handling, several times
// the routine itself on the small systems of a standard error, so it is
// set up only when the routine can refuse: the sizes here always fit, and
// on finite numbers (`finiteInputs`) no scale or norm comes out NaN.
// Away from R's thread (Diagnostics::awayFromR) only what cannot refuse
// runs: a routine on numbers that are not finite is left undone and the
// computation marked as one for R's thread.
template <typename Routine>
void guardedLapack(Routine routine, cvx::Diagnostics* diagnostics, bool finiteInputs) {
  if (diagnostics != nullptr && diagnostics->awayFromR) {
    if (finiteInputs) {
      routine();
    } else {
      diagnostics->needsR = true;
    }
    return;
  }
  if (diagnostics == nullptr || finiteInputs) {
    Rcpp::unwindProtect([&] {
      routine();
      return R_NilValue;
    });
    return;
  }
  // Neither callback can throw: the body runs Fortran, the handler only
  // hands the condition back as the result.
  const auto body = [](void* data) -> SEXP {
    (*static_cast<Routine*>(data))();
    return R_NilValue;
  };
  const auto handler = [](SEXP condition, void*) -> SEXP { return condition; };
  Rcpp::Shield<SEXP> refused(Rcpp::unwindProtect(
      [&] { return R_tryCatchError(body, &routine, handler, nullptr); }));
  if (Rf_inherits(refused, "condition")) {
    throw cvx::ClassedError("corvex_lapack_error",
                            Rcpp::as<std::string>(VECTOR_ELT(refused, 0)));
  }
}

// The binders take the row count from their first operand; a longer source is
// cut, a shorter one would be read past its end, so it is refused.
void requireRows(R_xlen_t available, R_xlen_t rows) {
  if (available < rows)
    Rcpp::stop("cbind failed due to a source with fewer rows than the result");
}

void copyColumns(double* dest, const double* src, int columns, R_xlen_t rows,
                 R_xlen_t srcStride) {
  for (int j = 0; j < columns; ++j)
    std::copy_n(src + j * srcStride, rows, dest + j * rows);
}

// Minimum-norm least squares through the SVD (dgelsd, rcond = -1: singular
// values up to machine precision times the largest count as zero).
bool solveMinimumNorm(arma::mat A, const arma::colvec& y, arma::colvec& coef,
                      cvx::Diagnostics* diagnostics, cvx::SolverWorkspace* workspace) {
  int m = static_cast<int>(A.n_rows), n = static_cast<int>(A.n_cols), nrhs = 1;
  coef.zeros(n);
  if (m == 0 || n == 0) return true;
  int lda = m, ldb = std::max(m, n), rank = 0, info = 0;
  std::vector<double> b(static_cast<size_t>(ldb), 0.0);
  std::copy(y.begin(), y.end(), b.begin());
  std::vector<double> s(static_cast<size_t>(std::min(m, n)));
  double rcond = -1.0;
  const bool finite = A.is_finite() && y.is_finite();
  cvx::SolverWorkspace local;
  cvx::SolverWorkspace& w = workspace != nullptr ? *workspace : local;
  if (w.rows != m || w.columns != n) {
    const int minmn = std::min(m, n), smlsiz = 25;
    const int nlvl = std::max(
        0, static_cast<int>(std::log2(static_cast<double>(minmn) / (smlsiz + 1))) + 1);
    int liwork = std::max(1, 3 * minmn * nlvl + 11 * minmn);
    double workQuery = 0.0;
    int lwork = -1, iworkQuery = 0;
    bool queried = false;
    guardedLapack(
        [&] {
          arma::lapack::gelsd(&m, &n, &nrhs, A.memptr(), &lda, b.data(), &ldb, s.data(),
                              &rcond, &rank, &workQuery, &lwork, &iworkQuery, &info);
          queried = true;
        },
        diagnostics, finite);
    if (info != 0) return false;
    w.work.resize(static_cast<size_t>(std::max(1, static_cast<int>(workQuery))));
    w.iwork.resize(static_cast<size_t>(std::max(liwork, iworkQuery)));
    // Only an answer LAPACK gave stands for the shape (away from R's thread
    // a query on numbers that are not finite is left undone).
    w.rows = queried ? m : -1;
    w.columns = queried ? n : -1;
  }
  int lwork = static_cast<int>(w.work.size());
  guardedLapack(
      [&] {
        arma::lapack::gelsd(&m, &n, &nrhs, A.memptr(), &lda, b.data(), &ldb, s.data(),
                            &rcond, &rank, w.work.data(), &lwork, w.iwork.data(), &info);
      },
      diagnostics, finite);
  if (info != 0) return false;
  std::copy_n(b.begin(), n, coef.begin());
  return true;
}

// Square systems: LU with iterative refinement (dgesvx, no equilibration).
// Returns false when U is exactly singular or the system is singular to
// working precision; rcond receives the reciprocal condition number.
bool solveSquare(const arma::mat& A, const arma::colvec& y, arma::colvec& coef,
                 double& rcond, cvx::Diagnostics* diagnostics) {
  int n = static_cast<int>(A.n_rows), nrhs = 1, info = 0;
  arma::mat a = A, af(n, n);
  std::vector<int> ipiv(static_cast<size_t>(n)), iwork(static_cast<size_t>(n));
  std::vector<double> r(static_cast<size_t>(n)), c(static_cast<size_t>(n)),
      work(static_cast<size_t>(4 * n));
  arma::colvec b = y;
  coef.set_size(n);
  char fact = 'N', trans = 'N', equed = 'N';
  double ferr = 0.0, berr = 0.0;
  rcond = 0.0;
  guardedLapack(
      [&] {
        arma::lapack::gesvx(&fact, &trans, &n, &nrhs, a.memptr(), &n, af.memptr(), &n,
                            ipiv.data(), &equed, r.data(), c.data(), b.memptr(), &n,
                            coef.memptr(), &n, &rcond, &ferr, &berr, work.data(),
                            iwork.data(), &info);
      },
      diagnostics, A.is_finite() && y.is_finite());
  return info == 0;
}

}  // namespace

arma::colvec cvx::leastSquaresCoefficients(const arma::mat& X, const arma::colvec& y,
                                           Diagnostics* diagnostics,
                                           SolverWorkspace* workspace) {
  arma::colvec coef;
  if (X.n_rows == X.n_cols && X.n_rows > 0) {
    double rcond = 0.0;
    if (solveSquare(X, y, coef, rcond, diagnostics)) return coef;
    std::ostringstream text;
    text << "solve(): system seems singular";
    if (rcond > 0.0) text << " (rcond: " << rcond << ")";
    text << "; attempting approx solution";
    cvx::linearAlgebraWarning(diagnostics, text.str());
  }
  if (!solveMinimumNorm(X, y, coef, diagnostics, workspace)) {
    cvx::failSingular(diagnostics, "solve(): solution not found");
    coef.set_size(X.n_cols);
    coef.fill(NAN);
  }
  return coef;
}

// The reciprocal for one element (no test, so 1/0 = Inf), otherwise
// Armadillo's closed form for small well-conditioned matrices with an LU
// fallback that fails only on an exactly zero pivot.
arma::mat cvx::invertGeneral(const arma::mat& A, Diagnostics* diagnostics) {
  if (A.n_rows == 1 && A.n_cols == 1)
    return arma::mat(1, 1, arma::fill::value(1.0 / A(0, 0)));
  arma::mat out;
  bool inverted = false;
  guardedLapack(
      [&] {
        inverted = arma::inv(out, A, arma::inv_opts::tiny + arma::inv_opts::no_sympd);
      },
      diagnostics, A.is_finite());
  if (!inverted) {
    failSingular(diagnostics, "inv(): matrix seems singular");
    out.set_size(A.n_rows, A.n_cols);
    out.fill(NAN);
  }
  return out;
}

Rcpp::List fastLm(Rcpp::NumericVector y, Rcpp::NumericMatrix X) {
  return cvx::leastSquaresFit(y, X, nullptr);
}

Rcpp::List cvx::leastSquaresFit(Rcpp::NumericVector y, Rcpp::NumericMatrix X,
                                Diagnostics* diagnostics) {
  const int n = X.nrow(), k = X.ncol();
  if (y.size() != n)
    cvx::failLogic("solve(): number of rows in the given matrices must be the same");
  const arma::mat Xm(X.begin(), n, k, false, true);
  const arma::colvec ym(y.begin(), y.size(), false, true);

  const arma::colvec coef = cvx::leastSquaresCoefficients(Xm, ym, diagnostics);
  const arma::colvec resid = ym - Xm * coef;
  const double rss = arma::as_scalar(arma::trans(resid) * resid);
  const double s2 = rss / static_cast<double>(n - k);
  const arma::colvec d =
      arma::diagvec(cvx::invertGeneral(arma::trans(Xm) * Xm, diagnostics));
  const arma::colvec stderrs = arma::sqrt(s2 * d);
  return Rcpp::List::create(Rcpp::Named("coef") = coef, Rcpp::Named("stderr") = stderrs,
                            Rcpp::Named("resid") = resid);
}

Rcpp::List baseSVD(Rcpp::NumericMatrix X) {
  return cvx::singularValues(X, nullptr);
}

Rcpp::List cvx::singularValues(Rcpp::NumericMatrix X, Diagnostics* diagnostics) {
  arma::colvec s;
  arma::mat U, V;
  singularValueDecomposition(arma::mat(X.begin(), X.nrow(), X.ncol()), diagnostics, s, U,
                             V);
  return Rcpp::List::create(Rcpp::Named("d") = s, Rcpp::Named("u") = U,
                            Rcpp::Named("v") = V);
}

bool cvx::singularValueDecomposition(arma::mat A, Diagnostics* diagnostics,
                                     arma::colvec& s, arma::mat& U, arma::mat& V) {
  int m = static_cast<int>(A.n_rows), n = static_cast<int>(A.n_cols);
  arma::mat Vt;
  bool ok = true;
  if (A.is_empty()) {
    U.eye(m, m);
    Vt.eye(n, n);
    s.reset();
  } else {
    U.set_size(m, m);
    Vt.set_size(n, n);
    s.set_size(std::min(m, n));
    char job = 'A';
    int info = 0, lwork = -1;
    double query = 0.0;
    const bool finite = A.is_finite();
    guardedLapack(
        [&] {
          arma::lapack::gesvd(&job, &job, &m, &n, A.memptr(), &m, s.memptr(), U.memptr(),
                              &m, Vt.memptr(), &n, &query, &lwork, &info);
        },
        diagnostics, finite);
    if (info == 0) {
      lwork = std::max(
          static_cast<int>(query),
          std::max(1, std::max(3 * std::min(m, n) + std::max(m, n), 5 * std::min(m, n))));
      std::vector<double> work(static_cast<size_t>(lwork));
      guardedLapack(
          [&] {
            arma::lapack::gesvd(&job, &job, &m, &n, A.memptr(), &m, s.memptr(),
                                U.memptr(), &m, Vt.memptr(), &n, work.data(), &lwork,
                                &info);
          },
          diagnostics, finite);
    }
    ok = (info == 0);
  }
  if (!ok) {
    U.reset();
    Vt.reset();
    s.reset();
    cvx::linearAlgebraWarning(diagnostics, "svd(): decomposition failed");
  }
  V = Vt.t();
  return ok;
}

Rcpp::NumericMatrix rbindCpp(Rcpp::NumericVector a, Rcpp::NumericVector b) {
  if (a.size() != b.size()) Rcpp::stop("rbind failed due to mismatch in length");
  const int length = static_cast<int>(a.size());
  Rcpp::NumericMatrix out(2, length);
  for (int j = 0; j < length; ++j) {
    out[2 * j] = a[j];
    out[2 * j + 1] = b[j];
  }
  return out;
}

Rcpp::NumericMatrix rbindCpp(Rcpp::NumericMatrix A, Rcpp::NumericMatrix B) {
  if (A.ncol() != B.ncol())
    Rcpp::stop("rbind failed due to mismatch in number of columns");
  const int rowsA = A.nrow(), rowsB = B.nrow(), columns = A.ncol(), rows = rowsA + rowsB;
  Rcpp::NumericMatrix out(rows, columns);
  for (int j = 0; j < columns; ++j) {
    std::copy_n(A.begin() + static_cast<R_xlen_t>(j) * rowsA, rowsA,
                out.begin() + static_cast<R_xlen_t>(j) * rows);
    std::copy_n(B.begin() + static_cast<R_xlen_t>(j) * rowsB, rowsB,
                out.begin() + static_cast<R_xlen_t>(j) * rows + rowsA);
  }
  return out;
}

Rcpp::NumericMatrix cbindCpp(Rcpp::NumericVector a, Rcpp::NumericVector b) {
  const R_xlen_t rows = a.size();
  requireRows(b.size(), rows);
  Rcpp::NumericMatrix out(Rcpp::no_init(static_cast<int>(rows), 2));
  std::copy_n(a.begin(), rows, out.begin());
  std::copy_n(b.begin(), rows, out.begin() + rows);
  return out;
}

Rcpp::NumericMatrix cbindCpp(Rcpp::NumericMatrix A, Rcpp::NumericMatrix B) {
  const int rows = A.nrow(), colsA = A.ncol(), colsB = B.ncol();
  requireRows(B.nrow(), rows);
  Rcpp::NumericMatrix out(Rcpp::no_init(rows, colsA + colsB));
  copyColumns(out.begin(), A.begin(), colsA, rows, rows);
  copyColumns(out.begin() + static_cast<R_xlen_t>(colsA) * rows, B.begin(), colsB, rows,
              B.nrow());
  return out;
}

Rcpp::NumericMatrix cbindCpp(Rcpp::NumericVector z, Rcpp::NumericMatrix M) {
  const R_xlen_t rows = z.size();
  requireRows(M.nrow(), rows);
  Rcpp::NumericMatrix out(Rcpp::no_init(static_cast<int>(rows), M.ncol() + 1));
  std::copy_n(z.begin(), rows, out.begin());
  copyColumns(out.begin() + rows, M.begin(), M.ncol(), rows, M.nrow());
  return out;
}

// The vector goes first here too: callers bind a column in front of a block.
Rcpp::NumericMatrix cbindCpp(Rcpp::NumericMatrix M, Rcpp::NumericVector z) {
  return cbindCpp(z, M);
}

Rcpp::NumericVector col_means(Rcpp::NumericMatrix& X) {
  const int rows = X.nrow(), columns = X.ncol();
  Rcpp::NumericVector out(Rcpp::no_init(columns));
  for (int j = 0; j < columns; ++j) {
    out[j] = cvx::meanTwoPass(X.begin() + static_cast<R_xlen_t>(j) * rows, rows);
  }
  return out;
}

Rcpp::NumericVector pow2(Rcpp::NumericVector x) {
  Rcpp::NumericVector out(Rcpp::no_init(x.size()));
  std::transform(x.begin(), x.end(), out.begin(), [](double v) { return v * v; });
  return out;
}

Rcpp::NumericVector pow15(Rcpp::NumericVector x) {
  Rcpp::NumericVector out(Rcpp::no_init(x.size()));
  std::transform(x.begin(), x.end(), out.begin(),
                 [](double v) { return std::sqrt(v) * v; });
  return out;
}

Rcpp::NumericVector sqrtCpp(const Rcpp::NumericVector& x) {
  Rcpp::NumericVector out(Rcpp::no_init(x.size()));
  std::transform(x.begin(), x.end(), out.begin(), [](double v) { return std::sqrt(v); });
  return out;
}
