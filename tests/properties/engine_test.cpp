// The page engine without widgets: filling rows from the record, reading typed texts back by
// the row kinds and their range rules, stopping at a text that is not a number, Restore
// Defaults and Restore All Defaults, the read order and hooks of a page, and the focus rule.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "app/settings/settings.h"
#include "numeric/progress.h"
#include "platform/testing/scripted_ui.h"
#include "properties/dialog2.h"
#include "properties/rowtext.h"

namespace {

using platform::testing::ScriptedUi;

// ---- a page with one row of every kind and rule ----

constexpr double kDepths[] = {8, 16};
// Each choice pairs the text on show with the number kept in the field.
constexpr Choice kSpaces[] = {{"BW", 1}, {"RGB", 2}, {"YCbCr", 3}};
// The numbers have gaps: "Open" is third in the list but stores 4, so a position in the list
// cannot stand in for the value.
constexpr Choice kOperations[] = {{"Train", 0}, {"Create Net", 1}, {"Open", 4}};

constexpr PageRow kKindRows[] = {
    NumberRow(1, "Depth", FieldType::I32, 160, "%d", "8|16", OneOf(kDepths)),
    NumberRow(2, "Level", FieldType::I32, 164, "%d", "0|9", Between(0, 9)),
    NumberRow(3, "Fraction", FieldType::F32, 1456, "%f", "0.5", Between(0, 1).openLow()),
    NumberRow(4, "Below double 0.1", FieldType::F32, 1480, "%f", "0", Between(0, 0.1)),
    NumberRow(5, "Below float 0.1", FieldType::F32, 1484, "%f", "0", AtMost(0.1f)),
    NumberRow(6, "Even", FieldType::I32, 736, "%d", "2", AtLeast(2).onlyEven()),
    NumberRow(7, "Odd", FieldType::I32, 1792, "%d", "3", AtLeast(3).onlyOdd()),
    NumberRow(8, "Not zero", FieldType::I32, 132, "%d", "10", Between(-1024, 1024).excluding(0)),
    NumberRow(9, "Capped", FieldType::F32, 848, "%f", "Infinity|0", Between(0, 10000).clampingHigh())
        .special("Infinity", 10000),
    NumberRow(10, "Fixed on a miss", FieldType::F32, 1408, "%f", "1", Above(0)).stores(1),
    NumberRow(11, "Double", FieldType::F64, 81104, "%f", "0.01", Above(0)).readAsFloat(),
    NumberRow(12, "Signed byte", FieldType::I8, 84236, "%d", "2|21", Between(2, 21)),
    ChoiceRow(13, "Space", FieldType::I32, 172, kSpaces, "YCbCr|RGB|BW"),
    ChoiceRow(14, "Operation", FieldType::I32, 1312, kOperations, "Train|Create Net|Open").stores(1),
    TrueFalseRow(15, "Switch", 184),
    TextRow(16, "Suffix", 185, 65, ".Batch"),
    TextRow(17, "Extension", 441, 257, "PNG|JPG|BMP").onlyOffered("PNG"),
    KernelRow(18, "Kernel", 1180, "Box|Lanczos3|Lanczos15"),
    ColourRow(19, "Colour", 1648, "0,0,0"),
    ExpressionRow(20, "Scale", 800, "%.16f", "0.5|2", Above(0)),
};

// Page 2: fill details.
constexpr Choice kModes[] = {{"Driver", 0}, {"Triangulation", 1}, {"Lanczos", 2}};
// The order matters here: a choice or kernel row with no text for its value shows what an earlier
// row left, so row 4 depends on row 3 and row 6 on row 5.
constexpr PageRow kFillRows[] = {
    NoteRow(1, "(a note)"),
    NumberRow(2, "Small", FieldType::F32, 1504, nullptr, "1e-16|1", Above(0)).fixedOrExponent(),
    NumberRow(3, "Width", FieldType::I32, 1724, "%d", nullptr, AtLeast(1)).listingOnlyTheValue(),
    KernelRow(4, "Kernel", 1084, "Box"),
    ChoiceRow(5, "Mode", FieldType::I32, 80916, kModes, "Driver|Triangulation|Lanczos").showsOnMiss(0),
    ChoiceRow(6, "Space", FieldType::I32, 172, kSpaces, "BW"),
    NumberRow(7, "Many", FieldType::I32, 1744, "%d",
              "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|31|32|33|34|35|36|37",
              AnyNumber()),
    NumberRow(8, "Signed byte", FieldType::I8, 84237, "%d", nullptr, AnyNumber()),
    NumberRow(9, "Three places", FieldType::F32, 780, "%.3f", nullptr, AnyNumber()),
};

// Page 3: read order and page hooks.
int readBacks = 0, restores = 0;
constexpr PageRow kOrderRows[] = {
    NumberRow(1, "First in the table", FieldType::I32, 160, "%d", nullptr, AnyNumber()),
    NumberRow(2, "Read first", FieldType::I32, 164, "%d", nullptr, AnyNumber()),
};
// These are row numbers, not indexes: row 2 is read before row 1.
constexpr int kOrder[] = {2, 1};
// Offset 160 is left out on purpose of the check: Restore Defaults must reset row 2's field and
// leave row 1's alone.
constexpr FieldRef kOrderRestore[] = {I32At(164)};

// The hooks are lambdas without captures, so they can count only through the two namespace-level
// counters.
constexpr PageTable kTestPages[] = {
    Page(1, kKindRows),
    Page(2, kFillRows),
    Page(3, kOrderRows, kOrderRestore)
        .readingInOrder(kOrder)
        .afterFilling([](Dialog2& dlg) { dlg.SetRowLabel(20, FormatText("%d.  %s", 1, "NoOp")); })
        .afterReadingBack([](settings&) { readBacks++; })
        .afterRestoring([](settings&) { restores++; }),
};

// The dialog gets this function as its page lookup in place of the program's tables. The pointer
// stays valid because the tables are static, and nullptr for an unknown code, such as 4, makes the
// page blank.
const PageTable* testPages(int code) {
  for (const PageTable& p : kTestPages)
    if (p.code == code) return &p;
  return nullptr;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { record = std::make_unique<settings>(); }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(record.get()); }
  // The type of v decides how many bytes are written, so callers spell it out: std::int8_t{-3}
  // writes one byte and leaves its neighbours alone. memcpy works at unaligned offsets too.
  template <class T>
  void put(std::uint32_t offset, T v) { std::memcpy(bytes() + offset, &v, sizeof v); }
  std::string text(std::uint32_t offset) { return reinterpret_cast<const char*>(bytes() + offset); }
  std::unique_ptr<settings> record;
};

