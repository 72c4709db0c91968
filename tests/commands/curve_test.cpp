// The custom curve editor and Apply Curve: opening parks the image and shows the control points
// (on the preset curve), dragging them with the mouse, the monotone check with its message,
// closing brings the image back and offers Apply Curve, whose F2 and F3 are checked against the
// luminance operations called directly; the preview of the preset curve; unusable sizes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/commandstates.h"
#include "app/inputstate.h"
#include "multiimage/tonemap.h"
#include "numeric/dmatrix.h"
#include "platform/testing/scripted_ui.h"
#include "tests/commands/operation_fixture.h"

namespace {

using cmdtest::SameLayer;
using platform::testing::ScriptedUi;

pointparams& q() { return theSettings.pointParams; }

// The control values fitted as the editor fits them.
dmatrix Fitted() {
  const int n = q().curveNumberOfControlPoints;
  dmatrix values(n, 1);
  for (int i = 0; i < n; ++i) values.x[i] = q().curvePoints[i];
  matrix d;
  d.binomialDifference(q().curveDifferentialOrder);
  dmatrix stencil(d.mn, 1);
  for (int i = 0; i < d.mn; ++i) stencil.x[i] = d.x[i];
  dmatrix curve(q().curveNumberOfLookupElements, 1);
  curve.zero();
  curve.penalisedFit(stencil, values, q().curveWeightForMiddlePoints, q().curveWeightForEndPoints);
  return curve;
}

class CurveCommands : public cmdtest::OperationFixture {
 protected:
  void SetUp() override {
    OperationFixture::SetUp();
    original = cmdtest::Texture(12, 9, 16 | 7, 4);
    w().m_topLayer = original;
    q().curveNumberOfLookupElements = 257;
    q().curveNumberOfControlPoints = 5;
    q().curvePresetFunction = 0;
    q().curveDirectlyUsePresetFunction = 0;
    q().curveConstrainMonotoneIncreasing = 0;
    q().applyCurveForHdr = 0;
    q().applyCurveColorSaturationControl = 0.8f;
    for (int i = 0; i < 5; ++i) q().curvePoints[i] = 0.25f * i;
  }
  void TearDown() override {
    RemoveProgramFile(w().m_parkedName);
    OperationFixture::TearDown();
  }
  // The colour of a pixel of the display image as R, G, B.
  std::vector<int> pixel(int x, int y) {
    const std::uint8_t* p = w().m_topDisplay->row(y) + 3 * x;
    return {p[2], p[1], p[0]};
  }
  static std::vector<int> colour(const std::uint8_t* rgb) { return {rgb[0], rgb[1], rgb[2]}; }
  // A left-button drag in the display image from one image point to another.
  void drag(int x0, int y0, int x1, int y1) {
    const int h = w().m_topDisplay->height();
    w().OnLButtonDown(x0, h - 1 - y0);
    w().OnMouseMove(x1, h - 1 - y1);
    w().OnLButtonUp();
  }
  bool editorOpen() { return w().m_curveEdit || w().m_curvePreview; }
  bool parked() { return AccessProgramFile(w().m_parkedName, 0) == 0; }

