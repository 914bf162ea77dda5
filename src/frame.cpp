// The frame below the library: the conversion rules, the protected
// evaluation of R functions and the translation of exceptions into R
// conditions. It depends on Rcpp and the library's exceptions alone, so the
// core can call into R through it without reaching the entry points.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "frame.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "errors.h"

namespace cvx {
namespace {

// Strings, lists, functions and NULL fall to the default branch, so coerceTo refuses them before
// R's own coercion could, for instance, turn "3" into a number.
bool isAcceptedType(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// R's own coercion, with its warnings. The warning may be turned into an R
// error (options(warn = 2)); unwindProtect turns that jump into an exception
// so the frame still leaves the random-number scope.
SEXP coerceTo(SEXP x, SEXPTYPE type) {
  if (!isAcceptedType(x)) throwNotCompatible();
  // A vector already of the wanted type comes back as the same object, not a copy: the matrix and
  // vector wrappers below then share memory with the caller's R object, and writing through them
  // would change it.
  if (static_cast<SEXPTYPE>(TYPEOF(x)) == type) return x;
  return Rcpp::unwindProtect([&] { return Rf_coerceVector(x, type); });
}

// Evaluates `expr` in the global environment without ever leaving by a
// long jump: these calls run while an exception is being handled, where a
// jump would end the process. NULL when R raised an error.
SEXP evalQuietly(SEXP expr) {
  int failed = 0;
  SEXP value = R_tryEvalSilent(expr, R_GlobalEnv, &failed);
  return failed ? nullptr : value;
}

// The innermost call on R's stack, or R_NilValue when the stack is empty or can't be read. The
// result is unprotected, so conditionFor shelters it at once.
SEXP lastCall() {
  Rcpp::Shield<SEXP> expr(Rf_lang1(baseFunction("sys.calls")));
  SEXP calls = evalQuietly(expr);
  if (calls == nullptr) return R_NilValue;
  Rcpp::Shield<SEXP> held(calls);
  SEXP last = R_NilValue;
  if (!Rf_isPairList(calls)) return last;
  for (SEXP cell = calls; cell != R_NilValue; cell = CDR(cell)) last = CAR(cell);
  return last;
}

// A condition class may bring its own conditionMessage method, so a failing method or a result
// that isn't text gives an empty message rather than a second error.
std::string conditionMessageOf(SEXP condition) {
  Rcpp::Shield<SEXP> expr(Rf_lang2(baseFunction("conditionMessage"), condition));
  SEXP text = evalQuietly(expr);
  if (text == nullptr || TYPEOF(text) != STRSXP || Rf_xlength(text) < 1) {
    return std::string();
  }
  // UTF-8 here matches the CE_UTF8 mark conditionFor puts on the message when it goes back to R.
  return Rf_translateCharUTF8(STRING_ELT(text, 0));
}

}  // namespace

int asScalarInt(SEXP x) {
  if (Rf_xlength(x) != 1) throwExpectingSingleValue();
  // R's coercion truncates, so 2.7 arrives as 2, and NA passes through as NA_INTEGER for the
  // caller to handle.
  Rcpp::Shield<SEXP> y(coerceTo(x, INTSXP));
  return INTEGER(y)[0];
}

double asScalarDouble(SEXP x) {
  if (Rf_xlength(x) != 1) throwExpectingSingleValue();
  Rcpp::Shield<SEXP> y(coerceTo(x, REALSXP));
  return REAL(y)[0];
}

Rcpp::NumericMatrix asNumericMatrix(SEXP x) {
  Rcpp::Shield<SEXP> y(coerceTo(x, REALSXP));
  // Tested after the coercion, which keeps the dim attribute, so an unsupported type is reported
  // ahead of a missing dimension.
  if (!Rf_isMatrix(y)) throw ClassedError("Rcpp::not_a_matrix", "not a matrix");
  return Rcpp::NumericMatrix(static_cast<SEXP>(y));
}

Rcpp::IntegerVector asIntegerVector(SEXP x) {
  Rcpp::Shield<SEXP> y(coerceTo(x, INTSXP));
  return Rcpp::IntegerVector(static_cast<SEXP>(y));
}

Rcpp::NumericVector asNumericVector(SEXP x) {
  Rcpp::Shield<SEXP> y(coerceTo(x, REALSXP));
  return Rcpp::NumericVector(static_cast<SEXP>(y));
}

void requireAllocatable(SEXPTYPE type, R_xlen_t length) {
  // Nothing is allocated for a valid length. With T = 0 seParzenPw asks for (0 - 1) * 4 = -4
  // elements, which goes on to R's refusal.
  if (length >= 0) return;
  Rcpp::unwindProtect([&] { return Rf_allocVector(type, length); });
}

namespace {

std::string formatBytes(double bytes) {
  static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  int power = 0;
  // The bound on power keeps the index inside units, so sizes past the last unit stay in PB. 1536
  // bytes is divided once and prints as "1.5 KB".
  while (power < 5 && bytes >= 1024.0) {
    bytes /= 1024.0;
    ++power;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3g %s", bytes, units[power]);
  return text;
}

}  // namespace

// Returns bytes, with 0 standing for "unknown": an unreadable file, no matching line or an
// unusable number.
double availableMemory(const char* meminfo) {
  std::ifstream file(meminfo);
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, 13, "MemAvailable:") != 0) continue;
    const char* digits = line.c_str() + 13;
    char* end = nullptr;
    const double kilobytes = std::strtod(digits, &end);
    // strtod also accepts "inf" and "nan", hence the finiteness test; it stops by itself at the
    // unit after the digits.
    if (end == digits || !std::isfinite(kilobytes) || kilobytes <= 0) return 0;
    return kilobytes * 1024.0;
  }
  return 0;
}

