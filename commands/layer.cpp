// The Layer menu: the second layer (create, exchange, copy), arithmetic between the two layers,
// matching the top layer to the bottom layer, seamless cloning, Combine Sharpest Features, tiling,
// elastic alignment to the bottom layer, interlacing and the Fourier transform that keeps the
// imaginary part in the bottom layer.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "commands/valueforms.h"
#include "numeric/fft.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

namespace {

constexpr std::size_t kBlock = offsetof(settings, layerParams);
constexpr std::size_t kBlockSize = sizeof(layerparams);
// The FFT's part of its block: the first 64 bytes of the record's miscellaneous parameters.
constexpr std::size_t kFftBlock = offsetof(settings, miscParams);
constexpr std::size_t kFftBlockSize = 64;

const layerparams& params() { return theSettings.layerParams; }

bool bottomHasPixels(CImageWnd& w) { return HasPixels(*w.m_bottom); }
bool secondHasPixels(CImageWnd& w) { return HasPixels(w.m_bottomLayer); }

// Interlacing needs fields of one width whose heights differ by one row at most, with their
// channels alike; deinterlacing needs nothing more.
bool canInterlace(CImageWnd& w) {
  if (!f3Running) return true;
  const layer &t = *w.m_top, &b = *w.m_bottom;
  return t.width == b.width && std::abs(t.height - b.height) <= 1 && t.channels == b.channels;
}

// The bottom layer drawn into its display image, made anew at its size when needed. False (after
// the bitmap message) when that image cannot be made.
bool renderBottom(CImageWnd& w, bool reportFailure) {
  return platform::onUi([&w, reportFailure] {
    if (CImageWnd::RenderInto(*w.m_bottom, *w.m_bottomDisplay)) return true;
    if (reportFailure) platform::messageBox(kFailedToCreateBitmap, platform::Icon::Error);
    return false;
  });
}

bool maskFits(const layer& l) { return l.hasMask() && l.mask.width == l.width && l.mask.height == l.height; }

// A field's selection for weaving: its mask, or every pixel when it has none.
bitmask fieldSelection(const layer& field) {
  if (maskFits(field)) return field.mask;
  bitmask all;
  all.dim(field.width, field.height).clearAll().invert();
  return all;
}

// Deinterlace (F2): the even rows stay in the top layer, the odd rows go to the bottom layer.
// Interlace (F3): the two fields woven back into the top layer. Every channel plane takes part,
// and the selection's rows go the planes' way: a masked image splits into two masked fields and
// weaves back into the mask it had.
void interlaceLayers(CImageWnd& w, Ctx c) {
  layer &top = *w.m_top, &bottom = *w.m_bottom;
  if (!c.inverse) {
    bottom.setColorSpace(top.flags);
    for (int i = 0; i < top.channels; i++) {
      matrix whole(top.planes[i]);
      whole.deinterlace(top.planes[i], bottom.planes[i]);
    }
    if (maskFits(top)) {
      top.mask.deinterlace(top.mask, bottom.mask);
    } else {
      bottom.freeMask();
    }
    top.syncViews();
    bottom.syncViews();
    renderBottom(w, false);
  } else {
    const bool masked = maskFits(top) || maskFits(bottom);
    const bitmask even = masked ? fieldSelection(top) : bitmask(), odd = masked ? fieldSelection(bottom) : bitmask();
    for (int i = 0; i < top.channels; i++) top.planes[i].interlace(matrix(top.planes[i]), bottom.planes[i]);
    top.syncViews();
    if (masked) top.mask.interlace(even, odd);
  }
}

// The bottom layer holds pixels and has the top layer's size.
bool bottomOfTopSize(CImageWnd& w) {
  return HasPixels(*w.m_bottom) && w.m_bottom->width == w.m_top->width && w.m_bottom->height == w.m_top->height;
}

// Least Absolute Deviations Match Top to Bottom: fits of a tolerance of 1e-7 in at most 50
// iterations; the coefficients go to the block.
void ladMatch(CImageWnd& w, Ctx c) {
  layerparams& p = theSettings.layerParams;
  w.m_top->ladMatchTo(p.matchPolynomialDegree, *w.m_bottom, p.matchExcludePixelsInChannel1 != 0,
                      p.matchChannel1AtMost, p.matchChannel1AtLeast, p.matchExcludePixelsInChannel2 != 0,
                      p.matchChannel2AtMost, p.matchChannel2AtLeast, p.matchExcludePixelsInChannel3 != 0,
                      p.matchChannel3AtMost, p.matchChannel3AtLeast, c.conditional, 1e-7f, 50,
                      p.matchUseSortedValues != 0, p.polynomialCoefficients[0], p.polynomialCoefficients[1],
                      p.polynomialCoefficients[2]);
}

constexpr KeyPair kInterpolateLayersKeys{offsetof(layerparams, interpolateLayersCoefficient), true,
                                         InterpolationForward, InterpolationInverse, KeySkip::InverseOfOne};

const OperationSpec kOperations[] = {
    // With Conditional Operations off and no paint stroke the whole bottom layer is copied, size
    // and colour space included (a bottom layer without pixels would leave none); otherwise only
    // the channels of layers of one size.
    {.id = 4017, .f3 = OpF3::SameAsF2,
     .run =
         [](CImageWnd& w, Ctx c) {
           if (!HasPixels(*w.m_bottom)) return;
           if (!c.conditional && !c.selection) {
             *w.m_top = *w.m_bottom;
           } else if (SameSize(w)) {
             w.m_top->copyChannels(*w.m_bottom, c.selection, c.conditional);
           }
         }},
    {.id = 4052, .kind = OpKind::SetF2, .f3 = OpF3::Inverse, .ready = SameSize,
     .run =
         [](CImageWnd& w, Ctx c) {
           const float a = c.inverse ? AdditiveInverse(1) : AdditiveForward(1);
           w.m_top->addScaled(a, *w.m_bottom, c.selection, c.conditional);
         }},
    // The paint stroke counts only with Conditional Operations.
    {.id = 4058, .kind = OpKind::SetF2, .page = 62, .blockOffset = kBlock, .blockSize = kBlockSize,
     .f3 = OpF3::Inverse, .ready = SameSize,
     .run =
         [](CImageWnd& w, Ctx c) {
           w.m_top->interpolate(c.value, *w.m_bottom, c.conditional ? c.selection : nullptr, c.conditional,
                                params().interpolateLayersNormalize != 0,
                                static_cast<float>(params().interpolateLayersOutlierRadius));
         },
     .keys = &kInterpolateLayersKeys},
    {.id = 4140, .f3 = OpF3::SameAsF2, .ready = SameSize,
     .run =
         [](CImageWnd& w, Ctx c) { w.m_top->minWith(*w.m_bottom, c.selection, c.conditional); }},
    {.id = 4141, .f3 = OpF3::SameAsF2, .ready = SameSize,
     .run =
         [](CImageWnd& w, Ctx c) { w.m_top->maxWith(*w.m_bottom, c.selection, c.conditional); }},
    {.id = 4184, .f3 = OpF3::SameAsF2, .ready = bottomHasPixels,
     .run =
         [](CImageWnd& w, Ctx c) {
           w.m_top->gradientLensBlur(*w.m_bottom, c.selection, c.conditional);
         }},
    // Both layer objects grow to the larger canvas; the bottom display image follows.
    {.id = 4088, .page = 63, .blockOffset = kBlock, .blockSize = kBlockSize, .f3 = OpF3::SameAsF2,
     .ready = secondHasPixels,
     .run =
         [](CImageWnd& w, Ctx) {
           const layerparams& p = params();
           w.m_topLayer.matchCanvas(w.m_bottomLayer, {p.matchCanvasRed, p.matchCanvasGreen, p.matchCanvasBlue});
           renderBottom(w, true);
         }},
    // The percentile and the increment are stored as floats.
    {.id = 4246, .page = 64, .row = 7, .blockOffset = kBlock, .blockSize = kBlockSize, .f3 = OpF3::SameAsF2,
     .ready = SameSize,
     .run =
         [](CImageWnd& w, Ctx c) {
           w.m_top->matchLevels(*w.m_bottom, params().matchPercentile, params().matchIncrement, c.conditional);
         }},
    {.id = 4341, .f3 = OpF3::SameAsF2, .ready = SameSize,
     .run = [](CImageWnd& w, Ctx c) { w.m_top->matchHistograms(*w.m_bottom, c.conditional); }},
    {.id = 4256, .page = 82, .blockOffset = kBlock, .blockSize = kBlockSize, .isLong = true,
     .f3 = OpF3::SameAsF2, .ready = SameSize,
     .run =
         [](CImageWnd& w, Ctx c) {
           w.m_top->combineSharpestFeatures(*w.m_bottom, params().blendedIterations,
                                            params().blendedUsePyramid != 0, c.conditional);
         }},
    {.id = 4318, .kind = OpKind::SetF2, .f3 = OpF3::Inverse, .ready = canInterlace, .run = interlaceLayers},
    // The polynomial of each channel fitted so that the bottom layer ~ P(top), kept in the block
    // for Apply Polynomial and View Polynomial Coefficients, and applied to the top layer.
    {.id = 4139, .page = 64, .row = 2, .blockOffset = kBlock, .blockSize = kBlockSize, .f3 = OpF3::SameAsF2,
     .ready = SameSize, .run = ladMatch},
    // No pixels are asked for: without them the run has nothing to change.
    {.id = 4343, .blockOffset = kBlock, .blockSize = kBlockSize, .f3 = OpF3::SameAsF2, .needsPlanes = false,
     .run =
         [](CImageWnd& w, Ctx c) {
           layerparams& p = theSettings.layerParams;
           w.m_top->applyPolynomial(p.matchPolynomialDegree, p.polynomialCoefficients[0],
                                    p.polynomialCoefficients[1], p.polynomialCoefficients[2], c.conditional);
         }},
    // The region of the paint stroke or of the layer's mask cloned in from the bottom layer.
    {.id = 4253, .kind = OpKind::SetF2, .page = 82, .blockOffset = kBlock, .blockSize = kBlockSize,
     .f3 = OpF3::SameAsF2, .ready = SameSize,
     .run =
         [](CImageWnd& w, Ctx c) {
           const layerparams& p = params();
           w.m_top->seamlessClone(*w.m_bottom, p.blendedIterations, p.blendedInsideWeight, p.blendedOutsideWeight,
                                  p.blendedMode, c.selection);
         }},
    // The fields of the block alignment page are read as they stand: no block is recorded.
    {.id = 4242, .kind = OpKind::SetF2, .page = 73, .f3 = OpF3::SameAsF2, .ready = bottomOfTopSize,
     .run =
         [](CImageWnd& w, Ctx) {
           const stackparams& p = theSettings.stackParams;
           w.m_top->elasticAlignLayers(*w.m_bottom, p.blockAlignBlockSize, WholePixels(p.blockAlignSearchRadius),
                                       p.blockAlignCoordinateSmoothing, p.blockAlignInterpolationAccuracy);
         }},
};

const ViewCommand kRows[] = {
    {4015, &CImageWnd::OnCreateSecondLayer, nullptr},
    {4016, &CImageWnd::OnExchangeLayers, nullptr},
    {4342, &CImageWnd::OnViewPolynomialCoefficients, nullptr},
    {4228, &CImageWnd::OnTileTopIntoBottom, nullptr},
    {4333, &CImageWnd::OnFft, nullptr},
};

[[maybe_unused]] const bool kRegistered = RegisterRows(kOperations, kRows);

// The two layer objects and their display images exchange their roles.
void swapLayers(CImageWnd& w) {
  platform::onUi([&w] {
    std::swap(w.m_top, w.m_bottom);
    std::swap(w.m_topDisplay, w.m_bottomDisplay);
  });
}

// Where the tiles go: the next column and row of the bottom canvas (the row counted from its
// top), the tallest tile of the present row, and whether tiling is under way.
struct TilingState {
  int column = 0, row = 0, tallest = 0;
  bool active = false;
} tiling;

// The margins that bring a w x h image to the W x H of its transform.
struct Margins {
  int left, right, bottom, top;
};
Margins marginsFor(int w, int h, int W, int H) {
  const int left = (W - w) / 2, bottom = (H - h) / 2;
  return {left, W - w - left, bottom, H - h - bottom};
}

const char* const kNoFft = "Can't perform inverse FFT because\nFFT not previously performed.";
const char* const kFftSizes = "Can't perform inverse FFT because\nlayers are of different dimensions.";
const char* const kFftNotPowerOfTwo = "Can't perform inverse FFT because\n dimensions are not a power of two.";

// Every plane of both layers rolled by half the transform's size (the centre switch), one way or
// the other alike.
void rollHalfway(CImageWnd& w) {
  for (layer* l : {w.m_top, w.m_bottom}) {
    for (int i = 0; i < l->channels; i++) l->planes[i].circularShift(l->width / 2, l->height / 2);
  }
}

// f(a, b, k) for every sample k of each plane pair (a from the top layer, b from the bottom one)
// of the first `channels` planes; samples are independent and a sample costs a few calls of the
// maths library, so the rows of each plane run on all threads.
template <class F>
void eachSamplePair(layer& top, layer& bottom, int channels, F f) {
  const int w = top.width;
  for (int i = 0; i < channels; i++) {
    float *a = top.planes[i].x, *b = bottom.planes[i].x;
    ParallelRows(0, top.height, 100.0 * w, [&](long y0, long y1) {
      for (long k = y0 * w; k < y1 * w; k++) f(a[k], b[k]);
    });
  }
}

}  // namespace

