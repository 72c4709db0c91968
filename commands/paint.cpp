// The commands of the Paint menu that act on a paint stroke or prepare one: most are "Set F2"
// commands that run from a paint click, whose selection is the stroke just painted.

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
  try {
    w.m_top->autoColor(*w.m_bottom, q.colorizeIterations, q.colorizeExponent, q.colorizeMode,
                       q.colorizeInitialDistance);
  } catch (bool) {
    DeleteProgramFiles("*.mat");  // the operation's scratch matrices
    throw;
  }
}

const OperationSpec kPaintCommands[] = {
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
