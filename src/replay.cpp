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
#include "calibration.h"
#include "corvex.h"
#include "frame.h"
#include "resampling.h"
#include "stream.h"

namespace {

// Skips `count` uniforms of R's stream (inside the frame's random-number
// scope): through the stored Mersenne-Twister state when that is the
// generator and its state is an ordinary one, otherwise by drawing them.
void skipUniforms(std::int64_t count) {
  if (count <= 0) return;
  SEXP seed = cvx::storedTwisterSeed();
  if (seed != R_NilValue) {
    cvx::skipStoredTwister(seed, count);
    return;
  }
  cvx::InterruptPoll poll;
  for (std::int64_t i = 0; i < count; ++i) {
    unif_rand();
    poll.tick(1);
  }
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

namespace {

// .Random.seed as the generator holds it now, for copying.
SEXP storedState() {
  SEXP seed = cvx::storedSeed();
  if (TYPEOF(seed) != INTSXP)
    Rcpp::stop("R's random-number generator has no stored state");
  return seed;
}

}  // namespace

Rcpp::List testStreamStates(Rcpp::IntegerVector rows, Rcpp::IntegerVector blockSizes,
                            int numResamples, Rcpp::IntegerVector keep) {
  if (rows.size() != blockSizes.size())
    Rcpp::stop("rows and blockSizes must have one entry per test");
  cvx::requireValidResampleCount(numResamples);
  const R_xlen_t tests = rows.size(), kept = keep.size();
  for (R_xlen_t j = 0; j < kept; ++j) {
    if (keep[j] < 1 || keep[j] > tests || (j > 0 && keep[j] <= keep[j - 1]))
      Rcpp::stop("keep must name tests in increasing order");
  }
  const R_xlen_t length = Rf_xlength(storedState());
  Rcpp::IntegerMatrix states(static_cast<int>(length), static_cast<int>(kept));
  // The draws between two kept states are skipped at once: the stream a run
  // of skips leaves is the stream of skipping their sum.
  std::int64_t pending = 0;
  R_xlen_t next = 0;
  for (R_xlen_t k = 0; k < tests; ++k) {
    if (next < kept && keep[next] == k + 1) {
      skipUniforms(pending);
      pending = 0;
      SEXP seed = storedState();
      if (Rf_xlength(seed) != length) Rcpp::stop("R's random-number generator changed");
      std::copy(INTEGER(seed), INTEGER(seed) + length, states.begin() + next * length);
      ++next;
    }
    // A test without a valid block size is refused before it draws.
    const int block = blockSizes[k];
    if (block != NA_INTEGER && block >= 1)
      pending += testDraws(rows[k], block, numResamples);
  }
  skipUniforms(pending);
  SEXP last = storedState();
  Rcpp::IntegerVector final(INTEGER(last), INTEGER(last) + Rf_xlength(last));
  return Rcpp::List::create(Rcpp::Named("states") = states, Rcpp::Named("final") = final);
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
