// The display image of windows without float planes, resized by the resizing commands, and the
// way back after memory ran out.

#include <new>

#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/bitmap24.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

void CImageWnd::ResizeDisplayBitmap(double scaleX, double scaleY, double shiftX, double shiftY) {
  platform::onUi([&] {
    platform::Surface24& d = *m_topDisplay;
    const int w = d.width(), h = d.height();
    const int W = theSettings.resizeParams.outputWidth, H = theSettings.resizeParams.outputHeight;
    const bool scratch = theSettings.resizeParams.useScratchDisk != 0;
    const std::string failed =
        scratch ? std::string(kFailedToCreateBitmap) : std::string(kFailedToCreateBitmap) + "\n\nTry Scratch Disk Option!";
    auto fail = [&] {
      platform::ui().message(failed, platform::kProgramName, platform::Icon::Error);
      DestroyDisplayImage();
    };
    if (d.isNull()) return;
    try {
      // The present pixels, kept while the new bitmap is made: in a scratch file, so that only
      // one full copy is in memory at a time, or in an owned copy.
      bitmap24 old;
      if (scratch) {
        bitmap24(d.topRow(), w, h).writeBit(ParkedDisplayName(), true);
        d.destroy();
        if (!d.create(W, H)) {
          RemoveProgramFile(ParkedDisplayName());
          fail();
          return;
        }
        old.readBit(ParkedDisplayName(), true);
        RemoveProgramFile(ParkedDisplayName());
      } else {
        old.create(w, h).copyFromDib(d.topRow());
        d.destroy();
        if (!d.create(W, H)) {
          fail();
          return;
        }
      }
      matrix rowWeights, columnWeights;
      rowWeights.lanczosWeights(3, h, scaleY, static_cast<float>(shiftY), true);
      columnWeights.lanczosWeights(3, w, scaleX, static_cast<float>(shiftX), true);
      // Tables for another size than the target would reach past the new bitmap.
      if (columnWeights.n != W || rowWeights.n != H) {
        fail();
        return;
      }
      bitmap24 resized(d.topRow(), W, H);
      resized.resampleSeparable(old, columnWeights, rowWeights, true, true);
    } catch (...) {
      fail();
    }
  });
}

void CImageWnd::RecoverFromOutOfMemory(const std::bad_alloc&) {
  platform::onUi([this] {
    platform::messageBox("Out of memory.", platform::Icon::Error);
    m_topLayer.clear(false);
    m_bottomLayer.clear(false);
    m_displayA.destroy();
    m_displayB.destroy();
    platform::messageBox("Try using \"Destroy Floating Point Buffer\" option!");
    InvalidateAndClearKeys();
  });
}
