// The worker team behind the threaded resample loops.
#include "parallel.h"

#include <utility>

namespace cvx {

WorkerTeam::WorkerTeam(int helpers) {
  threads_.reserve(helpers > 0 ? helpers : 0);
  for (int w = 1; w <= helpers; ++w) threads_.emplace_back([this, w] { work(w); });
}

WorkerTeam::~WorkerTeam() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    next_.store(count_);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerTeam::start(int count, Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    count_ = count;
    next_.store(0);
    ended_.store(0);
    ++batch_;
  }
  wake_.notify_all();
}

void WorkerTeam::finish() {
  runTasks(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // A thread still inside runTasks could take a task of the next batch
  // before seeing it: the batch ends when every task has ended and every
  // thread has left.
  idle_.wait(lock, [this] { return ended_.load() == count_ && active_ == 0; });
}

void WorkerTeam::cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  next_.store(count_);
  // A thread counts itself active before it takes a task, so none is
  // running once none is active.
  idle_.wait(lock, [this] { return active_ == 0; });
}

void WorkerTeam::work(int worker) {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || batch_ != seen; });
      if (stop_) return;
      seen = batch_;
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
    if (task >= count_) return;
    task_(task, worker);
    ended_.fetch_add(1);
  }
}

}  // namespace cvx