// The fields of page 1 before every case: none of them equals a value a case stores.
void setKindStarts(settings& s) {
  auto* b = reinterpret_cast<std::uint8_t*>(&s);
  // As in the fixture's put, the literal sets the width: 0.5f would fill only half of the double
  // at 81104.
  auto put = [b](std::uint32_t off, auto v) { std::memcpy(b + off, &v, sizeof v); };
  put(160, std::int32_t{77});
  put(164, std::int32_t{7});
  put(1456, 0.25f);
  put(1480, 0.05f);
  put(1484, 0.02f);
  put(736, std::int32_t{6});
  put(1792, std::int32_t{9});
  put(132, std::int32_t{50});
  put(848, 500.0f);
  put(1408, 2.0f);
  put(81104, 0.5);
  put(84236, std::int8_t{7});
  put(172, std::int32_t{3});
  put(1312, std::int32_t{4});
  put(184, std::uint8_t{1});
  std::strcpy(reinterpret_cast<char*>(b + 185), "start");
  std::strcpy(reinterpret_cast<char*>(b + 441), "BMP");
  put(1180, std::int32_t{-1});
  b[1648] = 1, b[1649] = 2, b[1650] = 3;
  put(800, 1.5);
}

// Two outcomes are kept apart. A readable value outside the range is refused quietly and the
// read-back returns true; text that is no number brings a message, a false return and the row's
// number in FailedRow.
TEST_F(EngineTest, RowsReadBackByTheirKindAndRange) {
  struct Case {
    int row;
    const char* text;
    double value;                   // the number the field holds afterwards
    const char* stored = nullptr;   // text and colour rows: the field as text
    const char* message = nullptr;  // the read-back stops with this message
  };
  // 64 characters and the terminating zero fill the 65 bytes of row 16 exactly.
  const std::string long64(64, 'x');
  // Some results come from conversions. Colour parts keep their low byte, so 300 becomes 300 - 256
  // = 44, -1 becomes 255, and 10/4 = 2.5 becomes 2. Row 9 cuts 20000 down to 10000 but refuses -1.
  // Row 10 stores 1 for a refused value. Row 11 reads through a float, so its double holds 0.01f.
  // "99999999999" does not fit 32 bits and "1e39" does not fit a float, and both count as
  // unreadable. In row 20 a bad expression is refused without a message.
  const Case cases[] = {
      {1, "16", 16}, {1, " 8 ", 8}, {1, "24", 77}, {1, "12abc", 77, nullptr, kEnterAnInteger},
      {2, "+5", 5}, {2, "9", 9}, {2, "10", 7}, {2, "-1", 7},
      {2, "1.5", 7, nullptr, kEnterAnInteger}, {2, "", 7, nullptr, kEnterAnInteger},
      {2, "99999999999", 7, nullptr, kEnterAnInteger},
      {3, "0", 0.25f}, {3, "1", 1}, {3, "\t0.5 ", 0.5}, {3, "abc", 0.25f, nullptr, kEnterANumber},
      {3, "inf", 0.25f, nullptr, kEnterANumber}, {3, "1e39", 0.25f, nullptr, kEnterANumber},
      {4, "0.1", 0.05f}, {4, "0.09", 0.09f},
      {5, "0.1", 0.1f},
      {6, "5", 6}, {6, "4", 4}, {6, "0", 6},
      {7, "4", 9}, {7, "11", 11}, {7, "1", 9},
      {8, "0", 50}, {8, "-1024", -1024}, {8, "1025", 50},
      {9, "Infinity", 10000}, {9, "20000", 10000}, {9, "-1", 500}, {9, "300", 300},
      {10, "-1", 1}, {10, "0.01", 0.01f},
      {11, "0.01", static_cast<double>(0.01f)}, {11, "0", 0.5},
      {12, "21", 21}, {12, "22", 7}, {12, "1", 7}, {12, "-3", 7},
      {13, "RGB", 2}, {13, "rgb", 3}, {13, "Grey", 3},
      {14, "Open", 4}, {14, "Nothing", 1},
      {15, "False", 0}, {15, "true", 1},
      {16, "", 0, ""}, {16, long64.c_str(), 0, nullptr},
      {17, "JPG", 0, "JPG"}, {17, "TGA", 0, "PNG"},
      {18, "Gaussian(1.5)", -35}, {18, "Box", 0}, {18, "Lanczos15", 3}, {18, "lanczos3", 3},
      {19, "300,20,5", 0, "44,20,5"}, {19, "-1, 0 ,256", 0, "255,0,0"}, {19, "2*3,10/4,7", 0, "6,2,7"},
      {20, "1/3", 1.0 / 3}, {20, "2*3", 6}, {20, "1/0", 1.5}, {20, "abc", 1.5}, {20, "-2", 1.5},
  };
  const PageTable& page = kTestPages[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + ": \"" + c.text + "\"");
    // The record is shared by all cases, so the starting values are written again before each one.
    setKindStarts(*record);
    ScriptedUi ui;
    if (c.message) ui.expectMessage(c.message);
    Dialog2 dlg(*record, testPages);
    // Filling gives the other rows the texts of their own fields, so the single edit below is what
    // each case tests.
    dlg.FillPage(1);
    dlg.Row(c.row).edit = c.text;
    EXPECT_EQ(dlg.ReadBackPage(), c.message == nullptr);
    EXPECT_EQ(dlg.FailedRow(), c.message ? c.row : 0);
    const PageRow& row = page.rows[c.row - 1];
    if (row.kind == RowKind::Text) {
      // Without a stored text the typed one is expected unchanged.
      EXPECT_EQ(text(row.offset), c.stored ? c.stored : c.text);
    } else if (row.kind == RowKind::Colour) {
      const std::uint8_t* rgb = bytes() + row.offset;
      EXPECT_EQ(FormatText("%d,%d,%d", rgb[0], rgb[1], rgb[2]), c.stored ? c.stored : "1,2,3");
    } else {
      // The comparison is exact, which is why the float cases are written as 0.09f and not 0.09.
      EXPECT_EQ(FieldValue(bytes(), row.type, row.offset), c.value);
    }
  }
}

