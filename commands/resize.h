#pragma once
// What the Resize commands and Pseudo LAD share: their parameter block, the integer factors of
// the enlargers, and the display image's pixels held while a display image of a new size is
// made for a window without float planes.

#include <cstddef>
#include <functional>
#include <string>

#include "app/imagewnd.h"

#include "app/settings/settings.h"
#include "image/bitmap24.h"

class CImageWnd;

// The resizing flag, set for the life of the object: while a command replaces the image, the
// window's painting shows its placeholder.
class ResizingFlag {
 public:
  ResizingFlag();
  ~ResizingFlag();
  ResizingFlag(const ResizingFlag&) = delete;
  ResizingFlag& operator=(const ResizingFlag&) = delete;
};

// The parameter block of the Resize menu: 720 bytes from the "Use Scratch Disk" byte.
inline constexpr std::size_t kResizeBlock = offsetof(settings, resizeParams);
inline constexpr std::size_t kResizeBlockSize = 720;

// The float-layer run of a command that gives the top layer a new size: the display image is
// let go first to make room, then `work` runs (and refreshes the window itself). Ctrl+Break
// (the cancel value) leaves the layer empty without a display image (the undo copy holds the
// image); memory running out empties both layers with the advice to drop the float planes; a
// scratch file's failure is shown, captioned with the command's name, and the window refreshed.
void RunOnLayerOfNewSize(CImageWnd& w, int id, const std::function<void()>& work);

// The smallest integer factor from 2 up that reaches the smaller of the two scales.
int FactorReaching(double sx, double sy);
// n times f, held at the int range (such a size then fails to be made).
int ScaledSide(int n, long long f);
// How often W x H must be doubled until neither side is below the target's.
int DoublingsReaching(int W, int H, int targetWidth, int targetHeight);

// The pixels of the window's display image, kept while the display image is replaced by one of
// another size: in memory, or parked in this program's own cimage.temp (OwnProgramFileName)
// while the new image is made (so that two whole pictures are not held at once).
class HeldDisplay {
 public:
  // Takes the pixels and makes a display image of w x h in place of the old one. When the new
  // image cannot be made, "Failed to create bitmap!..." is shown (with the advice to use the
  // scratch disk unless the pixels were parked there, or always with adviseScratch), the old
  // picture is put back and false returned.
  bool replace(CImageWnd& window, int w, int h, bool throughFile, bool adviseScratch);
  // Puts the old picture back as the display image (after a cancel or a failure); nothing when
  // no picture is held.
  void restore(CImageWnd& window);

  const bitmap24& pixels() const { return old_; }

 private:
  bitmap24 old_;
};
