#pragma once
// Image windows for the command tests: a small picture with a selection mask on the top layer
// (and one on the bottom layer when asked), the commands run from the menu or as F2 and F3 through
// the real command table and frame, and checks of the undo copy and the recorded program step.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/commandroad.h"
#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/testing/scripted_ui.h"
#include "tests/app/window_fixture.h"

namespace cmdtest {

enum Source { Menu, F2, F3 };
inline const char* SourceName(Source s) { return s == Menu ? "menu" : s == F2 ? "F2" : "F3"; }

// Planes of the layers' channels equal value for value, with the same size and flags.
inline ::testing::AssertionResult SamePlanes(const layer& a, const layer& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.flags != b.flags)
    return ::testing::AssertionFailure() << a.width << "x" << a.height << " flags " << a.flags << " against "
                                         << b.width << "x" << b.height << " flags " << b.flags;
  for (int c = 0; c < a.channels; ++c)
    for (int i = 0; i < a.count; ++i)
      if (a.planes[c].x[i] != b.planes[c].x[i])
        return ::testing::AssertionFailure()
               << "plane " << c << " pixel " << i << ": " << a.planes[c].x[i] << " against " << b.planes[c].x[i];
  return ::testing::AssertionSuccess();
}

inline bool SameMask(const bitmask& a, const bitmask& b) {
  if (a.width != b.width || a.height != b.height || (a.words != 0) != (b.words != 0)) return false;
  for (int y = 0; y < a.height && a.words; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.get(x, y) != b.get(x, y)) return false;
  return true;
}

// A copy of a layer with its mask.
inline layer Copy(const layer& l) {
  layer c;
  c = l;
  return c;
}

// The bottom layer (the second layer object, with its display): a picture of its own, its
// lower rows selected.
inline void MakeBottom(CImageWnd& w, int width, int height) {
  layer& b = w.m_bottomLayer;
  b = layer(width, height, w.m_topLayer.flags);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < b.count; ++i) b.planes[c].x[i] = static_cast<float>((i * 7 + c * 13) % 50) + 3.5f;
  b.clearMask();
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width; ++x) b.mask.set(x, y, true);
  ASSERT_TRUE(CImageWnd::RenderInto(b, w.m_displayB));
}

// The progress runs of a command: each StartProgress begins a run; the percents it repainted.
// Repaints before any run of its own (an operation that counts under an earlier total) are
// counted apart. Installed for its lifetime.
struct ProgressRuns : ProgressDisplay {
  struct Run {
    int last = -1, highest = -1;
  };
  std::vector<Run> runs;
  int unannounced = 0;
  ProgressRuns() { RegisterProgressDisplay(this); }
  ~ProgressRuns() override { RegisterProgressDisplay(nullptr); }
  ProgressRuns(const ProgressRuns&) = delete;
  ProgressRuns& operator=(const ProgressRuns&) = delete;
  void showBar() override { runs.emplace_back(); }
  void repaint(int percent) override {
    if (runs.empty()) {
      unannounced++;
      return;
    }
    runs.back().last = percent;
    runs.back().highest = std::max(runs.back().highest, percent);
  }
};

// No step counted before the command's first run, and every run counted the steps it
// announced: the bar ended full (a total of n steps shows 101 percent, or 100 after rounding, at
// step n) and never went past. With `end` below 100: every run ended at that percent (a command
// that counts fewer steps than it announces).
inline ::testing::AssertionResult ProgressRunsComplete(const ProgressRuns& p, int end = 100) {
  if (p.unannounced > 0)
    return ::testing::AssertionFailure() << p.unannounced << " repaints before any run of its own";
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    const ProgressRuns::Run& r = p.runs[i];
    if ((end >= 100 ? r.last < 100 : r.last != end) || r.highest > 101)
      return ::testing::AssertionFailure() << "progress run " << i << " of " << p.runs.size() << " ended at "
                                           << r.last << " percent, highest " << r.highest;
  }
  return ::testing::AssertionSuccess();
}

// One command of a group table: which sources run its operation, the block a recorded step
// holds, the settings and window state it runs with, and the operation applied directly to
// copies of the layers as the command should apply it.
struct CommandCase {
  int id;
  const char* runs;               // 'M' menu, '2' F2, '3' F3: the sources that run the operation
  bool assigns = false;           // from the menu it becomes the F2 operation instead
  std::size_t block = 0, blockSize = 0;  // the bytes a step records (blockSize 0: none)
  std::size_t recordedOffset = 0;        // their place in the slot
  std::function<void(CImageWnd&, Source)> prepare;
  std::function<void(layer& top, layer& bottom, CImageWnd& w, Source s)> expected;
  bool undo = true;
  bool needsBottom = false;
  bool progressChecked = true;  // its progress runs end full (see ProgressRunsComplete)
};


