// The selection mask after the commands that change the image's size: it takes the new size and
// covers what the selection covered, the image with it survives an FDIB save and open, and a
// masked filter afterwards changes only the selected pixels. Also the frame's own guard for a
// mask left at another size, after a command that ends normally or by a throw.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/commandframe.h"
#include "app/commandroute.h"
#include "platform/testing/queued_uithread.h"
#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;

resizeparams& params() { return theSettings.resizeParams; }

// A rectangle of pixels, x0 <= x < x1 and y0 <= y < y1.
struct Rect {
  int x0, x1, y0, y1;
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The picture's selection on its 12 x 10 (or 12 x 11) pixels: an odd number of rows, so that the
// even and the odd rows hold different counts of them.
constexpr Rect kSelection{3, 9, 2, 7};

bool inRectangle(int x, int y) { return kSelection.holds(x, y); }

// 1 where a result pixel must be selected, 0 where it must not, -1 where either will do.
using Expected = std::function<int(int x, int y)>;

// The rectangle r scaled by f, the result's pixel x sampling the source at (x + 1/2)/f - 1/2 +
// d/f: selected well inside the rectangle (by 3/4 of a source pixel), clear well outside it,
// free near its edges, where resampling decides.
Expected scaled(double f, double d, Rect r = kSelection) {
  return [f, d, r](int x, int y) {
    const double u = (x + 0.5) / f - 0.5 + d / f, v = (y + 0.5) / f - 0.5 + d / f;
    constexpr double margin = 0.75;
    // The rectangle's edges lie half a pixel outside its first and last pixel centres.
    const double left = r.x0 - 0.5, right = r.x1 - 0.5, bottom = r.y0 - 0.5, top = r.y1 - 0.5;
    if (u > left + margin && u < right - margin && v > bottom + margin && v < top - margin) return 1;
    if (u < left - margin || u > right + margin || v < bottom - margin || v > top + margin) return 0;
    return -1;
  };
}

struct SizeChange {
  const char* name;
  int id;
  Source source;
  std::function<void(CImageWnd&)> prepare;
  int width, height;  // of the result
  Expected selected;
  int pictureHeight = 10;
};

void enlargerSettings() {
  resizeparams& p = params();
  p.tileHeight = 64;
  p.ddlSizeIterations = 1;
  p.ddlOrder = 2;
  p.ddlMode = 1;
  p.ddlCenter = 0;
  p.pseudoInverseScale = 2;
  p.pseudoInverseTestReduction = 0;
  p.pseudoInverseSuperRezIterations = 2;
  p.pseudoInverseShortcut = 0;
  p.roussosMaragosScale = 2;
  p.roussosMaragosIterations = 3;
  p.roussosMaragosSecondPassIterations = 1;
}

class MaskAfterSizeChange : public CommandFixture {
 protected:
  // A 12 x height picture with texture (a blur changes every pixel) and the rectangle selected.
  void TexturedPicture(int height = 10) {
    Picture(12, height);
    layer& t = w().m_topLayer;
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
          t.planes[c].x[x + y * t.width] = static_cast<float>(((x * 37 + y * 17 + c * 11) % 23) * 9 + 20);
    t.clearMask();
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) t.mask.set(x, y, inRectangle(x, y));
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  }

  // The top layer has the size asked for, and a mask that fits its planes and selects what
  // `selected` asks for; false when the size or the mask's size is not right.
  bool expectFittingSelection(const Expected& selected, int width, int height) {
    const layer& t = *w().m_top;
    EXPECT_EQ(t.width, width);
    EXPECT_EQ(t.height, height);
    EXPECT_TRUE(t.hasMask());
    EXPECT_EQ(t.mask.width, t.width);
    EXPECT_EQ(t.mask.height, t.height);
    if (t.width != width || t.height != height || !t.hasMask() || t.mask.width != t.width ||
        t.mask.height != t.height)
      return false;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) {
        const int want = selected(x, y);
        if (want >= 0) EXPECT_EQ(t.mask.get(x, y), want == 1) << "pixel " << x << ", " << y;
      }
    // A layer that took part keeps a mask of its own size too.
    const layer& b = *w().m_bottom;
    if (b.hasMask()) {
      EXPECT_EQ(b.mask.width, b.width);
      EXPECT_EQ(b.mask.height, b.height);
    }
    return true;
  }

  // Saved as FDIB and opened again: the same planes and the same selection.
  void expectFdibReopens() {
    const layer saved = Copy(*w().m_top);
    const std::string path = folder.file("result.fdib");
    ASSERT_FALSE(w().SaveImageFile(path, 0));
    w().m_topLayer = layer();
    ASSERT_FALSE(w().OpenImageFile(path, 0, 1));
    EXPECT_TRUE(SamePlanes(*w().m_top, saved));
    EXPECT_TRUE(SameMask(w().m_top->mask, saved.mask));
  }

  // Gaussian Blur with Conditional Operations on: pixels outside the selection keep their
  // values, and some inside change.
  void expectMaskedBlurInsideOnly() {
    const layer before = Copy(*w().m_top);
    theSettings.conditionalOperations = 1;
    theSettings.filterParams.gaussianSx = 1.5f;
    theSettings.filterParams.gaussianSy = 1.5f;
    run(4164, F2);
    const layer& t = *w().m_top;
    ASSERT_EQ(t.width, before.width);
    ASSERT_EQ(t.height, before.height);
    int changedInside = 0;
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
          const int i = x + y * t.width;
          if (!before.mask.get(x, y)) {
            EXPECT_EQ(t.planes[c].x[i], before.planes[c].x[i]) << "plane " << c << " at " << x << ", " << y;
          } else if (t.planes[c].x[i] != before.planes[c].x[i]) {
            ++changedInside;
          }
        }
    EXPECT_GT(changedInside, 0);
  }
};

