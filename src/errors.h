// How the library fails. Every failure is an exception carrying the exact text
// R users see; the entry frame (frame.h) turns it into an R condition whose
// first class names the exception's type.
#ifndef CORVEX_ERRORS_H
#define CORVEX_ERRORS_H

#include <Rcpp.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cvx {

// An exception that names its R condition class explicitly. Some conditions
// must carry an Rcpp class together with a message that the installed Rcpp
// type cannot produce (its text is fixed or wrapped), e.g. "not a matrix"
// with class "Rcpp::not_a_matrix", or an R error's own message with class
// "Rcpp::eval_error". The interface's own conditions ("corvex_...") are
// how R learns what failed: R translates them by class and by the numbers
// they carry (`fields`, elements of the condition), never by their text.
class ClassedError : public std::exception {
 public:
  using Fields = std::vector<std::pair<std::string, double>>;
  ClassedError(std::string conditionClass, std::string message, Fields fields = {})
      : conditionClass_(std::move(conditionClass)),
        message_(std::move(message)),
        fields_(std::move(fields)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& conditionClass() const noexcept { return conditionClass_; }
  const Fields& fields() const noexcept { return fields_; }

 private:
  std::string conditionClass_;
  std::string message_;
  Fields fields_;
};

// Rcpp's index and conversion exceptions, with the library's short texts
// (the installed Rcpp words its own messages differently).
[[noreturn]] inline void throwIndexOutOfBounds() {
  throw Rcpp::index_out_of_bounds("index out of bounds");
}
[[noreturn]] inline void throwNotCompatible() {
  throw Rcpp::not_compatible("not compatible with requested type");
}
[[noreturn]] inline void throwExpectingSingleValue() {
  throw Rcpp::not_compatible("expecting a single value");
}

// What the R interface's own entry points hear from the linear algebra in
// place of the console: its warnings, which the entry point returns for R
// to raise as conditions, and its failures, thrown with a condition class
// ("corvex_singular_error") that R tells apart without reading the text.
// The two original entry points pass none, and keep the console echo
// below, which their callers rely on.
// With singularIsNaN (a calibration's pseudo series, which must not end
// the calibration), a singular matrix is not an error: `singular` is set
// and the computation gives NaN.
// With awayFromR (a worker thread's computation, which must not call R),
// what only R can do (R's ar.ols, a LAPACK routine on numbers that are not
// finite, which could end in R's error) is left undone: `needsR` is set,
// the computation gives NaN, and R's thread computes it again.
struct Diagnostics {
  std::vector<std::string> warnings;
  bool singularIsNaN = false;
  bool singular = false;
  bool awayFromR = false;
  bool needsR = false;
  // Whether R's matrix products go through the BLAS (options(matprod)),
  // which the compiled autoregression must know; read on R's thread and
  // handed over with awayFromR, looked up when it is -1.
  int matrixProductsByBlas = -1;
};

// Linear-algebra diagnostics go to R's console output (not the error
// stream) as a line break, "error: " or "warning: ", the text and a line
// break, the way users of this library have always seen them.
inline void echoLinearAlgebraWarning(const std::string& message) {
  Rprintf("\nwarning: %s\n", message.c_str());
}
[[noreturn]] inline void failLogic(const std::string& message) {
  Rprintf("\nerror: %s\n", message.c_str());
  throw std::logic_error(message);
}
[[noreturn]] inline void failRuntime(const std::string& message) {
  Rprintf("\nerror: %s\n", message.c_str());
  throw std::runtime_error(message);
}

// A linear-algebra warning: kept in `diagnostics` when there is one,
// echoed otherwise.
inline void linearAlgebraWarning(Diagnostics* diagnostics, const std::string& message) {
  if (diagnostics != nullptr) {
    diagnostics->warnings.push_back(message);
  } else {
    echoLinearAlgebraWarning(message);
  }
}

// A matrix the linear algebra cannot invert or solve with: classed and
// silent for the interface, echoed as a std::runtime_error otherwise.
// Returns only when the diagnostics take it as NaN (the caller then gives
// NaN).
inline void failSingular(Diagnostics* diagnostics, const std::string& message) {
  if (diagnostics != nullptr && diagnostics->singularIsNaN) {
    diagnostics->singular = true;
    return;
  }
  if (diagnostics != nullptr) throw ClassedError("corvex_singular_error", message);
  failRuntime(message);
}

}  // namespace cvx

#endif
