#pragma once

namespace kavor {

// What both programs do first, before they read their arguments:
// - a closed pipe or a file grown to the file-size limit (SIGPIPE, SIGXFSZ)
//   shows as the failed write it causes, reported like any other, not as a
//   signal that ends the process with nothing said and, for the report, a
//   temporary file left behind;
// - a standard descriptor closed at start is taken by a descriptor that
//   nothing can be written through and that cannot be opened again for
//   writing by its name (/dev/stdout): a directory opened only as a place.
//   Otherwise the first file opened would take its number, and a program
//   writing to that stream would write into the file.
// - running out of memory ends in "out of memory" and status 1 wherever it
//   happens: a reserve set aside now is given back at the first failed
//   allocation, so that what unwinding itself allocates (some values free
//   their members through a list they allocate) still succeeds; should an
//   allocation fail where nothing can catch it all the same, the run ends
//   with the same line, its temporary removed.
// Should a step fail, the process carries on as it was started.
void prepare_process();

// The line and status a run ends with when memory runs out.
inline constexpr const char* OUT_OF_MEMORY_MESSAGE = "out of memory\n";

}  // namespace kavor
