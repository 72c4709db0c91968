#pragma once
// A window with a textured picture in a temporary program folder, fake platform services and
// the command road reset, for running operation commands through the real frame: from the menu
// (the message map), as F2 and as F3 (the keys, recording into a program step when asked).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "app/commandroad.h"
#include "app/commandtable.h"
#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "commands/entries.h"
#include "numeric/programfiles.h"
#include "platform/testing/fake_services.h"
#include "tests/support/test_hooks.h"

namespace cmdtest {

// A w x h layer in a colour space whose planes hold hashed values of 0..255 (a rough texture, so
// that every filter changes something).
inline layer Texture(int w, int h, unsigned code, std::uint32_t seed = 1) {
  layer l(w, h, code);
  for (int p = 0; p < l.channels; ++p) {
    for (int i = 0; i < l.count; ++i) {
      std::uint32_t v = (static_cast<std::uint32_t>(i) + 1u) * 2654435761u ^ (seed + 977u * static_cast<std::uint32_t>(p));
      v ^= v >> 15;
      v *= 2246822519u;
      v ^= v >> 13;
      l.planes[p].x[i] = static_cast<float>(v % 256u);
    }
  }
  return l;
}

// A copy with the mask (the copy constructor leaves it out).
inline layer WithMask(const layer& source) {
  layer l;
  l = source;
  return l;
}

// The same size, flag word, plane values and mask.
inline ::testing::AssertionResult SameLayer(const layer& a, const layer& b) {
  if (a.width != b.width || a.height != b.height || a.flags != b.flags || a.channels != b.channels) {
    return ::testing::AssertionFailure() << "size or flags differ: " << a.width << "x" << a.height << " " << a.flags
                                         << " vs " << b.width << "x" << b.height << " " << b.flags;
  }
  for (int p = 0; p < a.channels; ++p) {
    for (int i = 0; i < a.count; ++i) {
      const float u = a.planes[p].x[i], v = b.planes[p].x[i];
      if (u != v && !(u != u && v != v)) {  // equal, or both not a number
        return ::testing::AssertionFailure() << "plane " << p << " element " << i << ": " << a.planes[p].x[i]
                                             << " vs " << b.planes[p].x[i];
      }
    }
  }
  if (a.hasMask() != b.hasMask()) return ::testing::AssertionFailure() << "one layer has a mask";
  if (a.hasMask()) {
    if (a.mask.width != b.mask.width || a.mask.height != b.mask.height) {
      return ::testing::AssertionFailure() << "masks of other sizes";
    }
    for (int y = 0; y < a.mask.height; ++y)
      for (int x = 0; x < a.mask.width; ++x)
        if (a.mask.get(x, y) != b.mask.get(x, y)) return ::testing::AssertionFailure() << "mask differs at " << x << "," << y;
  }
  return ::testing::AssertionSuccess();
}

// Every flag of the command road cleared, Use Multithreading off, no paint stroke.
inline void ResetRoad() {
  f2Running = f3Running = ctrlAssign = shiftHeld = false;
  ctrlVariant = shiftVariant = recording = programRunning = false;
  programStep = 0;
  workerBusy = displayBusy = batchMode = false;
  runInWorker = false;
  strokeMask.release();
}

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.autoQuery = 0;
    theSettings.undoBackups = 1;
    window = std::make_unique<CImageWnd>();  // takes Use Multithreading from the settings
    ResetRoad();
  }
  void TearDown() override {
    window.reset();
    ResetRoad();
    theSettings = settings();
  }

  CImageWnd& w() { return *window; }
  layer& top() { return *window->m_top; }

  // The command chosen from its menu item (the message map's row).
  void menu(int id) {
    const ViewCommand* row = CImageWnd::FindCommand(id);
    ASSERT_NE(row, nullptr) << id;
    w().RunViewCommand(*row);
  }
  // The command as the F2 (F3) operation, run by its key.
  void key(int id, bool inverse) {
    w().m_f2Operation = w().m_f3Operation = id;
    if (inverse) {
      w().OnF3();
    } else {
      w().OnF2();
    }
  }
  // Starts recording a program whose next step is `step`.
  void record(int step) {
    recording = true;
    theSettings.prog.stepCount = step;
  }

  // The undo copy written by the last run.
  layer undoCopy() {
    layer l;
    EXPECT_FALSE(l.readFdib("backup1.fdib", true));
    return l;
  }
  bool hasUndoCopy() { return AccessProgramFile("backup1.fdib", 0) == 0; }
  void dropUndoCopy() { RemoveProgramFile("backup1.fdib"); }

  // Slot `step` holds the bytes of the block as they stand in the settings.
  ::testing::AssertionResult slotHolds(int step, Block b) {
    const auto* record = reinterpret_cast<const unsigned char*>(&theSettings) + b.offset;
    if (std::memcmp(theSettings.prog.slot(step), record, b.size) != 0) {
      return ::testing::AssertionFailure() << "slot " << step << " does not hold the block at " << b.offset;
    }
    return ::testing::AssertionSuccess();
  }
  void clearSlots() { std::memset(theSettings.prog.slots, 0, sizeof theSettings.prog.slots); }
  bool slotEmpty(int step) {
    const unsigned char* s = theSettings.prog.slot(step);
    for (std::size_t i = 0; i < program::kSlotBytes; ++i)
      if (s[i]) return false;
    return true;
  }

  viqtest::TempProgramFolder folder;
  platform::testing::FakeServices services;
  std::unique_ptr<CImageWnd> window;
};

}  // namespace cmdtest
