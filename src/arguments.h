// The checks the R interface's own entry points make of their arguments, as
// an outside caller may pass them: each refusal a condition of class
// "corvex_argument_error" whose message names the argument (its name in the
// entry point's signature) and says what it must be. The two original entry
// points keep the frame's conversion rules and their own messages.
#ifndef CORVEX_ARGUMENTS_H
#define CORVEX_ARGUMENTS_H

#include <Rcpp.h>

#include <cstdint>
#include <string>

namespace cvx {

// More threads than this only compete for the cores (R caps its own
// counts at the same number); a larger count is cut before any starts.
constexpr int kMaxThreads = 1024;

[[noreturn]] void refuseArgument(const char* name, const std::string& requirement);

// A whole number from `low` to `high`: an integer or double of length one,
// not NA.
int countArgument(SEXP x, const char* name, int low, int high);
// A double (or integer) of length one that is a number; with `finite`,
// a finite one.
double numberArgument(SEXP x, const char* name, bool finite);
// A number strictly between 0 and 1.
double probabilityArgument(SEXP x, const char* name);
// TRUE or FALSE (or 1 and 0), not NA.
bool flagArgument(SEXP x, const char* name);
// NULL (one thread) or a whole number of at least 1, cut at kMaxThreads.
int threadsArgument(SEXP x);
// Fewer rows leave the standard error's autoregressions nothing to fit
// (the interface asks for more).
constexpr int kFewestRows = 4;
// A numeric (double or integer) matrix with at least kFewestRows rows and
// at least `columns` columns.
Rcpp::NumericMatrix returnsArgument(SEXP x, const char* name, int columns);
// Every value finite, and each column's squares summing to a double: what a
// calibration simulates from (the interface refuses any other returns, and
// pseudo series grown from them would fail after drawing).
void requireMeasurableArgument(const Rcpp::NumericMatrix& x, const char* name);
// Whole numbers from `low` to `high`, NA among them only with `na`; with a
// `length` of 0 or more, exactly that many.
Rcpp::IntegerVector wholeNumbersArgument(SEXP x, const char* name, int low, int high,
                                         bool na = false, R_xlen_t length = -1);
// Doubles (NaN allowed), exactly `length` of them.
Rcpp::NumericVector numbersArgument(SEXP x, const char* name, R_xlen_t length);
// Every value 1..length(order) once.
void requirePermutation(const Rcpp::IntegerVector& order, const char* name);
// `count` stored stream states (.Random.seed vectors of one generator) as
// the columns of an integer vector or matrix: each of the length its
// generator's kind code says, and a Mersenne-Twister state one the
// generator takes as it is.
Rcpp::IntegerVector streamStatesArgument(SEXP x, const char* name, R_xlen_t count);
// The uniforms a test of `rows` periods with block size `blockSize` and
// `resamples` resamples draws (one per block of each resample).
std::int64_t testDrawCount(int rows, int blockSize, int resamples);
// `total` + `more`, refused (naming `name`) past what 64 bits count.
std::int64_t addDraws(std::int64_t total, std::int64_t more, const char* name);

}  // namespace cvx

#endif
