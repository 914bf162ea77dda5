// Replaying R's random stream without computing: what a test or a
// calibration draws, drawn and discarded in the same order. Work spread over
// processes finds the stream state at the start of every piece this way, so
// each piece can run where it likes and still see the numbers one long
// session would have given it.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bootstrap.h"
#include "corvex.h"
#include "frame.h"
#include "resampling.h"

namespace {

// R's default generator, Mersenne-Twister, as .Random.seed stores it: the
// kind code, the position in the state, then the 624 words of the state.
// A uniform takes the word at the position (regenerating all 624 words
// when the position reaches the end), so skipping n uniforms is moving
// the position n words on, with one regeneration per 624: no tempering,
// no conversion, no call per draw.
constexpr int kWords = 624, kShift = 397;

void regenerate(std::uint32_t* mt) {
  static const std::uint32_t mag01[2] = {0x0u, 0x9908b0dfu};
  const std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu;
  int kk = 0;
  for (; kk < kWords - kShift; ++kk) {
    const std::uint32_t y = (mt[kk] & upper) | (mt[kk + 1] & lower);
    mt[kk] = mt[kk + kShift] ^ (y >> 1) ^ mag01[y & 0x1u];
  }
  for (; kk < kWords - 1; ++kk) {
    const std::uint32_t y = (mt[kk] & upper) | (mt[kk + 1] & lower);
    mt[kk] = mt[kk + (kShift - kWords)] ^ (y >> 1) ^ mag01[y & 0x1u];
  }
  const std::uint32_t y = (mt[kWords - 1] & upper) | (mt[0] & lower);
  mt[kWords - 1] = mt[kShift - 1] ^ (y >> 1) ^ mag01[y & 0x1u];
}

// Skips `count` uniforms of R's stream (inside the frame's random-number
// scope): through the stored Mersenne-Twister state when that is the
// generator and its state is an ordinary one, otherwise by drawing them.
void skipUniforms(std::int64_t count) {
  if (count <= 0) return;
  PutRNGstate();
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
  // PutRNGstate has just stored a fresh vector, which nothing else holds.
  const bool mersenne = TYPEOF(seed) == INTSXP && Rf_xlength(seed) == kWords + 2 &&
                        INTEGER(seed)[0] % 100 == 3 && INTEGER(seed)[1] >= 0 &&
                        INTEGER(seed)[1] <= kWords;
  if (!mersenne) {
    cvx::InterruptPoll poll;
    for (std::int64_t i = 0; i < count; ++i) {
      unif_rand();
      poll.tick(1);
    }
    return;
  }
  std::uint32_t* mt = reinterpret_cast<std::uint32_t*>(INTEGER(seed) + 2);
  std::int64_t position = INTEGER(seed)[1];
  cvx::InterruptPoll poll;
  while (count > 0) {
    if (position >= kWords) {
      regenerate(mt);
      position = 0;
      poll.tick(kWords);
    }
    const std::int64_t step = std::min<std::int64_t>(count, kWords - position);
    position += step;
    count -= step;
  }
  INTEGER(seed)[1] = static_cast<int>(position);
  GetRNGstate();
}

// The uniforms a test of (rows, blockSize, numResamples) draws: one per
// block, floor(rows / blockSize) blocks per resample.
std::int64_t testDraws(int rows, int blockSize, int numResamples) {
  const int blocks = rows / blockSize;
  return blocks > 0 ? static_cast<std::int64_t>(blocks) * numResamples : 0;
}

}  // namespace

void skipTest(int rows, int blockSize, int numResamples) {
  cvx::requireValidBlockSize(blockSize);
  cvx::requireValidResampleCount(numResamples);
  skipUniforms(testDraws(rows, blockSize, numResamples));
}

void skipCalibration(int rows, Rcpp::IntegerVector blockSizes, int numResamples,
                     int numPseudoSeries, int meanBlockLength, int burnIn) {
  for (const int size : blockSizes) cvx::requireValidBlockSize(size);
  cvx::requireValidResampleCount(numResamples);
  cvx::requireValidMeanBlockLength(meanBlockLength);
  if (rows < 2) Rcpp::stop("a calibration needs at least two rows");
  if (burnIn < 0) Rcpp::stop("burnIn must not be negative");
  const int N = cvx::simulatedLength(rows, burnIn);
  // As the calibration draws: per pseudo series its stationary sequence,
  // then every candidate's test, whatever the pseudo series turned out to
  // be (tests it cannot run draw all the same).
  std::vector<int> sequence(static_cast<size_t>(N - 1));
  for (int i = 0; i < numPseudoSeries; ++i) {
    cvx::drawStationarySequence(rows - 1, meanBlockLength, N - 1, sequence.data());
    std::int64_t draws = 0;
    for (const int size : blockSizes) draws += testDraws(rows, size, numResamples);
    skipUniforms(draws);
  }
}