class CommandFixture : public viqtest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    reset();
    theSettings.autoQuery = 0;
    Picture(6, 5);
  }
  void TearDown() override {
    reset();
    WindowFixture::TearDown();
  }
  static void reset() {
    recording = programRunning = false;
    programStep = 0;
    runInWorker = false;
    ctrlVariant = shiftVariant = false;
    strokeMask.release();
  }

  // The top layer: the fixture's w x h RGB picture with the pixels of the left half selected.
  void Picture(int width, int height) {
    viqtest::SetPicture(w(), width, height);
    layer& t = w().m_topLayer;
    t.clearMask();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width / 2; ++x) t.mask.set(x, y, true);
  }
  void Bottom(int width, int height) { MakeBottom(w(), width, height); }

  void menu(int id) {
    const ViewCommand* c = CImageWnd::FindCommand(id);
    ASSERT_NE(c, nullptr) << id;
    w().RunViewCommand(*c);
  }
  void key(int id, Source s) {
    w().m_f2Operation = w().m_f3Operation = id;
    if (s == F3) {
      w().RunF3Operation();
    } else {
      w().RunF2Operation();
    }
  }
  void run(int id, Source s) {
    if (s == Menu) {
      menu(id);
    } else {
      key(id, s);
    }
  }

  // Runs every case from the menu, as F2 (while a program is recorded) and as F3 on a fresh
  // picture (and bottom layer), and checks the layers against the operation applied directly,
  // the undo copy, the F2 assignment of the menu and the recorded step.
  void runTable(const std::vector<CommandCase>& cases, int width, int height) {
    for (const CommandCase& c : cases) {
      for (Source s : {Menu, F2, F3}) {
        SCOPED_TRACE(::testing::Message() << "command " << c.id << " from " << SourceName(s));
        platform::testing::ScriptedUi ui;  // no page and no message may show
        Picture(width, height);
        if (c.needsBottom) {
          Bottom(width, height);
        } else {
          w().m_bottomLayer.clear(false);
          w().m_displayB.destroy();
        }
        w().m_f2Operation = w().m_f3Operation = program::kNoOp;
        if (c.prepare) c.prepare(w(), s);
        const layer top0 = Copy(*w().m_top), bottom0 = Copy(*w().m_bottom);
        const std::vector<std::uint8_t> block(settingsAt(c.block), settingsAt(c.block) + c.blockSize);
        forgetUndo();
        const bool record = s != Menu && c.blockSize > 0;
        if (record) startRecording();
        {
          ProgressRuns progress;
          run(c.id, s);
          if (c.progressChecked) EXPECT_TRUE(ProgressRunsComplete(progress));
        }
        recording = false;
        const char tag = s == Menu ? 'M' : s == F2 ? '2' : '3';
        if (std::strchr(c.runs, tag)) {
          layer top = Copy(top0), bottom = Copy(bottom0);
          c.expected(top, bottom, w(), s);
          EXPECT_FALSE(SamePlanes(top, top0) && SameMask(top.mask, top0.mask) && SamePlanes(bottom, bottom0))
              << "the case shows no change";
          EXPECT_TRUE(SamePlanes(*w().m_top, top));
          EXPECT_TRUE(SameMask(w().m_top->mask, top.mask));
          EXPECT_TRUE(SamePlanes(*w().m_bottom, bottom));
          if (c.undo) {
            EXPECT_TRUE(undoHolds(top0));
          } else {
            EXPECT_FALSE(hasUndo());
          }
        } else {
          EXPECT_TRUE(SamePlanes(*w().m_top, top0));
          EXPECT_FALSE(hasUndo());
        }
        if (s == Menu) EXPECT_EQ(w().m_f2Operation, c.assigns ? c.id : program::kNoOp);
        if (record) {
          EXPECT_EQ(theSettings.prog.stepCount, 1);
          EXPECT_TRUE(slotHolds(0, c.recordedOffset, block.data(), block.size()));
        }
      }
    }
  }

  // A command whose precondition fails: from the menu it does not become the F2 operation, and
  // as F2 and F3 it leaves the image without an undo copy.
  void expectIgnored(int id) {
    w().m_f2Operation = program::kNoOp;
    const layer before = Copy(*w().m_top);
    forgetUndo();
    menu(id);
    EXPECT_EQ(w().m_f2Operation, program::kNoOp);
    key(id, F2);
    key(id, F3);
    EXPECT_FALSE(hasUndo());
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
  }

  // The undo copy.
  static void forgetUndo() { RemoveProgramFile("backup1.fdib"); }
  static bool hasUndo() { return AccessProgramFile("backup1.fdib", F_OK) == 0; }
  static ::testing::AssertionResult undoHolds(const layer& l) {
    layer u;
    if (u.readFdib("backup1.fdib", true)) return ::testing::AssertionFailure() << "no undo copy";
    return SamePlanes(u, l);
  }

  // Program steps: recording starts at step 0; the slot bytes of a step against the record.
  static void startRecording() {
    recording = true;
    theSettings.prog.stepCount = 0;
    std::memset(theSettings.prog.slot(0), 0xA5, program::kSlotBytes);
  }
  static bool slotHolds(int step, std::size_t slotOffset, const void* bytes, std::size_t size) {
    return std::memcmp(theSettings.prog.slot(step) + slotOffset, bytes, size) == 0;
  }
  static const std::uint8_t* settingsAt(std::size_t offset) {
    return reinterpret_cast<const std::uint8_t*>(&theSettings) + offset;
  }
};

}  // namespace cmdtest
