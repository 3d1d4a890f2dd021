/*
 * Reads a challenge stream and counts its lines into the battery's totals, in one of two ways.
 * read_pipeline keeps a single reader and hands its lines through BatteryFeed to two worker
 * threads, one for each part of the battery (main and pairs); both are fed the same shared batches
 * through a bounded Handoff queue, and finish() joins them and folds the pair totals into the main
 * totals. read_pieces instead splits a regular file at the cuts from piece_cuts, reads each piece
 * on its own thread, and then merges the pieces' totals and engine checks in file order. Progress
 * runs one more thread that shows the counters the readers store.
 */
#include "measure.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine_replica.hpp"
#include "file_io.hpp"
#include "handoff.hpp"

namespace kavor::report {

namespace {

// Lines per batch, so a worker is woken once per batch rather than once per line.
constexpr std::size_t BATCH_LINES = 512;
constexpr std::size_t BATCHES = 8;  // in flight at most per worker: about 2 MB of lines

using Slot = BatteryAccumulator::Observation;

using Batch = std::vector<Slot>;
using SharedBatch = std::shared_ptr<const Batch>;

// One part of the counting on a thread of its own, fed the same batches as
// the other part.
struct Worker {
  // Each worker owns an accumulator for just one part, the one given by parts, so the two workers
  // never share counting state.
  Worker(std::optional<Witnesses> credential, unsigned parts) : accumulator(credential, parts) {}

  void count(const Batch& batch) {
    for (const Slot& slot : batch) accumulator.observe(slot.tau, slot.offsets, slot.witnesses);
  }

  // Runs on the worker's own thread until take() returns false, which happens once the queue has
  // been ended and emptied.
  void work() {
    SharedBatch batch;
    while (queue.take(batch)) {
      if (out_of_memory) continue;  // drain, so the reader is never held up
      try {
        count(*batch);
      } catch (const std::bad_alloc&) {
        // bad_alloc cannot cross to another thread, so it is recorded here and finish() throws it
        // again after the join.
        out_of_memory = true;
      }
    }
  }

  // Runs on the reading thread. It blocks while BATCHES batches are already waiting, which bounds
  // memory, and it wakes the worker only after releasing the lock.
  void push(const SharedBatch& batch) {
    {
      std::unique_lock lock(queue.mutex);
      queue.changed.wait(lock, [&] { return queue.full.size() < BATCHES; });
      queue.full.push_back(batch);
    }
    queue.changed.notify_all();
  }

  // Sets ended under the lock so that take() sees it once the last batch is gone. The worker
  // therefore drains every batch already queued before the join returns.
  void end() {
    {
      std::lock_guard lock(queue.mutex);
      queue.ended = true;
    }
    queue.changed.notify_all();
    thread.join();
  }

  BatteryAccumulator accumulator;
  Handoff<SharedBatch> queue;
  bool out_of_memory = false;  // the counting thread's own; read after the join
  std::thread thread;
};

}  // namespace

// The feed's state lives on the heap, so the addresses of the two workers, which their threads
// captured, stay fixed.
struct BatteryFeed::Shared {
  explicit Shared(std::optional<Witnesses> credential)
      : main(credential, BatteryAccumulator::MAIN_PART),
        pairs(credential, BatteryAccumulator::PAIR_PART) {}

