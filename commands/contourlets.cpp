// The contourlet noise reduction of the Noise menu: a noise profile measured in a quiet
// rectangle, saved to and loaded from .PRFL files, and the reduction of each colour plane's
// contourlet bands by it. The decomposition waits in scratch files of the program folder, so
// that the reduction can be redone with other multipliers and gains (with slider dialogs).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "app/sliders.h"
#include "commands/entries.h"
#include "commands/kernel.h"
#include "image/colorspace.h"
#include "numeric/containers.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"

namespace {

noiseparams& q() { return theSettings.noiseParams; }
noiseprofile& profile() { return theSettings.noiseParams.profile; }
using Context = OperationContext;

constexpr const char* kProfileFilter = "(*.PRFL)|*.PRFL";
const std::string kDimensionsFile = OwnProgramFileName("dimensions.temp");
// The decomposition and the local energies of planes 0, 1 and 2.
const std::string kBandFiles[3] = {OwnProgramFileName("R.cont"), OwnProgramFileName("G.cont"),
                                   OwnProgramFileName("B.cont")};
const std::string kEnergyFiles[3] = {OwnProgramFileName("varR.cont"), OwnProgramFileName("varG.cont"),
                                     OwnProgramFileName("varB.cont")};

// A channel's directional levels as the profile gives them, kept to the five it has room for.
int levelsOf(int c) { return std::clamp(profile().layout[c].levels, 0, noiseprofile::kMaxLevels); }

// The half-window of the local energies: 0.02 sqrt(pixels), at least 100, truncated.
float energyWindow(const layer& l) {
  return std::trunc(std::max(0.02 * std::sqrt(static_cast<double>(l.count)), 100.0));
}

// Planes 0 to 2 decomposed with the profile's levels, bands and pyramid kind into the scratch
// files, with their local energies; then the size of the layer.
void writeDecompositions(const layer& l) {
  const float h = energyWindow(l);
  for (int c = 0; c < 3; ++c) {
    matrixarray2 bands, energy;
    bands.decompose(l.planes[c], levelsOf(c), profile().layout[c].bands, true,
                    static_cast<unsigned>(profile().pyramidKind));
    bands.writeCont(kBandFiles[c]);
    energy.computeLocalEnergy(bands, h);
    energy.writeCont(kEnergyFiles[c]);
  }
  intvector size;
  size.resize(2);
  size[0] = l.width;
  size[1] = l.height;
  size.write(kDimensionsFile);
}

// Plane c of the scratch files shrunk by the profile's band noise, multipliers and gains, and
// collapsed into `plane` (of the decomposed size).
void reduceChannel(int c, const matrix& bandNoise, matrix& plane) {
  matrixarray2 bands, energy;
  bands.readCont(kBandFiles[c]);
  energy.readCont(kEnergyFiles[c]);
  bands.shrinkBands(energy, bandNoise, profile().multipliers[c], profile().gains[c]);
  plane.collapseContourlet(bands, static_cast<unsigned>(profile().pyramidKind));
}

void showPsnrAgainstBottom(CImageWnd& w) {
  if (q().reportPsnrWithBottom) ReportPsnrAgainstBottom(w, 0, 0);
}

bool knownProfileSpace(CImageWnd&) { return FindColorSpace(profile().colorSpace) != nullptr; }

// Reduces again; with "Use Sliders for Redo Image" the multipliers and then the gains of each
// enabled channel are offered on sliders that reduce that channel again when released.
void redoSameImage(CImageWnd& w) {
  w.ContourletReduce();
  if (!q().redoUseSliders) return;
  static constexpr SliderCallback kRedo[3] = {&CImageWnd::ContourletRedoChannel1, &CImageWnd::ContourletRedoChannel2,
                                              &CImageWnd::ContourletRedoChannel3};
  for (int c = 0; c < 3; ++c) {
    if (!(w.m_top->flags & (1u << c))) continue;
    const int n = std::max(1, levelsOf(c));
    CSlidersDlg multipliers(n, profile().multipliers[c], &w, 0.0005f, 0, 1.0f, kRedo[c]);
    multipliers.m_title = FormatText("Channel %d Noise Reduction", c + 1);
    multipliers.DoModal();
    CSlidersDlg gains(n, profile().gains[c], &w, 0.0001f, 0, 0, kRedo[c]);
    gains.m_title = FormatText("Channel %d Sharpening", c + 1);
    gains.DoModal();
  }
}

void createNoiseProfile(CImageWnd& w, const Context&) {
  ReportingFiles("Create Noise Profile", [&w] {
    const layer& l = *w.m_top;
    profile().colorSpace = l.flags;
    writeDecompositions(l);
    const int* a = w.m_rubberStart;
    const int* b = w.m_rubberEnd;
    const int x = std::min(a[0], b[0]), y = std::min(a[1], b[1]);
    const int width = std::abs(b[0] - a[0]) + 1, height = std::abs(b[1] - a[1]) + 1;
    matrix bandNoise[3];
    for (int c = 0; c < 3; ++c) {
      matrixarray2 bands;
      bands.readCont(kBandFiles[c]);
      bandNoise[c].bandNoiseInRect(bands, x, y, width, height);
    }
    profile().setFromMatrices(bandNoise[0], bandNoise[1], bandNoise[2]);
    CImageWnd::s_contourletFiles = true;
    redoSameImage(w);
  });
}

void contourletNoiseReduction(CImageWnd& w, const Context& c) {
  ReportingFiles("Noise Reduction by Contourlets", [&w] {
    w.m_top->toColorSpace(profile().colorSpace);
    writeDecompositions(*w.m_top);
    CImageWnd::s_contourletFiles = true;
    w.ContourletReduce();
  });
  c.refresh = false;  // the reduction refreshed
}

void redoContourlets(CImageWnd& w, const Context& c) {
  ReportingFiles("Redo Same Image", [&w] { redoSameImage(w); });
  c.refresh = false;
}

// One channel reduced again (the slider dialogs' callback): a failure is reported, Ctrl+Break
// leaves a black image, as in every command.
void redoChannel(CImageWnd& w, int c) {
  try {
    busyscope scope(&w.m_startClock, nullptr);
    w.BackupForUndo();
    matrix bandNoise[3];
    profile().toMatrices(bandNoise[0], bandNoise[1], bandNoise[2]);
    layer& l = *w.m_top;
    if (c < l.channels && l.count > 0) {
      matrix plane(l.width, l.height);
      reduceChannel(c, bandNoise[c], plane);
      l.planes[c].copyData(plane);
    }
    showPsnrAgainstBottom(w);
    w.RefreshAfterOperation(true, true, true);
  } catch (const char* text) {
    ShowCommandMessage(text, "Redo Same Image");
  } catch (bool) {
    w.BlackenAfterCancel();
    w.RefreshAfterOperation(true, true, true);
  } catch (const std::bad_alloc&) {
    ShowCommandMessage("Out of memory.", "Redo Same Image");
  }
}

bool moreNoisePages(CImageWnd& w, std::initializer_list<int> pages) {
  for (int page : pages)
    if (w.QueryParameters(page, 1, 0) != 1) return false;
  return true;
}

// A drag rectangle more than 49 pixels wide and high.
bool quietRectangle(CImageWnd& w) {
  return std::abs(w.m_rubberEnd[0] - w.m_rubberStart[0]) > 49 && std::abs(w.m_rubberEnd[1] - w.m_rubberStart[1]) > 49;
}

const OperationSpec kContourletCommands[] = {
    Command(4201)
        .page(125)
        .moreQuery([](CImageWnd& w) { return moreNoisePages(w, {126, 129}); })
        .block(kNoiseBlock)
        .threaded()
        .ready(quietRectangle)
        .run(createNoiseProfile),
    Command(4202)
        .page(126)
        .moreQuery([](CImageWnd& w) { return moreNoisePages(w, {129}); })
        .block(kNoiseBlock)
        .threaded()
        .ready(knownProfileSpace)
        .run(contourletNoiseReduction),
    Command(4314)
        .page(126)
        .moreQuery([](CImageWnd& w) { return moreNoisePages(w, {129}); })
        .block(kNoiseBlock)
        .threaded()
        .noUndo()
        .ready([](CImageWnd& w) { return CImageWnd::s_contourletFiles && knownProfileSpace(w); })
        .run(redoContourlets),
};

const ViewCommand kProfileHandlers[] = {
    {4204, &CImageWnd::OnSaveNoiseProfile, nullptr},
    {4205, &CImageWnd::OnLoadNoiseProfile, nullptr},
};

[[maybe_unused]] const bool registered = RegisterRows(kContourletCommands, kProfileHandlers);

// The profile file dialogs; the chosen path becomes the last profile file path.
bool chooseProfileFile(CImageWnd& w, platform::FileDialogSpec::Mode mode) {
  platform::FileDialogSpec spec;
  spec.mode = mode;
  spec.filter = kProfileFilter;
  spec.initialPath = w.m_profilePath;
  spec.defaultExt = mode == platform::FileDialogSpec::Save ? "PRFL" : "";
  spec.overwritePrompt = mode == platform::FileDialogSpec::Save;
  spec.mustExist = mode == platform::FileDialogSpec::Open;
  std::optional<platform::FileDialogResult> r = platform::ui().fileDialog(spec);
  if (!r || r->paths.empty()) return false;
  w.m_profilePath = r->paths[0];
  return true;
}

}  // namespace

