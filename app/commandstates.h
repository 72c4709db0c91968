#pragma once
// The enable and check rules of the image window's commands: one row per rule, each naming the
// condition under which its commands are enabled, what their check mark shows, and the ids.

#include <cstdint>
#include <span>

enum class EnableRule : std::uint8_t {
  Always,
  OnlyWhileBusy,
  NotBusy,
  Planes,                 // the top layer has float planes
  TopDisplay,             // a top display image exists
  TopDisplayEvenIfBusy,
  PlanesSameSize,         // the window's two layer objects have one width and height
  SecondPlanes,           // the second layer object has float planes
  BottomPlanes,           // the bottom layer has float planes
  PlanesBottomPlanes,
  BottomPlanesTopSize,
  Mask,                   // the top layer's mask has pixels
  FirstMaskMatching,      // the first layer object has a mask, both objects' masks of one size
  PlanesLumaChroma,       // YCbCr, YCbCr2, YCbCrX, YUV, LogYCbCr or LogYCbCr2
  PlanesRgb,
  Kernel,
  PlanesKernel,
  PlanesKernelImage,      // one channel enabled, width and height odd and below 36
  PlanesSameSizeOneChannel,
  Template,
  PlanesRubber50,         // the rubber rectangle at least 50 pixels wide and high
  PlanesBothPcaNoise,
  EitherPcaNoise,
  PlanesColorPca1,
  PlanesColorPca2,
  IfsModel,
  PlanesNoiseRepeat,
  ToneMapRepeat,
  FloatBuffersOnRead,     // "No Floating Point Buffers On Read" off
  SequenceFiles,
  HasFile,
  PlanesTexture,          // all parts of a recorded texture exist
  PlanesRubberArea,       // the rubber rectangle has a non-zero area
  DisplayWithoutPlanes,
  EitherPlanes,           // either layer object has float planes
  Rgba,
  PlanesNotFitted,
  PlanesOrCurveEditor,    // float planes to park, or the curve editor open to close
  PlanesPaintMode,
  MaskSameSize,
  UndoCopy,               // "Number of Backups for Undo" not 0, and float planes or an undo copy
                          // taken in this window (Undo brings back a layer emptied since)
  Recording,
  PlanesStepsNotRecording,
  NotRecording,
};

enum class CheckRule : std::uint8_t {
  None,
  CropBothLayers,
  Planes,
  NeitherPlanes,
  CurveEditor,
  SpaceOfItem,       // the top layer is in the item's colour space
  SecondDisplay,     // the second display image exists
  MaskWords,
  ShowMasked,
  ShowUnmasked,
  ShowAlpha,
  PaintMode,
  Conditional,
  ShowCombined,
  ShowDifference,
  NotSpecialView,
  BottomThroughMask,
  UndoOn,
  Recording,
  SettingsByte,      // the item's own switch of the settings record
  Simd,              // SIMD in use
  Multithreading,    // multithreading in use
  TextureCaption,    // no check; the caption says "Record Texture" or "Destroy Texture"
};

struct StateRule {
  EnableRule enable;
  CheckRule check;
  std::span<const int> ids;
};

// Every rule row, in the order of the rule table.
std::span<const StateRule> StateRules();
// The row of an id; null when no rule covers it (the command is then always enabled).
const StateRule* StateRuleOf(int id);
// The colour-space code that a colour-space item checks, 0 for other ids.
unsigned SpaceOfItem(int id);
