// "Basic/Set F2/F3 for Custom Curve": the image window becomes an editor of a tone curve through
// a row of control points (the image waits in a scratch file meanwhile), and Apply Curve (no
// menu item of its own) maps the luminance of the image through the curve as F2 and through its
// inverse as F3.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "commands/entries.h"
#include "multiimage/tonemap.h"
#include "numeric/dmatrix.h"
#include "numeric/programfiles.h"
#include "platform/api/ui.h"

namespace {

pointparams& q() { return theSettings.pointParams; }
using Context = OperationContext;

constexpr const char* kCommandName = "Set F2/F3 for Custom Curve";

// The curve is sampled at a points through n control points on whole samples: a >= 2, n from 2
// to the 31 values the settings hold, and a - 1 a multiple of n - 1.
bool curveSettingsUsable() {
  const int a = q().curveNumberOfLookupElements, n = q().curveNumberOfControlPoints;
  return a >= 2 && n >= 2 && n <= 31 && (a - 1) % (n - 1) == 0;
}

// The control values fitted into a curve of a samples (the penalised least-squares fit with the
// difference row of the settings' order); false when the settings allow no fit.
bool fitCurve(dmatrix& curve) {
  if (!curveSettingsUsable()) return false;
  const int n = q().curveNumberOfControlPoints;
  dmatrix values(n, 1);
  for (int i = 0; i < n; ++i) values.x[i] = q().curvePoints[i];
  matrix difference;
  difference.binomialDifference(q().curveDifferentialOrder);
  dmatrix stencil(difference.mn, 1);
  for (int i = 0; i < difference.mn; ++i) stencil.x[i] = difference.x[i];
  curve.dim(q().curveNumberOfLookupElements, 1);
  curve.zero();
  curve.penalisedFit(stencil, values, q().curveWeightForMiddlePoints, q().curveWeightForEndPoints);
  return true;
}

// ---- drawing into the display image ----

void plot(platform::Surface24& s, int x, int y, const std::uint8_t* rgb) {
  if (x < 0 || y < 0 || x >= s.width() || y >= s.height()) return;
  std::uint8_t* p = s.row(y) + 3 * x;
  p[0] = rgb[2];
  p[1] = rgb[1];
  p[2] = rgb[0];
}

// The straight line between two pixels, both ends drawn.
void line(platform::Surface24& s, int x0, int y0, int x1, int y1, const std::uint8_t* rgb) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int e = dx + dy;
  for (;;) {
    plot(s, x0, y0, rgb);
    if (x0 == x1 && y0 == y1) return;
    const int e2 = 2 * e;
    if (e2 >= dy) {
      e += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      e += dx;
      y0 += sy;
    }
  }
}

int pixelOf(int a, double value) { return static_cast<int>(std::lround((a - 1) * value)); }

// ---- Apply Curve ----

void applyCurve(CImageWnd& w, const Context& c) {
  const pointparams& p = q();
  layer& l = *w.m_top;
  // F3 runs the inverse curve on the planes, with saturation 1.
  const bool luminance = !c.inverse && p.applyCurveForHdr != 0;
  const float saturation = c.inverse ? 1.0f : p.applyCurveColorSaturationControl;
  if (p.curveDirectlyUsePresetFunction) {
    l.applyToneCurveToLuminance(ToneCurveFunction(p.curvePresetFunction, c.inverse), p.curvePresetParameter,
                                c.selection, c.conditional, luminance, saturation);
    return;
  }
  dmatrix curve;
  if (!fitCurve(curve)) return;
  if (c.inverse) {
    dmatrix inverse;
    inverse.invertCurve(curve);
    curve = inverse;
  }
  l.applyCustomCurveToLuminance(curve, c.selection, c.conditional, luminance, saturation);
}

const OperationSpec kCurveCommands[] = {
    Command(4255, OperationSpec::Kind::SetF2)
        .page(79)
        .block(kPointBlock)
        .f3(OperationSpec::F3Form::Inverse)
        .run(applyCurve),
};

const ViewCommand kCurveHandlers[] = {
    {4254, &CImageWnd::OnCustomCurve, nullptr},
};

void dragCurveControl(CImageWnd& w, int x, int y);

[[maybe_unused]] const bool registered = [] {
  CImageWnd::s_dragCurveControl = dragCurveControl;
  return RegisterRows(kCurveCommands, kCurveHandlers);
}();

// Opens the editor: the image is parked, the control points take their places (on the preset
// curve when there is one) and the editor is drawn. A picture without float planes (its display
// image alone) could not be parked and brought back: it is refused, as by every command that
// needs the planes.
void openEditor(CImageWnd& w) {
  if (w.m_top->count <= 0) return;
  if (w.QueryParameters(38, 1, 0) != 1) return;
  if (!curveSettingsUsable()) return;
  const int a = q().curveNumberOfLookupElements, n = q().curveNumberOfControlPoints;
  platform::Surface24 editor;
  if (!editor.create(a, a)) {
    platform::ui().message(kFailedToCreateBitmap, platform::kProgramName, platform::Icon::Error);
    return;
  }
  if (w.m_top->writeFdib(w.m_parkedName, true, platform::Durability::scratch)) {
    ShowCommandMessage(kProblemOpeningFile, kCommandName);
    return;
  }
  w.m_curvePreview = q().curveDirectlyUsePresetFunction != 0;
  w.m_curveEdit = !w.m_curvePreview;
  w.m_curveStep = 1.0f / static_cast<float>(a - 1);
  w.m_curveTolerance = 0.0001f * w.m_curveStep;
  w.m_curveSpacing = (a - 1) / (n - 1);
  w.m_top->clear(false);
  w.DestroyDisplayImage();
  w.m_curveX.assign(n, 0);
  w.m_curveY.assign(n, 0);
  for (int i = 0; i < n; ++i) w.m_curveX[i] = i * w.m_curveSpacing;
  if (ToneCurve f = ToneCurveFunction(q().curvePresetFunction, false)) {
    for (int i = 0; i < n; ++i) q().curvePoints[i] = static_cast<float>(f(static_cast<double>(i) / (n - 1), q().curvePresetParameter));
  }
  *w.m_topDisplay = std::move(editor);
  w.OnHome();
  w.DrawCustomCurve();
}

