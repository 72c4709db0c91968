// Input through the real widgets on the offscreen platform: synthetic mouse and key events on an
// image window, paint strokes with their overlay and brush cursor, the clipboard, the state
// titles of the menu bar, reopened and hovered menus, and full screen.

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/commandframe.h"
#include "app/inputstate.h"
#include "app/qt/imageview.h"
#include "app/qt/mainwindow.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "platform/qt/keymap.h"
#include "resources/resources.h"
#include "tests/app/window_fixture.h"
#include "tests/support/test_hooks.h"

namespace {

// Drives one real image window with synthetic mouse and key events and checks what the user would
// see. SetUp builds the main window in a temporary folder, opens an image window and gives it a 40
// by 30 picture; each test then sends events to view() and reads the result from the window's
// fields, the pane texts, the menu titles or a grabbed picture. Positions go through shown(),
// which depends on the origin that a paint sets, so a new picture or scroll needs shot() before
// the next mouse position is worked out. Settings, key and button flags, the stroke mask and the
// clipboard are global, so TearDown resets them.
class InputWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before the window is built, so that its constructor already meets default settings.
    theSettings = settings();
    window = std::make_unique<MainWindow>(folder.path());
    window->showMaximized();
    theApp.OnFileNew();
    QApplication::processEvents();
    ASSERT_NE(view(), nullptr);
    // Plane 0 of this picture holds 10 * x + y, which lets the tests compute the value expected at
    // a pixel: (3, 2) holds 32.
    viqtest::SetPicture(wnd(), 40, 30);
    shot();  // the first paint places the picture
  }
  void TearDown() override {
    // The window is destroyed first, while the settings made by the test still stand. The flags
    // below outlive it and would carry a held key or button into the next test.
    window.reset();
    theSettings = settings();
    ctrlAssign = shiftHeld = false;
    rightDrag = middleStroke = leftButtonDown = false;
    strokeMask.release();
    QGuiApplication::clipboard()->clear();
  }
  // Null when no subwindow is current or when its widget is not an ImageView. wnd() and shot()
  // need a non-null result, which SetUp asserts.
  ImageView* view() {
    QMdiSubWindow* s = window->mdi()->currentSubWindow();
    return s ? qobject_cast<ImageView*>(s->widget()) : nullptr;
  }
  CImageWnd& wnd() { return view()->wnd(); }
  // One fixed format, so that two grabs can be compared as whole images as well as pixel by pixel.
  QImage shot() { return view()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Where the paint shows an image pixel (row 0 is the bottom row of the picture): the point the
  // mouse takes to point at it.
  QPoint shown(int x, int y) {
    const CImageWnd& w = wnd();
    // Picture rows count up from the bottom and widget rows down from the top. With height 200,
    // origin 0 and no scroll, row 0 lies at y = 199 and row 29 at y = 170.
    return {w.m_originX + w.m_scrollX + x, view()->height() - 1 - (w.m_originY + w.m_scrollY + y)};
  }
  QPoint at(int x, int y) { return shown(x, y); }
  QString title(res::MenuId id) { return window->popup(id)->menuAction()->text(); }

  viqtest::TempProgramFolder folder;
  std::unique_ptr<MainWindow> window;
};

TEST_F(InputWindowTest, ClickReadsOutAndRightDragCrops) {
  QTest::mouseClick(view(), Qt::LeftButton, {}, at(3, 2));
  EXPECT_EQ(window->paneText(4), "  (3, 2) [32, 102, 10] (32.00, 102.00, 10.00)");
  // Both ends of the drag belong to the band: columns 2 to 11 make 10, rows 2 to 8 make 7.
  QTest::mousePress(view(), Qt::RightButton, {}, at(2, 2));
  QTest::mouseMove(view(), at(11, 8));
  EXPECT_EQ(window->paneText(0), "  10 X 7");
  QTest::mouseRelease(view(), Qt::RightButton, {}, at(11, 8));
  EXPECT_EQ(wnd().m_topLayer.width, 10);
  EXPECT_EQ(wnd().m_topLayer.height, 7);
  // The crop starts at pixel (2, 2), whose plane 0 value is 10 * 2 + 2.
  EXPECT_EQ(wnd().m_topLayer.planes[0].x[0], 22.0f);
  EXPECT_EQ(window->paneText(0), "  10 X 7");
  // Released with Ctrl held: recorded, not cropped.
  viqtest::SetPicture(wnd(), 40, 30);
  shot();
  QTest::mousePress(view(), Qt::RightButton, {}, at(2, 2));
  QTest::mouseMove(view(), at(11, 8));
  // Ctrl comes only with the release, so it is the modifier of that event that decides against the
  // crop.
  QTest::mouseRelease(view(), Qt::RightButton, Qt::ControlModifier, at(11, 8));
  EXPECT_EQ(wnd().m_topLayer.width, 40);
  EXPECT_EQ(wnd().m_rubberEnd[0], 11);
}

