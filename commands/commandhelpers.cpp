/*
 * Gives command handlers their common inputs and gate. StepsBeforeRun decides whether a command
 * runs now: F2 and F3 go straight through RecordOrReplayBlock, while a menu call may stop at its
 * page or become an assignment. The other functions read the shared settings, stroke mask and
 * window colours, or prepare a mask, a radius or a path check.
 */
#include "commands/commandhelpers.h"

#include <cmath>
#include <filesystem>

#include "app/commandroad.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"

bool Conditional() { return theSettings.conditionalOperations != 0; }

bitmask* StrokeSelection(CImageWnd& w) {
  const layer& top = *w.m_top;
  bool stroke = strokeMask.words != 0 && strokeMask.width == top.width && strokeMask.height == top.height;
  return stroke ? &strokeMask : nullptr;
}

color4 PickedColor(const CImageWnd& w) {
  const float* c = w.m_pickedColor;
  return {c[0], c[1], c[2], c[3]};
}

color4 QueueColor(const CImageWnd& w, int k) {
  const float* c = w.m_queueColors[k];
  return {c[0], c[1], c[2], c[3]};
}

void RecordOrReplayBlock(std::size_t offset, std::size_t size) {
  if (recording) {
    theSettings.recordRange(theSettings.prog.stepCount, offset, size);
  } else if (programRunning) {
    theSettings.replayRange(programStep, offset, size);
  }
}

bool StepsBeforeRun(CImageWnd& w, int id, int page, int row, std::size_t offset, std::size_t size) {
  if (f2Running || f3Running) {
    RecordOrReplayBlock(offset, size);
    return true;
  }
  // The page comes before the Ctrl test, so a cancelled page assigns nothing.
  if (page != kNoPage && w.QueryParameters(page, row, 0) != 1) return false;
  if (ctrlAssign) {
    w.SetCurrentOperation(id, true);
    return false;
  }
  return true;
}

void CreateClearMask(CImageWnd& w) {
  if (w.m_top->hasMask()) return;
  w.m_top->mask.release();  // a size without words would keep no words through the resize
  w.m_top->clearMask();
  if (!w.m_showMasked) w.m_showUnmasked = true;
  w.UpdateMenuAndStatus();
}

int WholePixels(float radius) {
  if (std::isnan(radius)) return 0;
  const double r = std::trunc(static_cast<double>(radius));
  // The limits are tested in double, which holds both exactly, because casting an out-of-range
  // value to int is undefined; infinities end here too.
  if (r <= -2147483648.0) return -2147483647 - 1;
  if (r >= 2147483647.0) return 2147483647;
  return static_cast<int>(r);
}

bool FitsNameBuffer(const std::vector<std::string>& paths, long long limit) {
  if (paths.empty()) return true;
  // Starts at 1 for the last zero: /d/a.png with /d/b.png needs 1 + 3 + 6 + 6 = 16 bytes.
  long long bytes = 1;
  if (paths.size() == 1) {
    bytes += static_cast<long long>(paths[0].size()) + 1;
  } else {
    bytes += static_cast<long long>(std::filesystem::path(paths[0]).parent_path().string().size()) + 1;
    for (const std::string& p : paths)
      bytes += static_cast<long long>(std::filesystem::path(p).filename().string().size()) + 1;
  }
  return bytes <= limit;
}
