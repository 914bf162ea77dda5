// R's random stream read in bulk: Mersenne-Twister's state words taken
// straight from .Random.seed, for the threaded loops and the replay.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "stream.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstring>

#include "frame.h"
#include "kernels.h"

namespace cvx {

void regenerateTwister(std::uint32_t* mt) {
  static const std::uint32_t mag01[2] = {0x0u, 0x9908b0dfu};
  const std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu;
  int kk = 0;
  for (; kk < kTwisterWords - kTwisterShift; ++kk) {
    const std::uint32_t y = (mt[kk] & upper) | (mt[kk + 1] & lower);
    mt[kk] = mt[kk + kTwisterShift] ^ (y >> 1) ^ mag01[y & 0x1u];
  }
  for (; kk < kTwisterWords - 1; ++kk) {
    const std::uint32_t y = (mt[kk] & upper) | (mt[kk + 1] & lower);
    mt[kk] = mt[kk + (kTwisterShift - kTwisterWords)] ^ (y >> 1) ^ mag01[y & 0x1u];
  }
  const std::uint32_t y = (mt[kTwisterWords - 1] & upper) | (mt[0] & lower);
  mt[kTwisterWords - 1] = mt[kTwisterShift - 1] ^ (y >> 1) ^ mag01[y & 0x1u];
}

SEXP storedTwisterSeed() {
  PutRNGstate();
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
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
  GetRNGstate();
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
