// R's random stream read in bulk: Mersenne-Twister's state words taken
// straight from .Random.seed, for the threaded loops and the replay.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "stream.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame.h"
#include "random_index.h"

namespace cvx {

namespace {

// One word of the regeneration: the upper bit of `a`, the lower bits of
// `b`, twisted and mixed into `far` (the word 397 on, cyclically).
inline std::uint32_t twisted(std::uint32_t a, std::uint32_t b, std::uint32_t far) {
  const std::uint32_t y = (a & 0x80000000u) | (b & 0x7fffffffu);
  return far ^ (y >> 1) ^ (0x9908b0dfu & (0u - (y & 0x1u)));
}

#if defined(__SSE2__)
// Four consecutive words at once: word k of the four reads words k and
// k + 1 and the one 397 on, which for these loops are never among the
// four being written.
inline void twistFour(std::uint32_t* at, const std::uint32_t* far) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far));
  const __m128i y = _mm_or_si128(_mm_and_si128(a, _mm_set1_epi32(INT32_MIN)),
                                 _mm_and_si128(b, _mm_set1_epi32(0x7fffffff)));
  const __m128i odd =
      _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(y, _mm_set1_epi32(1)));
  const __m128i mag = _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(0x9908b0dfu)));
  const __m128i out = _mm_xor_si128(_mm_xor_si128(f, _mm_srli_epi32(y, 1)), mag);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), out);
}
#endif

}  // namespace

// The words are updated in order, each from words not yet updated and the
// one 397 on (cyclically, so from word 227 on an updated one); four at a
// time where none of the four reads another's new value.
void regenerateTwister(std::uint32_t* mt) {
  constexpr int kFirst = kTwisterWords - kTwisterShift;  // 227
  int kk = 0;
#if defined(__SSE2__)
  for (; kk + 4 <= kFirst; kk += 4) twistFour(mt + kk, mt + kk + kTwisterShift);
#endif
  for (; kk < kFirst; ++kk) mt[kk] = twisted(mt[kk], mt[kk + 1], mt[kk + kTwisterShift]);
#if defined(__SSE2__)
  for (; kk + 4 <= kTwisterWords - 1; kk += 4) twistFour(mt + kk, mt + kk - kFirst);
#endif
  for (; kk < kTwisterWords - 1; ++kk)
    mt[kk] = twisted(mt[kk], mt[kk + 1], mt[kk - kFirst]);
  mt[kTwisterWords - 1] = twisted(mt[kTwisterWords - 1], mt[0], mt[kTwisterShift - 1]);
}

SEXP storedSeed() {
  // Storing the state allocates; a failing allocation must unwind the
  // loop reading the stream rather than jump past it.
  Rcpp::unwindProtect([] {
    PutRNGstate();
    return R_NilValue;
  });
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
  return seed == R_UnboundValue ? R_NilValue : seed;
}

void loadStoredSeed(const int* words, R_xlen_t length) {
  // Allocating can fail, and the generator may warn about the state: both
  // must unwind the caller's loop rather than jump past it.
  Rcpp::unwindProtect([&] {
    SEXP seed = PROTECT(Rf_allocVector(INTSXP, length));
    std::copy_n(words, length, INTEGER(seed));
    Rf_defineVar(Rf_install(".Random.seed"), seed, R_GlobalEnv);
    UNPROTECT(1);
    GetRNGstate();
    return R_NilValue;
  });
}

SEXP storedTwisterSeed() {
  SEXP seed = storedSeed();
  // .Random.seed as R stores Mersenne-Twister: the kind code, the position
  // in the state (624 once the state is used up; 625 would mean a state
  // never seeded), then the 624 words.
  const bool twister = TYPEOF(seed) == INTSXP && Rf_xlength(seed) == kTwisterWords + 2 &&
                       INTEGER(seed)[0] % 100 == 3 && INTEGER(seed)[1] >= 0 &&
                       INTEGER(seed)[1] <= kTwisterWords;
  return twister ? seed : R_NilValue;
}

namespace {

// Moves the stored state `count` words on, handing each word to `take`
// (with its count) as unif_rand() would reach it, and loads the moved state
// back into R's generator. PutRNGstate has just stored a fresh vector,
// which nothing else holds, so it is changed in place.
template <typename Take>
void advanceStoredTwister(SEXP seed, std::int64_t count, Take&& take) {
  std::uint32_t* mt = reinterpret_cast<std::uint32_t*>(INTEGER(seed) + 2);
  std::int64_t position = INTEGER(seed)[1];
  while (count > 0) {
    if (position >= kTwisterWords) {
      regenerateTwister(mt);
      position = 0;
    }
    const std::int64_t step = std::min<std::int64_t>(count, kTwisterWords - position);
    take(mt + position, step);
    position += step;
    count -= step;
  }
  INTEGER(seed)[1] = static_cast<int>(position);
  Rcpp::unwindProtect([] {
    GetRNGstate();
    return R_NilValue;
  });
}

}  // namespace

void skipStoredTwister(SEXP seed, std::int64_t count) {
  InterruptPoll poll;
  advanceStoredTwister(seed, count,
                       [&](const std::uint32_t*, std::int64_t step) { poll.tick(step); });
}

IndexStream::IndexStream(int n) : n_(n), raw_(storedTwisterSeed() != R_NilValue) {}

void IndexStream::fill(std::uint32_t* out, std::int64_t count) {
  if (!raw_) {
    for (std::int64_t i = 0; i < count; ++i)
      out[i] = static_cast<std::uint32_t>(uniformIndex(n_));
    return;
  }
  SEXP seed = storedTwisterSeed();
  if (seed == R_NilValue) Rcpp::stop("R's random-number generator changed during a test");
  advanceStoredTwister(seed, count, [&](const std::uint32_t* words, std::int64_t step) {
    std::memcpy(out, words, static_cast<size_t>(step) * sizeof(std::uint32_t));
    out += step;
  });
}

}  // namespace cvx
