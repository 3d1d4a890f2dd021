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
// Should a step fail, the process carries on as it was started.
void prepare_process();

}  // namespace kavor
