// The real Properties dialog offscreen: the query of a command opens it at a node with the
// row's drop-down focused; an edited row is in the record after OK; a text that is no number
// keeps the dialog open on its row; the tree holds every node; every text it shows fits.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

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

// Under the platform's font: the row numbers fit their column; on every page, each row's label
// fits its box, and the edit field and every listed text of its drop-down fit the edit field;
// every node of the fully expanded tree fits its column, which shows it whole or scrolls
// sideways to it where the screen is too narrow (as the offscreen screen may be).
TEST_F(PropertiesDialogTest, EveryTextFitsItsWidgetOnEveryPage) {
  PropertiesDialog dlg(theSettings);
  dlg.show();
  QApplication::processEvents();
  const QFontMetrics fm(dlg.font());
  EXPECT_LE(dlg.width(), dlg.screen()->availableGeometry().width());

  for (int r = 1; r <= Dialog2::kRows; r++) {
    QLabel* number = dlg.number(r);
    EXPECT_EQ(number->text(), QString::number(r));
    EXPECT_LE(fm.horizontalAdvance(number->text()), number->contentsRect().width()) << "row number " << r;
  }

  QStringList cut;
  QTreeWidget* tree = dlg.tree();
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    tree->setCurrentItem(*it);
    for (int r = 1; r <= Dialog2::kRows; r++) {
      QLabel* label = dlg.label(r);
      if (fm.horizontalAdvance(label->text()) > label->contentsRect().width()) {
        cut << (*it)->text(0) + " label " + QString::number(r) + ": " + label->text();
      }
      QComboBox* combo = dlg.combo(r);
      // A line edit draws its text 2 pixels in from either side.
      const int room = combo->lineEdit()->contentsRect().width() - 4;
      QStringList texts{combo->currentText()};
      for (int i = 0; i < combo->count(); i++) texts << combo->itemText(i);
      for (const QString& text : texts) {
        if (fm.horizontalAdvance(text) > room) cut << (*it)->text(0) + " row " + QString::number(r) + ": " + text;
      }
    }
  }
  EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();

  tree->expandAll();
  QApplication::processEvents();
  // An item view draws the text inside the focus frame's margin plus one pixel on either side.
  const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
  const int reach = tree->viewport()->width() + tree->horizontalScrollBar()->maximum();
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    QRect r = tree->visualItemRect(*it);
    QString text = (*it)->text(0);
    EXPECT_LE(fm.horizontalAdvance(text) + margins, r.width()) << text.toStdString();
    EXPECT_LE(r.right() + tree->horizontalScrollBar()->value(), reach) << text.toStdString();
  }
}

}  // namespace
