// The Stacking menu's commands of one window: the alignment template (create, destroy), the three
// alignments of the top layer to it, which run only as the F2 operation, and the two tone maps
// with Redo Same Image and its sliders. The Stacking command itself is in commands/stacking.cpp.

#include <cstddef>
#include <utility>

#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "app/sliders.h"
#include "commands/commandhelpers.h"
#include "commands/entries.h"
#include "multiimage/tonemap.h"

namespace {

constexpr int kCreateTemplate = 4199;
constexpr int kDestroyTemplate = 4200;
constexpr int kTranslationalAlign = 4203;
constexpr int kRotationalAlign = 4240;
constexpr int kElasticAlign = 4241;
constexpr int kToneMap1 = 4247;
constexpr int kToneMap2 = 4248;
constexpr int kRedoSameImage = 4313;
// The Stacking menu's place on the menu bar.
constexpr int kStackingMenu = 9;

// The block of the two tone maps and the redo: their fields from the contrast parameter to the
// Farbman epsilon.
constexpr std::size_t kBlock = offsetof(settings, tonemapParams);
constexpr std::size_t kBlockSize = 80;
static_assert(offsetof(tonemapparams, toneMap1FarbmanEpsilon) + sizeof(float) == kBlockSize);

tonemapparams& toneParams() { return theSettings.tonemapParams; }
const stackparams& alignParams() { return theSettings.stackParams; }

const OperationSpec kOperations[] = {
    {.id = kToneMap1, .page = 78, .blockOffset = kBlock, .blockSize = kBlockSize, .isLong = true,
     .f3 = OpF3::SameAsF2,
     .run =
         [](CImageWnd& w, Ctx) {
           const tonemapparams& p = toneParams();
           // Its scratch files that cannot be written are reported; the refresh follows as usual.
           ReportingFiles("Tone Map 1", [&] {
             w.m_top->toneMap1(p.toneMap1ContrastParameter, p.toneMap1ColorSaturation, p.toneMap1Sharpener,
                               p.toneMap1HysteresisIterations, p.toneMap1HysteresisTolerance,
                               p.toneMap1IterationsForHaloReduction, p.toneMap1FarbmanIterations1,
                               p.toneMap1FarbmanIterations2, p.toneMap1FarbmanLambda, p.toneMap1FarbmanAlpha,
                               p.toneMap1FarbmanEpsilon, p.toneMap1OutlierRadius);
           });
         }},
    {.id = kToneMap2, .page = 74, .blockOffset = kBlock, .blockSize = kBlockSize, .isLong = true,
     .f3 = OpF3::SameAsF2,
     .run =
         [](CImageWnd& w, Ctx) {
           const tonemapparams& p = toneParams();
           w.m_top->toneMap2(p.toneMap2Iterations, p.toneMap2SecondaryIterations, p.toneMap2ColorSaturation,
                             p.toneMap2Equalize != 0, p.toneMap2PresetFunction, p.toneMap2PresetParameter,
                             p.toneMap2UseDiagonalDifferences != 0, p.toneMap2UseMagnitudes != 0,
                             p.toneMap2OutlierRadius);
         }},
};

const ViewCommand kRows[] = {
    {kCreateTemplate, &CImageWnd::OnCreateAlignmentTemplate, nullptr},
    {kDestroyTemplate, &CImageWnd::OnDestroyTemplate, nullptr},
    {kTranslationalAlign, &CImageWnd::OnTranslationalAlign, nullptr},
    {kElasticAlign, &CImageWnd::OnElasticAlign, nullptr},
    {kRotationalAlign, &CImageWnd::OnRotationalAlign, nullptr},
    {kRedoSameImage, &CImageWnd::OnRedoSameImage, nullptr},
};

[[maybe_unused]] const bool kRegistered = RegisterRows(kOperations, kRows);

// The alignments to the template: without a template nothing happens at all. They run as F2 and
// as F3 alike (and in the worker thread's call); from the menu they only become the F2 operation
// after their page. They need no pixels of their own: an image that does not fit the template is
// reported by the alignment.
template <class Align>
void alignmentCommand(CImageWnd& w, int id, int page, Align&& align) {
  if (w.m_template.count == 0) return;
  if (!f2Running && !f3Running && !workerBusy) {
    if (w.QueryParameters(page, 1, 0) == 1) w.SetCurrentOperation(id, true);
    return;
  }
  busyscope scope(&w.m_startClock, nullptr);
  w.BackupForUndo();
  RunCancellable(w, [&] { align(*w.m_top, w.m_template); });
  w.RefreshAfterOperation(true, true, true);
}

// The slider dialogs of Redo Same Image, one after the other, each over one field.
struct RedoSlider {
  const char* title;
  float tonemapparams::*field;
  float scale, offset, deflt;
};
constexpr RedoSlider kRedoSliders[] = {
    {"Contrast", &tonemapparams::toneMap1ContrastParameter, 0.0001f, 0.001f, 0.025f},
    {"Color Saturation", &tonemapparams::toneMap1ColorSaturation, 0.0002f, 0, 0.5f},
    {"Sharpener", &tonemapparams::toneMap1Sharpener, 0.0002f, 0, 1},
};

}  // namespace

