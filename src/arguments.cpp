// The interface's argument checks (arguments.h): every refusal names the
// argument and says what was given, before anything is drawn or allocated.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "arguments.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "errors.h"

namespace cvx {
namespace {

// NA and NaN share one isnan test and are told apart by R_IsNA, since snprintf would not print R's
// NA under its own name. Other values are rounded to 15 significant digits, so a double just off a
// whole number can be reported as that whole number.
std::string numberText(double value) {
  if (std::isnan(value)) return R_IsNA(value) ? "NA" : "NaN";
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

const char* typeName(SEXP x) {
  switch (TYPEOF(x)) {
    case NILSXP:
      return "NULL";
    case LGLSXP:
      return "a logical vector";
    case INTSXP:
      return "an integer vector";
    case REALSXP:
      return "a double vector";
    case CPLXSXP:
      return "a complex vector";
    case STRSXP:
      return "a character vector";
    case VECSXP:
      return "a list";
    case RAWSXP:
      return "a raw vector";
    case CLOSXP:
    case BUILTINSXP:
    case SPECIALSXP:
      return "a function";
    case ENVSXP:
      return "an environment";
    default:
      return "an object of another type";
  }
}

// Goes by storage type. Logical vectors fail it, so the checks that admit them test for LGLSXP
// themselves.
bool isNumeric(SEXP x) {
  return TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP;
}

// Element i of a numeric vector as a double (NA_integer_ as NA).
double elementAt(SEXP x, R_xlen_t i) {
  // NA_integer_ is stored as the smallest int; cast directly it would become the ordinary number
  // -2147483648 and could be reported or accepted as one.
  if (TYPEOF(x) == INTSXP) {
    const int value = INTEGER(x)[i];
    return value == NA_INTEGER ? NA_REAL : static_cast<double>(value);
  }
  return REAL(x)[i];
}

// A numeric vector of length one, or the refusal saying what it is.
double scalarOf(SEXP x, const char* name, const std::string& requirement) {
  // The type is settled first because elementAt reads whatever is not INTSXP through REAL.
  // refuseArgument does not return, so the lines after each refusal can rely on its condition
  // having failed.
  if (!isNumeric(x)) {
    refuseArgument(name, requirement + " (it is " + typeName(x) + ")");
  }
  if (Rf_xlength(x) != 1) {
    refuseArgument(name, requirement + " (it has length " +
                             std::to_string(static_cast<long long>(Rf_xlength(x))) + ")");
  }
  return elementAt(x, 0);
}

// The largest int as `high` stands for "no upper limit" in the wording alone; isWhole still
// enforces it.
std::string rangeText(int low, int high) {
  if (high == std::numeric_limits<int>::max()) {
    return "a whole number of at least " + std::to_string(low);
  }
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

// An infinity equals its own floor, so the bounds are what reject it. They also keep the value
// within int, which the casts in countArgument and wholeNumbersArgument depend on. 2.5 fails
// against its floor 2, and 3e9 fails against any int `high`.
bool isWhole(double value, int low, int high) {
  return !std::isnan(value) && value == std::floor(value) && value >= low &&
         value <= high;
}

}  // namespace

// `requirement` has to read on from "must be", with what was given in parentheses at its end: "b
// must be a whole number from 1 to 10 (it is 2.5)". Leaves by a C++ exception, so the callers'
// strings and vectors are destroyed on the way out.
void refuseArgument(const char* name, const std::string& requirement) {
  throw ClassedError("corvex_argument_error",
                     std::string(name) + " must be " + requirement);
}

int countArgument(SEXP x, const char* name, int low, int high) {
  const std::string requirement = rangeText(low, high);
  const double value = scalarOf(x, name, requirement);
  if (!isWhole(value, low, high)) {
    refuseArgument(name, requirement + " (it is " + numberText(value) + ")");
  }
  return static_cast<int>(value);
}

double numberArgument(SEXP x, const char* name, bool finite) {
  const std::string requirement = finite ? "a finite number" : "a number";
  const double value = scalarOf(x, name, requirement);
  // Without `finite`, Inf and -Inf pass; NA and NaN are refused either way.
  if (std::isnan(value) || (finite && !std::isfinite(value))) {
    refuseArgument(name, requirement + " (it is " + numberText(value) + ")");
  }
  return value;
}

double probabilityArgument(SEXP x, const char* name) {
  const std::string requirement = "a number strictly between 0 and 1";
  const double value = scalarOf(x, name, requirement);
  // Written as a negated acceptance so that NaN, for which both comparisons are false, is refused.
  // The test value <= 0 || value >= 1 would let it through.
  if (!(value > 0 && value < 1)) {
    refuseArgument(name, requirement + " (it is " + numberText(value) + ")");
  }
  return value;
}

bool flagArgument(SEXP x, const char* name) {
  const std::string requirement = "TRUE or FALSE";
  // The type and length checks are made here because scalarOf would refuse a logical vector.
  if (TYPEOF(x) != LGLSXP && !isNumeric(x)) {
    refuseArgument(name, requirement + " (it is " + typeName(x) + ")");
  }
  if (Rf_xlength(x) != 1) {
    refuseArgument(name, requirement + " (it has length " +
                             std::to_string(static_cast<long long>(Rf_xlength(x))) + ")");
  }
  // A logical NA becomes NA_REAL, which equals neither 0 nor 1, so the test below refuses it and
  // the message shows NA.
  const double value =
      TYPEOF(x) == LGLSXP
          ? (LOGICAL(x)[0] == NA_LOGICAL ? NA_REAL : static_cast<double>(LOGICAL(x)[0]))
          : elementAt(x, 0);
  if (!(value == 0 || value == 1)) {
    refuseArgument(name, requirement + " (it is " + numberText(value) + ")");
  }
  return value == 1;
}

int threadsArgument(SEXP x) {
  if (x == R_NilValue) return 1;
  const std::string requirement = "a positive integer";
  const double value = scalarOf(x, "threads", requirement);
  // The second clause admits whole doubles too large for an int, Inf included, since they are cut
  // to the cap anyway. NaN fails both clauses and is refused.
  if (!isWhole(value, 1, std::numeric_limits<int>::max()) &&
      !(value == std::floor(value) && value > std::numeric_limits<int>::max())) {
    refuseArgument("threads", requirement + " (it is " + numberText(value) + ")");
  }
  // The comparison is made in double, before the cast: 1e10 gives 1024 instead of a conversion int
  // cannot hold.
  return value > kMaxThreads ? kMaxThreads : static_cast<int>(value);
}

Rcpp::NumericMatrix returnsArgument(SEXP x, const char* name, int columns) {
  const std::string requirement =
      "a numeric matrix with at least " + std::to_string(kFewestRows) + " rows and " +
      std::to_string(columns) + " column" + (columns == 1 ? "" : "s");
  if (!isNumeric(x)) refuseArgument(name, requirement + " (it is " + typeName(x) + ")");
  // A plain vector is refused before its rows and columns are asked for. Extra columns are
  // accepted, so a caller must not take the column count to be `columns`.
  if (!Rf_isMatrix(x)) refuseArgument(name, requirement + " (it has no dimensions)");
  if (Rf_nrows(x) < kFewestRows || Rf_ncols(x) < columns) {
    refuseArgument(name, requirement + " (it is " + std::to_string(Rf_nrows(x)) + " x " +
                             std::to_string(Rf_ncols(x)) + ")");
  }
  // A double matrix is wrapped, not copied: writing to the result would change the caller's R
  // object. An integer matrix gives a new one.
  if (TYPEOF(x) == REALSXP) return Rcpp::NumericMatrix(x);
  // Coercion allocates and may raise an R error, which unwindProtect turns into a C++ exception so
  // that destructors run. The Shield keeps the new matrix from the garbage collector until the
  // returned object holds it.
  Rcpp::Shield<SEXP> doubles(
      Rcpp::unwindProtect([&] { return Rf_coerceVector(x, REALSXP); }));
  return Rcpp::NumericMatrix(static_cast<SEXP>(doubles));
}

void requireMeasurableArgument(const Rcpp::NumericMatrix& x, const char* name) {
  const R_xlen_t rows = x.nrow();
  for (int j = 0; j < x.ncol(); ++j) {
    const double* column = x.begin() + j * rows;
    double squares = 0;
    for (R_xlen_t i = 0; i < rows; ++i) {
      if (!std::isfinite(column[i])) {
        // The position is R's one-based, column-major index: with 100 rows, the third value of the
        // second column (j = 1, i = 2) is element 103.
        refuseArgument(
            name, "finite values only (element " +
                      std::to_string(static_cast<long long>(j * rows + i + 1)) + " is " +
                      numberText(column[i]) + ")");
      }
      squares += column[i] * column[i];
    }
    // Finite values can still overflow when squared: 1e200 gives 1e400, which is Inf. A sum of
    // squares that reaches Inf stays there, so one test after the column is enough.
    if (!std::isfinite(squares)) {
      refuseArgument(name, "values whose squares sum to a double (column " +
                               std::to_string(j + 1) + " overflows)");
    }
  }
}

Rcpp::IntegerVector wholeNumbersArgument(SEXP x, const char* name, int low, int high,
                                         bool na, R_xlen_t length) {
  std::string requirement =
      (length >= 0 ? std::to_string(static_cast<long long>(length)) + " whole numbers"
                   : std::string("whole numbers")) +
      (high == std::numeric_limits<int>::max()
           ? " of at least " + std::to_string(low)
           : " from " + std::to_string(low) + " to " + std::to_string(high)) +
      (na ? " or NA" : "");
  // An empty logical vector counts as an empty set of numbers; a longer one is refused even if it
  // holds nothing but NA.
  if (!isNumeric(x) && !(TYPEOF(x) == LGLSXP && Rf_xlength(x) == 0)) {
    refuseArgument(name, requirement + " (it is " + typeName(x) + ")");
  }
  const R_xlen_t n = Rf_xlength(x);
  if (length >= 0 && n != length) {
    refuseArgument(name, requirement + " (it has " +
                             std::to_string(static_cast<long long>(n)) + ")");
  }
  Rcpp::IntegerVector values(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const double value = TYPEOF(x) == LGLSXP ? NA_REAL : elementAt(x, i);
    // NaN is stored as NA too. Without `na`, either one goes on to isWhole, which refuses it.
    if (std::isnan(value) && na) {
      values[i] = NA_INTEGER;
      continue;
    }
    if (!isWhole(value, low, high)) {
      refuseArgument(name, requirement + " (element " +
                               std::to_string(static_cast<long long>(i + 1)) + " is " +
                               numberText(value) + ")");
    }
    values[i] = static_cast<int>(value);
  }
  return values;
}

Rcpp::NumericVector numbersArgument(SEXP x, const char* name, R_xlen_t length) {
  const std::string requirement =
      std::to_string(static_cast<long long>(length)) + " numbers, one per pair";
  if (!isNumeric(x)) refuseArgument(name, requirement + " (it is " + typeName(x) + ")");
  if (Rf_xlength(x) != length) {
    refuseArgument(name, requirement + " (it has " +
                             std::to_string(static_cast<long long>(Rf_xlength(x))) + ")");
  }
  // Doubles are returned as a view of the caller's vector, with NaN and infinities unexamined;
  // integers are copied, NA becoming NA_REAL.
  if (TYPEOF(x) == REALSXP) return Rcpp::NumericVector(x);
  Rcpp::NumericVector values(length);
  for (R_xlen_t i = 0; i < length; ++i) values[i] = elementAt(x, i);
  return values;
}

// Looks just for values out of range and repeats: n values within 1 to n, none twice, must cover
// them all.
void requirePermutation(const Rcpp::IntegerVector& order, const char* name) {
  const R_xlen_t n = order.size();
  std::vector<char> seen(static_cast<size_t>(n), 0);
  for (R_xlen_t i = 0; i < n; ++i) {
    const int at = order[i];
    // The range tests come before seen[at - 1], which they keep within the vector. An in-range
    // value can fail only as a repeat, which picks the wording: 1, 3, 3 gives "element 3 repeats
    // 3", while 1, 4, 2 gives "element 2 is 4".
    if (at == NA_INTEGER || at < 1 || at > n || seen[at - 1]) {
      refuseArgument(
          name, "a permutation of 1 to " + std::to_string(static_cast<long long>(n)) +
                    " (element " + std::to_string(static_cast<long long>(i + 1)) +
                    (at != NA_INTEGER && at >= 1 && at <= n ? " repeats " : " is ") +
                    numberText(at == NA_INTEGER ? NA_REAL : at) + ")");
    }
    seen[at - 1] = 1;
  }
}

namespace {

// The length of .Random.seed for a generator kind code (kind + 100 * normal
// kind + 10000 * sample kind), or 0 for a code no state can have: R's own
// generators and their seed counts, a user-supplied one excluded (its state
// is not in .Random.seed).
R_xlen_t stateLengthOf(int code) {
  if (code == NA_INTEGER || code < 0) return 0;
  // For example, 10403 splits into generator 3, normal kind 4 and sample kind 1, which gives a
  // length of 626.
  const int generator = code % 100, normal = (code % 10000) / 100, sample = code / 10000;
  if (normal > 5 || sample > 1) return 0;
  switch (generator) {
    case 0:  // Wichmann-Hill
      return 4;
    case 1:  // Marsaglia-Multicarry
    case 2:  // Super-Duper
      return 3;
    // The kind code, the position and 624 words.
    case 3:  // Mersenne-Twister
      return 626;
    case 4:  // Knuth-TAOCP
    case 6:  // Knuth-TAOCP-2002
      return 102;
    case 7:  // L'Ecuyer-CMRG
      return 7;
    default:
      return 0;
  }
}

}  // namespace

Rcpp::IntegerVector streamStatesArgument(SEXP x, const char* name, R_xlen_t count) {
  const std::string requirement = "one stored stream state (.Random.seed) per pair, " +
                                  std::to_string(static_cast<long long>(count)) +
                                  " in all";
  if (TYPEOF(x) != INTSXP)
    refuseArgument(name, requirement + " (it is " + typeName(x) + ")");
  Rcpp::IntegerVector states(x);
  const R_xlen_t total = states.size();
  // Comes before the division by `count`; with no pairs, the integers are returned unexamined.
  if (count == 0) return states;
  const R_xlen_t length = total / count;
  // The total is tested for zero before states[0] is read. Once it is a nonzero multiple of
  // `count`, `length` is at least 1, so the 0 given for an unknown code never matches. Two states
  // starting with 10403 need 1252 integers.
  if (total == 0 || total % count != 0 || stateLengthOf(states[0]) != length) {
    refuseArgument(name, requirement + " (it holds " +
                             std::to_string(static_cast<long long>(total)) +
                             " integers)");
  }
  for (R_xlen_t p = 0; p < count; ++p) {
    const int* state = states.begin() + p * length;
    // Each state must repeat the first one's kind code, since the stride p * length assumes a
    // single generator.
    bool valid = state[0] == states[0];
    if (valid && length == 626) {
      // The position in the twister's words, and words not all zero: R
      // replaces any other state with a fresh one, silently.
      bool zero = true;
      for (R_xlen_t k = 2; k < length && zero; ++k) zero = state[k] == 0;
      valid = state[1] >= 1 && state[1] <= 624 && !zero;
    }
    if (!valid) {
      refuseArgument(name, requirement + " (state " +
                               std::to_string(static_cast<long long>(p + 1)) +
                               " is not one the generator takes as it is)");
    }
  }
  return states;
}

std::int64_t testDrawCount(int rows, int blockSize, int resamples) {
  // An unusable block size counts as no draws instead of being refused, and the division below
  // never sees zero.
  if (blockSize == NA_INTEGER || blockSize < 1 || rows < 1) return 0;
  const int blocks = rows / blockSize;
  // An incomplete last block is dropped: 100 rows in blocks of 12 make 8 blocks, so 1000 resamples
  // draw 8000. Widening before the multiplication matters, as 50000 blocks times 100000 resamples
  // already exceeds an int.
  return static_cast<std::int64_t>(blocks) * resamples;
}

std::int64_t addDraws(std::int64_t total, std::int64_t more, const char* name) {
  // Compared by subtraction because total + more could itself overflow, which is undefined for
  // signed integers. This relies on `total` not being negative.
  if (more > std::numeric_limits<std::int64_t>::max() - total) {
    refuseArgument(name,
                   "small enough that the draws it asks for can be counted (more than "
                   "2^63 uniforms)");
  }
  return total + more;
}

}  // namespace cvx