void CImageWnd::OnSaveNoiseProfile() {
  if (!chooseProfileFile(*this, platform::FileDialogSpec::Save)) return;
  ReportingFiles("Save Noise Profile", [this] { profile().write(m_profilePath); });
}

void CImageWnd::OnLoadNoiseProfile() {
  if (!chooseProfileFile(*this, platform::FileDialogSpec::Open)) return;
  ReportingFiles("Load Noise Profile", [this] { profile().read(m_profilePath); });
  s_contourletFiles = false;
}

void CImageWnd::ContourletReduce() {
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  intvector size;
  size.read(kDimensionsFile);
  if (size.count < 2 || size[0] < 1 || size[1] < 1) throw kProblemOpeningFile;
  const unsigned code = profile().colorSpace;
  if (!FindColorSpace(code)) return;
  matrix bandNoise[3];
  profile().toMatrices(bandNoise[0], bandNoise[1], bandNoise[2]);
  // Every plane is made before the layer changes, so that a failure leaves it as it was.
  matrix planes[3];
  for (int c = 0; c < 3; ++c) {
    if (!(code & (1u << c))) continue;
    planes[c].dim(size[0], size[1]);
    reduceChannel(c, bandNoise[c], planes[c]);
  }
  m_top->reformat(size[0], size[1], code);
  for (int c = 0; c < 3 && c < m_top->channels; ++c)
    if (planes[c].mn) m_top->planes[c].copyData(planes[c]);
  showPsnrAgainstBottom(*this);
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::ContourletRedoChannel1() { redoChannel(*this, 0); }
void CImageWnd::ContourletRedoChannel2() { redoChannel(*this, 1); }
void CImageWnd::ContourletRedoChannel3() { redoChannel(*this, 2); }
