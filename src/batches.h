// Resample loops in batches: R's thread reads each batch's uniforms from R's
// stream one batch ahead, and the statistics of a batch run as tasks of
// consecutive resamples on a worker team while the next batch is read.
#ifndef CORVEX_BATCHES_H
#define CORVEX_BATCHES_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "corvex.h"
#include "frame.h"
#include "parallel.h"
#include "stream.h"

namespace cvx {

// Runs resamples 0 to total - 1, `width` uniforms each (read through
// `stream`, in resample order), in batches of `batch` resamples with two
// batches in flight: `run(drawn, first, from, to, worker)` computes
// resamples from to to - 1 of the batch starting at resample `first`,
// whose uniforms are the rows of `width` entries of `drawn`, on thread
// `worker` (0 is R's thread); `done(first, count)` follows on R's thread
// once every resample of a batch is computed. With a team, a batch is split
// into up to `tasksPerThread` tasks per thread (a batch ends when its
// slowest task does); without one, each batch is one run on R's thread.
// `run` is copied into every batch's tasks, so that the threads read its
// values, not the frame R's thread keeps writing (the interrupt poll, the
// loop counters): it should capture what it reads by value. The poll counts
// `workPerResample` units per resample read.
template <typename Run, typename Done>
void inBatches(IndexStream& stream, int total, int batch, int width, int tasksPerThread,
               std::int64_t workPerResample, WorkerTeam* team, const Run& run,
               Done&& done) {
  if (total <= 0) return;
  const int threads = team != nullptr ? team->size() : 1;
  std::vector<std::uint32_t> drawnOf[2] = {
      std::vector<std::uint32_t>(static_cast<size_t>(batch) * width),
      std::vector<std::uint32_t>(static_cast<size_t>(batch) * width)};
  InterruptPoll poll;
  const auto read = [&](std::uint32_t* out, int count) {
    stream.fill(out, static_cast<std::int64_t>(count) * width);
    poll.tick(workPerResample * count);
  };
  // Declared last: on an interrupt, no task runs any more before anything
  // a task reads goes away.
  struct BatchGuard {
    WorkerTeam* team;
    ~BatchGuard() {
      if (team != nullptr) team->cancel();
    }
  } guard{threads > 1 ? team : nullptr};
  read(drawnOf[0].data(), std::min(batch, total));
  for (int begin = 0, b = 0; begin < total; begin += batch, b ^= 1) {
    const int count = std::min(batch, total - begin);
    const int following = std::min(batch, total - begin - count);
    const std::uint32_t* drawn = drawnOf[b].data();
    if (threads <= 1) {
      run(drawn, begin, begin, begin + count, 0);
      if (following > 0) read(drawnOf[b ^ 1].data(), following);
    } else {
      const int pieces = std::min(count, tasksPerThread * threads);
      team->start(pieces, [=](int task, int worker) {
        const int from =
            begin + static_cast<int>(static_cast<std::int64_t>(count) * task / pieces);
        const int to = begin + static_cast<int>(static_cast<std::int64_t>(count) *
                                                (task + 1) / pieces);
        run(drawn, begin, from, to, worker);
      });
      if (following > 0) read(drawnOf[b ^ 1].data(), following);
      team->finish();
    }
    done(begin, count);
  }
}

}  // namespace cvx

#endif
