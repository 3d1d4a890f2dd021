#include "output_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::open_for_writing;
using test_support::read_file;
using test_support::TempDir;

TEST(OutputWriter, HoldsDataUntilTheNextWriteDoesNotFit) {
  TempDir dir;
  const std::string path = dir / "out";
  OutputWriter writer(open_for_writing(path), 10);
  ASSERT_TRUE(writer.write("abcd"));
  ASSERT_TRUE(writer.write("efghij"));  // exactly full
  EXPECT_EQ(read_file(path), "");
  ASSERT_TRUE(writer.write("k"));  // no room: the ten bytes go out first
  EXPECT_EQ(read_file(path), "abcdefghij");
  ASSERT_TRUE(writer.write("0123456789AB"));  // larger than the buffer: straight through
  EXPECT_EQ(read_file(path), "abcdefghijk0123456789AB");
  ASSERT_TRUE(writer.write("tail"));
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(read_file(path), "abcdefghijk0123456789ABtail");
  EXPECT_TRUE(writer.close());
}

TEST(OutputWriter, ReleaseWritesOutWhatIsStillBuffered) {
  TempDir dir;
  const std::string path = dir / "out";
  {
    OutputWriter writer(open_for_writing(path));
    ASSERT_TRUE(writer.write("line 1\n"));
    ASSERT_TRUE(writer.write("line 2\n"));
    EXPECT_EQ(read_file(path), "");
  }
  EXPECT_EQ(read_file(path), "line 1\nline 2\n");
}

TEST(OutputWriter, FullDeviceFailsAtTheWriteThatNeedsRoomOrAtTheFlush) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full on this system";
  const std::string enospc = "No space left on device (os error 28)";
  OutputWriter writer(fd);
  const std::string line(500, 'x');
  int failed_at = -1;
  for (int i = 0; i < 50 && failed_at < 0; ++i) {
    const Result<void> r = writer.write(line);
    if (!r) {
      failed_at = i;
      EXPECT_EQ(r.error().message, enospc);
    }
  }
  EXPECT_EQ(failed_at, 8192 / 500);  // the first line that no longer fits

  OutputWriter small(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(small.write(line));
  ASSERT_TRUE(small.write(line));
  const Result<void> flushed = small.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message, enospc);
  const Result<void> closed = small.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, enospc);
}

TEST(OutputWriter, ClosedPipeIsAnErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  Result<void> flushed;
  {
    // Released inside the block: its final write-out must also meet the
    // ignored signal.
    OutputWriter writer(fds[1]);
    ASSERT_TRUE(writer.write("x"));
    flushed = writer.flush();
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message, "Broken pipe (os error 32)");
}

// Runs body in a child process, where a file-size limit and the ignored
// signal that comes with it cannot reach the test's own output. Returns the
// child's exit status: body's result, or 100 + a signal.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::signal(SIGXFSZ, SIG_IGN);
    ::_exit(body());
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 100 + WTERMSIG(wstatus);
}

// A file-size limit below which the writes may go on again.
bool limit_file_size(rlim_t bytes) {
  const rlimit bound{bytes, RLIM_INFINITY};
  return ::setrlimit(RLIMIT_FSIZE, &bound) == 0;
}

std::string ten_lines() {
  std::string text;
  for (char c = 'a'; c < 'k'; ++c) text += std::string(99, c) + '\n';
  return text;
}

off_t size_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// A write stopped part-way through a line (here by a file-size limit) cuts
// the line off again and keeps it: the file holds whole lines, and once
// writing works again nothing is lost or repeated.
TEST(OutputWriter, AFailedWriteLeavesWholeLines) {
  TempDir dir;
  const std::string path = dir / "out";
  const std::string lines = ten_lines();
  const int status = in_child([&] {
    const int fd = open_for_writing(path);
    if (!limit_file_size(450)) return 1;
    OutputWriter writer(fd, 256);
    Result<void> written;
    for (std::size_t at = 0; at < lines.size() && written; at += 100) {
      written = writer.write(std::string_view(lines).substr(at, 100));
    }
    if (written || written.error().message != "File too large (os error 27)") return 2;
    if (size_of(fd) != 400 || writer.torn_line()) return 3;
    if (!limit_file_size(RLIM_INFINITY)) return 1;
    // Only the lines handed over so far: the rest never reached the writer.
    return writer.close() ? 0 : 4;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(path), lines.substr(0, 600));
}

// A file that may not shrink keeps the torn line; the writer says so until
// a later write completes that line.
TEST(OutputWriter, ATornLineThatCannotBeCutIsReported) {
  const int memfd = ::memfd_create("out", MFD_ALLOW_SEALING | MFD_CLOEXEC);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  const std::string lines = ten_lines();
  const int status = in_child([&] {
    if (!limit_file_size(450)) return 1;
    OutputWriter writer(::dup(memfd), 1000);
    if (writer.write(lines) || size_of(memfd) != 450) return 2;
    if (!writer.torn_line() ||
        writer.torn_line()->message != "Operation not permitted (os error 1)") {
      return 3;
    }
    if (!limit_file_size(RLIM_INFINITY)) return 1;
    if (!writer.flush() || writer.torn_line()) return 4;
    return writer.close() ? 0 : 5;
  });
  ASSERT_EQ(status, 0);
  std::string kept(lines.size() + 1, '\0');
  EXPECT_EQ(::pread(memfd, kept.data(), kept.size(), 0), static_cast<ssize_t>(lines.size()));
  kept.resize(lines.size());
  EXPECT_EQ(kept, lines);
  ::close(memfd);
}

}  // namespace
}  // namespace kavor
