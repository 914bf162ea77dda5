// The order every resample loop keeps: two resamples in flight. Resample
// m + 1's block starts are found before resample m's statistic is
// finished, so that the first pass of its means runs inside m's correction
// pass (see extended.h); m's starts still all come before m + 1's, so a
// loop that draws its starts as it goes reads the stream of drawing and
// finishing each resample in turn.
#ifndef CORVEX_PIPELINE_H
#define CORVEX_PIPELINE_H

namespace cvx {

// Resamples from to to - 1 through two slots (0 and 1) of block starts:
// `pointTo(m, slot)` finds resample m's starts into the slot, in resample
// order; `begin(slot)` takes the first pass of the means of the first
// resample there; `step(m, slot, nextSlot)` finishes resample m from its
// slot, with the next resample's starts in nextSlot (the same slot for the
// last resample, whose means have no successor to overlap).
template <typename PointTo, typename Begin, typename Step>
inline void resamplesInFlight(int from, int to, PointTo&& pointTo, Begin&& begin,
                              Step&& step) {
  if (from >= to) return;
  int current = 0;
  pointTo(from, current);
  begin(current);
  for (int m = from; m < to; ++m) {
    const bool more = m + 1 < to;
    const int next = current ^ 1;
    if (more) pointTo(m + 1, next);
    step(m, current, more ? next : current);
    current = next;
  }
}

}  // namespace cvx

#endif