// Closes the editor: the image comes back and Apply Curve is offered as the F2 operation. A
// curve that must rise and does not keeps the editor open.
void closeEditor(CImageWnd& w) {
  if (w.m_curveEdit) {
    dmatrix curve;
    if (fitCurve(curve) && curve.minGap() < w.m_curveTolerance) {
      platform::ui().message("Try again.\n\nYou must eliminate pink parts of curve.", "Curve Not Monotone Increasing!",
                             platform::Icon::None);
      return;
    }
  }
  busyscope scope(&w.m_startClock, nullptr);
  if (!w.m_top->readFdib(w.m_parkedName, true)) RemoveProgramFile(w.m_parkedName);
  if (w.m_top->count > 0) {
    w.RefreshAfterOperation(true, true, true);
  } else {
    w.DestroyDisplayImage();
    w.InvalidateAndClearKeys();
  }
  w.m_curveX.clear();
  w.m_curveY.clear();
  w.m_curveEdit = w.m_curvePreview = false;
  w.RunOperation(kCurveCommands[0]);
}

}  // namespace

void CImageWnd::OnCustomCurve() {
  if (m_curveEdit || m_curvePreview) {
    closeEditor(*this);
  } else {
    openEditor(*this);
  }
}

float CImageWnd::DrawCustomCurve() {
  platform::Surface24& s = *m_topDisplay;
  const pointparams& p = q();
  const int a = s.width(), n = static_cast<int>(m_curveX.size());
  float smallestRise = 1;
  if (s.isNull() || a != p.curveNumberOfLookupElements || n != p.curveNumberOfControlPoints) return smallestRise;
  for (int i = 0; i < n; ++i) m_curveY[i] = pixelOf(a, p.curvePoints[i]);
  for (int y = 0; y < a; ++y)
    for (int x = 0; x < a; ++x) plot(s, x, y, p.curveBackgroundColor);
  for (int i = 0; i < n; ++i) line(s, m_curveX[i], 0, m_curveX[i], a - 1, p.curveVerticalLineColor);
  const int centre = (a - 1) / 2;
  line(s, centre - 15, centre, centre + 15, centre, p.curveCenterCrossColor);
  line(s, centre, centre - 15, centre, centre + 15, p.curveCenterCrossColor);
  for (int i = 1; i + 1 < n; ++i) line(s, m_curveX[i] - 15, m_curveY[i], m_curveX[i] + 15, m_curveY[i], p.curveHorizontalLineColor);
  if (m_curveEdit) {
    dmatrix c;
    if (fitCurve(c)) {
      for (int j = 1; j < a; ++j) {
        const bool rising = c.x[j] - c.x[j - 1] >= m_curveTolerance;
        line(s, j - 1, pixelOf(a, c.x[j - 1]), j, pixelOf(a, c.x[j]),
             rising ? p.curveIncreasingColor : p.curveNonIncreasingColor);
      }
      if (p.curveConstrainMonotoneIncreasing) smallestRise = static_cast<float>(c.minGap());
    }
  } else if (ToneCurve f = ToneCurveFunction(p.curvePresetFunction, false)) {
    auto at = [&](int j) { return pixelOf(a, f(static_cast<double>(j) / (a - 1), p.curvePresetParameter)); };
    for (int j = 1; j < a; ++j) line(s, j - 1, at(j - 1), j, at(j), p.curveIncreasingColor);
  }
  InvalidateAndClearKeys();
  return smallestRise;
}

namespace {

void dragCurveControl(CImageWnd& w, int x, int y) {
  if (!w.m_curveEdit || w.m_curveX.empty()) return;
  w.WindowToImage(x, y);
  // The control point nearest to the pointer's column (the first of two as near).
  int k = 0;
  for (int i = 1; i < static_cast<int>(w.m_curveX.size()); ++i)
    if (std::abs(w.m_curveX[i] - x) < std::abs(w.m_curveX[k] - x)) k = i;
  const int dy = y - w.m_curveY[k];
  w.m_curveDragging = std::abs(x - w.m_curveX[k]) <= 15 && std::abs(dy) <= 100;
  if (w.Host()) w.Host()->updateCursor();
  if (!w.m_curveDragging) return;
  float& value = q().curvePoints[k];
  const float old = value;
  value += static_cast<float>(dy) * w.m_curveStep;
  if (w.DrawCustomCurve() < w.m_curveTolerance) {
    value = old;
    w.DrawCustomCurve();
  }
}

}  // namespace
