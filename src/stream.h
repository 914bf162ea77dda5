// R's random stream read in bulk: the uniforms a threaded loop needs, taken
// from R's generator on R's thread, and turned into indices wherever they
// are used.
#ifndef CORVEX_STREAM_H
#define CORVEX_STREAM_H

#include <Rcpp.h>

#include <cstdint>

namespace cvx {

// Mersenne-Twister's 624 state words and its shift, as R's generator
// stores and uses them.
constexpr int kTwisterWords = 624, kTwisterShift = 397;

// The next 624 words of the state, in place: R's regeneration step.
void regenerateTwister(std::uint32_t* mt);

// .Random.seed just after storing the generator's state into it, whatever
// the generator (R_NilValue when there is none).
SEXP storedSeed();

// Makes `words` (a .Random.seed stored earlier, `length` integers) the
// generator's state, as assigning .Random.seed and then drawing would.
void loadStoredSeed(const int* words, R_xlen_t length);

// The same when the generator is Mersenne-Twister in an ordinary state
// (otherwise R_NilValue).
SEXP storedTwisterSeed();

// Skips `count` uniforms of a state storedTwisterSeed() returned, polling
// for interrupts, and loads the moved state back into R's generator.
void skipStoredTwister(SEXP seed, std::int64_t count);

// What unif_rand() makes of a raw state word under Mersenne-Twister: the
// tempered word times 2^-32, kept inside (0, 1) as R's fixup keeps it.
inline double uniformOfTwisterWord(std::uint32_t y) {
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= (y >> 18);
  const double x = static_cast<double>(y) * 2.3283064365386963e-10;
  const double halfStep = 0.5 * 2.328306437080797e-10;
  if (x <= 0.0) return halfStep;
  if (1.0 - x <= 0.0) return 1.0 - halfStep;
  return x;
}

// Uniform indices below n, one per uniform of R's stream, in stream order:
// index trunc(n * U), as uniformIndex draws it. Under R's default generator
// in an ordinary state, a batch holds the generator's raw words, copied
// from its state as unif_rand() would take them, so R's thread only
// regenerates and copies; the tempering and scaling happen in indexOf, on
// whichever thread reads the batch. Under any other generator a batch
// holds the indices, drawn one by one with unif_rand(). Fill only on R's
// thread, inside a random-number scope, and nothing else may draw while a
// stream is alive.
class IndexStream {
 public:
  explicit IndexStream(int n);
  void fill(std::uint32_t* out, std::int64_t count);
  int indexOf(std::uint32_t entry) const {
    return raw_ ? static_cast<int>(n_ * uniformOfTwisterWord(entry))
                : static_cast<int>(entry);
  }

 private:
  int n_;
  bool raw_;
};

}  // namespace cvx

#endif
