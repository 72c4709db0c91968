// The dialog's flow on the program's own pages: the root page and Miscellaneous (page 93)
// filled from the record, read back when another node is chosen or on OK, a text that is not a
// number stopping the read-back, Restore Defaults and Restore All Defaults, the Use SIMD and
// Use Multithreading rows with their program-wide switches, and the focus rule.

#include <gtest/gtest.h>

#include <memory>

#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/progress.h"
#include "numeric/simd.h"
#include "platform/testing/scripted_ui.h"
#include "properties/dialog2.h"
#include "properties/rowtext.h"

namespace {

using platform::testing::ScriptedUi;

// These are positions for OnTreeSelChanged. OpenAt takes other numbers for the same nodes, -1 for
// the root and 93 for Miscellaneous, so the two must not be mixed.
constexpr int kRootNode = 0, kMiscellaneousNode = 114;  // positions in the tree

// useSimd, runInWorker and the processor flags are program-wide and outlive a test, so SetUp keeps
// the two switches and TearDown puts them back. Without that, an OnOK in one test would change
// what the next one starts with.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record = std::make_unique<settings>();
    savedSimd = useSimd;
    savedWorker = runInWorker;
    // A default record shows "True" for Use SIMD, and reading that back without SSE and SSE2
    // raises a message. With both flags set, the tests that call OnOK with no scripted message can
    // run.
    processorHasSse = processorHasSse2 = true;
  }
  void TearDown() override {
    useSimd = savedSimd;
    runInWorker = savedWorker;
    processorHasSse = processorHasSse2 = false;
  }
  // The dialog writes into *record, so the record must outlive it. The node and the focus row are
  // chosen before OnInitDialog, which fills the page.
  std::unique_ptr<Dialog2> openAt(int node, int row = 1) {
    auto dlg = std::make_unique<Dialog2>(*record);
    dlg->OpenAt(node, row);
    dlg->OnInitDialog();
    return dlg;
  }
  std::unique_ptr<settings> record;
  bool savedSimd = false, savedWorker = false;
};

TEST_F(DialogTest, MiscellaneousPageShowsTheRecord) {
  record->soundOnCompletion = 1;
  record->miscParams.colorSpaceGamma = 2.2f;
  record->miscParams.paintCursorYOffset = -2;
  // The row shows the name that belongs to the stored number: -15 appears as "IDLE".
  record->threadPriority = -15;
  record->undoBackups = 3;
  auto dlg = openAt(93);
  EXPECT_EQ(dlg->Caption(), "Miscellaneous");
  struct Row {
    int row;
    const char* label;
    const char* edit;
  } rows[] = {{1, "Sound Process Completion", "True"},
              {2, "Awaken Monitor at Process Completion", "True"},
              {3, "Monitor Sleep at Process Beginning", "False"},
              {4, "", ""},
              {5, "Color Space Gamma", "2.200000"},
              {8, "Paint Cursor Y Offset", "-2"},
              {10, "Use SIMD (Single Instruction Multiple Data)", "True"},
              {12, "Thread Priority", "IDLE"},
              {14, "Number of Backups for Undo", "3"},
              {20, "", ""}};
  // Rows 4 and 20 are not used by the page and must be blank. Rows 2 and 3 show the record's
  // defaults, since the test does not set them.
  for (const Row& r : rows) {
    EXPECT_EQ(dlg->Row(r.row).label, r.label) << r.row;
    EXPECT_EQ(dlg->Row(r.row).edit, r.edit) << r.row;
  }
  EXPECT_EQ(dlg->Row(12).items.size(), 7u);
  EXPECT_EQ(dlg->Row(14).items.front(), "0");
  // A priority without a name leaves the text of row 8 in the edit field.
  record->threadPriority = 3;
  // FillPage takes a page code and overwrites the rows without reading them back. Rows 10 and 11
  // lie between 8 and 12, yet "-2" is what stays, so their "True" or "False" does not replace the
  // carried text.
  dlg->FillPage(93);
  EXPECT_EQ(dlg->Row(12).edit, "-2");
}

