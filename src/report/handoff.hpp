#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace kavor::report {

// Batches of lines handed from the reading thread to a worker thread: the
// batches in flight, with the lock and the signal both sides wait on. The
// reading side bounds how many it lets wait here.
template <class Batch>
struct Handoff {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Batch> full;
  bool ended = false;  // the reading side hands over no more

  // The worker's side: the next batch, waiting for one; false once the
  // reading side has ended and every batch is taken. The reading side,
  // which may wait for room, is woken.
  bool take(Batch& out) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !full.empty() || ended; });
      if (full.empty()) return false;
      out = std::move(full.front());
      full.pop_front();
    }
    changed.notify_all();
    return true;
  }
};

}  // namespace kavor::report
