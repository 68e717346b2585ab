// Replacing a file without ever losing it: the new contents go into a
// sibling temporary file, which is renamed over the old one only once it is
// complete. Used by every writer that a user points at an existing file.
#ifndef RASTO_COMMON_REPLACE_H
#define RASTO_COMMON_REPLACE_H

#include <functional>
#include <string>

namespace common {

// The file a write to `target` replaces: `target` itself, or the file its
// symbolic link names (so the link stays a link).
std::string replacedFile(const std::string& target);

// A new empty file beside `target`, named "<stem>XXXXXX.<target's
// extension>" so that a writer choosing its format by extension sees the
// same one (the extension of `namedAs` instead when given: the name the
// user wrote, where `target` is the file a link of that name points to).
// "" when it cannot be made.
std::string makeSiblingFile(const std::string& target, const char* stem, const std::string& namedAs = {});

// Gives `temp` the permissions of the file it replaces (a new file's when
// there is none) and renames it over `target`. False when the rename
// fails; the caller then removes `temp`.
bool replaceWith(const std::string& temp, const std::string& target);

// The whole replacement: `write` fills a new sibling temporary file of
// `target` (named as makeSiblingFile names it, with `namedAs`), which then replaces
// `target` as replaceWith does. False when the temporary cannot be made,
// `write` returns false or the rename fails; the temporary is removed on
// every such path and `target` is untouched.
bool writeReplacing(const std::string& target, const char* stem, const std::function<bool(const char* temp)>& write,
                    const std::string& namedAs = {});

} // namespace common

#endif
