// The setup information file: loading, normalising and the lookups on the
// normalised text.
//
// The file is a text of sections. "[name]" starts a section; every other line
// is an entry: a list of fields separated by "," (or "=" after a key). Text
// in double quotes keeps its blanks, commas and equal signs; ";" starts a
// comment to the end of the line, also inside quotes. Section and key names
// are compared without regard to case. Blanks outside quotes are dropped, so
// "[My Group]" names the section "MyGroup".
//
// Normalised form: each entry ends in one NUL byte; a section line has one
// more NUL in front of it, so an empty entry separates sections; the text
// ends with NUL, NUL, 0x1A.
#ifndef RASTO_INSTALL_INF_H
#define RASTO_INSTALL_INF_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace install {

// The largest setup file loaded; a larger one cannot be loaded (393). Setup
// files are a few kilobytes, and every lookup walks the text.
inline constexpr std::size_t kMaxInfBytes = 1u << 20;

struct InfText {
    std::string text; // the normalised text
};

// An entry is the offset of its first byte in the normalised text.
inline constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

enum class InfLoad { Loaded, Missing, TooLarge };

InfText normaliseInf(std::string_view raw);
InfLoad loadInf(const std::string& path, InfText& out);

// The first entry of `section`, or kNoEntry when it is missing or empty.
std::size_t firstEntry(const InfText& inf, std::string_view section);
// The entry after `entry` in its section, or kNoEntry at the section's end.
std::size_t nextEntry(const InfText& inf, std::size_t entry);
std::string_view entryText(const InfText& inf, std::size_t entry);
// The number of entries of `section`.
std::size_t countEntries(const InfText& inf, std::string_view section);

// The value of the first entry of `section` that starts with `key` and "=".
std::optional<std::string> keyValue(const InfText& inf, std::string_view section,
                                    std::string_view key);
// Field n (from 1) of an entry; field 0 is its key, empty when it has none.
std::string entryField(std::string_view entry, int n);
// A text "section.key" split at its last point, looked up; nullopt when the
// text has no point or the lookup finds nothing.
std::optional<std::string> resolveReference(const InfText& inf, std::string_view text);
// The text a control shows: the value of a reference, else the text itself.
std::string controlText(const InfText& inf, std::string_view text);
// Decimal digits from the start of `text`, saturating at the largest value.
std::uint64_t readNumber(std::string_view text);

} // namespace install

#endif