TEST_F(EngineTest, TextsLongerThanTheFieldAndColoursWithoutThreeNumbersKeepTheField) {
  setKindStarts(*record);
  {
    Dialog2 dlg(*record, testPages);
    dlg.FillPage(1);
    // With its terminating zero this needs 66 bytes, one more than the field has. The text is
    // refused whole rather than cut, and the read-back still succeeds.
    dlg.Row(16).edit = std::string(65, 'y');
    EXPECT_TRUE(dlg.ReadBackPage());
    EXPECT_EQ(text(185), "start");
  }
  // Too few numbers, no numbers, a division by zero and an empty text all stop the read-back, and
  // the message quotes what was typed.
  for (const char* colour : {"1,2", "a,b,c", "1,2/0,3", ""}) {
    ScriptedUi ui;
    ui.expectMessage(std::string("Invalid entry:\n") + colour + "\nTry again!");
    Dialog2 dlg(*record, testPages);
    dlg.FillPage(1);
    dlg.Row(19).edit = colour;
    dlg.Row(20).edit = "4";  // after the failing row: not read
    EXPECT_FALSE(dlg.ReadBackPage()) << colour;
    EXPECT_EQ(dlg.FailedRow(), 19);
    // The three bytes are packed into one number, 1 * 65536 + 2 * 256 + 3, so one check covers the
    // whole colour.
    EXPECT_EQ(bytes()[1648] * 65536 + bytes()[1649] * 256 + bytes()[1650], 0x010203);
    EXPECT_EQ(FieldValue(bytes(), FieldType::F64, 800), 1.5);
  }
}

