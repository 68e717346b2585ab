// The export option dialogs: their logic as a table over control ids, the
// dialogs themselves under Qt's offscreen platform clicked by id, and for
// each dialog an export whose file shows the chosen option to a peer or to
// our own import.
#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "rasto/core/app.h"
#include "rasto/core/opensave.h"
#include "rasto/qt/exportdialogs.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/port.h"
#include "support/app_testing.h"
#include "support/support.h"

using namespace rasto;

namespace {

// Qt needs the application object before any widget exists, so the Dialogs fixture calls this
// first in SetUp. The OptionModels tests build no widgets and do without it.
QApplication& application()
{
    return apptesting::testApplication("app_exportdialogs_test");
}

// A 40-byte information header of the given size and depth.
std::vector<uint8_t> header(int32_t width, int32_t height, uint16_t bits)
{
    // The zero fill matters: fields not set below, among them compression, resolution and colour
    // count, read as 0, which in this header means uncompressed and unspecified.
    std::vector<uint8_t> h(40, 0);
    common::storeLE32(h.data(), 40);
    common::storeLE32(h.data() + 4, uint32_t(width));
    common::storeLE32(h.data() + 8, uint32_t(height));
    common::storeLE16(h.data() + 12, 1);
    common::storeLE16(h.data() + 14, bits);
    return h;
}

// Builds a model as the dialog would on opening. The header lives only until this function
// returns, so a model must take what it needs from it during initOptionModel and keep no pointer
// to it.
OptionModel open(OptionDialog kind, const Settings& s, int32_t w = 64, int32_t h = 48, uint16_t bits = 8)
{
    std::vector<uint8_t> info = header(w, h, bits);
    OptionModel m;
    initOptionModel(m, kind, s, info.data());
    return m;
}

// An entry may be present but false, so the flag decides and not the key. The expected lists in
// the tests are written in ascending id order.
std::vector<uint16_t> checkedIds(const OptionModel& m)
{
    std::vector<uint16_t> out;
    for (auto& [id, on] : m.checked)
        if (on)
            out.push_back(id);
    return out;
}

// The counterpart of checkedIds. A control can be in both results, because checked and disabled
// are kept apart.
std::vector<uint16_t> disabledIds(const OptionModel& m)
{
    std::vector<uint16_t> out;
    for (auto& [id, off] : m.disabled)
        if (off)
            out.push_back(id);
    return out;
}

// Fields of the packed option record are compared as values (+x), never
// bound to references.

// ---- the logic ----------------------------------------------------------------

TEST(OptionModels, FirstExportsUseTheInitialOptions)
{
    // Default settings stand for a user who has never exported. They are const here, so each row
    // of the table starts from the same state.
    const Settings s;
    struct Case {
        OptionDialog kind;
        uint16_t bits;
        std::vector<uint16_t> checked;
        uint32_t formatOption;
    } const cases[] = {
        {OptionDialog::Bmp, 8, {11}, 11},       {OptionDialog::Clipboard, 8, {11}, 11},
        {OptionDialog::Storyboard, 4, {12}, 7}, // the initial 12 is the button of mode 7
        {OptionDialog::MsPaint, 1, {11}, 0},    {OptionDialog::Tiff, 8, {10, 15}, 0},
        {OptionDialog::Eps, 8, {14}, 0x80},     {OptionDialog::Pcl, 8, {10}, filterOptionPcl(0, 0, 300)},
    };
    for (const Case& k : cases) {
        OptionModel m = open(k.kind, s, 64, 48, k.bits);
        EXPECT_EQ(checkedIds(m), k.checked) << optionDialogTitle(k.kind);
        // OK writes back into the settings, so it gets a copy; otherwise one format's choice would
        // carry into the next row.
        Settings after = s;
        FilterOptions o{};
        optionOk(m, after, o);
        EXPECT_EQ(+o.formatOption, k.formatOption) << optionDialogTitle(k.kind);
    }
    // The lookup from extension to dialog ignores case, as "pic" shows. Formats without options
    // give None, for which no dialog is opened.
    EXPECT_EQ(optionDialogOf("BMP"), OptionDialog::Bmp);
    EXPECT_EQ(optionDialogOf("pic"), OptionDialog::Storyboard);
    EXPECT_EQ(optionDialogOf("GIF"), OptionDialog::None);
    EXPECT_EQ(optionDialogOf("PCX"), OptionDialog::None);
}

TEST(OptionModels, ButtonsAndChecksSetTheWorkingValue)
{
    Settings s;
    FilterOptions o{};
    // With button 11 the value is 0, so button 10 contributes 1 and box 300 contributes 2, giving
    // 3. Box 302 is clicked twice and ends up clear: boxes toggle, while buttons replace each
    // other.
    OptionModel m = open(OptionDialog::MsPaint, s, 64, 48, 1);
    optionCommand(m, 10);
    optionCommand(m, 300);
    optionCommand(m, 302);
    optionCommand(m, 302);
    EXPECT_EQ(checkedIds(m), (std::vector<uint16_t>{10, 300}));
    optionOk(m, s, o);
    EXPECT_EQ(s.mspaintOption, 0x03);
    EXPECT_EQ(+o.formatOption, 0x03u);

    // A new model replaces the old one, but the settings object carries on through the whole test.
    // Each dialog writes its own field, so the earlier MSP choice does not disturb this one.
    m = open(OptionDialog::Bmp, s);
    optionCommand(m, 12);
    EXPECT_EQ(checkedIds(m), (std::vector<uint16_t>{12}));
    optionOk(m, s, o);
    EXPECT_EQ(s.bmpOption, 12);
    EXPECT_EQ(+o.formatOption, 12u);

    m = open(OptionDialog::Tiff, s, 64, 48, 1);
    // Button 13 is compression index 3, counted from id 10; 16 adds 8 and 17 adds 0x20, together
    // 0x2B. Choosing 16 also unchecks 15, the other half of its pair, while 13 is left alone.
    optionCommand(m, 13);
    optionCommand(m, 16);
    optionCommand(m, 17);
    EXPECT_EQ(checkedIds(m), (std::vector<uint16_t>{13, 16, 17}));
    optionOk(m, s, o);
    EXPECT_EQ(s.tiffOption, 3 | 8 | 0x20);

    // At 8 bits the buttons for the 4-bit modes are off. Button 14 stands for mode 11, so the
    // stored number is a mode and not a control id.
    m = open(OptionDialog::Storyboard, s, 64, 48, 8);
    EXPECT_EQ(disabledIds(m), (std::vector<uint16_t>{10, 11, 12}));
    optionCommand(m, 11); // disabled: no change
    optionCommand(m, 14);
    optionOk(m, s, o);
    EXPECT_EQ(s.storyboardOption, 11);
    EXPECT_EQ(+o.formatOption, 11u);
    // The stored mode 11 does not suit 4 bits, so the model shows the initial button instead.
    // Opening takes the settings as const, so the stored 11 stays until OK is chosen.
    m = open(OptionDialog::Storyboard, s, 64, 48, 4);
    EXPECT_EQ(checkedIds(m), (std::vector<uint16_t>{12})); // mode 11 needs 8 bits: 640 x 480 x 16
    EXPECT_EQ(disabledIds(m), (std::vector<uint16_t>{13, 14}));
    // Neither 1 nor 24 bits has a usable mode. The model reports this as a flag, and the dialog
    // test below sees it as a message box and a result of 0.
    EXPECT_TRUE(open(OptionDialog::Storyboard, s, 64, 48, 24).unsupported);
    EXPECT_TRUE(open(OptionDialog::Storyboard, s, 64, 48, 1).unsupported);
}

TEST(OptionModels, TiffEnablingFollowsTheDepth)
{
    Settings s;
    s.tiffOption = 3; // CCITT III, stored from a 1-bit export
    // The stored 3 corresponds to button 13, which is available at 1 bit. Only 12, the LZW button,
    // is off at this depth.
    EXPECT_EQ(disabledIds(open(OptionDialog::Tiff, s, 64, 48, 1)), (std::vector<uint16_t>{12}));
    OptionModel m = open(OptionDialog::Tiff, s, 64, 48, 8);
    EXPECT_EQ(disabledIds(m), (std::vector<uint16_t>{11, 13, 17}));
    EXPECT_TRUE(m.isChecked(13)); // the stored choice stays checked
    OptionModel unreadable;
    // With no header the depth is unknown, and nothing is disabled rather than everything.
    initOptionModel(unreadable, OptionDialog::Tiff, s, nullptr);
    EXPECT_TRUE(disabledIds(unreadable).empty());
}

TEST(OptionModels, PclTable)
{
    Settings s;
    FilterOptions o{};
    OptionModel m = open(OptionDialog::Pcl, s);
    // The low four bits hold the index, 17 - 10 = 7. Box 20 adds 0x20 and box 21 adds 0x10, so the
    // stored byte is 0x37.
    optionCommand(m, 17); // PaintJet 90dpi
    optionCommand(m, 20);
    optionCommand(m, 21);
    EXPECT_EQ(checkedIds(m), (std::vector<uint16_t>{17, 20, 21}));
    optionOk(m, s, o);
    EXPECT_EQ(filterOptionPclFormFeed(&o), 1);
    EXPECT_EQ(filterOptionPclHeader(&o), 1);
    EXPECT_EQ(filterOptionPclResolution(&o), 90);
    EXPECT_EQ(s.pclOption, 0x37);
    // 300 and 150 each occur twice, at indexes 0 and 4 and at 1 and 5. The choice therefore has to
    // be stored as an index, since a resolution alone would not say which button to check again.
    const uint16_t resolutions[] = {300, 150, 100, 75, 300, 150, 180, 90, 190, 96};
    // Changing the button must replace the low bits only. For id 18 the value becomes 0x30 | 8 =
    // 0x38 with 190 dpi, and both boxes stay on.
    for (uint16_t id = 10; id <= 19; ++id) {
        optionCommand(m, id);
        EXPECT_EQ(m.pclResolution, resolutions[id - 10]) << id;
        EXPECT_EQ(m.working, 0x30u | uint32_t(id - 10));
    }
    // A stored index outside the table is clamped; the flags stay.
    s.pclOption = 0x2F;
    // The low bits are 15, past the last index 9, so index 0 with 300 dpi is used and not the
    // nearest entry, 9. Bit 0x20 keeps box 20 checked, and 0x10, being clear, leaves 21 off.
    m = open(OptionDialog::Pcl, s);
    EXPECT_EQ(checkedIds(m), (std::vector<uint16_t>{10, 20}));
    EXPECT_EQ(m.pclResolution, 300);
}

TEST(OptionModels, StoredValuesOutsideTheirSetsTakeTheInitialOnes)
{
    Settings s;
    s.bmpOption = 99;
    // 12 is a valid BMP option but not a clipboard one: each dialog checks a stored value against
    // its own set of buttons.
    s.clipboardFileOption = 12;
    s.storyboardOption = 200;
    EXPECT_EQ(checkedIds(open(OptionDialog::Bmp, s)), (std::vector<uint16_t>{11}));
    EXPECT_EQ(checkedIds(open(OptionDialog::Clipboard, s)), (std::vector<uint16_t>{11}));
    EXPECT_EQ(checkedIds(open(OptionDialog::Storyboard, s, 64, 48, 4)), (std::vector<uint16_t>{12}));
}

// Runs a test with a decimal comma in force. The locale is set with uselocale, so it applies to
// the calling thread only and other threads keep theirs.
class CommaLocale : public ::testing::Test {
  protected:
    // A German locale built into a private directory, so that "%2.2f" in
    // the C library writes "2,00" while the dialog keeps writing "2.00".
    void SetUp() override
    {
        // The static is initialised once per process, so localedef runs for the first test of this
        // fixture only. An empty string records that it failed, and later tests then skip without
        // trying again.
        static std::string dir = [] {
            static support::TempDir keep; // removed at exit
            std::string d = keep.path();
            if (support::run("localedef -i de_DE -f UTF-8 " + d + "/de_DE.UTF-8 >/dev/null 2>&1") != 0)
                return std::string();
            return d;
        }();
        // A skip here still leads to TearDown. As comma_ is null at this point, TearDown leaves
        // the thread's locale alone.
        if (dir.empty())
            GTEST_SKIP() << "localedef cannot build de_DE";
        // The C library looks at LOCPATH while newlocale loads the data. It is removed right
        // afterwards so that later locale lookups and child processes do not see the private
        // directory.
        setenv("LOCPATH", dir.c_str(), 1);
        comma_ = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
        unsetenv("LOCPATH");
        if (comma_ == nullptr)
            GTEST_SKIP() << "no comma locale";
        // uselocale returns the locale it replaces, which TearDown needs to put back. From here on
        // an early return is harmless, because TearDown still runs.
        previous_ = uselocale(comma_);
        char text[16];
        std::snprintf(text, sizeof text, "%2.2f", 2.0);
        ASSERT_STREQ(text, "2,00"); // the locale is in force
    }
    void TearDown() override
    {
        // The order matters: a locale must not be freed while it is the thread's current one, so
        // the previous one is restored first.
        if (comma_ != nullptr) {
            uselocale(previous_);
            freelocale(comma_);
        }
    }
    locale_t comma_ = nullptr, previous_ = nullptr;
};

// Shared by a plain test and one under the comma locale, with the same expected strings. If the
// dialog formatted or parsed numbers through the C locale, the second run would differ.
void epsAspectCase()
{
    Settings s;
    FilterOptions o{};
    // 600 x 300 pixels are shown as 2.00 x 1.00 inches, that is 300 pixels to the inch. The 2:1
    // shape is what the aspect steps below work with.
    OptionModel m = open(OptionDialog::Eps, s, 600, 300, 8);
    EXPECT_EQ(m.text[10], "2.00");
    EXPECT_EQ(m.text[11], "1.00");
    EXPECT_EQ(m.text[12], "0");
    // Box 18 keeps the aspect ratio and adds 0x04 to the initial 0x80.
    optionCommand(m, 18);
    EXPECT_EQ(m.epsFlags, 0x84);
    // Typing alone changes just the one field. The partner is recalculated when the field loses
    // focus: width 4 gives height 4 / 2 = 2.00, and below height 0.5 gives width 1.00.
    optionSetText(m, 10, "4");
    optionFocusLost(m, 10);
    EXPECT_EQ(m.text[11], "2.00");
    optionSetText(m, 11, "0.5");
    optionFocusLost(m, 11);
    EXPECT_EQ(m.text[10], "1.00");
    optionSetText(m, 10, "4");
    // A comma locale in the C library would read this as 2.5 and give a height of 250. The 200
    // checked below shows that only a point counts as the decimal sign.
    optionSetText(m, 11, "2,5"); // not a number past the comma: reads as 2
    optionSetText(m, 12, "0.25");
    // OK converts inches to hundredths: 4 becomes 400 and 0.25 becomes 25. The settings keep the
    // left margin as typed, so the dialog can show the same text again.
    optionOk(m, s, o);
    EXPECT_EQ(+o.imageWidth, 400);
    EXPECT_EQ(+o.imageHeight, 200);
    EXPECT_EQ(+o.leftMargin, 25);
    EXPECT_EQ(+o.formatOption, 0x84u);
    EXPECT_STREQ(s.epsLeftText, "0.25");
    EXPECT_EQ(s.epsOptionFlags, 0x84);
    EXPECT_EQ(formatInches(2), "2.00");
    // Leading blanks are skipped and reading stops at the first character that is not part of the
    // number, so a unit after it does no harm.
    EXPECT_EQ(parseNumber(" 1.5in"), 1.5);
}

TEST(OptionModels, EpsSizesAndAspect)
{
    epsAspectCase();
}
TEST_F(CommaLocale, EpsSizesAndAspect)
{
    epsAspectCase();
}

TEST(OptionModels, EpsFieldsStayInsideTheirRecords)
{
    Settings s;
    FilterOptions o{};
    OptionModel m = open(OptionDialog::Eps, s, 600, 300, 8);
    optionSetText(m, 12, "1234567890123");
    EXPECT_EQ(m.text[12], "123456789"); // nine characters and the NUL
    // These entries are chosen to leave the 16-bit range once multiplied by 100: -400 becomes
    // -40000 and 99999 becomes 9999900. The height of -3 would fit, but a negative size is taken
    // as 0.
    optionSetText(m, 13, "-400");
    optionSetText(m, 10, "99999");
    optionSetText(m, 11, "-3");
    // The include file name has room for 79 characters and the NUL, both in the settings and in
    // the option record, so 120 characters are cut to 79 in each.
    optionSetText(m, 19, std::string(120, 'p'));
    optionOk(m, s, o);
    EXPECT_EQ(std::strlen(s.epsLeftText), 9u);
    EXPECT_STREQ(s.epsTopText, "-400");
    EXPECT_EQ(std::strlen(s.epsIncludeFile), 79u);
    EXPECT_EQ(std::strlen(o.includeFile), 79u);
    EXPECT_EQ(+o.leftMargin, 32767); // clamped, not wrapped
    EXPECT_EQ(+o.topMargin, -32768);
    EXPECT_EQ(+o.imageWidth, 32767);
    EXPECT_EQ(+o.imageHeight, 0);
    // Text without a leading number counts as 0, and OK still goes through.
    optionSetText(m, 12, "abc");
    optionOk(m, s, o);
    EXPECT_EQ(+o.leftMargin, 0);
    // Without a readable header the sizes of the header read before are shown.
    OptionModel again;
    initOptionModel(again, OptionDialog::Eps, s, nullptr);
    EXPECT_EQ(again.text[10], "2.00");
}

// ---- the dialogs -----------------------------------------------------------------

class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override
    {
        application();
        // Settings and export options are global to the process, so each test sets them back to
        // their defaults; a choice made in one test would otherwise be the starting point of the
        // next.
        app().settings = Settings();
        exportOptions() = FilterOptions{};
        EXPECT_EQ(loadBitmapFormatLists(tables_), Status::Ok);
        // A real message box would wait for a click that never comes. This one records the text
        // and answers OK at once.
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons, Icon) {
            messages_.push_back(text.toStdString());
            return Answer::Ok;
        };
    }
    void TearDown() override { modalDialogHook() = nullptr; }
    // The index in the export table is also the format number that runExportOptionDialog and
    // exportInterchange take. The comparison ignores case.
    int row(const char* ext)
    {
        for (size_t i = 0; i < tables_.bitmapExport.size(); ++i)
            if (strcasecmp(tables_.bitmapExport[i].extension, ext) == 0)
                return int(i);
        return -1;
    }
    // Runs the option dialog of `ext` over `info`, clicking `ids` in turn
    // (OK is 1, Cancel 2); texts are typed first.
    int run(const char* ext, const std::vector<uint8_t>& info, std::vector<uint16_t> ids,
            std::vector<std::pair<uint16_t, std::string>> texts = {})
    {
        bool shown = false;
        // The lambda refers to locals of this call, so the hook is cleared again as soon as the
        // dialog has returned. If no dialog opens, the lambda never runs and `shown` stays false.
        modalDialogHook() = [&](QDialog& q) {
            shown = true;
            auto& d = static_cast<OptionDialogView&>(q);
            title_ = d.windowTitle().toStdString();
            for (auto& [id, t] : texts) {
                auto* e = qobject_cast<QLineEdit*>(d.control(id));
                if (e == nullptr)
                    continue;
                e->setText(QString::fromStdString(t));
                // setText does not emit editingFinished, which Qt sends on Return or loss of
                // focus. Without it the dependent field would not be recalculated.
                emit e->editingFinished();
            }
            // Ids that this dialog lacks are passed over, which lets one click list serve several
            // formats. State is read after each click, except for OK and Cancel, which end the
            // dialog.
            for (uint16_t id : ids) {
                auto* b = qobject_cast<QAbstractButton*>(d.control(id));
                if (b == nullptr)
                    continue; // not a control of this dialog
                if (b->isEnabled())
                    b->click();
                if (id != 1 && id != 2) {
                    state_[id] = b->isChecked();
                    enabled_[id] = b->isEnabled();
                }
            }
            // A final look at fixed ids, clicked or not, so a test that only presses OK can still
            // ask whether a button was enabled. The same id may be a button in one dialog and a
            // text field in another.
            for (uint16_t id : {10, 11, 12, 13, 14, 17}) {
                if (auto* b = qobject_cast<QAbstractButton*>(d.control(id)))
                    enabled_[id] = b->isEnabled();
                if (auto* e = qobject_cast<QLineEdit*>(d.control(id)))
                    text_[id] = e->text().toStdString();
            }
            // If the list held neither OK nor Cancel, the dialog is cancelled here so that the
            // call can return.
            if (d.isVisible())
                d.reject();
        };
        int r =
            runExportOptionDialog(nullptr, uint16_t(row(ext)), tables_, info.empty() ? nullptr : info.data());
        modalDialogHook() = nullptr;
        shown_ = shown;
        return r;
    }
    FormatTables tables_;
    std::vector<std::string> messages_;
    // These maps are not cleared between runs. An id the latest dialog does not have keeps the
    // value of an earlier one, so check only ids that belong to the dialog just run.
    std::map<uint16_t, bool> state_, enabled_;
    std::map<uint16_t, std::string> text_;
    std::string title_;
    bool shown_ = false;
};

