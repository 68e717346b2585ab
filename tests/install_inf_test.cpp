// The setup file reader: normalising, sections and entries, key values,
// fields, references and numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/inf.h"

using namespace install;

namespace {

// Follows firstEntry and nextEntry until kNoEntry and copies the texts, so the vector stays valid
// after the InfText is gone. A missing section and one without entries both give an empty vector.
std::vector<std::string> sectionEntries(const InfText& inf, const char* section)
{
    std::vector<std::string> out;
    for (std::size_t e = firstEntry(inf, section); e != kNoEntry; e = nextEntry(inf, e)) {
        out.emplace_back(entryText(inf, e));
    }
    return out;
}

// Many short sections with LF-only line ends: each adds a byte to the text,
// so a buffer of the file's size would overflow (ASan in the fuzz build).
std::string manySections(const char* lineEnd)
{
    std::string text;
    // The value carries the section's number, so "v499" can only have come from [s499].
    for (int i = 0; i < 500; ++i) {
        text += "[s" + std::to_string(i) + "]" + lineEnd + "k=v" + std::to_string(i) + lineEnd;
    }
    return text;
}

} // namespace

TEST(InstallInf, CrlfAndLfFilesGiveTheSameEntries)
{
    InfText lf = normaliseInf(manySections("\n"));
    InfText crlf = normaliseInf(manySections("\r\n"));
    EXPECT_EQ(lf.text, crlf.text);
    // With LF input the normalised text must come out longer than the file, which is why a buffer
    // cannot be sized from the input.
    EXPECT_GT(lf.text.size(), manySections("\n").size());
    EXPECT_EQ(keyValue(lf, "s499", "k"), "v499");
    EXPECT_EQ(keyValue(crlf, "S250", "K"), "v250");
    // Stops the test before size() - 3 could wrap around on a shorter text.
    ASSERT_GE(lf.text.size(), 3u);
    // The explicit length 3 is needed: built from the literal alone, the string would end at its
    // first NUL and be empty.
    EXPECT_EQ(lf.text.substr(lf.text.size() - 3), std::string("\0\0\x1a", 3));
}

TEST(InstallInf, NormalisingDropsBlanksCommentsAndEmptyLines)
{
    InfText inf = normaliseInf("; heading comment\n"
                               "\n"
                               "  [ My Section ]   ; trailing\r\n"
                               "\t a = \"x  y\" , b ;comment \"with quote\n"
                               "   ; an indented comment line\n"
                               "\n\n"
                               "c\x1a");
    // "[ My Section ]" is found as "mysection", whatever the case. Blanks around "=" and "," go,
    // the two inside the quotes stay, and the 0x1A byte after "c" is not part of the entry.
    EXPECT_EQ(sectionEntries(inf, "mysection"), (std::vector<std::string>{"a=\"x  y\",b", "c"}));
    EXPECT_EQ(firstEntry(inf, "My Section"), kNoEntry) << "blanks in section names are dropped";
}

TEST(InstallInf, SectionsEndAtTheNextSection)
{
    InfText inf = normaliseInf("[one]\na\nb\n[empty]\n[two]\nc\n");
    EXPECT_EQ(sectionEntries(inf, "one"), (std::vector<std::string>{"a", "b"}));
    // The next header follows directly, so the search must stop there and not run on to "c" in
    // [two].
    EXPECT_EQ(firstEntry(inf, "empty"), kNoEntry);
    EXPECT_EQ(firstEntry(inf, "missing"), kNoEntry);
    EXPECT_EQ(countEntries(inf, "two"), 1u);
    EXPECT_EQ(countEntries(normaliseInf(""), "one"), 0u);
}

TEST(InstallInf, KeyValues)
{
    InfText inf = normaliseInf("[s]\n"
                               "plain = \"  quoted  \"\n"
                               "list = a, \"b\"\n"
                               "eq = x=y\n"
                               "keyonly\n"
                               "dup = first\n"
                               "dup = second\n"
                               "semi = \"a;b\"\n");
    // nullopt stands for no value, which a line without "=" gives just as a missing key does.
    struct Case {
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"plain", "quoted"}, // blanks and quotes are trimmed off the ends
        {"PLAIN", "quoted"},
        {"list", "a,\"b\""},     // a further "," keeps the value as it stands
        {"eq", "x=y"},
        {"keyonly", std::nullopt},
        {"dup", "first"},
        {"semi", "a"},           // ";" starts a comment even inside quotes
        {"nothing", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyValue(inf, "s", c.key), c.value) << c.key;
    }
}

TEST(InstallInf, Fields)
{
    struct Case {
        const char* line;
        int n;
        const char* field;
    };
    // Fields count from 1, and number 0 is the key before "=". It is empty for a line without a
    // key, as is a number past the last field. Separators inside quotes do not split, and an empty
    // field still counts, so "b" in "a,,b" is field 3.
    const Case cases[] = {
        {"1:README.TXT, \"My Program\"", 2, "My Program"},
        {"1:README.TXT, \"My Program\"", 1, "1:README.TXT"},
        {"1:README.TXT, \"My Program\"", 0, ""},
        {"1:README.TXT, \"My Program\"", 3, ""},
        {"key = a, \"b = c, d\", e", 0, "key"},
        {"key = a, \"b = c, d\", e", 1, "a"},
        {"key = a, \"b = c, d\", e", 2, "b = c, d"},
        {"key = a, \"b = c, d\", e", 3, "e"},
        {"a, b = c", 3, "c"}, // "=" separates fields after a first ","
        {"a,,b", 2, ""},
        {"a,,b", 3, "b"},
    };
    for (const Case& c : cases) {
        InfText inf = normaliseInf(std::string("[s]\n") + c.line + "\n");
        EXPECT_EQ(entryField(entryText(inf, firstEntry(inf, "s")), c.n), c.field) << c.line << " #" << c.n;
    }
}

TEST(InstallInf, ReferencesSplitAtTheLastPoint)
{
    InfText inf = normaliseInf("[needed.space]\nminspace = 1200\n[dialog]\ncaption = \"Setup\"\n");
    EXPECT_EQ(resolveReference(inf, "needed.space.minspace"), "1200");
    EXPECT_EQ(resolveReference(inf, "dialog.caption"), "Setup");
    EXPECT_EQ(resolveReference(inf, "nopoint"), std::nullopt);
    // The last point splits this into section "Installing Rasto 3" and key "0:", which do not
    // exist, so a caption containing a point is not mistaken for a reference.
    EXPECT_EQ(resolveReference(inf, "Installing Rasto 3.0:"), std::nullopt);
    EXPECT_EQ(controlText(inf, "dialog.caption"), "Setup");
    // Text that does not resolve is shown as it stands.
    EXPECT_EQ(controlText(inf, "Copy to:"), "Copy to:");
}

TEST(InstallInf, NumbersSaturate)
{
    // Reading stops at the first character that is not a digit, so "12ab" gives 12 and "x12" gives
    // 0.
    EXPECT_EQ(readNumber("1200"), 1200u);
    EXPECT_EQ(readNumber("12ab"), 12u);
    EXPECT_EQ(readNumber("x12"), 0u);
    EXPECT_EQ(readNumber(""), 0u);
    EXPECT_EQ(readNumber("18446744073709551615"), UINT64_MAX);
    // One more than the largest 64-bit value, which would wrap to 0 without saturation.
    EXPECT_EQ(readNumber("18446744073709551616"), UINT64_MAX);
    EXPECT_EQ(readNumber("99999999999999999999999999"), UINT64_MAX);
}
