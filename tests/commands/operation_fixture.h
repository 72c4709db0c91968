#pragma once
// The command fixture with a textured picture for the filter, kernel, paint and statistics
// commands, and the checks of a whole layer, of a recorded program step and of the undo copy.

#include <cstdint>
#include <cstring>

#include "app/commandtable.h"
#include "commands/entries.h"
#include "tests/commands/command_fixture.h"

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

// The same planes, flags and mask.
inline ::testing::AssertionResult SameLayer(const layer& a, const layer& b) {
  ::testing::AssertionResult planes = SamePlanes(a, b);
  if (!planes) return planes;
  if (!SameMask(a.mask, b.mask)) return ::testing::AssertionFailure() << "masks differ";
  return ::testing::AssertionSuccess();
}

class OperationFixture : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    theSettings.undoBackups = 1;
    w().m_timeText.clear();  // the elapsed time shows that a refresh ran
  }

  layer& top() { return *w().m_top; }
  // The command as the F2 (F3) operation, run by its key (on this thread: Use Multithreading off).
  void key(int id, bool inverse) { CommandFixture::key(id, inverse ? F3 : F2); }
  // Starts recording a program whose next step is `step`.
  void record(int step) {
    recording = true;
    theSettings.prog.stepCount = step;
  }

  // The menu item's state under the window's rules.
  CmdUI state(int id) {
    CmdUI ui;
    ui.id = id;
    w().ApplyStateRule(ui);
    return ui;
  }

  layer undoCopy() {
    layer l;
    EXPECT_FALSE(l.readFdib("backup1.fdib", true));
    return l;
  }

  // Slot `step` holds the bytes of the block as they stand in the settings.
  ::testing::AssertionResult slotHolds(int step, Block b) {
    if (!CommandFixture::slotHolds(step, 0, settingsAt(b.offset), b.size)) {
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

  // No message box, page or dialog but those a test expects.
  platform::testing::ScriptedUi noUnexpectedCalls;
};

}  // namespace cmdtest
