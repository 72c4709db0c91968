// The real Properties dialog offscreen: the query of a command opens it at a node with the
// row's drop-down focused; an edited row is in the record after OK; a text that is no number
// keeps the dialog open on its row; the tree holds every node.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

#include "app/properties.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "properties/qt/propertiesdialog.h"

namespace {

// Runs `body` on the dialog once it is up (the dialog is modal: the test waits in its loop).
void whenDialogIsUp(std::function<void(PropertiesDialog&)> body) {
  QTimer::singleShot(0, [body] {
    auto* dialog = qobject_cast<PropertiesDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Let the first paint's focus request through. A body that leaves the dialog open fails
    // the test instead of hanging it.
    QTimer::singleShot(0, [dialog, body] {
      body(*dialog);
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog stayed open";
        dialog->reject();
      }
    });
  });
}

class PropertiesDialogTest : public ::testing::Test {
 protected:
  // The Use SIMD row's processor check must pass, or its message box would wait for a click.
  void SetUp() override {
    theSettings = settings();
    processorHasSse = processorHasSse2 = true;
  }
  void TearDown() override {
    theSettings = settings();
    processorHasSse = processorHasSse2 = false;
  }
};

TEST_F(PropertiesDialogTest, QueryOpensAtTheNodeAndOkStoresTheEditedRow) {
  theSettings.autoQuery = 1;
  theSettings.undoBackups = 2;
  whenDialogIsUp([](PropertiesDialog& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Miscellaneous");
    EXPECT_EQ(dlg.nodeOf(dlg.tree()->currentItem()), 114);
    EXPECT_EQ(dlg.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(dlg.tree()->topLevelItem(0)->childCount(), 17);
    EXPECT_EQ(QApplication::focusWidget(), dlg.combo(14));
    EXPECT_EQ(dlg.label(14)->text(), "Number of Backups for Undo");
    EXPECT_EQ(dlg.combo(14)->currentText(), "2");
    EXPECT_EQ(dlg.combo(14)->count(), 11);
    dlg.combo(14)->setEditText("4");
    dlg.findChild<QPushButton*>("ctl1")->click();
  });
  EXPECT_EQ(CPropertiesDlg().DoModalAtPage(93, 14, 0), 1);
  EXPECT_EQ(theSettings.undoBackups, 4);
}

TEST_F(PropertiesDialogTest, NoNumberKeepsTheDialogOpenAndCancelEndsIt) {
  bool messageSeen = false;
  whenDialogIsUp([&messageSeen](PropertiesDialog& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Properties");
    dlg.tree()->setCurrentItem(dlg.tree()->topLevelItem(0)->child(15));  // "Miscellaneous"
    EXPECT_EQ(dlg.windowTitle(), "Miscellaneous");
    dlg.combo(7)->setEditText("12abc");
    // The message box comes up inside OK; close it, then look at the dialog.
    QTimer::singleShot(0, [&messageSeen] {
      QWidget* box = QApplication::activeModalWidget();
      messageSeen = box && box->windowTitle() == "Viqworks";
      if (box) box->close();
    });
    dlg.findChild<QPushButton*>("ctl1")->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.focusWidget(), dlg.combo(7));
    dlg.findChild<QPushButton*>("ctl2")->click();
  });
  EXPECT_EQ(CPropertiesDlg().DoModalAtPage(-1, 1, 1), 2);
  EXPECT_TRUE(messageSeen);
  EXPECT_EQ(theSettings.miscParams.paintCursorXOffset, settings().miscParams.paintCursorXOffset);
}

TEST_F(PropertiesDialogTest, TypedTextIsReadBackAsTypedWhenEnterCloses) {
  whenDialogIsUp([](PropertiesDialog& dlg) {
    QComboBox* autoQuery = dlg.combo(1);
    ASSERT_EQ(autoQuery->currentText(), "True");
    autoQuery->lineEdit()->selectAll();
    QTest::keyClicks(autoQuery->lineEdit(), "false");
    QTest::keyClick(autoQuery->lineEdit(), Qt::Key_Return);
  });
  EXPECT_EQ(CPropertiesDlg().DoModalAtPage(-1, 1, 1), 1);
  EXPECT_EQ(theSettings.autoQuery, 1) << "\"false\" is not \"False\"";
}

}  // namespace
