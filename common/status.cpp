// The catalogue of status texts and application messages, and the
// formatting rules of the three message routines.
#include "common/status.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace common {

namespace {

struct TextEntry {
    uint16_t id;
    const char* text;
};

// Sorted by identifier. Texts are the system's own, typos included.
constexpr TextEntry kTexts[] = {
    {0, "Operation Successful"},
    {1, "Operation Failed!"},
    {2, "Missing File!"},
    {3, "Missing Input File!"},
    {4, "Missing Output File!"},
    {5, "Bad Command!"},
    {6, "End Of File Encountered!"},
    {7, "Input File Access Error!"},
    {8, "Input File Read Error!"},
    {9, "Input File Write Error!"},
    {10, "Input File Open Error!"},
    {11, "Output File Access Error!"},
    {12, "Output File Read Error!"},
    {13, "Output File Write Error!"},
    {14, "Output File Open Error!"},
    {15, "File Access Error!"},
    {16, "File Read Error!"},
    {17, "File Write Error!"},
    {18, "File Open Error!"},
    {19, "Read Error!"},
    {20, "Write Error!"},
    {21, "Temp Drive Is Full!"},
    {22, "Not Enough Disk Space!"},
    {23, "Image Data Corrupted!"},
    {31, "Invalid Command Line!"},
    {32, "Error Creating Temporary File!"},
    {33, "Invalid Device Independent Bitmap File!"},
    {34, "Invalid Option!"},
    {35, "Invalid Input File!"},
    {36, "Corrupted Data File!"},
    {37, "Invalid Expression!"},
    {64, "Not Enough Memory!"},
    {65, "Not Enough Internal Buffer Space!"},
    {66, "Exceed Name ID Limit!"},
    {67, "Send Message To Message Box"},
    {78, "Clipboard In Use!"},
    {79, "Clipboard Open Error!"},
    {80, "Clipboard Access Error!"},
    {81, "Clipboard Is Empty!"},
    {82, "Unsupported Clipboard Format!"},
    {100, "PCODE Error!"},
    {103, "LIB Error!"},
    {104, "Exceed Object Limit!"},
    {105, "No Method Found!"},
    {106, "Search Operation Aborted!"},
    {107, "Empty List Encountered!"},
    {200, "Printer Not Ready!"},
    {201, "Printer Error!"},
    {300, "Corrupted Bitmap File Header!"},
    {301, "Windows 3.0 Bitmap File!"},
    {302, "OS/2 Bitmap File!"},
    {303, "Invalid Bitmap File!"},
    {304, "Unsupported Bitmap Type!"},
    {305, "Unsupported Compression Type!"},
    {306, "No Import/Export Filter Installed!"},
    {307, "Not a GIF file!"},
    {308, "Cannot Save 24-bit Image!"},
    {309, "Convert To Monochrome Before Save!"},
    {310, "No File Format Specified!"},
    {311, "Corrupted image file!"},
    {320, "Cannot open EPS include file!"},
    {348, "Invalid Tag In File!"},
    {349, "Compression Error Encountered!"},
    {350, "Unsupported File Format!"},
    {351, "Unsupported Output Option!"},
    {352, "Unsupported Compression Method!"},
    {353, "File Size Too Big!"},
    {354, "Unsupported File Type!"},
    {370, "Not A Dr.Halo File!"},
    {500, "# of fonts exceed limit!"},
    {997, "Operation Aborted!"},
    {998, "Operation Aborted By Operator!"},
    {999, "Unknown Failure!"},
    {1200, "TIFF strip size too large!"},
    {1201, "Warning: TIFF strip size to large! Continue?"},
    {1300, "Clipboard in use!"},
    {1301, "Clipboard Read error!"},
    {1302, "Clipboard Write error!"},
    {1303, "Clipboard is empty!"},
    {1304, "Not enough memory for Clipboard!"},
    {1390, "Ctrl-Shift-F9 capture screen"},
    {1391, "Are you using EMM?"},
    {1392, "Hot keys are not EMM compatible!\nRun Windows with /n switch!"},
    {1393, "Hot Keys disabled!"},
    {1410, "Printer initialization error!"},
    {1411, "Cannot print to printer!"},
    {1420, "Cannot create bitmap!"},
    {1421, "Bitmap selection failed!"},
    {1500, "Not enough Memory"},
    {1501, "Cannot create new process!"},
    {1502, "Cannot create new window!"},
    {1503, "Operation cancelled!"},
    {1510, "Cannot dither image!"},
    {1511, "File is not saved! continue?"},
    {1588, "File %s is not loaded!"},
    {1589, "File %s access error!"},
    {1590, "File %s open error!"},
    {1591, "File %s close error!"},
    {1592, "File %s read error!"},
    {1593, "File %s write error!"},
    {1594, "%s is not a supported %s file!"},
    {1595, "Not supported %s file!"},
    {1596, "Compressed file is not supported!"},
    {1597, "Can't create tempory file!"},
    {1601, "Can't open the file '%s'"},
    {1602, "Can't read the file '%s'"},
    {1603, "Can't create the file '%s'"},
    {1604, "Can't write the file '%s'"},
    {1605, "Invalid filename: '%s'"},
    {1606, ".TXT"},
    {1607, "%s has been changed.  Save file before closing?"},
    {1608, "Can't find '%s'"},
    {1609, "Can't load Windows Help application"},
    {1610, "'%s' already exists, replace it?"},
    {1616, "Rasto version 3.0"},
    {1617, "Untitled"},
    {1618, "Rasto"},
    {1624, "Rasto 3.0 - "},
    {1625, "Cannot print %s!"},
    {1800, "Cannot Create Window!"},
    {1801, "%s is not a TIFF file!"},
    {1802, "%s is not a Clipboard file!"},
    {1803, "%s is not a GIF file!"},
    {1804, "Corrupted image file!"},
};

constexpr bool sortedById()
{
    for (size_t i = 1; i < std::size(kTexts); ++i) {
        if (kTexts[i - 1].id >= kTexts[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(sortedById(), "the text table must be sorted by identifier");

constexpr const char* kUnknownFailure = "Unknown Failure!";

// Copies at most limit - 1 characters, as a fixed buffer of `limit` would.
std::string bounded(const char* text, size_t limit)
{
    return std::string(text, std::min(std::strlen(text), limit - 1));
}

} // namespace

const char* lookupText(uint16_t id)
{
    auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                               [](const TextEntry& e, uint16_t key) { return e.id < key; });
    if (it != std::end(kTexts) && it->id == id) {
        return it->text;
    }
    return nullptr;
}

const char* statusText(uint16_t code)
{
    const char* text = lookupText(code);
    return text != nullptr ? text : kUnknownFailure;
}

std::string statusLine(uint16_t code)
{
    return bounded(statusText(code), kStatusBufferSize);
}

std::string numberedLine(uint16_t messageId, uint16_t code)
{
    const char* text = lookupText(messageId);
    if (text == nullptr) {
        return kUnknownFailure;
    }
    char number[16];
    std::snprintf(number, sizeof number, ": #%d", int(code));
    char line[kStatusBufferSize + sizeof number + 2];
    std::snprintf(line, sizeof line, "%s %s", bounded(text, kStatusBufferSize).c_str(), number);
    return line;
}

std::string formatMessage(unsigned messageId, ...)
{
    const char* text = lookupText(uint16_t(messageId));
    std::string format = bounded(text != nullptr ? text : kUnknownFailure, kMessageBufferSize);
    char out[kFormattedBufferSize];
    va_list args;
    va_start(args, messageId);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(out, sizeof out, format.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
    if (n < 0) {
        return {};
    }
    return out;
}

} // namespace common
