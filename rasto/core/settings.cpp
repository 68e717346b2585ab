/*
 * Converts the settings between a structure and a fixed-size byte record, and resets stored values
 * that are out of range. forEachField is the one table of offsets and widths; packSettings and
 * unpackSettings both walk it, so the two directions cannot disagree. Unpacking copies bytes
 * without judging them, so validateSettings has to run before text fields are used as strings or
 * numbers as indexes. storeDirectory fills a directory field in the form the record expects.
 */
#include "rasto/core/settings.h"

#include <cctype>
#include <cstring>

namespace rasto {
namespace {

// Walks the fields in stored order; `f(offset, address, width)` sees every
// field once. Widths 1 and 2 are integers, larger widths byte arrays.
template <typename S, typename F> void forEachField(S& s, F&& f)
{
    // Each offset is the one before plus its width: the prefix at 15 takes 14 bytes and the next
    // field starts at 29. The numbers are the stored format, so changing one makes existing
    // records unreadable. S may be const or not, which lets packing and unpacking share the table.
    f(0, &s.hotKeyEnabled, 1);
    f(1, &s.captureWindowUnderCursor, 1);
    f(2, &s.reserved2, 1);
    f(3, &s.hotKeyShift, 1);
    f(4, &s.hideWhileCapturing, 1);
    f(5, &s.reserved5, 1);
    f(6, &s.captureAutoNumber, 1);
    f(7, &s.captureToFile, 1);
    f(8, &s.captureToPrinter, 1);
    f(9, &s.captureToClipboard, 1);
    f(10, &s.captureToDisplay, 1);
    f(11, &s.hotKeyIndex, 2);
    f(13, &s.captureFileFormat, 2);
    f(15, s.captureFilePrefix, 14);
    f(29, &s.bitmapOpenFormat, 2);
    f(31, &s.reserved31, 2);
    f(33, &s.reserved33, 2);
    f(35, &s.bitmapSaveFormat, 2);
    f(37, &s.reserved37, 2);
    f(39, &s.reserved39, 2);
    f(41, &s.openSource, 1);
    f(42, &s.saveSource, 1);
    f(43, &s.longMenus, 2);
    f(45, &s.epsOptionFlags, 1);
    f(46, s.epsLeftText, 10);
    f(56, s.epsTopText, 10);
    f(66, s.epsIncludeFile, 80);
    f(146, s.reserved146, 16);
    f(162, &s.mspaintOption, 1);
    f(163, &s.clipboardFileOption, 1);
    f(164, &s.bmpOption, 1);
    f(165, &s.storyboardOption, 1);
    f(166, &s.tiffOption, 1);
    f(167, &s.pclOption, 1);
    f(168, &s.ditherDensity, 1);
    f(169, &s.ditherBrightness, 1);
    f(170, &s.monoChannels, 1);
    f(171, &s.monoBlackPercent, 1);
    f(172, &s.monoRedPercent, 1);
    f(173, &s.monoGreenPercent, 1);
    f(174, &s.monoBluePercent, 1);
    f(175, &s.captureLeft, 2);
    f(177, &s.captureTop, 2);
    f(179, &s.captureRight, 2);
    f(181, &s.captureBottom, 2);
    f(183, &s.openDrive, 1);
    f(184, &s.saveDrive, 1);
    f(185, s.openDirectory, 96);
    f(281, s.saveDirectory, 96);
    f(377, &s.clipboardFormats, 1);
}

template <std::size_t N> bool terminate(char (&field)[N])
{
    // The search must come before the write, since the write would make an unterminated field look
    // terminated.
    bool had = std::memchr(field, '\0', N) != nullptr;
    field[N - 1] = '\0';
    return had;
}

} // namespace

void packSettings(const Settings& s, uint8_t out[kSettingsSize])
{
    std::memset(out, 0, kSettingsSize);
    forEachField(s, [out](std::size_t offset, const void* field, std::size_t width) {
        // Two-byte fields are stored low byte first whatever the machine's own order: 0x1234
        // becomes 34 12. Other widths are copied as they are.
        if (width == 2) {
            uint16_t v;
            std::memcpy(&v, field, 2);
            out[offset] = uint8_t(v & 0xFF);
            out[offset + 1] = uint8_t(v >> 8);
        } else {
            std::memcpy(out + offset, field, width);
        }
    });
}

void unpackSettings(const uint8_t in[kSettingsSize], Settings& s)
{
    forEachField(s, [in](std::size_t offset, void* field, std::size_t width) {
        if (width == 2) {
            uint16_t v = uint16_t(in[offset] | (in[offset + 1] << 8));
            std::memcpy(field, &v, 2);
        } else {
            std::memcpy(field, in + offset, width);
        }
    });
}

int validateSettings(Settings& s, const SettingsLimits& limits)
{
    // A default-constructed record supplies the replacement values. The result counts the resets
    // made, 0 meaning that nothing was changed.
    const Settings initial;
    int resets = 0;
    auto check = [&resets](auto& field, auto initialValue, bool valid) {
        if (!valid) {
            field = initialValue;
            ++resets;
        }
    };
    auto checkText = [&resets](auto& field, const auto& initialText, std::size_t maxLength) {
        bool terminated = terminate(field);
        // A text is also reset when it is terminated but too long: the prefix field has 14 bytes,
        // yet a name of 9 characters is refused.
        if (!terminated || std::strlen(field) > maxLength) {
            std::memcpy(field, initialText, sizeof field);
            ++resets;
        }
    };
    check(s.hotKeyIndex, initial.hotKeyIndex, s.hotKeyIndex <= 11);
    check(s.captureFileFormat, initial.captureFileFormat, s.captureFileFormat <= 3);
    checkText(s.captureFilePrefix, initial.captureFilePrefix, 8);
    // The prefix becomes part of a file name: letters, digits, '_' and '-'.
    bool portable = true;
    // The loop relies on checkText having terminated the field. The cast is needed because isalnum
    // is undefined for negative char values. An empty prefix passes.
    for (const char* c = s.captureFilePrefix; *c != '\0'; ++c) {
        portable = portable && (std::isalnum(static_cast<unsigned char>(*c)) || *c == '_' || *c == '-');
    }
    if (!portable) {
        std::memcpy(s.captureFilePrefix, initial.captureFilePrefix, sizeof s.captureFilePrefix);
        ++resets;
    }
    // A row count of 0 switches the limit off and accepts the stored value; otherwise the format
    // must be below the count. The save format follows the same rule.
    check(s.bitmapOpenFormat, initial.bitmapOpenFormat,
          limits.importRows == 0 || s.bitmapOpenFormat < limits.importRows);
    check(s.bitmapSaveFormat, initial.bitmapSaveFormat,
          limits.exportRows == 0 || s.bitmapSaveFormat < limits.exportRows);
    check(s.openSource, initial.openSource, s.openSource <= 1);
    check(s.saveSource, initial.saveSource, s.saveSource <= 1);
    checkText(s.epsLeftText, initial.epsLeftText, 9);
    checkText(s.epsTopText, initial.epsTopText, 9);
    checkText(s.epsIncludeFile, initial.epsIncludeFile, 79);
    check(s.clipboardFileOption, initial.clipboardFileOption,
          s.clipboardFileOption >= 10 && s.clipboardFileOption <= 11);
    check(s.bmpOption, initial.bmpOption, s.bmpOption >= 10 && s.bmpOption <= 12);
    const uint8_t story = s.storyboardOption;
    check(s.storyboardOption, initial.storyboardOption,
          story == 1 || story == 3 || story == 7 || story == 10 || story == 11 || story == 12);
    // The low four bits of the PCL option index a ten-row table.
    check(s.pclOption, initial.pclOption, (s.pclOption & 0x0F) <= 9);
    // The option bytes hold only what their dialogs can set: TIFF
    // compression 0-3, byte order 0 or 8, invert 0x20; MS-Paint version 1
    // and three separation bits; the four EPS check boxes.
    const uint8_t tiff = s.tiffOption;
    // For example 0x2B passes, being invert, byte order 8 and compression 3, while 0x04 fails on
    // compression and 0x10 on byte order.
    check(s.tiffOption, initial.tiffOption, (tiff & 0x07) <= 3 && (tiff & 0x18) != 0x10 && (tiff & 0x18) != 0x18 &&
                                                (tiff & 0xC0) == 0);
    check(s.mspaintOption, initial.mspaintOption, (s.mspaintOption & 0xF0) == 0);
    check(s.epsOptionFlags, initial.epsOptionFlags, (s.epsOptionFlags & ~0xCC) == 0);
    // The dither indexes a three-entry divisor table by density and divides
    // by 100 - brightness: out-of-range values must never reach it.
    check(s.ditherDensity, initial.ditherDensity, s.ditherDensity <= 2);
    // The highest value allowed, 99, leaves a divisor of 1.
    check(s.ditherBrightness, initial.ditherBrightness, s.ditherBrightness <= 99);
    checkText(s.openDirectory, initial.openDirectory, kDirectoryFieldSize - 1);
    checkText(s.saveDirectory, initial.saveDirectory, kDirectoryFieldSize - 1);
    return resets;
}

void storeDirectory(char (&field)[kDirectoryFieldSize], const std::string& path)
{
    std::memset(field, 0, sizeof field);
    // A path that is too long or contains a zero byte leaves the field empty instead of cut short,
    // as a shortened path could name another directory. The strict comparison keeps a terminator
    // after the longest path, 95 characters in a 96-byte field.
    if (path.size() < kDirectoryFieldSize && path.find('\0') == std::string::npos) {
        std::memcpy(field, path.data(), path.size());
    }
}

} // namespace rasto