TEST_F(Dialogs, NoDialogForGifAndPcx)
{
    // The result 1 means the export may go on, the same as OK. A format without options is
    // therefore not mistaken for a cancelled one.
    EXPECT_EQ(run("GIF", header(10, 10, 8), {}), 1);
    EXPECT_FALSE(shown_);
    EXPECT_EQ(run("PCX", header(10, 10, 8), {}), 1);
    EXPECT_FALSE(shown_);
}

TEST_F(Dialogs, CancelChangesNothing)
{
    // Comparing the packed bytes covers each packed setting at once, so a new one needs no line
    // here.
    uint8_t before[kSettingsSize], after[kSettingsSize];
    packSettings(app().settings, before);
    FilterOptions optionsBefore = exportOptions();
    for (const char* ext : {"MSP", "CLP", "BMP", "PIC", "TIF", "EPS", "PCL"}) {
        // Depth 4 is used because the PIC dialog refuses 1 and 24 bits before it opens. Controls
        // are really changed before Cancel, and text is typed into field 12 where a dialog has
        // one.
        EXPECT_EQ(run(ext, header(600, 300, 4), {10, 11, 14, 15, 16, 20, 2}, {{12, "3"}}), 0) << ext;
        EXPECT_TRUE(shown_) << ext;
    }
    packSettings(app().settings, after);
    EXPECT_EQ(std::memcmp(before, after, kSettingsSize), 0);
    EXPECT_EQ(std::memcmp(&optionsBefore, &exportOptions(), sizeof(FilterOptions)), 0);
}

