// File helpers of the setup program: whole small files, directories with
// their parents, free space.
#ifndef RASTO_INSTALL_FILES_H
#define RASTO_INSTALL_FILES_H

#include <cstdint>
#include <optional>
#include <string>

namespace install {

// Writes `text` to a temporary file beside `path` and renames it into place
// (creating missing parent directories); the temporary file never stays.
bool writeFileReplacing(const std::string& path, const std::string& text);
// Reads a regular file of at most `limit` bytes.
bool readSmallFile(const std::string& path, std::size_t limit, std::string& text);
// Creates `path` and any missing parents; 0 or the errno of the failure.
int makeDirectories(const std::string& path);
// The bytes available to the user on the file system that holds `path` (or
// its nearest existing ancestor).
std::optional<std::uint64_t> freeBytesAt(const std::string& path);
// The directory part of a path ("." when there is none).
std::string directoryOf(const std::string& path);
// The part after the last "/".
std::string fileNameOf(const std::string& path);

} // namespace install

#endif
