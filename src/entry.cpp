// The entry layer: the conversion rules, the protected evaluation of R
// functions, the translation of exceptions into R conditions, and the two
// .Call entry points R finds by their symbol names.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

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

// Evaluates `expr` in the global environment without ever leaving by a
// long jump: these calls run while an exception is being handled, where a
// jump would end the process. NULL when R raised an error.
SEXP evalQuietly(SEXP expr) {
  int failed = 0;
  SEXP value = R_tryEvalSilent(expr, R_GlobalEnv, &failed);
  return failed ? nullptr : value;
}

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

std::string conditionMessageOf(SEXP condition) {
  Rcpp::Shield<SEXP> expr(Rf_lang2(baseFunction("conditionMessage"), condition));
  SEXP text = evalQuietly(expr);
  if (text == nullptr || TYPEOF(text) != STRSXP || Rf_xlength(text) < 1) {
    return std::string();
  }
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

SEXP baseFunction(const char* name) {
  return Rf_findFun(Rf_install(name), R_BaseNamespace);
}

SEXP evalInR(SEXP call) {
  SEXP identity = baseFunction("identity");
  Rcpp::Shield<SEXP> quoted(Rf_lang3(baseFunction("evalq"), call, R_GlobalEnv));
  Rcpp::Shield<SEXP> guarded(
      Rf_lang4(baseFunction("tryCatch"), quoted, identity, identity));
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
  const ClassedError::Fields* fields = nullptr;
  if (const auto* classed = dynamic_cast<const ClassedError*>(&ex)) {
    conditionClass = classed->conditionClass();
    fields = &classed->fields();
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

  const int extra = fields != nullptr ? static_cast<int>(fields->size()) : 0;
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
      SEXP expr = PROTECT(Rf_lang2(baseFunction("stop"), payload));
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

namespace {

// A thread count: a positive integer, or NULL for one thread.
int checkedThreads(SEXP threads) {
  if (threads == R_NilValue) return 1;
  const int count = cvx::asScalarInt(threads);
  if (count == NA_INTEGER || count < 1) Rcpp::stop("threads must be a positive integer");
  return count;
}

// Runs `run` inside a random-number scope when it draws (resamples > 0), so
// that a call drawing nothing neither reads nor creates R's seed. The
// result is built as the returned object, which outlives the scope:
// storing the seed allocates, and may collect anything unprotected.
template <typename Run>
Rcpp::RObject inScopeWhenDrawing(int resamples, Run&& run) {
  if (resamples <= 0) return run();
  Rcpp::RNGScope scope;
  return run();
}

// The calibrations' seven arguments, converted for `calibrate`, and the
// thread count of the interface's own calibration (converted first: it
// comes last).
template <typename Calibration>
SEXP callCalibration(Calibration calibrate, SEXP returns, SEXP blockSizes, SEXP level,
                     SEXP numResamples, SEXP numPseudoSeries, SEXP meanBlockLength,
                     SEXP burnIn, SEXP threads = R_NilValue) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    const int team = checkedThreads(threads);
    const int burn = cvx::asScalarInt(burnIn);
    const int meanLength = cvx::asScalarInt(meanBlockLength);
    const int pseudoSeries = cvx::asScalarInt(numPseudoSeries);
    const int resamples = cvx::asScalarInt(numResamples);
    const double nominal = cvx::asScalarDouble(level);
    Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
    Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
    return calibrate(data, sizes, nominal, resamples, pseudoSeries, meanLength, burn,
                     team);
  });
}

}  // namespace
extern "C" SEXP corvex_corvex(SEXP returns, SEXP blockSize, SEXP numResamples,
                              SEXP nullDifference) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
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
  // Single-threaded: the thread count is not one of its arguments.
  const auto calibrate = [](Rcpp::NumericMatrix data, Rcpp::IntegerVector sizes,
                            double nominal, int resamples, int pseudoSeries,
                            int meanLength, int burn, int) {
    return blockSizeCalibrate(data, sizes, nominal, resamples, pseudoSeries, meanLength,
                              burn);
  };
  return callCalibration(calibrate, returns, blockSizes, level, numResamples,
                         numPseudoSeries, meanBlockLength, burnIn);
}

