// The entry layer: the conversion rules, the protected evaluation of R
// functions, the translation of exceptions into R conditions, and the two
// .Call entry points R finds by their symbol names.
#include "corvex.h"
#include "errors.h"
#include "frame.h"

namespace cvx {
namespace {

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
  if (TYPEOF(x) == type) return x;
  return Rcpp::unwindProtect([&] { return Rf_coerceVector(x, type); });
}

SEXP lastCall() {
  Rcpp::Shield<SEXP> expr(Rf_lang1(Rf_install("sys.calls")));
  Rcpp::Shield<SEXP> calls(Rcpp::Rcpp_fast_eval(expr, R_GlobalEnv));
  SEXP last = R_NilValue;
  for (SEXP cell = calls; cell != R_NilValue; cell = CDR(cell)) last = CAR(cell);
  return last;
}

std::string conditionMessageOf(SEXP condition) {
  Rcpp::Shield<SEXP> expr(Rf_lang2(Rf_install("conditionMessage"), condition));
  Rcpp::Shield<SEXP> text(Rcpp::Rcpp_fast_eval(expr, R_GlobalEnv));
  if (TYPEOF(text) != STRSXP || Rf_xlength(text) < 1) return std::string();
  return Rf_translateCharUTF8(STRING_ELT(text, 0));
}

}  // namespace

int asScalarInt(SEXP x) {
  if (Rf_xlength(x) != 1) throwExpectingSingleValue();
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
  if (length >= 0) return;
  Rcpp::unwindProtect([&] { return Rf_allocVector(type, length); });
}

SEXP evalInR(SEXP call) {
  Rcpp::Shield<SEXP> identity(Rf_findFun(Rf_install("identity"), R_BaseNamespace));
  Rcpp::Shield<SEXP> quoted(Rf_lang3(Rf_install("evalq"), call, R_GlobalEnv));
  Rcpp::Shield<SEXP> guarded(
      Rf_lang4(Rf_install("tryCatch"), quoted, identity, identity));
  SET_TAG(CDDR(guarded), Rf_install("error"));
  SET_TAG(CDR(CDDR(guarded)), Rf_install("interrupt"));
  Rcpp::Shield<SEXP> result(Rcpp::Rcpp_fast_eval(guarded, R_GlobalEnv));
  if (Rf_inherits(result, "condition")) {
    if (Rf_inherits(result, "error")) {
      throw ClassedError("Rcpp::eval_error", conditionMessageOf(result));
    }
    if (Rf_inherits(result, "interrupt")) throw Rcpp::internal::InterruptedException();
  }
  return result;
}

SEXP bindingInFrame(SEXP env, const char* name) {
  SEXP value = Rf_findVarInFrame(env, Rf_install(name));
  if (TYPEOF(value) == PROMSXP) value = Rcpp::Rcpp_fast_eval(value, env);
  return value;
}

namespace frame {

SEXP conditionFor(const std::exception& ex) {
  std::string conditionClass;
  if (const auto* classed = dynamic_cast<const ClassedError*>(&ex)) {
    conditionClass = classed->conditionClass();
  } else {
    conditionClass = demangle(typeid(ex).name());
  }
  bool includeCall = true;
  if (const auto* rcppEx = dynamic_cast<const Rcpp::exception*>(&ex)) {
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

  SEXP condition = shelter(Rf_allocVector(VECSXP, 3));
  SEXP message = shelter(Rf_allocVector(STRSXP, 1));
  SET_STRING_ELT(message, 0, Rf_mkCharCE(ex.what(), CE_UTF8));
  SET_VECTOR_ELT(condition, 0, message);
  SET_VECTOR_ELT(condition, 1, call);
  SET_VECTOR_ELT(condition, 2, cppstack);
  SEXP names = shelter(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  SET_STRING_ELT(names, 2, Rf_mkChar("cppstack"));
  Rf_setAttrib(condition, R_NamesSymbol, names);
  Rf_setAttrib(condition, R_ClassSymbol, classes);
  rcpp_set_stack_trace(R_NilValue);
  return condition;
}

SEXP unknownErrorCondition() {
  return string_to_try_error("c++ exception (unknown reason)");
}

SEXP finish(Outcome outcome, SEXP payload) {
  switch (outcome) {
    case Outcome::value:
      UNPROTECT(1);
      return payload;
    case Outcome::interrupt:
      Rf_onintr();
      return R_NilValue;
    case Outcome::error: {
      SEXP expr = PROTECT(Rf_lang2(Rf_install("stop"), payload));
      Rf_eval(expr, R_GlobalEnv);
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

// The .Call entry points. Arguments are converted from the last to the
// first, so with several bad arguments the one nearest the end is reported.
extern "C" SEXP corvex_corvex(SEXP returns, SEXP blockSize, SEXP numResamples,
                              SEXP nullDifference) {
  return cvx::callInFrame([&]() -> SEXP {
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
  return cvx::callInFrame([&]() -> SEXP {
    const int burn = cvx::asScalarInt(burnIn);
    const int meanLength = cvx::asScalarInt(meanBlockLength);
    const int pseudoSeries = cvx::asScalarInt(numPseudoSeries);
    const int resamples = cvx::asScalarInt(numResamples);
    const double nominal = cvx::asScalarDouble(level);
    Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
    Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
    return blockSizeCalibrate(data, sizes, nominal, resamples, pseudoSeries, meanLength,
                              burn);
  });
}
