// Status codes: the one result type of every fallible operation in Rasto,
// and the catalogue of their texts (the application's string table).
#ifndef RASTO_COMMON_STATUS_H
#define RASTO_COMMON_STATUS_H

#include <cstdint>
#include <string>

namespace common {

// 0 is success; every other value is a failure whose outputs are not to be
// used. Codes are plain numbers that cross library boundaries as uint16_t.
enum class [[nodiscard]] Status : uint16_t {
    Ok = 0,
    Failed = 1,
    MissingFile = 2,
    MissingInputFile = 3,
    MissingOutputFile = 4,
    BadCommand = 5,
    EndOfFile = 6,
    InputAccessError = 7,
    InputReadError = 8,
    InputWriteError = 9,
    InputOpenError = 10,
    OutputAccessError = 11,
    OutputReadError = 12,
    OutputWriteError = 13,
    OutputOpenError = 14,
    FileAccessError = 15,
    FileReadError = 16,
    FileWriteError = 17,
    FileOpenError = 18,
    ReadError = 19,
    WriteError = 20,
    TempDriveFull = 21,
    DiskFull = 22,
    ImageDataCorrupted = 23,
    InvalidCommandLine = 31,
    TempFileError = 32,
    InvalidDib = 33,
    InvalidOption = 34,
    InvalidInputFile = 35,
    CorruptedDataFile = 36,
    InvalidExpression = 37,
    NoMemory = 64,
    NoBufferSpace = 65,
    NameIdLimit = 66,
    SendToMessageBox = 67,
    ClipboardInUse = 78,
    ClipboardOpenError = 79,
    ClipboardAccessError = 80,
    ClipboardEmpty = 81,
    ClipboardFormat = 82,
    PcodeError = 100,
    LibError = 103,
    ObjectLimit = 104,
    NoMethod = 105,
    SearchAborted = 106,
    EmptyList = 107,
    PrinterNotReady = 200,
    PrinterError = 201,
    BadBitmapHeader = 300,
    Windows3Bitmap = 301,
    Os2Bitmap = 302,
    InvalidBitmap = 303,
    UnsupportedBitmapType = 304,
    UnsupportedCompressionType = 305,
    NoFilterInstalled = 306,
    NotGif = 307,
    Cannot24Bit = 308,
    NeedMonochrome = 309,
    NoFormat = 310,
    CorruptedImage = 311,
    EpsIncludeError = 320,
    InvalidTag = 348,
    CompressionError = 349,
    UnsupportedFormat = 350,
    UnsupportedOption = 351,
    UnsupportedCompression = 352,
    FileTooBig = 353,
    UnsupportedFileType = 354,
    NotDrHalo = 370,
    FontLimit = 500,
    Aborted = 997,
    AbortedByOperator = 998,
    UnknownFailure = 999,
};

constexpr uint16_t code(Status s) { return static_cast<uint16_t>(s); }
constexpr bool ok(Status s) { return s == Status::Ok; }

// The text of a status code or application message identifier, or nullptr
// when the table has none.
const char* lookupText(uint16_t id);

// The text of a status code; "Unknown Failure!" for a code without one.
const char* statusText(uint16_t code);
inline const char* statusText(Status s) { return statusText(code(s)); }

// Text bounds of the display routines (buffer sizes including the NUL).
constexpr std::size_t kStatusBufferSize = 40;
constexpr std::size_t kMessageBufferSize = 128;
constexpr std::size_t kFormattedBufferSize = 160;

// The line ShowStatus shows: the code's text within 39 characters.
std::string statusLine(uint16_t code);

// The line ShowStatusNumbered shows: "<text of messageId> : #<code>", or
// "Unknown Failure!" alone when the message has no text.
std::string numberedLine(uint16_t messageId, uint16_t code);

// The text ShowMessage shows: message `messageId` (cut to 127 characters)
// formatted printf-style with the arguments and cut to 159 characters.
// The format always comes from the table, never from a caller.
std::string formatMessage(unsigned messageId, ...);

} // namespace common

#endif