// Entry points of the R interface's own, converted by the same rules.
// The test's observed side and signed resample statistics; a call with no
// resamples draws nothing and leaves R's seed alone (it need not exist).
extern "C" SEXP corvex_bootstrapStatistics(SEXP returns, SEXP blockSize,
                                           SEXP numResamples, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        const int resamples = cvx::asScalarInt(numResamples);
        const int block = cvx::asScalarInt(blockSize);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        return inScopeWhenDrawing(
            resamples, [&] { return bootstrapStatistics(data, block, resamples, team); });
      },
      false);
}

namespace {

// A test from running counts (bootstrapTest, or sharpeRatioTest for one
// strategy): its eight arguments converted last to first, and R's random
// scope opened only when it draws.
template <typename Test>
SEXP callTest(Test test, SEXP returns, SEXP blockSize, SEXP numResamples, SEXP nullValue,
              SEXP direction, SEXP rank, SEXP keep, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        const bool keepAll = cvx::asScalarInt(keep) != 0;
        const int order = cvx::asScalarInt(rank);
        const int sense = cvx::asScalarInt(direction);
        const double null = cvx::asScalarDouble(nullValue);
        const int resamples = cvx::asScalarInt(numResamples);
        const int block = cvx::asScalarInt(blockSize);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        const auto run = [&] {
          return test(data, block, resamples, null, sense, order, keepAll, team);
        };
        return inScopeWhenDrawing(resamples, run);
      },
      false);
}

}  // namespace

// The test's answer from running counts (see bootstrapTest); like
// corvex_bootstrapStatistics, a call with no resamples leaves R's seed alone.
extern "C" SEXP corvex_bootstrapTest(SEXP returns, SEXP blockSize, SEXP numResamples,
                                     SEXP nullDifference, SEXP direction, SEXP rank,
                                     SEXP keep, SEXP threads) {
  return callTest(bootstrapTest, returns, blockSize, numResamples, nullDifference,
                  direction, rank, keep, threads);
}

// One strategy's test, converted and scoped as corvex_bootstrapTest.
extern "C" SEXP corvex_sharpeRatioTest(SEXP returns, SEXP blockSize, SEXP numResamples,
                                       SEXP nullRatio, SEXP direction, SEXP rank,
                                       SEXP keep, SEXP threads) {
  return callTest(sharpeRatioTest, returns, blockSize, numResamples, nullRatio, direction,
                  rank, keep, threads);
}

extern "C" SEXP corvex_sharpeRatioCalibrationCounts(SEXP returns, SEXP blockSizes,
                                                    SEXP level, SEXP numResamples,
                                                    SEXP numPseudoSeries,
                                                    SEXP meanBlockLength, SEXP burnIn,
                                                    SEXP threads) {
  return callCalibration(sharpeRatioCalibrationCounts, returns, blockSizes, level,
                         numResamples, numPseudoSeries, meanBlockLength, burnIn, threads);
}

extern "C" SEXP corvex_calibrationCounts(SEXP returns, SEXP blockSizes, SEXP level,
                                         SEXP numResamples, SEXP numPseudoSeries,
                                         SEXP meanBlockLength, SEXP burnIn,
                                         SEXP threads) {
  return callCalibration(calibrationCounts, returns, blockSizes, level, numResamples,
                         numPseudoSeries, meanBlockLength, burnIn, threads);
}

