// The bytes of a document's interchange file, and the open that needs no
// import.
//
// A Windows 3.0 bitmap already in the interchange layout (the BMP, DIB and
// TMP imports would copy it byte for byte) is not imported before it is
// shown. `startCopy` opens the source, keeps its descriptor, and copies it
// into the interchange file: at once when it is small or cannot be leased,
// otherwise on a thread of its own while the document is already shown,
// under a read lease that makes anyone opening the source to write it wait
// until the copy is complete. Until then `readInterchange` reads the
// source through the kept descriptor, after checking that it is still the
// file that was opened (size, modification and change times): a source
// replaced or deleted meanwhile is still read as it was; one written over
// in place all the same (a lease broken after 45 s) is refused (-1), as is
// a copy that such a write spoiled.
//
// Everything that reads or writes the interchange file by its path
// (save, print, the image operations, the colour-table commit) first calls
// `finishCopy`, which waits for the copy; the document's blocks read
// through `readInterchange`, so they see the same bytes either way.
// All functions are called on the one thread of the application.
#ifndef RASTO_CORE_PIXELFILE_H
#define RASTO_CORE_PIXELFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/status.h"

namespace rasto {

// Sources at least this large are copied in the background.
constexpr uint64_t kBackgroundCopyFrom = 16ull << 20;

// True when the bitmap import of `path` would copy it unchanged: a regular
// file named .BMP, .DIB or .TMP whose headers are an interchange file's
// and which holds all its rows.
bool copiesUnchanged(const std::string& path);

// Opens `source` and starts its copy into the existing (empty) file
// `interchange`. 10 when the source cannot be opened, 32 when a small copy
// fails. On failure nothing stays registered.
common::Status startCopy(const char* source, const char* interchange);

// pread on the interchange file `path` (or its source while it is being
// copied): bytes read, or -1.
ptrdiff_t readInterchange(const std::string& path, void* buffer, size_t n, uint64_t offset);

// Waits for the copy into `path`, if one runs. 23 when the copy failed
// (the source changed while it was copied).
common::Status finishCopy(const std::string& path);

// Stops a running copy into `path` and forgets it (the caller deletes
// the file).
void abandonCopy(const std::string& path);

// True while the copy into `path` has not been finished.
bool copyPending(const std::string& path);

} // namespace rasto

#endif