void requireMemory(double bytes, const std::string& what, const std::string& lower,
                   const char* meminfo) {
  // Written as a negation so that NaN returns here too.
  if (!(bytes > 0)) return;
  const double available = availableMemory(meminfo);
  // Unknown memory never blocks a call. With 8 GB available, 4 GB passes and 5 GB is refused.
  if (available <= 0 || bytes <= available / 2) return;
  throw ClassedError("corvex_memory_error",
                     what + " needs " + formatBytes(bytes) + ", more than the " +
                         formatBytes(available) +
                         " of memory available can spare (a call takes at most half of "
                         "it): " +
                         lower + ".",
                     {{"bytes", bytes}, {"available", available}});
}

SEXP baseFunction(const char* name) {
  return Rf_findFun(Rf_install(name), R_BaseNamespace);
}

SEXP evalInR(SEXP call) {
  SEXP identity = baseFunction("identity");
  Rcpp::Shield<SEXP> quoted(Rf_lang3(baseFunction("evalq"), call, R_GlobalEnv));
  Rcpp::Shield<SEXP> guarded(
      Rf_lang4(baseFunction("tryCatch"), quoted, identity, identity));
  // The third and fourth cells of the call are the two handlers; only these tags tell tryCatch
  // which condition class each one catches.
  SET_TAG(CDDR(guarded), Rf_install("error"));
  SET_TAG(CDR(CDDR(guarded)), Rf_install("interrupt"));
  Rcpp::Shield<SEXP> result(Rcpp::Rcpp_fast_eval(guarded, R_GlobalEnv));
  // identity hands a caught condition back as an ordinary value, so its class is the only sign of
  // failure. An error object that the call merely returns is therefore thrown as well, while a
  // returned warning object passes through.
  if (Rf_inherits(result, "condition")) {
    if (Rf_inherits(result, "error")) {
      throw ClassedError("Rcpp::eval_error", conditionMessageOf(result));
    }
    if (Rf_inherits(result, "interrupt")) throw Rcpp::internal::InterruptedException();
  }
  // The shield ends here, so the caller must protect the result before allocating again.
  return result;
}