TEST_F(InputWindowTest, ClickNamesThePixelUnderThePointerAndTheRubberBandCropsTheOutlinedPixels) {
  // Client heights of both parities against the picture's 30 rows, the picture scrolled or not.
  QMdiSubWindow* sub = window->mdi()->currentSubWindow();
  // A maximised subwindow would not keep the sizes set below.
  sub->showNormal();
  for (int extra : {0, 1}) {
    for (int scroll : {0, 3}) {
      SCOPED_TRACE(testing::Message() << "client height +" << extra << ", scrolled " << scroll);
      viqtest::SetPicture(wnd(), 40, 30);
      // The frame around the view stays the same, so one more pixel outside is one more in the
      // client height and changes its parity.
      sub->resize(300, 200 + extra);
      QApplication::processEvents();
      wnd().m_scrollY = scroll;
      const QImage before = shot();
      // One pixel each in the bottom row, the top row and the left column, where an offset by one
      // would leave the picture.
      for (const QPoint& p : {QPoint(3, 0), QPoint(7, 29), QPoint(0, 12)}) {
        QTest::mouseClick(view(), Qt::LeftButton, {}, shown(p.x(), p.y()));
        EXPECT_TRUE(window->paneText(4).startsWith(QStringLiteral("  (%1, %2) ").arg(p.x()).arg(p.y())))
            << window->paneText(4).toStdString();
      }
      // A drag from the picture's bottom row at column 2 to pixel (11, 8): the outline runs
      // through the outermost pixels of that block, and the crop keeps exactly the block.
      QTest::mousePress(view(), Qt::RightButton, {}, shown(2, 0));
      QTest::mouseMove(view(), shown(11, 8));
      const QImage during = shot();
      QRect outline;
      // Collects the bounding rectangle of every pixel that the drag changed; the empty rectangle
      // takes on the first such pixel.
      for (int y = 0; y < during.height(); ++y)
        for (int x = 0; x < during.width(); ++x)
          if (during.pixel(x, y) != before.pixel(x, y)) outline |= QRect(x, y, 1, 1);
      // QRect includes both corner points. Row 8 is higher on the screen than row 0, so it gives
      // the top: 10 columns by 9 rows.
      EXPECT_EQ(outline, QRect(shown(2, 8), shown(11, 0)));
      QTest::mouseRelease(view(), Qt::RightButton, {}, shown(11, 8));
      const layer& top = wnd().m_topLayer;
      ASSERT_EQ(top.width, 10);
      ASSERT_EQ(top.height, 9);
      EXPECT_EQ(top.planes[0].x[0], 10.0f * 2 + 0);
      // The last value is the top right pixel of the block, (11, 8), which holds 118.
      EXPECT_EQ(top.planes[0].x[top.count - 1], 10.0f * 11 + 8);
    }
  }
}

TEST_F(InputWindowTest, KeysScrollAndHoldCtrlAndShift) {
  theSettings.scrollAmount = 5;
  QTest::keyClick(view(), Qt::Key_Left);
  QTest::keyClick(view(), Qt::Key_8, Qt::KeypadModifier);
  // Left moves by the scroll amount of 5, while 8 on the keypad moves by a single pixel.
  EXPECT_EQ(wnd().m_scrollX, -5);
  EXPECT_EQ(wnd().m_scrollY, 1);
  QTest::keyClick(view(), Qt::Key_Home);
  EXPECT_EQ(wnd().m_scrollX, 0);
  QTest::keyPress(view(), Qt::Key_Control);
  EXPECT_TRUE(ctrlAssign);
  QTest::keyRelease(view(), Qt::Key_Control);
  EXPECT_FALSE(ctrlAssign);
  QTest::keyPress(view(), Qt::Key_Shift);
  EXPECT_TRUE(shiftHeld);
  // K arrives without the Shift modifier although no release of Shift was sent; the flag has to
  // drop all the same.
  QTest::keyClick(view(), Qt::Key_K);
  EXPECT_FALSE(shiftHeld);
}