TEST_F(EngineTest, FillShowsTheRecordByRowKind) {
  setKindStarts(*record);
  put(1504, 1e-9f);
  put(1724, std::int32_t{640});
  put(1084, std::int32_t{7});      // no kernel has code 7: the text of row 3 stays
  put(80916, std::int32_t{9});     // no mode 9: shows "Driver"
  put(1744, std::int32_t{1});
  put(84237, std::int8_t{-3});
  put(780, 2.0f);
  Dialog2 dlg(*record, testPages);
  dlg.FillPage(1);
  EXPECT_EQ(dlg.Row(3).edit, "0.250000");
  EXPECT_EQ(dlg.Row(9).edit, "500.000000");
  EXPECT_EQ(dlg.Row(13).edit, "YCbCr");
  EXPECT_EQ(dlg.Row(15).edit, "True");
  EXPECT_EQ(dlg.Row(16).edit, "start");
  EXPECT_EQ(dlg.Row(18).edit, "Bicubic(-0.5)");
  EXPECT_EQ(dlg.Row(19).edit, "1,2,3");
  EXPECT_EQ(dlg.Row(20).edit, "1.5000000000000000");
  EXPECT_EQ(dlg.Row(13).items, (std::vector<std::string>{"YCbCr", "RGB", "BW"}));
  EXPECT_EQ(dlg.Row(15).items, (std::vector<std::string>{"True", "False"}));
  // 10000 is the number behind "Infinity" in row 9. The name works both ways, while 500 above is
  // shown as a plain number.
  put(848, 10000.0f);
  dlg.FillPage(1);
  EXPECT_EQ(dlg.Row(9).edit, "Infinity");

  put(172, std::int32_t{5});  // no space 5: row 6 shows the text row 5 left
  dlg.FillPage(2);
  EXPECT_EQ(dlg.Row(1).label, "(a note)");
  EXPECT_TRUE(dlg.Row(1).edit.empty() && dlg.Row(1).items.empty());
  // "%f" would print this value as 0.000000, so the row changes to exponent form. At 0.5, further
  // down, it uses the fixed form.
  EXPECT_EQ(dlg.Row(2).edit, "1.000000e-09");
  EXPECT_EQ(dlg.Row(3).edit, "640");
  EXPECT_EQ(dlg.Row(3).items, std::vector<std::string>{"640"});
  EXPECT_EQ(dlg.Row(4).edit, "640");
  EXPECT_EQ(dlg.Row(5).edit, "Driver");
  // Row 5 has no mode 9 and shows its fallback "Driver", and that text is then carried on to row
  // 6.
  EXPECT_EQ(dlg.Row(6).edit, "Driver");
  // The table offers 37 texts, of which the drop-down takes 35.
  EXPECT_EQ(dlg.Row(7).items.size(), 35u);
  EXPECT_EQ(dlg.Row(8).edit, "-3");
  EXPECT_EQ(dlg.Row(9).edit, "2.000");
  // Row 10 was in use on page 1, so this also shows that filling clears rows the new page does not
  // have.
  EXPECT_TRUE(dlg.Row(10).label.empty() && dlg.Row(10).edit.empty());
  put(1504, 0.5f);
  dlg.FillPage(2);
  EXPECT_EQ(dlg.Row(2).edit, "0.500000");
  // A page without a table shows 20 empty rows.
  dlg.FillPage(4);
  EXPECT_EQ(dlg.CurrentPage(), 4);
  for (int r = 1; r <= Dialog2::kRows; r++) EXPECT_TRUE(dlg.Row(r).label.empty() && dlg.Row(r).items.empty());
}