extern "C" SEXP corvex_jointResampling(SEXP returns, SEXP blockSize, SEXP numResamples,
                                       SEXP first, SEXP second, SEXP observedDifference,
                                       SEXP observedDistance, SEXP order, SEXP direction,
                                       SEXP keep, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        const bool keepAll = cvx::asScalarInt(keep) != 0;
        const int sense = cvx::asScalarInt(direction);
        Rcpp::IntegerVector ordering = cvx::asIntegerVector(order);
        Rcpp::NumericVector distances = cvx::asNumericVector(observedDistance);
        Rcpp::NumericVector differences = cvx::asNumericVector(observedDifference);
        Rcpp::IntegerVector seconds = cvx::asIntegerVector(second);
        Rcpp::IntegerVector firsts = cvx::asIntegerVector(first);
        const int resamples = cvx::asScalarInt(numResamples);
        const int block = cvx::asScalarInt(blockSize);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        const auto run = [&] {
          return jointResampling(data, block, resamples, firsts, seconds, differences,
                                 distances, ordering, sense, keepAll, team);
        };
        return inScopeWhenDrawing(resamples, run);
      },
      false);
}

// Draws nothing, so it leaves R's seed alone (it need not exist).
extern "C" SEXP corvex_observedPairs(SEXP returns, SEXP first, SEXP second,
                                     SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        Rcpp::IntegerVector seconds = cvx::asIntegerVector(second);
        Rcpp::IntegerVector firsts = cvx::asIntegerVector(first);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        return observedPairs(data, firsts, seconds, team);
      },
      false);
}

// Draws only for tests with resamples; see testPairs.
extern "C" SEXP corvex_testPairs(SEXP returns, SEXP first, SEXP second, SEXP blockSizes,
                                 SEXP states, SEXP numResamples, SEXP nullDifference,
                                 SEXP direction, SEXP rank, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = checkedThreads(threads);
        const int order = cvx::asScalarInt(rank);
        const int sense = cvx::asScalarInt(direction);
        const double null = cvx::asScalarDouble(nullDifference);
        const int resamples = cvx::asScalarInt(numResamples);
        Rcpp::IntegerVector streamStates = cvx::asIntegerVector(states);
        Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
        Rcpp::IntegerVector seconds = cvx::asIntegerVector(second);
        Rcpp::IntegerVector firsts = cvx::asIntegerVector(first);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        return testPairs(data, firsts, seconds, sizes, streamStates, resamples, null,
                         sense, order, team);
      },
      false);
}

extern "C" SEXP corvex_skipTest(SEXP rows, SEXP blockSize, SEXP numResamples) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    const int resamples = cvx::asScalarInt(numResamples);
    const int block = cvx::asScalarInt(blockSize);
    const int n = cvx::asScalarInt(rows);
    skipTest(n, block, resamples);
    return R_NilValue;
  });
}

// Without `keep`, the state before every test.
extern "C" SEXP corvex_testStreamStates(SEXP rows, SEXP blockSizes, SEXP numResamples,
                                        SEXP keep) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    Rcpp::IntegerVector kept;
    if (keep != R_NilValue) kept = cvx::asIntegerVector(keep);
    const int resamples = cvx::asScalarInt(numResamples);
    Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
    Rcpp::IntegerVector periods = cvx::asIntegerVector(rows);
    if (keep == R_NilValue) kept = Rcpp::seq_len(periods.size());
    return testStreamStates(periods, sizes, resamples, kept);
  });
}

extern "C" SEXP corvex_skipCalibration(SEXP rows, SEXP blockSizes, SEXP numResamples,
                                       SEXP numPseudoSeries, SEXP meanBlockLength,
                                       SEXP burnIn) {
  return cvx::callInFrame([&]() -> Rcpp::RObject {
    const int burn = cvx::asScalarInt(burnIn);
    const int meanLength = cvx::asScalarInt(meanBlockLength);
    const int pseudoSeries = cvx::asScalarInt(numPseudoSeries);
    const int resamples = cvx::asScalarInt(numResamples);
    Rcpp::IntegerVector sizes = cvx::asIntegerVector(blockSizes);
    const int n = cvx::asScalarInt(rows);
    skipCalibration(n, sizes, resamples, pseudoSeries, meanLength, burn);
    return R_NilValue;
  });
}