TEST_F(InputWindowTest, PaintStrokeShowsBlackAndAddsToTheMask) {
  theSettings.maskParams.paintCursorRadius = 2;
  QTest::keyClick(view(), Qt::Key_P);
  ASSERT_TRUE(wnd().m_paintMode);
  EXPECT_EQ(view()->cursor().shape(), Qt::BlankCursor);
  EXPECT_EQ(title(res::MenuPaint), "Paint( On)");
  wnd().SetCurrentOperation(4067, false);
  QTest::mousePress(view(), Qt::RightButton, {}, at(10, 10));
  QTest::mouseMove(view(), at(20, 10));
  // While the stroke is drawn, the brush positions so far are black (the one under the mouse
  // carries the brush cursor).
  ASSERT_TRUE(strokeMask.get(20, 10));
  // With radius 2 the press at column 10 covers 8 to 12: both edges and the centre are looked at.
  // The brush cursor around column 20 is clear of them.
  for (int x : {8, 10, 12}) {
    ASSERT_TRUE(strokeMask.get(x, 10)) << x;
    EXPECT_EQ(shot().pixelColor(shown(x, 10)), QColor(0, 0, 0)) << x;
  }
  EXPECT_NE(shot().pixelColor(shown(15, 20)), QColor(0, 0, 0));
  QTest::mouseRelease(view(), Qt::RightButton, {}, at(20, 10));
  ASSERT_TRUE(wnd().m_topLayer.hasMask());
  // Column 15 lies outside the brush at both mouse positions (8 to 12 and 18 to 22), so it is set
  // only if the stroke is joined up between them.
  EXPECT_TRUE(wnd().m_topLayer.mask.get(15, 10));
  EXPECT_FALSE(wnd().m_topLayer.mask.get(15, 20));
  EXPECT_EQ(title(res::MenuMask), "Mask( On)");
  // Show Unmasked Area (on since the start) now blackens the masked band.
  QApplication::processEvents();
  // Row 11 is one above the middle of the stroke, still inside the brush radius of 2.
  EXPECT_EQ(shot().pixelColor(shown(15, 11)), QColor(0, 0, 0));
  EXPECT_NE(shot().pixelColor(shown(15, 20)), QColor(0, 0, 0));
}

TEST_F(InputWindowTest, StrokesRunTheirOperationInsideThePaintedRegionAndUndoGivesItBack) {
  // An operation with a forward and an inverse form: plus or minus 50 in plane 0.
  static const OperationSpec addConstant = [] {
    OperationSpec op;
    op.id = 4054;
    op.kind = OperationSpec::Kind::SetF2;
    op.f3 = OperationSpec::F3Form::Inverse;
    op.run = [](CImageWnd& w, const OperationContext& ctx) {
      layer& l = *w.m_top;
      for (int i = 0; i < l.count; ++i) {
        // Without a selection the whole picture is changed. Values run row by row from the bottom:
        // in a picture 40 wide, index 215 is pixel (15, 5).
        if (!ctx.selection || ctx.selection->get(i % l.width, i / l.width)) l.planes[0].x[i] += ctx.inverse ? -50 : 50;
      }
    };
    return op;
  }();
  // This row and the operation are static, so the pointers handed over at registration stay valid
  // after the test ends.
  static const ViewCommand row{4054, nullptr, nullptr, &addConstant};
  CImageWnd::RegisterCommands(&row, 1);
  theSettings.maskParams.paintCursorRadius = 1;
  QTest::keyClick(view(), Qt::Key_P);
  wnd().SetCurrentOperation(4054, false);
  // The 40 is the picture's width, so this holds only while the picture keeps its size.
  auto red = [&](int x, int y) { return wnd().m_topLayer.planes[0].x[x + y * 40]; };
  QTest::mousePress(view(), Qt::RightButton, {}, at(5, 5));
  QTest::mouseMove(view(), at(25, 5));
  QTest::mouseRelease(view(), Qt::RightButton, {}, at(25, 5));
  EXPECT_EQ(red(15, 5), 10.0f * 15 + 5 + 50) << "the gap between the two positions is painted";
  EXPECT_EQ(red(15, 15), 10.0f * 15 + 15);
  EXPECT_EQ(shot().pixelColor(shown(15, 5)).red(), 10 * 15 + 5 + 50) << "and shown";
  // The middle button runs the inverse form. With radius 1 it reaches columns 14 to 16 only, so
  // (15, 5) goes from 205 back to 155 and (5, 5) keeps its 105.
  QTest::mousePress(view(), Qt::MiddleButton, {}, at(15, 5));
  QTest::mouseRelease(view(), Qt::MiddleButton, {}, at(15, 5));
  EXPECT_EQ(red(15, 5), 10.0f * 15 + 5);
  EXPECT_EQ(red(5, 5), 10.0f * 5 + 5 + 50);
  // Undo steps back over the middle stroke, then over the right one.
  QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(red(15, 5), 10.0f * 15 + 5 + 50);
  QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(red(15, 5), 10.0f * 15 + 5);
  EXPECT_EQ(red(5, 5), 10.0f * 5 + 5);
}

