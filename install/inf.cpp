/*
 * Turns the setup text into one flat run of NUL-terminated entries and answers lookups by scanning
 * it. loadInf reads the file under a size cap and hands the bytes to normaliseInf. firstEntry and
 * nextEntry then step through a section by offset, and keyValue, countEntries and resolveReference
 * are built on that walk, while entryField splits a single entry. There is no index: a lookup by
 * section name starts again at offset 0. Offsets and views stay good only while the InfText is
 * left unchanged.
 */
#include "install/inf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace install {

namespace {

bool isLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Folds ASCII letters only and ignores the locale; bytes above 0x7F must match exactly.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Stops on the line feed rather than after it, so that normaliseInf still sees the end of the
// line.
std::size_t skipToLineFeed(std::string_view raw, std::size_t i)
{
    while (i < raw.size() && raw[i] != '\n') {
        ++i;
    }
    return i;
}

// Blanks and quotes off both ends.
std::string_view trimBlanksAndQuotes(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '"')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '"')) {
        s.remove_suffix(1);
    }
    return s;
}

// The offset of the first unquoted character of `stops` in `s`, or npos.
std::size_t findUnquoted(std::string_view s, std::string_view stops)
{
    // Each quote flips the state and there is no escape for one. In "x,y",z with the quotes as
    // shown, the comma at 2 is passed over and the result is 5.
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && stops.find(s[i]) != std::string_view::npos) {
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

// The text grows as it is built: section lines add a byte each, so the
// result can be longer than the file (LF-only files drop nothing to make
// room for them).
InfText normaliseInf(std::string_view raw)
{
    InfText inf;
    std::string& out = inf.text;
    out.reserve(raw.size() + 16);
    bool lineStart = true;
    bool quoted = false;
    std::size_t i = 0;
    while (i < raw.size()) {
        if (lineStart) {
            // Line feeds are skipped here too, so empty lines leave no entry behind.
            while (i < raw.size() && isLineSpace(raw[i])) {
                ++i;
            }
            if (i == raw.size()) {
                break;
            }
            // lineStart stays true, so the line feed that ends the comment is skipped as leading
            // space on the next round.
            if (raw[i] == ';') {
                i = skipToLineFeed(raw, i);
                continue;
            }
            // The NUL that ends an entry is written when the next line begins. The lines [a], x=1,
            // [b] become NUL [a] NUL x=1 NUL NUL [b], followed by the closing bytes.
            if (!out.empty()) {
                out.push_back('\0');
            }
            if (raw[i] == '[') {
                out.push_back('\0');
            }
            lineStart = false;
            // Quoting starts afresh on each line, so an unclosed quote cannot swallow the
            // separators of later lines.
            quoted = false;
        }
        char c = raw[i++];
        if (c == '\n') {
            lineStart = true;
        } else if (c == ';') {
            i = skipToLineFeed(raw, i);
        } else if (c == '\r' || c == '\0' || c == '\x1a') {
            // dropped: a NUL would split the entry, 0x1A ends the text
            // (and old editors end a file with it)
        } else if ((c == ' ' || c == '\t') && !quoted) {
            // blanks outside quotes are dropped
        } else {
            // The quotes stay in the text because findUnquoted needs them later to tell protected
            // commas and equal signs from separators.
            if (c == '"') {
                quoted = !quoted;
            }
            out.push_back(c);
        }
    }
    // The first NUL ends the last entry, the second is the empty entry that closes its section,
    // and 0x1A tells followingEntry to stop.
    out.push_back('\0');
    out.push_back('\0');
    out.push_back('\x1a');
    return inf;
}

InfLoad loadInf(const std::string& path, InfText& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return InfLoad::Missing;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return InfLoad::Missing;
    }
    std::string raw;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read error and a file over the cap both end here; `out` is assigned only when the
        // whole file was read.
        if (got < 0 || raw.size() + static_cast<std::size_t>(got) > kMaxInfBytes) {
            ::close(fd);
            return InfLoad::TooLarge;
        }
        if (got == 0) {
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    out = normaliseInf(raw);
    return InfLoad::Loaded;
}

std::string_view entryText(const InfText& inf, std::size_t entry)
{
    // kNoEntry is larger than any offset, so it yields an empty view as well.
    if (entry >= inf.text.size()) {
        return {};
    }
    std::size_t end = inf.text.find('\0', entry);
    return std::string_view(inf.text).substr(entry, end - entry);
}

namespace {

// The entry after `entry`, whatever section it is in (an empty entry marks a
// section's end); kNoEntry at the end of the text.
std::size_t followingEntry(const InfText& inf, std::size_t entry)
{
    std::size_t end = inf.text.find('\0', entry);
    if (end == std::string::npos || end + 1 >= inf.text.size() || inf.text[end + 1] == '\x1a') {
        return kNoEntry;
    }
    return end + 1;
}

std::size_t entryOrNone(const InfText& inf, std::size_t entry)
{
    // Reading the text at `entry` needs an offset inside it, which followingEntry ensures for
    // whatever it returns other than kNoEntry.
    if (entry == kNoEntry || inf.text[entry] == '\0' || inf.text[entry] == '\x1a') {
        return kNoEntry;
    }
    return entry;
}

} // namespace

std::size_t firstEntry(const InfText& inf, std::string_view section)
{
    // This walk uses followingEntry, not nextEntry, because it has to cross the empty entries
    // between sections.
    for (std::size_t e = inf.text.empty() ? kNoEntry : 0; e != kNoEntry; e = followingEntry(inf, e)) {
        std::string_view line = entryText(inf, e);
        if (line.size() < 2 || line.front() != '[') {
            continue;
        }
        std::size_t close = line.find(']');
        // For "[disks]" the bracket is at 6, so five characters from offset 1 are compared. The
        // first section of that name decides, even when it is empty; a later duplicate is not
        // reached.
        if (close != std::string_view::npos && equalNoCase(line.substr(1, close - 1), section)) {
            return entryOrNone(inf, followingEntry(inf, e));
        }
    }
    return kNoEntry;
}

std::size_t nextEntry(const InfText& inf, std::size_t entry)
{
    if (entry == kNoEntry) {
        return kNoEntry;
    }
    return entryOrNone(inf, followingEntry(inf, entry));
}

std::size_t countEntries(const InfText& inf, std::string_view section)
{
    std::size_t count = 0;
    for (std::size_t e = firstEntry(inf, section); e != kNoEntry; e = nextEntry(inf, e)) {
        ++count;
    }
    return count;
}

std::optional<std::string> keyValue(const InfText& inf, std::string_view section,
                                    std::string_view key)
{
    for (std::size_t e = firstEntry(inf, section); e != kNoEntry; e = nextEntry(inf, e)) {
        std::string_view entry = entryText(inf, e);
        // A matching prefix is not enough: key "min" matches the start of "minspace=5", but the
        // rest, "space=5", does not begin with "=", so the search goes on.
        if (entry.size() <= key.size() || !equalNoCase(entry.substr(0, key.size()), key)) {
            continue;
        }
        std::string_view rest = entry.substr(key.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
        if (rest.empty() || rest.front() != '=') {
            continue;
        }
        rest.remove_prefix(1);
        // A single value loses its outer quotes. A list keeps them, because entryField must still
        // be able to split it: "a b",c is returned as it stands.
        if (findUnquoted(rest, "=,") == std::string_view::npos) {
            rest = trimBlanksAndQuotes(rest);
        }
        return std::string(rest);
    }
    return std::nullopt;
}

std::string entryField(std::string_view entry, int n)
{
    std::size_t first = findUnquoted(entry, "=,");
    // Only an equal sign ahead of any comma makes a key. "a,b=c" has none, so its fields 1 to 3
    // are a, b and c.
    bool hasKey = first != std::string_view::npos && entry[first] == '=';
    if (n == 0) {
        return hasKey ? std::string(trimBlanksAndQuotes(entry.substr(0, first))) : std::string();
    }
    std::string_view rest = hasKey ? entry.substr(first + 1) : entry;
    for (int i = 1; i < n; ++i) {
        std::size_t sep = findUnquoted(rest, "=,");
        // A field past the end reads as empty, just like one that is present but blank.
        if (sep == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(sep + 1);
    }
    rest = rest.substr(0, findUnquoted(rest, "=,"));
    std::string field;
    // Quotes are removed throughout the field, since quoting may begin in the middle: dir/"My App"
    // becomes dir/My App.
    for (char c : rest) {
        if (c != '"') {
            field.push_back(c);
        }
    }
    return std::string(trimBlanksAndQuotes(field));
}

std::optional<std::string> resolveReference(const InfText& inf, std::string_view text)
{
    // Splitting at the last point lets section names contain points: "progman.groups.x" looks up
    // key "x" in section "progman.groups".
    std::size_t point = text.rfind('.');
    if (point == std::string_view::npos) {
        return std::nullopt;
    }
    return keyValue(inf, text.substr(0, point), text.substr(point + 1));
}

std::string controlText(const InfText& inf, std::string_view text)
{
    std::optional<std::string> value = resolveReference(inf, text);
    // Plain text that happens to contain a point is shown unchanged unless it really names a key.
    return value ? *value : std::string(text);
}

std::uint64_t readNumber(std::string_view text)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        // "12KB" gives 12; an empty text or "-3" gives 0.
        if (c < '0' || c > '9') {
            break;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying so that nothing wraps. At 1844674407370955161 a further digit
        // 5 still fits exactly, while a 6 saturates.
        if (value > (kMax - digit) / 10) {
            return kMax;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace install
