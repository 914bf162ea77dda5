// The resample loop of the bootstrap test over plain column buffers, shared
// by the test and by the calibration, which runs it on every pseudo series
// for every candidate block size.
#ifndef CORVEX_BOOTSTRAP_H
#define CORVEX_BOOTSTRAP_H

#include <vector>

namespace cvx {

// The observed side of the test: the difference of Sharpe ratios and its
// prewhitened HAC standard error. Neither depends on the block size, so the
// calibration computes them once per pseudo series.
struct ObservedStatistic {
  double difference;
  double standardError;
};

// Buffers reused across resamples (and across tests): two resamples (levels
// and squares of both series), the centred moments, the block means, and
// the squares of the data rows. Nothing from one resample reaches the next,
// since every resample overwrites all of its rows.
struct ResampleBuffers {
  std::vector<double> resamples, centred, blockMeans, sourceSquares;
};

// Checks made before anything is drawn or computed.
void requireValidBlockSize(int blockSize);
void requireValidResampleCount(int numResamples);

// The bootstrap p-value of a series of `rows` periods held in two columns.
// Draws exactly what numResamples circular block sequences of (rows,
// blockSize) draw, in resample order.
double bootstrapPValue(const double* first, const double* second, int rows, int blockSize,
                       int numResamples, double nullDifference,
                       const ObservedStatistic& observed, ResampleBuffers& buffers);

// Sharpe ratio of the first column minus that of the second.
double sharpeRatioDiffOf(const double* first, const double* second, int rows);

}  // namespace cvx

#endif