TEST_F(InputWindowTest, BrushCursorInvertsTheOutlineUnderTheMouse) {
  theSettings.maskParams.paintCursorRadius = 3;
  theSettings.maskParams.paintCursorColor = 0;
  const QPoint p = at(20, 15);
  // The pointer comes from elsewhere (a move to where it already is reaches no window).
  QTest::mouseMove(view(), p + QPoint(0, 30));
  // Three grabs are compared: outside paint mode, in paint mode with the pointer away, and with
  // the pointer at p. The last two differ by the brush cursor alone.
  const QImage plain = shot();
  QTest::keyClick(view(), Qt::Key_P);
  const QImage before = shot();
  QTest::mouseMove(view(), p);
  const QImage after = shot();
  // Pixels of the outline are inverted; the centre of the brush is not on it.
  int inverted = 0, other = 0;
  // The block reaches 8 pixels each way, well beyond the radius of 3, so the whole outline falls
  // inside it.
  for (int y = p.y() - 8; y <= p.y() + 8; ++y) {
    for (int x = p.x() - 8; x <= p.x() + 8; ++x) {
      QColor b = before.pixelColor(x, y), a = after.pixelColor(x, y);
      // No whole number equals 255 minus itself, so an unchanged pixel can never count as
      // inverted.
      if (a == QColor(255 - b.red(), 255 - b.green(), 255 - b.blue())) {
        ++inverted;
      } else if (a != b) {
        ++other;
      }
    }
  }
  EXPECT_GT(inverted, 12);
  EXPECT_EQ(other, 0);
  QTest::keyClick(view(), Qt::Key_P);
  EXPECT_EQ(shot(), plain) << "no cursor outside paint mode";
}

TEST_F(InputWindowTest, ClipboardPictureComesInUpright) {
  QGuiApplication::clipboard()->setText("only text");
  // With no picture on the clipboard the paste leaves the window's picture as it was.
  QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(wnd().m_topLayer.width, 40);
  QImage img(3, 2, QImage::Format_RGB32);
  img.setPixel(0, 0, qRgb(1, 2, 3));
  img.setPixel(1, 0, qRgb(4, 5, 6));
  img.setPixel(2, 0, qRgb(7, 8, 9));
  img.setPixel(0, 1, qRgb(10, 11, 12));
  img.setPixel(1, 1, qRgb(13, 14, 15));
  img.setPixel(2, 1, qRgb(16, 17, 18));
  QGuiApplication::clipboard()->setImage(img);
  QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier);
  const layer& top = wnd().m_topLayer;
  ASSERT_EQ(top.width, 3);
  ASSERT_EQ(top.height, 2);
  // QImage counts rows from the top, the planes from the bottom. Index 0 is therefore image pixel
  // (0, 1) with red 10, and index 5 is (2, 0) with blue 9.
  EXPECT_EQ(top.planes[0].x[0], 10.0f);
  EXPECT_EQ(top.planes[2].x[5], 9.0f);
  EXPECT_EQ(window->paneText(0), "  3 X 2");
}

