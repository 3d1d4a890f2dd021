#include "reissue.hpp"

#include <pthread.h>

#include <csignal>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "challenge_line.hpp"
#include "handoff.hpp"
#include "integer_text.hpp"

namespace kavor::report {

namespace {

constexpr std::size_t BATCH_LINES = 256;
constexpr std::size_t BATCHES = 8;  // in flight at most: about 1 MB of lines

struct Slot {
  std::uint64_t line = 0;
  std::uint64_t tau = 0;
  Witnesses offsets{};
  Witnesses witnesses{};
};

using Batch = std::vector<Slot>;

// The file's line, rebuilt: a line the reader accepted is fixed, byte for
// byte, by its counter, offsets and witnesses.
std::string file_line(const Slot& slot) {
  IssuedChallenge challenge{u128_to_hex16(slot.tau), u128_to_decimal(slot.tau), slot.offsets,
                            slot.witnesses};
  return render_challenge_line(challenge);
}

}  // namespace

struct ReissueCheck::Shared {
  Shared(EngineReplica e, std::optional<u128> t) : engine(std::move(e)), tau0(t) {}

  // The engine's side, on whichever thread runs it.
  void check(const Batch& batch) {
    for (const Slot& slot : batch) {
      if (stopped) return;
      if (slot.line == 1) {
        const u128 start = tau0 ? *tau0 : static_cast<u128>(slot.tau);
        outcome.tau0 = u128_to_decimal(start);
        const Result<void> started = engine.start_at(start, slot.tau);
        if (!started) {
          stop(ReissueOutcome::State::failed, slot, started.error().message);
          return;
        }
      }
      ChallengeRecord record;
      record.tau = slot.tau;
      record.offsets = slot.offsets;
      record.witnesses = slot.witnesses;
      const Result<std::optional<std::string>> checked = engine.check_next(record);
      if (!checked) {
        stop(ReissueOutcome::State::failed, slot, checked.error().message);
        return;
      }
      if (*checked) {
        stop(ReissueOutcome::State::differs, slot, **checked);
        outcome.file_text = file_line(slot);
        return;
      }
      outcome.lines += 1;
    }
  }

  void stop(ReissueOutcome::State state, const Slot& slot, std::string text) {
    stopped = true;
    outcome.state = state;
    outcome.line = slot.line;
    outcome.engine_text = std::move(text);
  }

  void work() {
    try {
      Batch batch;
      while (queue.take(batch)) {
        check(batch);
        batch.clear();
        std::lock_guard lock(queue.mutex);
        spare.push_back(std::move(batch));
      }
    } catch (...) {
      // Out of memory here ends the run as it would on the reading side:
      // the failure is handed over and thrown again there.
      {
        std::lock_guard lock(queue.mutex);
        failure = std::current_exception();
      }
      queue.changed.notify_all();
    }
  }

  // Throws on the reading side what ended the engine's side, if anything.
  void rethrow_failure() {
    std::exception_ptr thrown;
    {
      std::lock_guard lock(queue.mutex);
      thrown = std::exchange(failure, nullptr);
    }
    if (thrown) std::rethrow_exception(thrown);
  }

  // Lets the engine's side finish what it was handed, and waits for it.
  void join() {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(queue.mutex);
      if (!filling.empty()) queue.full.push_back(std::move(filling));
      filling.clear();
      queue.ended = true;
    }
    queue.changed.notify_all();
    worker.join();
  }

  EngineReplica engine;
  std::optional<u128> tau0;
  ReissueOutcome outcome;  // its state is set where the check stops
  bool stopped = false;    // touched by the engine's side only

  Handoff<Batch> queue;
  std::vector<Batch> spare;    // emptied batches, to be filled again
  std::exception_ptr failure;  // what ended the engine's side early
  Batch filling;
  std::thread worker;
};

void join_engine_checks(ReissueOutcome& whole, const ReissueOutcome& next,
                        std::uint64_t lines_before) {
  if (whole.state != ReissueOutcome::State::identical) return;
  whole.lines += next.lines;
  if (next.state == ReissueOutcome::State::identical) return;
  whole.state = next.state;
  whole.line = lines_before + next.line;
  whole.file_text = next.file_text;
  whole.engine_text = next.engine_text;
}

ReissueCheck::ReissueCheck(EngineReplica engine, std::optional<u128> tau0, bool own_thread)
    : shared_(std::make_unique<Shared>(std::move(engine), tau0)) {
  shared_->filling.reserve(BATCH_LINES);
  if (!own_thread) return;
  // The signals that end a run are left to the reading thread, which
  // removes a temporary when one arrives.
  sigset_t ending;
  sigset_t before;
  ::sigemptyset(&ending);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&ending, signal_number);
  (void)::pthread_sigmask(SIG_BLOCK, &ending, &before);
  try {
    shared_->worker = std::thread([s = shared_.get()] { s->work(); });
  } catch (const std::system_error&) {
    // No second thread to be had: the lines are checked where they are read.
  }
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ReissueCheck::~ReissueCheck() {
  // Unwinding or not, the engine's side ends here; what it failed with no
  // longer matters.
  shared_->join();
}

void ReissueCheck::add(const ChallengeRecord& record, std::uint64_t line) {
  Shared& s = *shared_;
  s.filling.push_back({line, record.tau, record.offsets, record.witnesses});
  if (s.filling.size() < BATCH_LINES) return;
  if (!s.worker.joinable()) {
    s.check(s.filling);
    s.filling.clear();
    return;
  }
  Batch next;
  {
    std::unique_lock lock(s.queue.mutex);
    s.queue.changed.wait(lock, [&] { return s.queue.full.size() < BATCHES || s.failure; });
    if (s.failure) {
      lock.unlock();
      s.rethrow_failure();
    }
    s.queue.full.push_back(std::move(s.filling));
    if (!s.spare.empty()) {
      next = std::move(s.spare.back());
      s.spare.pop_back();
    }
  }
  s.queue.changed.notify_all();
  next.reserve(BATCH_LINES);
  s.filling = std::move(next);
}

ReissueOutcome ReissueCheck::finish() {
  Shared& s = *shared_;
  s.join();
  s.rethrow_failure();
  if (!s.filling.empty()) {
    s.check(s.filling);
    s.filling.clear();
  }
  // A check that stopped at no line found every line identical.
  if (s.outcome.state == ReissueOutcome::State::not_checked) {
    s.outcome.state = ReissueOutcome::State::identical;
  }
  return s.outcome;
}

}  // namespace kavor::report
