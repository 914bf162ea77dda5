// The worker team behind the threaded resample loops.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "parallel.h"

#include <chrono>
#include <string>
#include <utility>

#include "errors.h"
#include "frame.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cvx {

namespace {

// Waits up to a few tens of microseconds for `ready`, without sleeping: the
// batches of a loop follow each other within microseconds, while a sleeping
// thread takes tens of them to wake (more in a virtual machine), every
// batch, on every thread. Whoever still waits afterwards sleeps on the
// team's condition variables.
template <typename Ready>
void spinBriefly(Ready&& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#else
      std::this_thread::yield();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

}  // namespace

// A thread the system refuses (a process or memory limit) must not leave
// the started ones waiting on condition variables that the unwinding
// constructor destroys: they are stopped and joined before the failure is
// reported.
WorkerTeam::WorkerTeam(int helpers) : held_(new InterruptsHeld) {
  try {
    threads_.reserve(helpers > 0 ? helpers : 0);
    for (int w = 1; w <= helpers; ++w) threads_.emplace_back([this, w] { work(w); });
  } catch (...) {
    const int started = static_cast<int>(threads_.size());
    stopAndJoin();
    throw ClassedError("corvex_threads_error",
                       "the system refused to start " + std::to_string(helpers + 1) +
                           " threads (it started " + std::to_string(started + 1) +
                           "); ask for fewer `threads`.");
  }
}

WorkerTeam::~WorkerTeam() {
  stopAndJoin();
}

void WorkerTeam::stopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    next_.store(count_.load());
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

std::unique_ptr<WorkerTeam> teamOf(int threads) {
  if (threads <= 1) return nullptr;
  return std::unique_ptr<WorkerTeam>(new WorkerTeam(threads - 1));
}

void WorkerTeam::start(int count, Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    count_.store(count);
    next_.store(0);
    ended_.store(0);
    ++batch_;
  }
  wake_.notify_all();
}

void WorkerTeam::finish() {
  runTasks(0);
  // A thread still inside runTasks could take a task of the next batch
  // before seeing it: the batch ends when every task has ended and every
  // thread has left.
  spinBriefly([this] { return batchDone(); });
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return batchDone(); });
}

void WorkerTeam::cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  next_.store(count_.load());
  // A thread counts itself active before it takes a task, so none is
  // running once none is active.
  idle_.wait(lock, [this] { return active_.load() == 0; });
}

void WorkerTeam::work(int worker) {
  unsigned long seen = 0;
  for (;;) {
    spinBriefly([&] { return stop_.load() || batch_.load() != seen; });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || batch_ != seen; });
      if (stop_) return;
      seen = batch_.load();
      ++active_;
    }
    runTasks(worker);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --active_;
    }
    idle_.notify_all();
  }
}

void WorkerTeam::runTasks(int worker) {
  for (;;) {
    const int task = next_.fetch_add(1);
    if (task >= count_.load()) return;
    task_(task, worker);
    ended_.fetch_add(1);
  }
}

}  // namespace cvx