TEST_F(MaskAfterSizeChange, EveryCommandThatChangesTheSizeLeavesAFittingSelection) {
  const SizeChange cases[] = {
      // The doublings place picture pixel i at output 2i (Center off): half an output pixel lower.
      {"Data Dependent Lanczos", 4213, F2, nullptr, 24, 20, scaled(2, 0.5)},
      {"Pseudo Inverse", 4234, F2, nullptr, 24, 20, scaled(2, 0)},
      {"Pseudo Inverse, Test Reduction", 4234, F2,
       [](CImageWnd&) { params().pseudoInverseTestReduction = 1; }, 6, 5, scaled(0.5, 0)},
      {"Roussos-Maragos", 4330, F2, nullptr, 24, 20, scaled(2, 0)},
      {"Train Net, Make 0.5X Reduction", 4361, F2,
       [](CImageWnd&) {
         params().netShowThisDialogAutomatically = 0;
         params().netTrainSelectOperation = 8;
         params().netTrainReductionType = 1;
       },
       6, 5, scaled(0.5, 0)},
      // The even rows stay on top, the odd rows go to the bottom layer: of the selected rows 2 to
      // 6, rows 2, 4 and 6. Of 11 rows the top layer takes 6.
      {"Deinterlace", 4318, F2, nullptr, 12, 5, [](int x, int y) { return inRectangle(x, 2 * y) ? 1 : 0; }},
      {"Deinterlace, odd height", 4318, F2, nullptr, 12, 6,
       [](int x, int y) { return inRectangle(x, 2 * y) ? 1 : 0; }, 11},
      // The top layer's rows at the even rows, the bottom layer's (its lower five selected) at the
      // odd ones.
      {"Interlace", 4318, F3, [](CImageWnd& w) { MakeBottom(w, 12, 10); }, 12, 20,
       [](int x, int y) {
         if (y % 2 == 0) return inRectangle(x, y / 2) ? 1 : 0;
         return y / 2 < 5 ? 1 : 0;
       }},
  };
  for (const SizeChange& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::ScriptedUi ui;  // no page and no message
    TexturedPicture(c.pictureHeight);
    theSettings.conditionalOperations = 0;
    enlargerSettings();
    w().m_bottomLayer.clear(false);
    w().m_displayB.destroy();
    if (c.prepare) c.prepare(w());
    run(c.id, c.source);
    if (!expectFittingSelection(c.selected, c.width, c.height)) continue;
    expectFdibReopens();
    expectMaskedBlurInsideOnly();
  }
}

// A selection of another size, however it came about, is resampled to the planes once an
// operation has run, never kept as it is: after one that ends with the refresh (Gaussian Blur)
// and after one that ends without it (Normalize Kernel, which changes no pixels).
TEST_F(MaskAfterSizeChange, TheFrameFitsASelectionOfAnotherSizeAfterAnOperation) {
  for (int id : {4164, 4332}) {
    SCOPED_TRACE(id);
    platform::testing::ScriptedUi ui;
    TexturedPicture();
    // A selection left at 6 x 5: x 2..3 and y 1..3.
    const Rect small{2, 4, 1, 4};
    bitmask mask;
    mask.dim(6, 5).clearAll();
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) mask.set(x, y, small.holds(x, y));
    w().m_topLayer.mask = mask;
    theSettings.conditionalOperations = 0;
    theSettings.filterParams.gaussianSx = theSettings.filterParams.gaussianSy = 1.5f;
    run(id, F2);
    expectFittingSelection(scaled(2, 0, small), 12, 10);
  }
}