int CheckFftSize(int n) {
  for (int p = 2; p <= 262144; p *= 2)
    if (n == p) return 0;
  return 1;
}

void CImageWnd::OnCreateSecondLayer() {
  if (m_topDisplay->isNull()) return;
  if (ctrlAssign) {
    SetCurrentOperation(4015, true);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  const bool done = platform::onUi([this] {
    if (!m_displayB.isNull()) {
      // "Layer(Off)": the second layer goes, and the first layer is the top layer again.
      m_displayB.destroy();
      m_bottomLayer.clear(true);
      m_bottomLayer.setColorSpace(m_topLayer.flags);
      if (m_topDisplay != &m_displayA) {
        m_top = &m_topLayer;
        m_bottom = &m_bottomLayer;
        m_topDisplay = &m_displayA;
        m_bottomDisplay = &m_displayB;
        // The view showed the dropped layer: it shows the first one now.
        if (m_host) m_host->invalidate();
      }
      return true;
    }
    // "Layer( On)": a blank layer of the first layer's size and space, with its display image.
    m_bottomLayer.reformat(m_topLayer.width, m_topLayer.height, m_topLayer.flags);
    m_bottomLayer.zero();
    if (!m_displayB.create(m_displayA.width(), m_displayA.height())) {
      platform::messageBox(kFailedToCreateBitmap, platform::Icon::Error);
      return false;
    }
    std::fill(m_displayB.bits(), m_displayB.bits() + m_displayB.byteCount(), std::uint8_t{0});
    if (HasPixels(m_bottomLayer)) m_bottomLayer.renderBgr24(m_displayB.topRow(), nullptr);
    return true;
  });
  if (!done) return;
  ReportElapsedTime(true);
  UpdateMenuAndStatus();
}

void CImageWnd::OnExchangeLayers() {
  if (m_topDisplay->isNull()) return;
  if (ctrlAssign) {
    SetCurrentOperation(4016, true);
    return;
  }
  if (m_displayB.isNull()) OnCreateSecondLayer();
  if (m_displayB.isNull()) return;
  swapLayers(*this);
  UpdateHistogramIfVisible();
  InvalidateAndClearKeys();
  UpdateMenuAndStatus();
}

void CImageWnd::OnViewPolynomialCoefficients() {
  if (f2Running || f3Running) {
    RecordOrReplayBlock(kBlock, kBlockSize);
  } else if (ctrlAssign) {
    SetCurrentOperation(4342, true);
    return;
  }
  // Eight coefficients are stored per channel, whatever order a settings file names.
  const int order = std::clamp(params().matchPolynomialDegree, 0, 7);
  for (int channel = 0; channel < 3; channel++) {
    matrix coefficients(order + 1, 1);
    for (int k = 0; k <= order; k++) coefficients.x[k] = params().polynomialCoefficients[channel][k];
    std::string text;
    coefficients.toText(text, "%s %18.15e", "%s\n");
    platform::ui().message(text, FormatText("Channel %d", channel + 1), platform::Icon::None);
  }
}

void CImageWnd::OnTileTopIntoBottom() {
  if (!HasPixels(*m_top) || !HasPixels(*m_bottom)) return;
  if (!f2Running && !f3Running) {
    SetCurrentOperation(4228, true);
    tiling = {0, 0, 0, true};
    return;
  }
  if (tiling.column > m_bottom->width || tiling.row > m_bottom->height) tiling.active = false;
  if (!tiling.active) return;
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  // The next tile would cross the right edge: a new row below the tallest tile of this one.
  if (m_bottom->width < m_top->width + tiling.column) {
    tiling.column = 0;
    tiling.row += tiling.tallest;
    tiling.tallest = 0;
  }
  swapLayers(*this);
  m_top->pasteAt(tiling.column, tiling.row, *m_bottom);
  RefreshAfterOperation(true, true, true);
  swapLayers(*this);
  tiling.tallest = std::max(tiling.tallest, m_top->height);
  tiling.column += m_top->width;
  // The top layer shows the canvas.
  *m_top = *m_bottom;
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnFft() {
  layer &top = *m_top, &bottom = *m_bottom;
  if (!HasPixels(top)) return;
  if (f2Running || f3Running) RecordOrReplayBlock(kFftBlock, kFftBlockSize);
  if (top.hasMask()) {
    top.freeMask();
    UpdateMenuAndStatus();
  }
  const miscparams& p = theSettings.miscParams;
  if (!f2Running && !f3Running) {
    ctrlAssign = false;
    if (QueryParameters(150, 1, 0) == 1) SetCurrentOperation(4333, true);
    return;
  }
  if (f2Running) {
    const int w = top.width, h = top.height;
    const int border = std::max(p.fftMinimumBorder, 0);
    const int W = NextPowerOfTwo(w + 2 * border), H = NextPowerOfTwo(h + 2 * border);
    if (W == 0 || H == 0) return;  // beyond the transform's largest size
    m_preFftWidth = w;
    m_preFftHeight = h;
    const Margins m = marginsFor(w, h, W, H);
    for (int i = 0; i < top.channels; i++) {
      top.planes[i].padBorders(top.planes[i], m.left, m.right, m.bottom, m.top);
    }
    top.syncViews();
    bottom.reformat(W, H, top.flags);
    const bool display = platform::onUi([this, W, H] {
      m_bottomDisplay->destroy();
      if (m_bottomDisplay->create(W, H)) return true;
      platform::messageBox(kFailedToCreateBitmap, platform::Icon::Error);
      return false;
    });
    if (!display) return;
    matrix re;
    for (int i = 0; i < top.channels; i++) {
      top.planes[i].fft2d(re, bottom.planes[i]);
      top.planes[i] = re;
    }
    if (p.fftCenterOrigin) rollHalfway(*this);
    if (p.fftConvertToMagnitudeAndPhase) {
      eachSamplePair(top, bottom, top.channels, [](float& a, float& b) {
        const float r = a, q = b;
        a = std::sqrt(r * r + q * q);
        b = std::atan2(q, r);
      });
    }
    renderBottom(*this, false);
    RefreshAfterOperation(true, true, true);
    return;
  }
  // The inverse transform.
  const int w = m_preFftWidth, h = m_preFftHeight;
  if (w == 0 && h == 0) {
    platform::messageBox(kNoFft);
    return;
  }
  const int W = top.width, H = top.height;
  const char* refusal = nullptr;
  if (W != bottom.width || H != bottom.height) {
    refusal = kFftSizes;
  } else if (CheckFftSize(W) || CheckFftSize(H)) {
    refusal = kFftNotPowerOfTwo;
  }
  if (refusal || w > W || h > H) {
    // A transform that the image no longer fits is forgotten as well.
    if (refusal) platform::messageBox(refusal);
    m_preFftWidth = m_preFftHeight = 0;
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  if (p.fftCenterOrigin) rollHalfway(*this);
  if (p.fftConvertToMagnitudeAndPhase) {
    eachSamplePair(top, bottom, std::min(top.channels, bottom.channels), [](float& a, float& b) {
      const float magnitude = a, phase = b;
      a = magnitude * std::cos(phase);
      b = magnitude * std::sin(phase);
    });
  }
  const Margins m = marginsFor(w, h, W, H);
  matrix real;
  for (int i = 0; i < top.channels; i++) {
    // A plane without an imaginary part in the bottom layer is only cut back to its size.
    if (i < bottom.channels) {
      real.inverseFft2d(top.planes[i], bottom.planes[i]);
    } else {
      real = top.planes[i];
    }
    top.planes[i].cropMargins(real, m.left, m.right, m.bottom, m.top, true);
  }
  top.syncViews();
  RefreshAfterOperation(true, true, true);
  m_preFftWidth = m_preFftHeight = 0;
}