TEST_F(EngineTest, ReadOrderAndPageHooks) {
  put(160, std::int32_t{1});
  put(164, std::int32_t{2});
  ScriptedUi ui;
  ui.expectMessage(kEnterAnInteger);
  Dialog2 dlg(*record, testPages);
  dlg.FillPage(3);
  dlg.Row(1).edit = "x";
  dlg.Row(2).edit = "20";
  readBacks = restores = 0;
  // Row 2 stores its 20, then the "x" in row 1 stops the read-back, which is why one of the two
  // fields has changed.
  EXPECT_FALSE(dlg.ReadBackPage());
  EXPECT_EQ(FieldValue(bytes(), FieldType::I32, 164), 20) << "row 2 is read first";
  EXPECT_EQ(FieldValue(bytes(), FieldType::I32, 160), 1);
  EXPECT_EQ(readBacks, 0) << "an incomplete read-back runs no page step";
  dlg.Row(1).edit = "10";
  EXPECT_TRUE(dlg.ReadBackPage());
  EXPECT_EQ(readBacks, 1);
  // Written behind the dialog's back, so the "30" in row 1 can come only from the refill.
  put(160, std::int32_t{30});
  dlg.OnRestoreDefaults();
  EXPECT_EQ(restores, 1);
  EXPECT_EQ(record->fileParams.pngCompressionLevel, settings().fileParams.pngCompressionLevel);
  EXPECT_EQ(FieldValue(bytes(), FieldType::I32, 160), 30) << "not in the page's restore list";
  EXPECT_EQ(dlg.Row(1).edit, "30") << "the page is filled again";
  EXPECT_EQ(dlg.Row(20).label, "1.  NoOp") << "labels made by the page";
}

TEST(RowText, IntegersAndNumbersAsTheDialogReadsThem) {
  struct IntCase {
    const char* text;
    bool ok;
    // Spaces and tabs around the number and a sign are allowed; anything left over, such as the
    // "abc" in "12abc", is not. The lowest value is written as -2147483647 - 1 because 2147483648
    // is too large for an int.
    std::int32_t value;
  } ints[] = {{"12", true, 12},   {" -7\t", true, -7}, {"+0", true, 0},          {"12abc", false, 0},
              {"", false, 0},     {" ", false, 0},     {"1 2", false, 0},        {"0x10", false, 0},
              {"2147483647", true, 2147483647},        {"-2147483648", true, -2147483647 - 1},
              {"2147483648", false, 0}};
  for (const IntCase& c : ints) {
    std::int32_t v = 0;
    EXPECT_EQ(ParseIntegerText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  struct RealCase {
    const char* text;
    bool ok;
    // A point may lack digits on one side, but an exponent needs digits, and a comma is not a
    // decimal point. Names such as "nan", hex floats and values beyond a double, such as 1e999,
    // are refused.
    double value;
  } reals[] = {{"0.5", true, 0.5}, {" .5 ", true, 0.5}, {"5.", true, 5}, {"-1e-3", true, -1e-3},
               {"1.0e16", true, 1e16}, {"+2", true, 2}, {"e5", false, 0}, {"1e", false, 0},
               {"nan", false, 0}, {"infinity", false, 0}, {"0x1p3", false, 0}, {"1,5", false, 0},
               {"1e999", false, 0}, {"-1, 1.0001", false, 0}};
  for (const RealCase& c : reals) {
    double v = 0;
    EXPECT_EQ(ParseNumberText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  std::string name = "kept";
  KernelCodeToName(-21, name);
  EXPECT_EQ(name, "Gaussian(0.25)");
  // An unknown code leaves the string as it was. That is how a kernel row comes to show the text
  // of an earlier row.
  KernelCodeToName(99, name);
  EXPECT_EQ(name, "Gaussian(0.25)");
}

}  // namespace