SEXP bindingInFrame(SEXP env, const char* name) {
  SEXP value = Rf_findVarInFrame(env, Rf_install(name));
  // Functions of lazily loaded packages are bound as promises until first use, and callers test
  // the type of the value.
  if (TYPEOF(value) == PROMSXP) value = Rcpp::Rcpp_fast_eval(value, env);
  return value;
}

namespace frame {

SEXP conditionFor(const std::exception& ex) {
  std::string conditionClass;
  const ClassedError::Fields* fields = nullptr;
  if (const auto* classed = dynamic_cast<const ClassedError*>(&ex)) {
    conditionClass = classed->conditionClass();
    fields = &classed->fields();
  } else {
    // typeid on the reference gives the dynamic type, so a std::out_of_range is named as such and
    // not as std::exception.
    conditionClass = demangle(typeid(ex).name());
  }
  bool includeCall = true;
  if (const auto* rcppEx = dynamic_cast<const Rcpp::exception*>(&ex)) {
    // Must come before rcpp_get_stack_trace below, which reads the trace stored here.
    rcppEx->copy_stack_trace_to_r();
    includeCall = rcppEx->include_call();
  }

  Rcpp::Shelter<SEXP> shelter;
  SEXP call = includeCall ? shelter(lastCall()) : R_NilValue;
  SEXP cppstack = includeCall ? shelter(rcpp_get_stack_trace()) : R_NilValue;

  SEXP classes = shelter(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(classes, 0, Rf_mkCharCE(conditionClass.c_str(), CE_UTF8));
  SET_STRING_ELT(classes, 1, Rf_mkChar("C++Error"));
  SET_STRING_ELT(classes, 2, Rf_mkChar("error"));
  SET_STRING_ELT(classes, 3, Rf_mkChar("condition"));

  const int extra = fields != nullptr ? static_cast<int>(fields->size()) : 0;
  // A ClassedError's fields follow the three fixed elements: the memory error's bytes and
  // available make a list of five.
  SEXP condition = shelter(Rf_allocVector(VECSXP, 3 + extra));
  SEXP message = shelter(Rf_allocVector(STRSXP, 1));
  SET_STRING_ELT(message, 0, Rf_mkCharCE(ex.what(), CE_UTF8));
  SET_VECTOR_ELT(condition, 0, message);
  SET_VECTOR_ELT(condition, 1, call);
  SET_VECTOR_ELT(condition, 2, cppstack);
  SEXP names = shelter(Rf_allocVector(STRSXP, 3 + extra));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  SET_STRING_ELT(names, 2, Rf_mkChar("cppstack"));
  for (int k = 0; k < extra; ++k) {
    SET_VECTOR_ELT(condition, 3 + k, Rf_ScalarReal((*fields)[k].second));
    SET_STRING_ELT(names, 3 + k, Rf_mkChar((*fields)[k].first.c_str()));
  }
  Rf_setAttrib(condition, R_NamesSymbol, names);
  Rf_setAttrib(condition, R_ClassSymbol, classes);
  // Clears the stored trace so that a later condition doesn't pick up this one's.
  rcpp_set_stack_trace(R_NilValue);
  return condition;
}

SEXP unknownErrorCondition() {
  return string_to_try_error("c++ exception (unknown reason)");
}

// The UNPROTECT counts pair with callInFrame, which protects the payload for a value or an error
// but not for an interrupt or a jump. A new outcome must keep that balance.
SEXP finish(Outcome outcome, SEXP payload) {
  switch (outcome) {
    case Outcome::value:
      UNPROTECT(1);
      return payload;
    case Outcome::interrupt:
      Rf_onintr();
      return R_NilValue;
    case Outcome::error: {
      SEXP expr = PROTECT(Rf_lang2(baseFunction("stop"), payload));
      Rf_eval(expr, R_GlobalEnv);
      // Covers the payload and expr, but stop normally jumps away first, and R then restores its
      // protection stack itself.
      UNPROTECT(2);
      return R_NilValue;
    }
    case Outcome::longjump:
      Rcpp::internal::resumeJump(payload);
  }
  return R_NilValue;
}

}  // namespace frame
}  // namespace cvx