  layer original;
};

TEST_F(CurveCommands, OpeningParksTheImageAndPlacesThePointsOnThePresetCurve) {
  q().curvePresetFunction = 2;  // x^C
  q().curvePresetParameter = 0.5f;
  {
    ScriptedUi ui;  // a cancelled page leaves the window as it was
    theSettings.autoQuery = 1;
    ui.expectProperties(38, 1).result(2);
    menu(4254);
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(SameLayer(top(), original));
    theSettings.autoQuery = 0;
  }
  menu(4254);
  ASSERT_TRUE(editorOpen());
  EXPECT_TRUE(w().m_curveEdit);
  EXPECT_EQ(w().m_curveX, (std::vector<int>{0, 64, 128, 192, 256}));
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(q().curvePoints[i], static_cast<float>(std::sqrt(i / 4.0))) << i;
  EXPECT_EQ(top().count, 0);
  layer parkedImage;
  ASSERT_FALSE(parkedImage.readFdib(w().m_parkedName, true));
  EXPECT_TRUE(SameLayer(parkedImage, original));
  ASSERT_EQ(w().m_topDisplay->width(), 257);
  EXPECT_EQ(w().m_topDisplay->height(), 257);
  EXPECT_EQ(pixel(10, 250), colour(q().curveBackgroundColor));
  EXPECT_EQ(pixel(64, 250), colour(q().curveVerticalLineColor));
  EXPECT_EQ(pixel(128, 137), colour(q().curveCenterCrossColor)) << "the centre cross";
  EXPECT_EQ(pixel(0, 0), colour(q().curveIncreasingColor)) << "the curve starts at 0";
  EXPECT_EQ(state(4254).check, 1);
  // Commands that need pixels do nothing meanwhile.
  menu(4164);
  EXPECT_FALSE(hasUndo());
}

TEST_F(CurveCommands, ACurveThatFallsKeepsTheEditorOpenAndARisingOneBringsTheImageBack) {
  menu(4254);
  // Point 2 (at 0.5, pixel row 128) dragged down by 80 rows: below point 1 (0.25).
  drag(128, 128, 128, 48);
  EXPECT_FLOAT_EQ(q().curvePoints[2], 0.5f - 80.0f / 256.0f);
  EXPECT_FALSE(w().m_curveDragging);
  bool pink = false;
  for (int y = 0; y < 257 && !pink; ++y)
    for (int x = 100; x < 128 && !pink; ++x) pink = pixel(x, y) == colour(q().curveNonIncreasingColor);
  EXPECT_TRUE(pink) << "the falling segments are drawn in their own colour";
  {
    ScriptedUi ui;
    ui.expectMessage("Try again.\n\nYou must eliminate pink parts of curve.", "Curve Not Monotone Increasing!");
    w().OnEnter();
  }
  EXPECT_TRUE(editorOpen());
  EXPECT_TRUE(parked());
  // Back up, and out of reach (more than 15 columns away) nothing moves.
  drag(128, 48, 128, 128);
  drag(150, 128, 150, 200);
  EXPECT_FLOAT_EQ(q().curvePoints[2], 0.5f);
  w().m_f2Operation = program::kNoOp;
  w().OnEnter();
  EXPECT_FALSE(editorOpen());
  EXPECT_FALSE(parked());
  EXPECT_TRUE(SameLayer(top(), original));
  EXPECT_EQ(w().m_topDisplay->width(), 12);
  EXPECT_EQ(w().m_f2Operation, 4255) << "Apply Curve becomes the F2 operation";
}

// Two windows with pictures of one size: each editor parks and brings back its own window's
// picture, whichever closes first, and a window that closes with its editor open takes its parked
// file with it.
TEST_F(CurveCommands, EachWindowsEditorBringsBackItsOwnPicture) {
  viqtest::RecordingWindowHost otherHost;
  auto other = std::make_unique<CImageWnd>();
  other->SetHost(&otherHost);
  const layer theirs = cmdtest::Texture(12, 9, 16 | 7, 2);
  other->m_topLayer = theirs;
  const ViewCommand& editor = *CImageWnd::FindCommand(4254);
  menu(4254);
  other->RunViewCommand(editor);
  ASSERT_TRUE(editorOpen());
  ASSERT_TRUE(other->m_curveEdit);
  menu(4254);
  EXPECT_FALSE(editorOpen());
  EXPECT_TRUE(SameLayer(top(), original));
  other->RunViewCommand(editor);
  EXPECT_TRUE(SameLayer(*other->m_top, theirs));

  other->RunViewCommand(editor);
  const std::string otherParked = other->m_parkedName;
  ASSERT_EQ(AccessProgramFile(otherParked, 0), 0);
  other.reset();
  EXPECT_NE(AccessProgramFile(otherParked, 0), 0) << "the closed window's parked file is left";
}

// A picture without float planes (its display image alone, as after Destroy Floating Point
// Buffers or an open with No Floating Point Buffers On Read) has nothing the editor could park: the
// menu item is off, as for the commands that need the planes, and the command, from the menu or
// as F2, opens no editor and leaves the picture shown. With planes, the item stays on while the
// editor is open, so that it can be closed.
TEST_F(CurveCommands, APictureWithoutFloatPlanesIsRefusedAndStaysShown) {
  ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  EXPECT_TRUE(state(4254).enabled);
  menu(4254);
  ASSERT_TRUE(editorOpen());
  EXPECT_TRUE(state(4254).enabled);
  menu(4254);
  ASSERT_FALSE(editorOpen());

  w().OnDestroyFloatBuffersKey();
  ASSERT_EQ(top().count, 0);
  const platform::Surface24& shown = *w().m_topDisplay;
  ASSERT_EQ(shown.width(), 12);
  const std::vector<std::uint8_t> pixels(shown.row(0), shown.row(0) + shown.byteCount());
  EXPECT_FALSE(state(4254).enabled);
  for (bool asF2 : {false, true}) {
    SCOPED_TRACE(asF2 ? "F2" : "menu");
    for (int call = 0; call < 2; ++call) {
      if (asF2) {
        key(4254, false);
      } else {
        menu(4254);
      }
      EXPECT_FALSE(editorOpen());
      EXPECT_FALSE(parked());
      ASSERT_EQ(w().m_topDisplay->width(), 12);
      ASSERT_EQ(w().m_topDisplay->height(), 9);
      EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), w().m_topDisplay->row(0))) << "call " << call;
    }
  }
}