void CImageWnd::OnCreateAlignmentTemplate() {
  if (!HasPixels(*m_top)) return;
  // As F2 or F3 nothing is recorded or replayed: the minimum dimension is read when it runs.
  if (!f2Running && !f3Running) {
    if (QueryParameters(118, 1, 0) != 1) return;
    if (ctrlAssign) {
      SetCurrentOperation(kCreateTemplate, true);
      ctrlAssign = false;
      return;
    }
    // The first template: the Stacking menu drops down afterwards, for an alignment to be chosen.
    if (m_template.count == 0) PopDownMenu(kStackingMenu);
  }
  busyscope scope(&m_startClock, nullptr);
  // The image does not change: no undo copy. The template made anew replaces the old one only
  // once it is whole.
  matrixarray made;
  made.makeAlignmentTemplate(alignParams().templateMinimumDimension, *m_top);
  m_template = std::move(made);
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnDestroyTemplate() {
  if (m_template.count == 0) return;
  if (ctrlAssign && !f2Running && !f3Running) {
    SetCurrentOperation(kDestroyTemplate, true);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  m_template.clear();
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnTranslationalAlign() {
  alignmentCommand(*this, kTranslationalAlign, 69, [](layer& top, const matrixarray& t) {
    const stackparams& p = alignParams();
    top.translationalAlign(t, p.translatePrecision, p.translateInterpolationAccuracy);
  });
}

void CImageWnd::OnElasticAlign() {
  alignmentCommand(*this, kElasticAlign, 73, [](layer& top, const matrixarray& t) {
    const stackparams& p = alignParams();
    top.elasticAlignToTemplate(t, p.blockAlignBlockSize, WholePixels(p.blockAlignSearchRadius),
                               p.blockAlignCoordinateSmoothing, p.blockAlignInterpolationAccuracy);
  });
}

void CImageWnd::OnRotationalAlign() {
  alignmentCommand(*this, kRotationalAlign, 68, [](layer& top, const matrixarray& t) {
    const stackparams& p = alignParams();
    top.alignToTemplate(t, p.alignMorphologicalAccuracy != 0, p.alignErrorMode, p.alignMinimumScaleFactor,
                        p.alignMaximumScaleFactor, p.alignMaximumShift, p.alignInterpolationAccuracy,
                        p.alignSelectType);
  });
}

void CImageWnd::OnRedoSameImage() {
  // No pixels are needed: the redo rebuilds the image from Tone Map 1's files.
  if (f2Running || f3Running) {
    RecordOrReplayBlock(kBlock, kBlockSize);
  } else if (!workerBusy) {
    if (QueryParameters(78, 1, 0) != 1) return;
    if (ctrlAssign) {
      SetCurrentOperation(kRedoSameImage, true);
      return;
    }
    if (runInWorker) {
      RunInWorkerThread(&CImageWnd::OnRedoSameImage);
      return;
    }
  }
  ToneMapRedoRun();
  if (!toneParams().toneMap1UseSlidersForRedo) return;
  // Each release of a slider runs the redo again; the values chosen stay in the settings. Every
  // dialog after the first opens where the previous one was closed.
  SliderRect last;
  bool placed = false;
  for (const RedoSlider& s : kRedoSliders) {
    CSlidersDlg dialog(1, &(toneParams().*s.field), this, s.scale, s.offset, s.deflt, &CImageWnd::ToneMapRedoRun);
    dialog.m_title = s.title;
    dialog.m_restorePosition = placed;
    dialog.m_lastRect = last;
    dialog.DoModal();
    last = dialog.m_lastRect;
    placed = true;
  }
}

void CImageWnd::ToneMapRedoRun() {
  if (toneMapRedoFlags == 0) return;
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  const tonemapparams& p = toneParams();
  // A file of Tone Map 1 that is gone or damaged leaves the image as it was, unrefreshed; a
  // cancel leaves it black and refreshed.
  bool redone = false;
  const bool cancelled = !RunCancellable(*this, [&] {
    ReportingFiles("Redo Same Image", [&] {
      m_top->toneMapRedo(p.toneMap1ContrastParameter, p.toneMap1ColorSaturation, p.toneMap1Sharpener,
                         p.toneMap1OutlierRadius);
      redone = true;
    });
  });
  if (redone || cancelled) RefreshAfterOperation(true, true, true);
}