  Worker main;
  Worker pairs;
  // True only while both worker threads are running. When it is false, add() and finish() count
  // the lines on the calling thread.
  bool threaded = false;
  // The batch being filled on the reading side. It is handed over once it holds BATCH_LINES lines.
  Batch filling;
};

BatteryFeed::BatteryFeed(std::optional<Witnesses> credential)
    : shared_(std::make_unique<Shared>(credential)) {
  Shared& s = *shared_;
  s.filling.reserve(BATCH_LINES);
  try {
    s.main.thread = std::thread([w = &s.main] { w->work(); });
    // If the second thread cannot be started, the first is ended and joined, so either both
    // workers run or neither does.
    try {
      s.pairs.thread = std::thread([w = &s.pairs] { w->work(); });
      s.threaded = true;
    } catch (const std::system_error&) {
      s.main.end();
    }
  } catch (const std::system_error&) {
    // No second thread to be had: the lines are counted where they are read.
  }
}

// Ends and joins the workers only if finish() has not already done so. finish() clears threaded,
// so no thread is joined twice.
BatteryFeed::~BatteryFeed() {
  Shared& s = *shared_;
  if (s.threaded) {
    s.main.end();
    s.pairs.end();
  }
}

void BatteryFeed::add(std::uint64_t tau, const Witnesses& offsets, const Witnesses& witnesses) {
  Shared& s = *shared_;
  s.filling.push_back({tau, offsets, witnesses});
  // A partial batch stays here until it is full or until finish() takes it.
  if (s.filling.size() < BATCH_LINES) return;
  if (!s.threaded) {
    s.main.count(s.filling);
    s.pairs.count(s.filling);
    s.filling.clear();
    return;
  }
  // Both workers share one immutable batch, so each line is stored only once. The shared_ptr frees
  // the batch after both workers have moved past it.
  const auto batch = std::make_shared<const Batch>(std::move(s.filling));
  s.main.push(batch);
  s.pairs.push(batch);
  // The moved-from vector is reset and given its reserve again, so the next batch starts with room
  // for BATCH_LINES lines.
  s.filling = Batch();
  s.filling.reserve(BATCH_LINES);
}

// Pushes the last partial batch and ends both workers before reading their accumulators, so no
// thread is still writing to them.
const BatteryTotals& BatteryFeed::finish() {
  Shared& s = *shared_;
  if (s.threaded) {
    if (!s.filling.empty()) {
      const auto batch = std::make_shared<const Batch>(std::move(s.filling));
      s.main.push(batch);
      s.pairs.push(batch);
      s.filling = Batch();
    }
    s.main.end();
    s.pairs.end();
    s.threaded = false;
    // Memory ran out on a counting thread: it ends the run as it would have
    // here.
    if (s.main.out_of_memory || s.pairs.out_of_memory) throw std::bad_alloc();
  }
  // Runs only when the lines were counted on the calling thread. After the threaded branch,
  // filling is already empty.
  if (!s.filling.empty()) {
    s.main.count(s.filling);
    s.pairs.count(s.filling);
    s.filling.clear();
  }
  // The pairs part's totals are moved into the main part's totals. The reference that is returned
  // points into this feed, so it stays valid only while the feed lives.
  BatteryTotals& totals = s.main.accumulator.totals();
  totals.take_pairs(s.pairs.accumulator.totals());
  return totals;
}

// ---- progress -------------------------------------------------------------

namespace {

// Nothing is shown for a read that ends within this long.
constexpr auto PROGRESS_AFTER = std::chrono::seconds(2);
constexpr auto PROGRESS_EVERY = std::chrono::seconds(1);

// Writes straight to the descriptor and carries on after a short write. An error, or a write of
// zero bytes, gives up without a word.
void write_text(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a progress line is never worth a failure
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// At least one Figures slot is made, even when readers is 0. The thread first waits PROGRESS_AFTER
// and returns without showing anything if it is stopped sooner. After that it shows the figures
// once every PROGRESS_EVERY until stopping_ is set.
Progress::Progress(bool enabled, std::uint64_t total_bytes, std::size_t readers)
    : enabled_(enabled),
      total_(total_bytes),
      figures_(std::make_unique<Figures[]>(std::max<std::size_t>(readers, 1))),
      readers_(std::max<std::size_t>(readers, 1)) {
  if (!enabled_) return;
  try {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (stop_.wait_for(lock, PROGRESS_AFTER, [this] { return stopping_; })) return;
      do {
        show();
      } while (!stop_.wait_for(lock, PROGRESS_EVERY, [this] { return stopping_; }));
    });
  } catch (const std::system_error&) {
    enabled_ = false;  // no progress to be had; the read goes on
  }
}

Progress::~Progress() { finish(); }

// Called on the progress thread with mutex_ held. It sums each reader's relaxed counters, which
// can come from slightly different moments. bytes >> 20 rounds down to whole MiB, and the
// percentage is capped at 100: 1.5 MiB read of 4 MiB shows as "1 MiB of 4 MiB (37%)".
void Progress::show() {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  for (std::size_t k = 0; k < readers_; ++k) {
    bytes += figures_[k].bytes.load(std::memory_order_relaxed);
    lines += figures_[k].lines.load(std::memory_order_relaxed);
  }
  std::string text = "\rkavor-report: " + std::to_string(lines) + " lines read, " +
                     std::to_string(bytes >> 20) + " MiB";
  if (total_ > 0) {
    text += " of " + std::to_string(total_ >> 20) + " MiB (" +
            std::to_string(std::min<std::uint64_t>(100, bytes * 100 / total_)) + "%)";
  }
  // \r returns to the start of the line and ESC [K erases the rest of it, so a shorter line leaves
  // nothing of the longer one behind.
  write_text(text + "\x1b[K");
  shown_ = true;
}

// Returns at once when progress was never enabled or has already finished, since the thread is
// then not joinable. The destructor calls this again.
void Progress::finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
  // shown_ is read only after the join, so the progress thread no longer writes it. The line is
  // cleared only if one was shown.
  if (shown_) write_text("\r\x1b[K");
}

