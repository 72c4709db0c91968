#pragma once
// Process-wide state of mouse, keyboard and paint-mode input: the button and toggle flags that
// all image windows share, the variant flags of a paint stroke, and the stroke's region and
// path, which exist only while a paint-mode stroke is drawn.

#include <atomic>

#include "numeric/bitmask.h"
#include "numeric/containers.h"

class CImageWnd;

// A left click is in progress.
extern std::atomic<bool> leftButtonDown;
// A right-button rubber band or paint stroke is in progress.
extern std::atomic<bool> rightDrag;
// A middle-button paint stroke is in progress.
extern std::atomic<bool> middleStroke;
// The next reopening of a menu is skipped (the NumPad channel keys).
extern std::atomic<bool> numPadToggle;
// A menu is being opened by the program itself; the automatic popdown leaves it alone.
extern std::atomic<bool> menuClickPending;
// The F2 or F3 operation runs with its parameter scaled by 0.1 (Ctrl) or by 10 (Shift).
extern std::atomic<bool> ctrlVariant;
extern std::atomic<bool> shiftVariant;
// A program is being recorded.
extern std::atomic<bool> recording;

// The painted region of the running stroke, the size of the top layer (no words when no stroke
// runs), and the right-button stroke's path in image pixels with its used length.
extern bitmask strokeMask;
extern pointarray strokePath;
extern int strokePointCount;

// The path of a right-button stroke holds at most this many points.
inline constexpr int kStrokePathPoints = 2000;

// What a paint stroke runs for the current operation: the command id whose handler runs, or
// 0 for nothing. Right-button strokes run the F2 form, middle-button strokes the F3 form.
// kStrokeMaskEdit: the stroke is added to (right) or removed from (middle) the layer's mask.
inline constexpr int kStrokeMaskEdit = 4067;
int StrokeCommand(int operation, bool middleButton);

// Runs a stroke's command on a window; null: the window's own handler of the id. Tests put a
// recorder here.
using StrokeRunner = void (*)(CImageWnd& window, int id);
extern StrokeRunner strokeRunner;