TEST_F(DialogTest, ChoosingAnotherNodeReadsThePageBackAndCancelKeepsIt) {
  auto dlg = openAt(-1);
  EXPECT_EQ(dlg->Row(1).edit, "True");
  dlg->Row(1).edit = "False";   // Auto Query
  dlg->Row(2).edit = "true";    // not "True": Auto Menu stays
  // The page on show is read back first and the new one filled afterwards. In the other order the
  // edits would already be gone.
  dlg->OnTreeSelChanged(kMiscellaneousNode);
  EXPECT_EQ(record->autoQuery, 0);
  EXPECT_EQ(record->autoMenu, 0);
  EXPECT_EQ(dlg->CurrentPage(), 93);
  // Edits on the page on show are not read back when the dialog is cancelled.
  dlg->Row(14).edit = "7";
  // Destroying the dialog without OnOK stands for Cancel here, so the typed 7 must not reach the
  // record.
  dlg.reset();
  EXPECT_EQ(record->undoBackups, settings().undoBackups);
}

TEST_F(DialogTest, TextThatIsNoNumberStopsTheReadBack) {
  auto dlg = openAt(93);
  dlg->Row(1).edit = "True";
  dlg->Row(7).edit = "12abc";
  dlg->Row(8).edit = "3";
  dlg->Row(14).edit = "5";
  {
    ScriptedUi ui;
    ui.expectMessage("Please enter an integer.", "Viqworks");
    // Rows are stored one by one as they are read, with no rollback: row 1 is already in the
    // record when row 7 stops the read-back, while rows 8 and 14 are not reached.
    EXPECT_FALSE(dlg->OnOK());
  }
  EXPECT_EQ(dlg->FailedRow(), 7);
  EXPECT_EQ(record->soundOnCompletion, 1) << "rows before it are stored";
  EXPECT_EQ(record->miscParams.paintCursorYOffset, settings().miscParams.paintCursorYOffset);
  EXPECT_EQ(record->undoBackups, settings().undoBackups);
  // The same text when another node is chosen: the message, then the new page.
  {
    ScriptedUi ui;
    ui.expectMessage("Please enter an integer.", "Viqworks");
    // Row 7 still holds "12abc", so the message comes again, but the page changes all the same and
    // the 5 typed in row 14 is lost.
    dlg->OnTreeSelChanged(kRootNode);
  }
  EXPECT_EQ(dlg->Caption(), "Properties");
  EXPECT_EQ(record->undoBackups, settings().undoBackups);
}

TEST_F(DialogTest, MiscellaneousRangesAndChoices) {
  struct Case {
    int row;
    const char* text;
    std::int32_t expected;  // the field afterwards (its start when refused)
  } cases[] = {{7, "-6", 0}, {7, "-5", -5}, {8, "6", 0}, {8, "5", 5}, {14, "11", 5}, {14, "0", 0},
               {12, "NORMAL", 0}, {12, "IDLE", -15}, {12, "idle", 0}};
  for (const Case& c : cases) {
    // A new record for each case keeps a stored value from passing for the result of the next.
    // Backups start at 5 so that a refused "11" (5) differs from an accepted "0" (0).
    record = std::make_unique<settings>();
    record->undoBackups = 5;
    record->miscParams.paintCursorXOffset = record->miscParams.paintCursorYOffset = 0;
    record->threadPriority = 0;
    auto dlg = openAt(93);
    dlg->Row(c.row).edit = c.text;
    // A value out of range is not a failure: OnOK succeeds and the field keeps its old value. Text
    // that cannot be read as a number is what makes it return false.
    EXPECT_TRUE(dlg->OnOK());
    std::int32_t value = c.row == 7 ? record->miscParams.paintCursorXOffset
                         : c.row == 8 ? record->miscParams.paintCursorYOffset
                         : c.row == 12 ? record->threadPriority
                                       : record->undoBackups;
    EXPECT_EQ(value, c.expected) << c.row << " " << c.text;
  }
  auto dlg = openAt(93);
  dlg->Row(5).edit = "0";
  EXPECT_TRUE(dlg->OnOK());
  EXPECT_EQ(record->miscParams.colorSpaceGamma, settings().miscParams.colorSpaceGamma);
}

