// The challenge-file reader on arbitrary bytes, fed through a memory file
// with a read buffer whose size the input's first byte picks, so line ends
// fall at every place in it. Every run must end in a clean end of file or in
// one diagnostic naming the file; a line it accepts must carry only positions
// 0..69 and consecutive counters, and its witnesses feed the recomputed
// statistics. (The battery's sums are fixed-size arithmetic on such lines;
// its tests cover it.)
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader.hpp"
#include "stats_comparison.hpp"

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
  (void)std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavor::report;
  if (size == 0) return 0;
  const std::size_t buffer = MAX_LINE_LENGTH + 1 + data[0] * 37u;
  ++data;
  --size;
  const int fd = ::memfd_create("challenges", MFD_CLOEXEC);
  if (fd < 0) fault("memfd_create failed", "");
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) fault("write failed", "");
    written += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) fault("lseek failed", "");

  Witnesses credential{};
  ObserverStatistics statistics(credential);
  ChallengeReader reader("in", fd, buffer);
  ChallengeRecord record;
  std::uint64_t previous = 0;
  while (true) {
    const kavor::Result<bool> more = reader.next(record);
    if (!more) {
      const std::string& message = more.error().message;
      if (message.rfind("in:", 0) != 0 && message.rfind("read in: ", 0) != 0) {
        fault("diagnostic does not name the file", message);
      }
      break;
    }
    if (!*more) {
      if (reader.lines() == 0) fault("an empty file ended cleanly", "");
      break;
    }
    for (std::size_t j = 0; j < kavor::COLUMNS; ++j) {
      if (record.witnesses[j] >= 70 || record.offsets[j] >= 70) {
        fault("accepted a position above 69", std::string(record.text));
      }
    }
    if (reader.lines() > 1 && record.tau != previous + 1) {
      fault("accepted a counter out of order", std::string(record.text));
    }
    previous = record.tau;
    statistics.observe(record.witnesses);
  }
  if (reader.lines() > 0 && !split_object_members(statistics.file_text())) {
    fault("statistics not an object", "");
  }
  return 0;
}
