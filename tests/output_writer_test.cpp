/*
 * Tests for OutputWriter that check its buffering against a real file, a full device and a pipe
 * with no reader. Small writes are held until one no longer fits, and a write larger than the
 * buffer goes straight through. The buffer is written out on flush, close or release. Write
 * failures come back as a Result whose message carries the OS error text and number. Each test
 * builds its own writer on a descriptor it opens itself, mostly through the open_for_writing
 * helper.
 */
#include "output_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX
#include <unistd.h>

#include <string>

#include "file_io.hpp"
#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::read_file;
using test_support::TempDir;

// On failure this records a non-fatal expectation failure and returns -1, so the test runs on and
// fails at its later checks.
int open_for_writing(const std::string& path) {
  const Result<int> fd = create_output_file(path);
  EXPECT_TRUE(fd.has_value());
  return fd ? *fd : -1;
}

TEST(OutputWriter, HoldsDataUntilTheNextWriteDoesNotFit) {
  TempDir dir;
  const std::string path = dir / "out";
  OutputWriter writer(open_for_writing(path), 10);
  ASSERT_TRUE(writer.write("abcd"));
  ASSERT_TRUE(writer.write("efghij"));  // exactly full
  EXPECT_EQ(read_file(path), "");
  ASSERT_TRUE(writer.write("k"));  // no room: the ten bytes go out first
  EXPECT_EQ(read_file(path), "abcdefghij");
  // The ten bytes went out before "k" was taken in, so only that one byte is held now.
  EXPECT_EQ(writer.buffered(), 1u);
  // "k" reaches the file ahead of the twelve bytes, so the order of the data is kept.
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
  // This assumes a default buffer of 8192 bytes: sixteen 500-byte lines (8000 bytes) fit, so index
  // 16 is the first write that forces a write-out to /dev/full.
  EXPECT_EQ(failed_at, 8192 / 500);  // the first line that no longer fits

  OutputWriter small(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(small.write(line));
  ASSERT_TRUE(small.write(line));
  // Two lines (1000 bytes) stay in the buffer, so nothing fails until flush, and close reports the
  // same error again.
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
  // Without ignoring SIGPIPE, writing to a pipe whose read end is closed would kill the test
  // process; previous keeps the old action so it can be restored.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  Result<void> flushed;
  {
    // Released inside the block: its final write-out must also meet the
    // ignored signal.
    OutputWriter writer(fds[1]);
    ASSERT_TRUE(writer.write("x"));
    // The result is saved outside the block so it is checked only after the old signal action is
    // back.
    flushed = writer.flush();
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message, "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace kavor
