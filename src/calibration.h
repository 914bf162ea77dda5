// What the calibration shares with the stream replay, which must draw for
// a calibration exactly what it draws.
#ifndef CORVEX_CALIBRATION_H
#define CORVEX_CALIBRATION_H

namespace cvx {

// The length T + burnIn of a calibration's simulated series, refused past
// the int range.
int simulatedLength(int rows, int burnIn);

}  // namespace cvx

#endif
