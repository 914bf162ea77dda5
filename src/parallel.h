// A team of worker threads that lives for one call (a test, or a whole
// calibration, whose many tests share it). The caller (R's thread)
// hands it a batch of tasks and keeps working meanwhile (drawing the next
// random numbers, polling for interrupts), then helps with what is left and
// waits. Tasks never touch R: the team exists so that all R-facing work,
// and so the order of the random stream, stays on R's thread.
#ifndef CORVEX_PARALLEL_H
#define CORVEX_PARALLEL_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cvx {

class InterruptsHeld;

class WorkerTeam {
 public:
  // A task receives its index in the batch and the worker running it, 0
  // for the caller and 1 to `helpers` for the team's own threads, so that
  // each worker can keep scratch space of its own.
  using Task = std::function<void(int task, int worker)>;

  // Made on R's thread, which it keeps from acting on interrupts while it
  // lives (InterruptsHeld, frame.h): nothing R's thread allocates meanwhile
  // can jump past the team's owner. The loops' polls take a pending
  // interrupt as an exception, which destroys the team on the way out.
  explicit WorkerTeam(int helpers);
  // Cancels the tasks not yet started and joins the threads; tasks already
  // running finish first, so whatever they read must outlive the team.
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Starts tasks 0 to count - 1 on the team's threads and returns at once.
  void start(int count, Task task);
  // Runs the tasks no thread has taken yet on the caller, then waits until
  // every task of the batch has ended.
  void finish();
  // Drops the tasks not yet started and waits for those running: what a
  // batch reads may go away afterwards (an interrupt unwinding the caller).
  void cancel();
  // The threads that run tasks, the caller included.
  int size() const { return static_cast<int>(threads_.size()) + 1; }

 private:
  void work(int worker);
  void runTasks(int worker);
  void stopAndJoin();

  bool batchDone() const { return ended_.load() == count_.load() && active_.load() == 0; }

  std::unique_ptr<InterruptsHeld> held_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  Task task_;
  // Written under the mutex; atomic because threads read them without it,
  // while they spin and while they take tasks (count_ among them: start()
  // writes it as a worker of the last batch may still be reading it).
  std::atomic<int> count_{0};
  std::atomic<int> active_{0};
  std::atomic<unsigned long> batch_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> next_{0}, ended_{0};
};

// A team of `threads` threads (the caller and threads - 1 others), or none
// for one thread. Callers ask for one thread when there is nothing to
// compute, so that no thread is started for nothing. Fails with class
// "corvex_threads_error" when the system refuses a thread, every started
// thread joined first.
std::unique_ptr<WorkerTeam> teamOf(int threads);

}  // namespace cvx

#endif