TEST_F(InputWindowTest, MenuTitlesFollowTheWindowAndTheOptions) {
  QTest::keyClick(view(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(theSettings.autoQuery, 0);
  EXPECT_EQ(title(res::MenuAutoQ), "AutoQ(Off)");
  EXPECT_EQ(title(res::MenuOptions), "Options");
  theSettings.conditionalOperations = 0;
  wnd().m_f2Caption = "Median";
  // The fields were set directly, so the titles change only with this call.
  wnd().UpdateMenuAndStatus();
  QAction* cond = window->popup(res::MenuCond)->menuAction();
  EXPECT_TRUE(cond->text().isEmpty());
  EXPECT_FALSE(cond->icon().isNull()) << "Cond(Off) is a picture";
  EXPECT_EQ(title(res::MenuNoOp), "Median");
  theSettings.conditionalOperations = 1;
  wnd().UpdateMenuAndStatus();
  EXPECT_EQ(cond->text(), "Cond( On)");
  EXPECT_TRUE(cond->icon().isNull());
  // The item states follow the rules: Undo needs float planes, Create Floating Point Buffer
  // none.
  window->refreshMenus();
  EXPECT_TRUE(window->actionsFor(4357)[0]->isEnabled());
  EXPECT_FALSE(window->actionsFor(4220)[0]->isEnabled());
  EXPECT_TRUE(window->actionsFor(4358)[0]->isChecked()) << "undo copies are on";
  EXPECT_EQ(window->actionsFor(4071)[0]->text(), "Queue(1) = (0, 0)(0.00, 0.00, 0.00)");
  // Paint mode, off in the fitted view (F6) and on again after it.
  QTest::keyClick(view(), Qt::Key_P);
  EXPECT_EQ(title(res::MenuPaint), "Paint( On)");
  QTest::keyClick(view(), Qt::Key_F6);
  ASSERT_TRUE(wnd().m_fitToScreen);
  EXPECT_EQ(title(res::MenuPaint), "Paint(Off)");
  QTest::keyClick(view(), Qt::Key_F6);
  EXPECT_EQ(title(res::MenuPaint), "Paint( On)");
}

TEST_F(InputWindowTest, TogglesReopenTheirMenuAndHoverOpensMenus) {
  window->execute(4223);
  QApplication::processEvents();
  EXPECT_TRUE(window->popup(res::MenuOptions)->isVisible());
  EXPECT_FALSE(menuClickPending);
  // Closed so that no popup is open when the menu bar is hovered.
  window->popup(res::MenuOptions)->close();
  QApplication::processEvents();

  QMenuBar* bar = window->menuBar();
  const QPoint over = bar->actionGeometry(window->popup(res::MenuGeom)->menuAction()).center();
  auto hover = [&] {
    // A move with no button down, sent straight to the bar: opening a menu can then come only from
    // hovering.
    QMouseEvent move(QEvent::MouseMove, QPointF(over), bar->mapToGlobal(QPointF(over)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QApplication::processEvents();
  };
  hover();
  EXPECT_FALSE(window->popup(res::MenuGeom)->isVisible()) << "Automatic Popdown Menus is off";
  // The option takes effect at the next hover, with no refresh of the menus in between.
  theSettings.autoMenu = 1;
  hover();
  EXPECT_TRUE(window->popup(res::MenuGeom)->isVisible());
  window->popup(res::MenuGeom)->close();
}

TEST_F(InputWindowTest, FullScreenHidesMenuAndStatusBarAndComesBack) {
  QTest::keyClick(view(), Qt::Key_F5);
  QApplication::processEvents();
  EXPECT_TRUE(window->isFullScreen());
  EXPECT_FALSE(window->menuBar()->isVisible());
  EXPECT_FALSE(window->statusBar()->isVisible());
  QTest::keyClick(view(), Qt::Key_F5);
  QApplication::processEvents();
  EXPECT_FALSE(window->isFullScreen());
  EXPECT_TRUE(window->menuBar()->isVisible());
  EXPECT_TRUE(window->statusBar()->isVisible());
}

TEST(Keys, ShiftAndControlAloneAreTheirVirtualKeys) {
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(platform::virtualKeyOf(shift).vk, res::VK_SHIFT);
  EXPECT_EQ(platform::virtualKeyOf(control).vk, res::VK_CONTROL);
  // Qt reports a lone Ctrl with its own modifier set, so the table is asked for Ctrl together with
  // Ctrl and must answer 0, no command.
  EXPECT_EQ(res::acceleratorFor(res::VK_CONTROL, res::CTRL), 0) << "a lone Ctrl is no command";
}

}  // namespace