// ---- a file in pieces ------------------------------------------------------

std::size_t usable_processors() {
  // Counts the processors in this process's affinity mask, or gives 1 if the mask cannot be read.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

// The piece count is capped so that each piece has at least min_piece bytes, and is at least one.
// For size 1000, pieces 8 and min_piece 300, the count is 3 and the targets are 333 and 666.
std::vector<std::uint64_t> piece_cuts(int fd, std::uint64_t size, std::size_t pieces,
                                      std::uint64_t min_piece) {
  std::vector<std::uint64_t> cuts;
  pieces = std::max<std::size_t>(
      1, std::min<std::uint64_t>(pieces, size / std::max<std::uint64_t>(min_piece, 1)));
  std::string window(MAX_LINE_LENGTH + 1, '\0');
  for (std::size_t k = 1; k < pieces; ++k) {
    // Just after the first newline at or past the even share; none within a
    // line's length (a line too long to be a challenge line) cuts nothing.
    const std::uint64_t target = size / pieces * k;
    // The window starts one byte before target, so a newline at window offset i is file byte
    // target-1+i, and the cut, just after it, is target+i. A line that ends exactly at target-1 is
    // cut at target.
    const ssize_t n = ::pread(fd, window.data(), window.size(), static_cast<off_t>(target - 1));
    // A read error or the end of the file stops the cutting, and the remaining bytes go to the
    // last piece.
    if (n <= 0) break;
    const void* newline = std::memchr(window.data(), '\n', static_cast<std::size_t>(n));
    // When there is no newline within MAX_LINE_LENGTH+1 bytes, this share gets no cut and its
    // bytes join the next piece.
    if (newline == nullptr) continue;
    const std::uint64_t cut =
        target + static_cast<std::uint64_t>(static_cast<const char*>(newline) - window.data());
    // A cut at size would leave an empty last piece. Cuts are kept strictly increasing, so two
    // targets that reach the same newline give only one cut.
    if (cut >= size) break;
    if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
  }
  // The last cut is always size, so cuts is never empty.
  cuts.push_back(size);
  return cuts;
}

namespace {

// One piece of a file, read on its own.
struct PieceWork {
  // Each piece has its own reader, limited to its byte range, together with its own accumulator
  // and its own engine check.
  PieceWork(const ReadPlan& p, std::size_t i, int fd, ByteRange range)
      : plan(p), index(i), reader(p.name, fd, range) {}

  // Runs on the piece's own thread or on the calling one. Any exception is kept in thrown, so that
  // read_pieces can throw it again once every thread has been joined.
  void run() {
    try {
      accumulator = std::make_unique<BatteryAccumulator>(plan.credential);
      batch.reserve(BATCH_LINES);
      if (plan.seed_hex) {
        Result<EngineReplica> engine = EngineReplica::build(*plan.seed_hex);
        // If the engine cannot be built, failure is set and the piece is not read. read_pieces
        // reports it as a --seed error.
        if (!engine) {
          failure = engine.error().message;
          return;
        }
        reissue.emplace(std::move(*engine), plan.tau0, false);
      }
      ChallengeRecord record;
      while (true) {
        const Result<bool> more = reader.next(record);
        if (!more) {
          // A read fault stops this piece. Its lines so far are still counted below, but no engine
          // outcome is taken.
          fault = true;
          break;
        }
        if (!*more) break;
        batch.push_back({record.tau, record.offsets, record.witnesses});
        // count() empties the batch whenever it reaches BATCH_LINES, and the call after the loop
        // counts the rest.
        if (batch.size() == BATCH_LINES) count();
        if (reissue) reissue->add(record, reader.lines());
        if (plan.progress != nullptr) {
          plan.progress->update(index, reader.bytes_read(), reader.lines());
        }
      }
      count();
      if (reissue && !fault) engine = reissue->finish();
      reissue.reset();
    } catch (...) {
      thrown = std::current_exception();
    }
  }

  void count() {
    accumulator->observe_batch(batch);
    batch.clear();
  }

  const ReadPlan& plan;
  std::size_t index;
  ChallengeReader reader;
  Batch batch;
  std::unique_ptr<BatteryAccumulator> accumulator;
  std::optional<ReissueCheck> reissue;
  bool fault = false;
  std::optional<std::string> failure;  // the engine could not be built
  ReissueOutcome engine;
  std::exception_ptr thrown;
  std::thread thread;
};

}  // namespace

Result<StreamRead> read_pieces(int fd, const std::vector<std::uint64_t>& cuts,
                               const ReadPlan& plan) {
  std::vector<std::unique_ptr<PieceWork>> pieces;
  std::uint64_t begin = 0;
  for (const std::uint64_t end : cuts) {
    // Piece k covers the bytes [begin, cuts[k]), and its index k also picks its Progress slot.
    pieces.push_back(std::make_unique<PieceWork>(plan, pieces.size(), fd, ByteRange{begin, end}));
    begin = end;
  }
  // The pieces after the first on threads of their own, which leave the
  // signals that end a run to this one.
  sigset_t ending;
  sigset_t before;
  ::sigemptyset(&ending);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&ending, signal_number);
  (void)::pthread_sigmask(SIG_BLOCK, &ending, &before);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    try {
      pieces[k]->thread = std::thread([w = pieces[k].get()] { w->run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the piece is read here, after the others.
    }
  }
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Piece 0 is always read on the calling thread while the others run.
  pieces[0]->run();
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    if (pieces[k]->thread.joinable()) {
      pieces[k]->thread.join();
    } else {
      // A piece whose thread could not be started is read here, in order, after piece 0.
      pieces[k]->run();
    }
  }
  // Exceptions are thrown again only after every thread has been joined, so no thread is still
  // using pieces. The first piece in order that has one wins.
  for (const auto& piece : pieces) {
    if (piece->thrown) std::rethrow_exception(piece->thrown);
  }

  // The pieces in order: the first fault of the file wins, a piece's first
  // line is checked against the previous piece's last, and the counts are
  // merged.
  StreamRead read;
  std::uint64_t lines_before = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    PieceWork& p = *pieces[k];
    if (p.failure) return fail("--seed: " + *p.failure);
    const std::optional<std::uint64_t> first = p.reader.first_tau();
    // The counters must continue across each cut: the first counter of piece k must be one more
    // than the last counter merged so far. A last counter of 999 requires 1000; a last counter of
    // UINT64_MAX has no successor and is always refused. lines_before+1 is the piece's first line,
    // numbered in the whole file.
    if (k > 0 && first && read.totals && read.totals->lines > 0) {
      const std::uint64_t last = read.totals->last_tau;
      if (last == UINT64_MAX || *first != last + 1) {
        return fail(plan.name + ":" + std::to_string(lines_before + 1) + ": " +
                    counter_does_not_follow(*first, last));
      }
    }
    // The lines of the earlier pieces are passed in, so the fault is named by its line in the
    // whole file.
    if (p.fault) return fail(p.reader.fault_message(lines_before));
    BatteryTotals& totals = p.accumulator->totals();
    if (!read.totals) {
      // The first piece's totals are moved in and become the base, and each later piece is merged
      // into it in file order.
      read.totals = std::make_unique<BatteryTotals>(std::move(totals));
      read.engine = p.engine;
    } else {
      Result<void> merged = read.totals->merge(totals);
      if (!merged) return merged.error();
      join_engine_checks(read.engine, p.engine, lines_before);
    }
    lines_before += p.reader.lines();
    // Each piece's accumulator is freed as soon as its totals have been merged.
    p.accumulator.reset();
  }
  return read;
}

