#pragma once
// What the pyramid commands and Integrate Pyramid share: the parameter block, the names of the
// level files, and the threaded frame of handlers with a run of their own.

#include <cstddef>
#include <string>

#include "app/imagewnd.h"
#include "app/settings/settings.h"

// The Blur/Sharpen block: 480 bytes from offset 1744.
inline constexpr std::size_t kFilterBlock = offsetof(settings, filterParams);
inline constexpr std::size_t kFilterBlockSize = sizeof(filterparams);

// The most detail levels a pyramid has: its base and levels use the nine level names.
inline constexpr int kMostDetailLevels = 8;

// The name of level file k (0 the base): "TEMP1.FDIB" to "TEMP9.FDIB", or the scratch slots
// "VIQ1.FDIB" to "VIQ9.FDIB" with "Use Scratch Files".
std::string PyramidLevelName(int k);

// The steps before the run of a pyramid or smoothing command with one page (see
// commands/threadedframe.h). True when the run is to happen now, on this thread.
bool PyramidStepsBeforeRun(CImageWnd& w, int id, int page, void (CImageWnd::*handler)());

// The status text of the window (status pane 4).
void ShowStatusText(CImageWnd& w, const std::string& text);
