#include <gtest/gtest.h>

#include <cstring>

#include "common/status.h"

using namespace common;

TEST(Status, CatalogueTexts)
{
    struct Case {
        uint16_t code;
        const char* text;
    } cases[] = {
        {0, "Operation Successful"},
        {8, "Input File Read Error!"},
        {33, "Invalid Device Independent Bitmap File!"},
        {67, "Send Message To Message Box"},
        {300, "Corrupted Bitmap File Header!"},
        {350, "Unsupported File Format!"},
        {370, "Not A Dr.Halo File!"},
        {500, "# of fonts exceed limit!"},
        {999, "Unknown Failure!"},
        {1201, "Warning: TIFF strip size to large! Continue?"},
        {1597, "Can't create tempory file!"},
        {40, "Unknown Failure!"},
        {24, "Unknown Failure!"},
        {65535, "Unknown Failure!"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(statusText(c.code), c.text) << c.code;
    }
    EXPECT_EQ(lookupText(40), nullptr);
    EXPECT_STREQ(statusText(Status::NoFormat), "No File Format Specified!");
}

TEST(Status, EveryStatusTextFitsItsBuffer)
{
    for (unsigned code = 0; code < 1000; ++code) {
        const char* text = lookupText(uint16_t(code));
        if (text != nullptr) {
            EXPECT_LE(std::strlen(text), 39u) << code;
        }
    }
    // The longest text, code 33, is shown whole.
    EXPECT_EQ(statusLine(33), "Invalid Device Independent Bitmap File!");
    EXPECT_EQ(statusLine(40), "Unknown Failure!");
}

TEST(Status, NumberedLine)
{
    EXPECT_EQ(numberedLine(1800, 350), "Cannot Create Window! : #350");
    EXPECT_EQ(numberedLine(1234, 350), "Unknown Failure!");
}

TEST(Status, FormattedMessages)
{
    EXPECT_EQ(formatMessage(1610, "PIC.BMP"), "'PIC.BMP' already exists, replace it?");
    EXPECT_EQ(formatMessage(1594, "A.TIF", "TIFF"), "A.TIF is not a supported TIFF file!");
    EXPECT_EQ(formatMessage(1392), "Hot keys are not EMM compatible!\nRun Windows with /n switch!");
    EXPECT_EQ(formatMessage(4321), "Unknown Failure!");
    // Output is cut at 159 characters.
    std::string longName(300, 'x');
    std::string text = formatMessage(1601, longName.c_str());
    EXPECT_EQ(text.size(), 159u);
    EXPECT_EQ(text.substr(0, 20), "Can't open the file ");
}