// Used when the input cannot be cut. One reader on the calling thread feeds the BatteryFeed. A
// read fault returns at once, and the feed's destructor then ends and joins its workers.
Result<StreamRead> read_pipeline(ChallengeReader& reader, const ReadPlan& plan) {
  BatteryFeed battery(plan.credential);
  std::optional<ReissueCheck> reissue;
  if (plan.seed_hex) {
    Result<EngineReplica> engine = EngineReplica::build(*plan.seed_hex);
    if (!engine) return fail("--seed: " + engine.error().message);
    reissue.emplace(std::move(*engine), plan.tau0);
  }
  ChallengeRecord record;
  while (true) {
    const Result<bool> more = reader.next(record);
    if (!more) return more.error();
    if (!*more) break;
    battery.add(record.tau, record.offsets, record.witnesses);
    if (reissue) reissue->add(record, reader.lines());
    if (plan.progress != nullptr) plan.progress->update(0, reader.bytes_read(), reader.lines());
  }
  StreamRead read;
  // The totals are copied out while the feed is still alive, because finish() returns a reference
  // into the feed, which is destroyed on return.
  read.totals = std::make_unique<BatteryTotals>(battery.finish());
  if (reissue) read.engine = reissue->finish();
  return read;
}

}  // namespace kavor::report