TEST_F(Dialogs, SmokeByIds)
{
    EXPECT_EQ(run("BMP", header(8, 8, 8), {1}), 1);
    EXPECT_EQ(title_, "Bitmap Option");
    EXPECT_EQ(+exportOptions().formatOption, 11u);
    EXPECT_EQ(run("CLP", header(8, 8, 8), {10, 1}), 1);
    EXPECT_EQ(+exportOptions().formatOption, 10u);
    EXPECT_EQ(app().settings.clipboardFileOption, 10);
    // Button 10 contributes 1 and box 301 contributes 4, giving 5.
    EXPECT_EQ(run("MSP", header(8, 8, 1), {10, 301, 1}), 1);
    EXPECT_EQ(app().settings.mspaintOption, 0x05);
    EXPECT_EQ(run("PIC", header(8, 8, 4), {1}), 1);
    EXPECT_FALSE(enabled_[13]);
    EXPECT_EQ(+exportOptions().formatOption, 7u);
    messages_.clear();
    // A refused depth returns 0, as Cancel does, so the caller does not go on to export. The
    // messages were cleared above so that exactly one can be expected.
    EXPECT_EQ(run("PIC", header(8, 8, 24), {1}), 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Unsupported Operation!");
    EXPECT_EQ(run("TIF", header(8, 8, 8), {12, 16, 1}), 1);
    EXPECT_FALSE(enabled_[11]);
    EXPECT_FALSE(enabled_[13]);
    EXPECT_FALSE(enabled_[17]);
    EXPECT_EQ(app().settings.tiffOption, 2 | 8);
    // The texts are typed before the ids are clicked, so the 4 is in place before box 18 goes on.
    // The height must still come out as 4 / 2 = 2.00.
    EXPECT_EQ(run("EPS", header(600, 300, 8), {18, 1}, {{10, "4"}}), 1);
    EXPECT_EQ(text_[11], "2.00");
    EXPECT_EQ(+exportOptions().imageWidth, 400);
    EXPECT_EQ(+exportOptions().imageHeight, 200);
    EXPECT_EQ(run("PCL", header(8, 8, 8), {17, 20, 21, 1}), 1);
    EXPECT_EQ(app().settings.pclOption, 0x37);
    EXPECT_EQ(filterOptionPclResolution(&exportOptions()), 90);
}

// ---- exports through the dialogs --------------------------------------------------

class Exports : public Dialogs {
  protected:
    // Writes a test image, runs the dialog, exports through it.
    std::string exportThrough(const char* ext, unsigned bits, std::vector<uint16_t> ids,
                              std::vector<std::pair<uint16_t, std::string>> texts = {})
    {
        // The picture and the header handed to the dialog share size and depth, so the dialog
        // enables its controls for the image that is really exported.
        std::vector<uint8_t> palette;
        image_ = support::patternIndexed(48, 32, bits, palette);
        std::string interchange = dir_.file("in.bmp");
        EXPECT_TRUE(support::writeInterchange(interchange, image_, bits, palette));
        EXPECT_EQ(run(ext, header(48, 32, uint16_t(bits)), ids, texts), 1);
        std::string target = dir_.file(std::string("out.") + ext);
        // The options come from the global record the dialog filled on OK, the same path the
        // program takes. The target name is fixed per format, so a second export overwrites the
        // first.
        EXPECT_EQ(exportInterchange(interchange, target, 0, uint16_t(row(ext)), &exportOptions()), Status::Ok)
            << ext;
        EXPECT_TRUE(support::readFileBytes(target, bytes_));
        return target;
    }
    // Windows 2.x bitmaps hold no colour table: only the pixel values come back.
    void expectReimport(const std::string& target, bool valuesOnly = false)
    {
        support::Image back;
        ASSERT_EQ(support::importToImage(target, back), 0) << target;
        if (valuesOnly) {
            EXPECT_EQ(back.index, image_.index) << target;
        } else {
            EXPECT_EQ(support::compareRgb(back, image_), "") << target;
        }
    }
    support::TempDir dir_;
    support::Image image_;
    std::vector<uint8_t> bytes_;
};

TEST_F(Exports, TiffCompressionAndByteOrderShowInTheFile)
{
    if (!support::haveTool("tiffinfo"))
        GTEST_SKIP() << "tiffinfo missing";
    std::string target = exportThrough("TIF", 8, {12, 16, 1});
    ASSERT_GE(bytes_.size(), 2u);
    // "MM" marks a big-endian TIFF file, the effect of button 16.
    EXPECT_EQ(bytes_[0], 'M');
    EXPECT_EQ(bytes_[1], 'M');
    std::string info;
    ASSERT_EQ(support::run("tiffinfo " + support::shellQuote(target) + " 2>&1", &info), 0);
    EXPECT_NE(info.find("LZW"), std::string::npos) << info;
    support::Image peer;
    ASSERT_TRUE(support::decodeWithImageMagick(target, peer));
    ASSERT_EQ(peer.width, image_.width);
    ASSERT_EQ(peer.height, image_.height);
    // The peer rounds the 16-bit colour map down: within one level.
    for (size_t i = 0; i < peer.rgb.size(); ++i) {
        // Both values are widened to int first; a difference of unsigned bytes kept unsigned would
        // wrap for a darker peer pixel.
        ASSERT_LE(std::abs(int(peer.rgb[i]) - int(image_.rgb[i])), 1) << i;
    }
    expectReimport(target);
}

TEST_F(Exports, BmpVersionShowsInTheFile)
{
    std::string target = exportThrough("BMP", 8, {12, 1});
    // The size field read next takes four bytes at offset 14, just after the 14-byte file header,
    // so 18 bytes are needed.
    ASSERT_GE(bytes_.size(), 18u);
    EXPECT_EQ(common::loadLE32(bytes_.data() + 14), 12u); // Presentation Manager header
    support::Image peer;
    ASSERT_TRUE(support::decodeWithCommand("bmptopnm " + support::shellQuote(target), peer));
    EXPECT_EQ(support::compareRgb(peer, image_), "");
    expectReimport(target);
    target = exportThrough("BMP", 8, {10, 1});
    EXPECT_NE(bytes_[0], 'B'); // Windows 2.x: no file header
    expectReimport(target, true);
}

TEST_F(Exports, MsPaintAndClipboardVersions)
{
    std::string target = exportThrough("MSP", 1, {10, 1});
    EXPECT_EQ(std::string(bytes_.begin(), bytes_.begin() + 4), "DanM"); // version 1
    target = exportThrough("MSP", 1, {11, 1});
    EXPECT_EQ(std::string(bytes_.begin(), bytes_.begin() + 4), "LinS"); // version 2
    target = exportThrough("CLP", 8, {10, 1});
    // The next export overwrites bytes_, so the first file is copied for the comparison at the
    // end.
    std::vector<uint8_t> v2 = bytes_;
    expectReimport(target, true);
    target = exportThrough("CLP", 8, {11, 1});
    expectReimport(target);
    EXPECT_NE(v2, bytes_);
}

TEST_F(Exports, StoryboardModeShowsInTheSize)
{
    // The source is 48 x 32 pixels. It comes back as a full screen of the mode, so the size alone
    // shows which button was used.
    std::string target = exportThrough("PIC", 8, {14, 1}); // mode 11: 640 x 480 x 256
    support::Image back;
    ASSERT_EQ(support::importToImage(target, back), 0);
    EXPECT_EQ(back.width, 640u);
    EXPECT_EQ(back.height, 480u);
    target = exportThrough("PIC", 8, {13, 1}); // mode 10: 320 x 200 x 256
    ASSERT_EQ(support::importToImage(target, back), 0);
    EXPECT_EQ(back.width, 320u);
    EXPECT_EQ(back.height, 200u);
}

TEST_F(Exports, EpsSizesShowInTheBoundingBox)
{
    // In points: left 27 + 36 = 63, right 63 + 4 * 72 = 351, top 765. The height of 2.67 inches is
    // 192.24 points, so the bottom lies at 572.76 and is rounded down to 572.
    std::string target = exportThrough("EPS", 8, {18, 1}, {{10, "4"}, {12, "0.5"}});
    std::string text(bytes_.begin(), bytes_.end());
    // 4 inches wide, 2.67 high (the 3:2 aspect), half an inch from the left of
    // the placement origin (27, 765).
    EXPECT_NE(text.find("%%BoundingBox: 63 572 351 765"), std::string::npos) << text.substr(0, 200);
    // Ghostscript is optional. The nullpage device draws nothing, so the exit code only shows that
    // the file runs as a PostScript program.
    if (support::haveTool("gs")) {
        EXPECT_EQ(support::run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage " +
                               support::shellQuote(target) + " >/dev/null 2>&1"),
                  0);
    }
}

TEST_F(Exports, PclResolutionAndFlagsShowInTheFile)
{
    std::string target = exportThrough("PCL", 1, {17, 20, 21, 1});
    std::string text(bytes_.begin(), bytes_.end());
    EXPECT_NE(text.find("\x1b*t90R"), std::string::npos);
    ASSERT_FALSE(bytes_.empty());
    EXPECT_EQ(bytes_.back(), 0x0C); // form feed
    // Boxes 20 and 21 open checked, as the first export stored them, so clicking them again turns
    // them off. That is why no form feed ends this file.
    target = exportThrough("PCL", 1, {18, 20, 21, 1});
    text.assign(bytes_.begin(), bytes_.end());
    EXPECT_NE(text.find("\x1b*t190R"), std::string::npos);
    EXPECT_NE(bytes_.back(), 0x0C);
}

} // namespace
