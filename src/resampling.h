// The stationary bootstrap index sequence over a caller's buffer, so the
// calibration can draw one per pseudo series without an R allocation.
#ifndef CORVEX_RESAMPLING_H
#define CORVEX_RESAMPLING_H

namespace cvx {

void requireValidMeanBlockLength(int meanBlockLength);

// Writes `sequenceLength` 1-based row numbers of a series of `seriesLength`
// rows into `out` (NA_INTEGER where a block ran past the doubled table).
// Expects seriesLength >= 1, sequenceLength >= 1, meanBlockLength >= 1.
void drawStationarySequence(int seriesLength, int meanBlockLength, int sequenceLength,
                            int* out);

}  // namespace cvx

#endif
