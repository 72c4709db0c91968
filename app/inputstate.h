#pragma once
// Process-wide state of mouse, keyboard and paint-mode input: the button and toggle flags that
// all image windows share, the variant flags of a paint stroke, and the stroke's region and
// path, which exist only while a paint-mode stroke is drawn.

#include <atomic>

#include "app/commandroad.h"
#include "app/shellstate.h"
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
// The right-button stroke's path in image pixels with its used length (the painted region,
// strokeMask, is declared with the shell's state).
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