// A command that ends by a throw after it has changed the image's size skips its refresh; the
// image it leaves must still be whole, with a selection that fits its planes, and be what the
// view, the status bar, Store and Save As show and write, on either thread. The operation here
// halves the planes (every plane, or only the first, as a carving that stops part way) and then
// fails with a text, runs out of memory or is cancelled. Planes left at different sizes are
// replaced by the undo copy, the image before the command; without an undo copy the window
// keeps its picture without float planes.
TEST_F(MaskAfterSizeChange, ACommandThatEndsByAThrowLeavesAFittingSelection) {
  enum class Throw { Text, OutOfMemory, Cancel };
  static Throw toThrow;
  static bool firstPlaneOnly;
  OperationSpec halve;
  halve.id = 4164;
  halve.isLong = true;
  halve.run = [](CImageWnd& w, const OperationContext&) {
    layer& t = *w.m_top;
    for (int c = 0; c < (firstPlaneOnly ? 1 : t.channels); ++c) {
      t.planes[c].dim(t.width / 2, t.height / 2);
      for (int i = 0; i < t.planes[c].mn; ++i) t.planes[c].x[i] = static_cast<float>(20 * c + i % 7);
    }
    t.syncViews();
    if (toThrow == Throw::Text) throw "PROBLEM OPENING FILE!";
    if (toThrow == Throw::OutOfMemory) throw std::bad_alloc();
    throw true;
  };
  const ViewCommand command{halve.id, nullptr, nullptr, &halve};
  const struct {
    const char* name;
    Throw how;
    const char* message;
  } endings[] = {
      {"a thrown text", Throw::Text, "PROBLEM OPENING FILE!"},
      {"out of memory", Throw::OutOfMemory, "Out of memory."},
      {"a cancel", Throw::Cancel, nullptr},
  };
  const struct {
    const char* name;
    bool firstPlaneOnly, undo;
  } changes[] = {
      {"every plane halved", false, true},
      {"only the first plane halved", true, true},
      // After commands that took undo copies, as the rows above did.
      {"only the first plane halved, no undo copy", true, false},
  };
  for (const auto& change : changes)
    for (const auto& e : endings)
      for (bool worker : {false, true}) {
        SCOPED_TRACE(::testing::Message() << change.name << ", " << e.name << (worker ? " on the worker thread" : ""));
        platform::testing::QueuedUiThread uiThread;
        platform::testing::ScriptedUi ui;
        TexturedPicture();
        const layer before = Copy(*w().m_top);
        const std::vector<std::uint8_t> picture(w().m_topDisplay->bits(),
                                                w().m_topDisplay->bits() + w().m_topDisplay->byteCount());
        firstPlaneOnly = change.firstPlaneOnly;
        halve.undo = change.undo;
        toThrow = e.how;
        if (e.message) ui.expectMessage(e.message);
        runInWorker = worker;
        RunGuarded([&] { w().RunViewCommand(command); });
        if (worker) {
          ASSERT_NE(workerThread, nullptr);
          ASSERT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
        }
        runInWorker = false;
        EXPECT_TRUE(ui.done());
        const layer& t = *w().m_top;
        const platform::Surface24& shown = *w().m_topDisplay;
        if (!change.undo) {
          // The picture stays in view and in the status bar; nothing of the broken planes is kept.
          EXPECT_EQ(t.count, 0);
          ASSERT_FALSE(shown.isNull());
          EXPECT_TRUE(std::equal(picture.begin(), picture.end(), shown.bits()));
          EXPECT_EQ(frameHost.panes[0], "  12 X 10");
          continue;
        }
        // The view shows the layer, and the status bar its size.
        platform::Surface24 rendered;
        ASSERT_TRUE(CImageWnd::RenderInto(t, rendered));
        ASSERT_EQ(shown.width(), t.width);
        ASSERT_EQ(shown.height(), t.height);
        for (int r = 0; r < t.height; ++r)
          EXPECT_TRUE(std::equal(rendered.row(r), rendered.row(r) + 3 * t.width, shown.row(r))) << "row " << r;
        EXPECT_EQ(frameHost.panes[0], FormatText("  %d X %d", t.width, t.height));
        if (change.firstPlaneOnly) {
          EXPECT_TRUE(SamePlanes(t, before));
          EXPECT_TRUE(SameMask(t.mask, before.mask));
        } else if (!expectFittingSelection(scaled(0.5, 0), 6, 5)) {
          continue;
        }
        // Store writes the planes and the selection, as Save As does.
        const layer stored = Copy(t);
        w().StoreSlot(1);
        layer slot;
        bool maskLeftOut = true;
        ASSERT_FALSE(slot.readFdib("VIQ1.FDIB", true, &maskLeftOut));
        EXPECT_FALSE(maskLeftOut);
        EXPECT_TRUE(SamePlanes(slot, stored));
        EXPECT_TRUE(SameMask(slot.mask, stored.mask));
        expectFdibReopens();
      }
}

}  // namespace
