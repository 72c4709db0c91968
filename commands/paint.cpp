// The commands of the Paint menu that act on a paint stroke or prepare one: most are "Set F2"
// commands that run from a paint click, whose selection is the stroke just painted.

#include <algorithm>
#include <cstdlib>

#include "app/inputstate.h"
#include "app/programfolder.h"
#include "app/shellstate.h"
#include "commands/entries.h"
#include "image/colorspace.h"
#include "platform/api/ui.h"

namespace {

paintparams& p() { return theSettings.paintParams; }
using F3Form = OperationSpec::F3Form;
using Kind = OperationSpec::Kind;
using Context = OperationContext;

constexpr const char* kNotEnlargedByScale =
    "This image was not enlarged by specified\nscale therefore no action will be taken.\n\nPlease, read "
    "instructions in manual.";

// The mask of the enlarged image is a grid of points s pixels apart; an image whose sides are
// not multiples of s was not enlarged by s.
bool enlargedByScale(CImageWnd& w) {
  const int s = p().inpaintEnlargementScale;
  if (s < 1 || w.m_top->width % s != 0 || w.m_top->height % s != 0) {
    platform::messageBox(kNotEnlargedByScale);
    return false;
  }
  return true;
}

void maskEnlargement(CImageWnd& w, const Context&) {
  layer& l = *w.m_top;
  l.mask.makeDotGrid(p().inpaintEnlargementScale, l.width, l.height, p().inpaintOffsetForEvenScale);
}

void tschumperleInpaint(CImageWnd& w, const Context& c) {
  w.m_top->tschumperleInpaint(p().inpaintStepIterations, p().inpaintStandardDeviation, p().inpaintStepSize,
                              c.selection, p().inpaintDominantChannel, p().inpaintRecalculationInterval,
                              p().inpaintMode, p().inpaintInitialize != 0, p().inpaintParameter,
                              p().inpaintInitializationExitTolerance);
}

// The top layer is in one of the luma/chroma spaces: YCbCr, YCbCr GammaX, YCbCr2, YUV, LogYCbCr
// and LogYCbCr2.
bool hasLumaChromaSpace(CImageWnd& w) {
  switch (SpaceOf(w.m_top->flags)) {
    case kSpaceYcbcr:
    case kSpaceYcbcrx:
    case kSpaceYcbcr2:
    case kSpaceYuv:
    case kSpaceLogYcbcr:
    case kSpaceLogYcbcr2:
      return true;
    default:
      return false;
  }
}

// F2 gives the chroma planes inside the stroke the picked colour (and adds the stroke to the
// layer's mask); F3 sets them to 0 and takes the stroke out of the layer's mask.
void colorAndMask(CImageWnd& w, const Context& c) {
  layer& l = *w.m_top;
  const unsigned flags = l.flags;
  l.flags = (flags & ~1u) | 6u;
  if (c.inverse) {
    l.setColor(color4{0, 0, 0, 0}, c.selection, true, false);
  } else {
    const float* k = w.m_pickedColor;
    l.setColor(color4{k[0], k[1], k[2], k[3]}, c.selection, true, true);
  }
  l.flags = flags;
  if (c.inverse && l.hasMask() && l.mask.width == strokeMask.width && l.mask.height == strokeMask.height) {
    strokeMask.invert();
    l.mask.andWith(strokeMask);
  }
}

void autoColor(CImageWnd& w, const Context&) {
  const paintparams& q = p();
  // The working matrices are files of the folder.
  ProgramFolderHold folder;
  if (!folder.held()) return;
  try {
    w.m_top->autoColor(*w.m_bottom, q.colorizeIterations, q.colorizeExponent, q.colorizeMode,
                       q.colorizeInitialDistance);
  } catch (bool) {
    DeleteProgramFiles("*.mat");  // the operation's scratch matrices
    throw;
  }
}

// The drag rectangle: its smaller corner and its size, both ends counted.
struct DragRectangle {
  int x, y, width, height;
};
DragRectangle dragRectangle(const CImageWnd& w) {
  const int* a = w.m_rubberStart;
  const int* b = w.m_rubberEnd;
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::abs(b[0] - a[0]) + 1, std::abs(b[1] - a[1]) + 1};
}

bool textureRecorded() {
  for (const matrix& t : CImageWnd::s_texture)
    if (t.mn > 0) return true;
  return false;
}
bool textureUsable(CImageWnd&) {
  for (const matrix& t : CImageWnd::s_texture)
    if (t.mn == 0) return false;
  return true;
}

// Record Texture needs a drag rectangle of some area; with a texture recorded it only discards
// it (and the rectangle): the command toggles.
bool recordTextureNow(CImageWnd& w) {
  const long long dx = w.m_rubberEnd[0] - w.m_rubberStart[0], dy = w.m_rubberEnd[1] - w.m_rubberStart[1];
  if (dx * dy == 0) return false;
  if (!textureRecorded()) return true;
  for (matrix& t : CImageWnd::s_texture) t.clear();
  w.m_rubberStart[0] = w.m_rubberStart[1] = w.m_rubberEnd[0] = w.m_rubberEnd[1] = 0;
  return false;
}

void recordTexture(CImageWnd& w, const Context&) {
  const DragRectangle r = dragRectangle(w);
  w.m_top->recordTexture(CImageWnd::s_texture, r.x, r.y, r.width, r.height, p().textureAutoregressiveWidth,
                         p().textureAutoregressiveHeight);
}

void textureInpaint(CImageWnd& w, const Context& c) {
  w.m_top->textureInpaint(CImageWnd::s_texture, p().textureAutoregressiveWidth, p().textureAutoregressiveHeight,
                          c.selection, c.conditional);
}

void smudge(CImageWnd& w, const Context& c) {
  w.m_top->smudge(p().smudgePressure, p().smudgeBrushTaper, theSettings.maskParams.paintCursorRadius, strokePath,
                  strokePointCount, c.selection, c.conditional, p().smudgeIterations);
}

const OperationSpec kPaintCommands[] = {
    Command(4182).page(76).block(kPaintBlock).ready(recordTextureNow).run(recordTexture),
    Command(4183, Kind::SetF2).block(kPaintBlock).ready(textureUsable).run(textureInpaint),
    Command(4319, Kind::SetF2).page(95).f3(F3Form::MenuPath).run(smudge),
    Command(4209).page(77, 15).block(kPaintBlock).beforeRun(enlargedByScale).run(maskEnlargement),
    Command(4208, Kind::SetF2).page(77).block(kPaintBlock).f3(F3Form::MenuPath).run(tschumperleInpaint),
    Command(4320, Kind::SetF2)
        .f3(F3Form::Inverse)
        .withoutPlanes()
        .ready([](CImageWnd& w) { return hasLumaChromaSpace(w) && (!(f2Running || f3Running) || StrokeSelection(w)); })
        .run(colorAndMask),
    Command(4323, Kind::SetF2).page(96).f3(F3Form::MenuPath).ready(hasLumaChromaSpace).run(autoColor),
};

[[maybe_unused]] const bool registered = RegisterRows(kPaintCommands);

}  // namespace