TEST_F(CurveCommands, WithTheConstraintADragThatWouldFallIsRefused) {
  q().curveConstrainMonotoneIncreasing = 1;
  menu(4254);
  drag(128, 128, 128, 48);
  EXPECT_FLOAT_EQ(q().curvePoints[2], 0.5f);
  drag(128, 128, 128, 150);  // rising stays rising
  EXPECT_FLOAT_EQ(q().curvePoints[2], 0.5f + 22.0f / 256.0f);
}

TEST_F(CurveCommands, ApplyCurveAsF2AndF3WithTheFittedCurveOrThePreset) {
  q().curvePoints[1] = 0.4f;
  q().curvePoints[3] = 0.85f;
  q().curvePresetParameter = 0.6f;
  q().curvePresetFunction = 8;
  struct Case {
    bool preset, hdr;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    q().curveDirectlyUsePresetFunction = c.preset;
    q().applyCurveForHdr = c.hdr;
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "preset " << c.preset << " hdr " << c.hdr << " inverse " << inverse);
      w().m_topLayer = original;
      clearSlots();
      record(0);
      key(4255, inverse);
      recording = false;
      layer expected = original;
      const bool luminance = !inverse && c.hdr;
      const float saturation = inverse ? 1.0f : 0.8f;
      if (c.preset) {
        expected.applyToneCurveToLuminance(ToneCurveFunction(8, inverse), 0.6f, nullptr, true, luminance, saturation);
      } else {
        dmatrix curve = Fitted();
        if (inverse) {
          dmatrix back;
          back.invertCurve(curve);
          curve = back;
        }
        expected.applyCustomCurveToLuminance(curve, nullptr, true, luminance, saturation);
      }
      EXPECT_FALSE(SameLayer(expected, original));
      EXPECT_TRUE(SameLayer(top(), expected));
      EXPECT_TRUE(SameLayer(undoCopy(), original));
      EXPECT_TRUE(slotHolds(0, kPointBlock));
    }
  }
  // From the menu: the page, and on OK the command becomes the F2 operation.
  theSettings.autoQuery = 1;
  ScriptedUi ui;
  ui.expectProperties(79, 1).result(1);
  w().m_topLayer = original;
  menu(4255);
  EXPECT_EQ(w().m_f2Operation, 4255);
  EXPECT_TRUE(SameLayer(top(), original));
}

TEST_F(CurveCommands, ThePreviewShowsThePresetCurveAndClosesWithoutTheCheck) {
  q().curveDirectlyUsePresetFunction = 1;
  q().curvePresetFunction = 3;
  q().curvePresetParameter = 2.0f;
  menu(4254);
  EXPECT_TRUE(w().m_curvePreview);
  EXPECT_EQ(pixel(64, static_cast<int>(std::lround(256 * std::sqrt(0.25)))), colour(q().curveIncreasingColor));
  q().curvePoints[2] = 0;  // a falling curve is not looked at
  w().OnEnter();
  EXPECT_FALSE(editorOpen());
  EXPECT_TRUE(SameLayer(top(), original));
}

TEST_F(CurveCommands, SizesWithoutControlPointsOnWholeSamplesOpenNoEditor) {
  struct Case {
    int a, n;
  } cases[] = {{257, 1}, {257, 7}, {1, 5}, {257, 33}};
  for (const Case& c : cases) {
    q().curveNumberOfLookupElements = c.a;
    q().curveNumberOfControlPoints = c.n;
    menu(4254);
    EXPECT_FALSE(editorOpen()) << c.a << " " << c.n;
    EXPECT_TRUE(SameLayer(top(), original));
  }
}

}  // namespace