TEST_F(DialogTest, UseSimdAndUseMultithreadingSetTheProgramSwitches) {
  // "True" needs both SSE and SSE2, otherwise a message appears and 0 is stored. "maybe" matches
  // neither word, so the stored 2 stays; it then counts as on, which passes with both flags and
  // gives the message and 0 without them.
  struct Case {
    bool sse, sse2;
    std::uint8_t stored;
    const char* text;
    bool message;
    std::uint8_t expected;
  } cases[] = {{true, true, 0, "True", false, 1},  {true, false, 1, "True", true, 0},
               {false, true, 0, "True", true, 0},  {true, true, 1, "False", false, 0},
               {false, false, 0, "False", false, 0}, {true, true, 2, "maybe", false, 2},
               {false, false, 2, "maybe", true, 0}};
  for (const Case& c : cases) {
    processorHasSse = c.sse;
    processorHasSse2 = c.sse2;
    record->useSimdSetting = c.stored;
    // The switch starts opposite to the expected result, so the later check can pass only if the
    // read-back has set it.
    useSimd = c.expected == 0;
    auto dlg = openAt(93);
    dlg->Row(10).edit = c.text;
    // Multithreading gets the opposite of the expected SIMD setting, so mixing up the two rows or
    // their switches would show.
    dlg->Row(11).edit = c.expected ? "False" : "True";
    ScriptedUi ui;
    if (c.message) ui.expectMessage("Apparently, your computer doesn't\nsupport SSE and SSE2!");
    EXPECT_TRUE(dlg->OnOK());
    EXPECT_EQ(record->useSimdSetting, c.expected);
    EXPECT_EQ(useSimd, c.expected != 0);
    EXPECT_EQ(record->useMultithreadingSetting, c.expected ? 0 : 1);
    EXPECT_EQ(runInWorker.load(), c.expected == 0);
  }
}

TEST_F(DialogTest, RestoreDefaultsAndRestoreAllDefaults) {
  auto dlg = openAt(93);
  record->undoBackups = 9;
  record->useSimdSetting = 0;
  // A changed field of another page shows that Restore Defaults stays within the page on show.
  record->backgroundGrey = 99;  // page 91's field
  useSimd = true;
  dlg->Row(14).edit = "2";  // edits on show are dropped by the refill
  dlg->OnRestoreDefaults();
  EXPECT_EQ(record->undoBackups, settings().undoBackups);
  EXPECT_EQ(record->useSimdSetting, 1);
  EXPECT_TRUE(useSimd) << "the switch follows at the next read-back";
  EXPECT_EQ(record->backgroundGrey, 99);
  EXPECT_EQ(dlg->Row(14).edit, FormatText("%d", settings().undoBackups));

  // A page without rows only refills.
  dlg->OnTreeSelChanged(17);  // "Basic Operations"
  EXPECT_EQ(dlg->Caption(), "Basic Operations");
  dlg->OnRestoreDefaults();
  EXPECT_EQ(record->backgroundGrey, 99);

  record->reservedWord = 1234;
  record->prog.stepCount = 3;
  record->autoQuery = 0;
  // Unlike the page's own button, this resets fields of pages that are not on show. reservedWord
  // keeps its value, and the page on show stays the same.
  dlg->OnRestoreAllDefaults();
  EXPECT_EQ(record->reservedWord, 1234);
  EXPECT_EQ(record->prog.stepCount, 0);
  EXPECT_EQ(record->backgroundGrey, settings().backgroundGrey);
  EXPECT_EQ(record->autoQuery, 1);
  EXPECT_EQ(dlg->Caption(), "Basic Operations");
}

TEST_F(DialogTest, FocusGoesToTheRequestedRowOnceThenToRowOne) {
  struct Case {
    // Rows 0 to 20 are taken as asked, while 21 and -3 lie outside and give 0.
    int row, first;
  } cases[] = {{12, 12}, {1, 1}, {20, 20}, {0, 0}, {21, 0}, {-3, 0}};
  for (const Case& c : cases) {
    auto dlg = openAt(93, c.row);
    EXPECT_EQ(dlg->TakeFocusRow(), c.first) << c.row;
    // The first call uses up the request, so a second call gives row 1 whatever was asked for.
    EXPECT_EQ(dlg->TakeFocusRow(), 1) << c.row;
  }
}

}  // namespace
