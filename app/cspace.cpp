// The CSpace menu: conversions of both layers between colour spaces (the picked colour and the
// queue colours keep meaning the same colours through RGB), the channel-enable toggles with
// their captions and keypad forms, the rotation of the channel planes, and the two colour
// principal-component transforms.

#include <cstddef>
#include <span>
#include <string>

#include "app/commandframe.h"
#include "app/commandroad.h"
#include "app/commandstates.h"
#include "app/imagewnd.h"
#include "app/inputstate.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/colorspace.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "resources/resources.h"

namespace {

// The GammaX spaces read their gamma from the settings record.
const bool gammaFromSettings = [] {
  // Holds the address rather than the value, so a gamma changed later in the settings is the one
  // read through the pointer.
  colorSpaceGamma = &theSettings.miscParams.colorSpaceGamma;
  return true;
}();

// The block of a GammaX step: 64 bytes from the gamma.
constexpr std::size_t kGammaBlock = offsetof(settings, miscParams);
// ConvertColorSpace stores and restores the block with this one offset and size, so a change here
// changes what a recorded GammaX step carries.
constexpr std::size_t kGammaBlockSize = 64;

constexpr int kRgbGammaX = 4176;
constexpr int kYcbcrGammaX = 4177;

bool hasPlanes(const layer& l) { return l.count > 0; }

// The channel names of the captions, by space (empty past the space's channels).
struct ChannelNames {
  unsigned space;
  const char* names[4];
};

constexpr ChannelNames kChannelNames[] = {
    {kSpaceRgb, {"Red", "Green", "Blue", ""}},
    {kSpaceRgba, {"Red", "Green", "Blue", "Alpha"}},
    {kSpaceLogRgb, {"Red", "Green", "Blue", ""}},
    {kSpaceRgbx, {"Red", "Green", "Blue", ""}},
    {kSpaceHsv, {"Hue", "Saturation", "Value", ""}},
    {kSpaceHsi, {"Hue", "Saturation", "Intensity", ""}},
    {kSpaceHsLogV, {"Hue", "Saturation", "Log Value", ""}},
    {kSpaceCmy, {"Cyan", "Magenta", "Yellow", ""}},
    {kSpaceLogCmy, {"Cyan", "Magenta", "Yellow", ""}},
    {kSpaceLab, {"Luminance", "A", "B", ""}},
    {kSpaceYcbcr, {"Luminance", "Chroma b", "Chroma r", ""}},
    {kSpaceYcbcrx, {"Luminance", "Chroma b", "Chroma r", ""}},
    {kSpaceYcbcr2, {"Luminance", "Chroma b", "Chroma r", ""}},
    {kSpaceLogYcbcr, {"Luminance", "Chroma b", "Chroma r", ""}},
    {kSpaceLogYcbcr2, {"Luminance", "Chroma b", "Chroma r", ""}},
    {kSpaceYuv, {"Luminance", "Chroma U", "Chroma V", ""}},
};

// The channel must be 0 to 3, because it indexes the names unchecked; OnChannelCaption tests it
// first. A space without a row gives an empty name.
const char* channelName(unsigned flags, int channel) {
  for (const ChannelNames& c : kChannelNames) {
    if (c.space == SpaceOf(flags)) return c.names[channel];
  }
  return "";
}

// Any k other than 1 picks the second matrix. The reference lets makePca fill the window's own
// matrix, which pcaTransform and viewPca then read.
dmatrix& pcaMatrix(CImageWnd& w, int k) { return k == 1 ? w.m_colorPca1 : w.m_colorPca2; }

// Rotate X->Y->Z->X: every plane moves one channel up, the last to channel 0.
const OperationSpec kRotateChannels = [] {
  OperationSpec op;
  op.id = 4106;
  op.f3 = OperationSpec::F3Form::SameAsF2;
  op.run = [](CImageWnd& w, const OperationContext&) {
    layer& l = *w.m_top;
    const int last = l.channels - 1;
    // The last plane serves as the spare place: X, Y, Z become Z, Y, X after the first swap and Z,
    // X, Y after the second. With a single channel nothing is swapped.
    for (int i = 0; i < last; ++i) l.planes[i].swapWith(l.planes[last]);
    l.syncViews();
  };
  return op;
}();

OperationSpec makePca(int k) {
  OperationSpec op;
  op.id = k == 1 ? 4344 : 4345;
  op.f3 = OperationSpec::F3Form::SameAsF2;
  // The operation outlives this call, so k is captured by value. The layer is only read; the basis
  // computed from its first three planes goes into matrix k, which the ready tests of pcaTransform
  // and viewPca look for.
  op.run = [k](CImageWnd& w, const OperationContext&) {
    const layer& l = *w.m_top;
    pcaMatrix(w, k).pcaColorBasis(l.planes[0], l.planes[1], l.planes[2]);
  };
  return op;
}
const OperationSpec kMakePca1 = makePca(1), kMakePca2 = makePca(2);

// The transform runs only through F2 (forward) and F3 (through the transpose, the inverse of
// the orthonormal basis).
OperationSpec pcaTransform(int k) {
  OperationSpec op;
  op.id = k == 1 ? 4346 : 4347;
  op.kind = OperationSpec::Kind::SetF2;
  op.f3 = OperationSpec::F3Form::Inverse;
  op.ready = [k](CImageWnd& w) { return !pcaMatrix(w, k).empty(); };
  op.run = [k](CImageWnd& w, const OperationContext& ctx) {
    // The top layer is the destination, and a colour transform mixes the input planes into each
    // output plane, so the source has to be a copy.
    const layer copy(*w.m_top);
    w.m_top->colorTransform(copy, pcaMatrix(w, k), ctx.inverse);
  };
  return op;
}
const OperationSpec kPcaTransform1 = pcaTransform(1), kPcaTransform2 = pcaTransform(2);

OperationSpec viewPca(int k) {
  OperationSpec op;
  op.id = k == 1 ? 4348 : 4349;
  op.f3 = OperationSpec::F3Form::SameAsF2;
  // The run only reads the matrix and shows it, so there is no change to undo.
  op.undo = false;
  op.ready = [k](CImageWnd& w) { return !pcaMatrix(w, k).empty(); };
  op.run = [k](CImageWnd& w, const OperationContext&) {
    std::string text;
    // Eighteen places hold a sign, one digit, the point and 15 decimals, so entries between -1 and
    // 1 line up: 0.5 is padded with one space, -0.5 fills the width.
    pcaMatrix(w, k).toText(text, "%s %18.15f", "%s\n");
    platform::messageBox(text);
  };
  return op;
}
const OperationSpec kViewPca1 = viewPca(1), kViewPca2 = viewPca(2);

// A handler takes no argument, so a colour-space row repeats its id as the template argument, and
// the two must agree. The keypad rows name the menu command they stand for instead: 4145 acts as
// 4044.
const ViewCommand kCSpaceCommands[] = {
    {4013, &CImageWnd::OnColorSpace<4013>, nullptr},
    {4354, &CImageWnd::OnColorSpace<4354>, nullptr},
    {4159, &CImageWnd::OnColorSpace<4159>, nullptr},
    {4014, &CImageWnd::OnColorSpace<4014>, nullptr},
    {4218, &CImageWnd::OnColorSpace<4218>, nullptr},
    {4321, &CImageWnd::OnColorSpace<4321>, nullptr},
    {4322, &CImageWnd::OnColorSpace<4322>, nullptr},
    {4250, &CImageWnd::OnColorSpace<4250>, nullptr},
    {4023, &CImageWnd::OnColorSpace<4023>, nullptr},
    {4308, &CImageWnd::OnColorSpace<4308>, nullptr},
    {4109, &CImageWnd::OnColorSpace<4109>, nullptr},
    {4243, &CImageWnd::OnColorSpace<4243>, nullptr},
    {4100, &CImageWnd::OnColorSpace<4100>, nullptr},
    {4149, &CImageWnd::OnColorSpace<4149>, nullptr},
    {4177, &CImageWnd::OnColorSpace<4177>, nullptr},
    {4176, &CImageWnd::OnColorSpace<4176>, nullptr},
    {4044, &CImageWnd::OnChannelX, &CImageWnd::OnChannelCaption},
    {4045, &CImageWnd::OnChannelY, &CImageWnd::OnChannelCaption},
    {4046, &CImageWnd::OnChannelZ, &CImageWnd::OnChannelCaption},
    {4047, &CImageWnd::OnChannelW, &CImageWnd::OnChannelCaption},
    {4145, &CImageWnd::OnNumPadChannel<4044>, nullptr},
    {4146, &CImageWnd::OnNumPadChannel<4045>, nullptr},
    {4147, &CImageWnd::OnNumPadChannel<4046>, nullptr},
    {4355, &CImageWnd::OnNumPadChannel<4047>, nullptr},
    {4106, &CImageWnd::OnRotateChannels, nullptr},
    {4344, &CImageWnd::OnMakePcaMatrix<1>, nullptr},
    {4345, &CImageWnd::OnMakePcaMatrix<2>, nullptr},
    {4346, &CImageWnd::OnPcaTransform<1>, nullptr},
    {4347, &CImageWnd::OnPcaTransform<2>, nullptr},
    {4348, &CImageWnd::OnViewPcaMatrix<1>, nullptr},
    {4349, &CImageWnd::OnViewPcaMatrix<2>, nullptr},
};

}  // namespace

std::span<const ViewCommand> CSpaceCommands() { return kCSpaceCommands; }

// ---- colour-space conversions ----

void CImageWnd::ConvertColorSpace(int id) {
  const bool gammaX = id == kRgbGammaX || id == kYcbcrGammaX;
  // With ctrlAssign set the command is not run but made the F2 and F3 operation. A GammaX space
  // opens its parameter page first, and any result but 1 drops the assignment; the other spaces
  // are assigned without a dialog.
  if (ctrlAssign) {
    if (!gammaX || QueryParameters(93, 3, 0) == 1) {
      SetCurrentOperation(id, true);
    } else {
      ctrlAssign = false;
    }
    return;
  }
  // This has to come before the conversions, which depend on the gamma in the settings. While
  // recording, the block is stored with the step about to be added; otherwise a running program
  // puts back the block of its current step. Outside an F2 or F3 run neither happens, and the
  // present settings apply.
  if (gammaX && (f2Running || f3Running)) {
    if (recording) {
      theSettings.recordRange(theSettings.prog.stepCount, kGammaBlock, kGammaBlockSize);
    } else if (programRunning) {
      theSettings.replayRange(programStep, kGammaBlock, kGammaBlockSize);
    }
  }
  // The null window leaves out busyscope's monitor sleep. The scope restarts m_startClock, except
  // in batch mode, and its wait cursor lasts until the method returns.
  busyscope scope(&m_startClock, nullptr);
  // The low bits enable channels: 7 (binary 111) stands for X, Y and Z, and 15 (binary 1111) adds
  // W for 4354.
  const unsigned code = SpaceOfItem(id) | (id == 4354 ? 15u : 7u);
  // The queue colours leave the old space before the layers change and enter the new one
  // afterwards; in another order they would be read in the wrong space.
  QueueToRgb();
  m_topLayer.toColorSpace(code);
  m_bottomLayer.toColorSpace(code);
  QueueFromRgb();
  UpdateHistogramIfVisible();
  UpdateMenuAndStatus();
}

// ---- channels ----

void CImageWnd::ToggleChannel(int id) {
  // Without planes even an assignment to F2 and F3 is ignored.
  if (!hasPlanes(*m_top)) return;
  if (ctrlAssign) {
    SetCurrentOperation(id, true);
    return;
  }
  if (hasPlanes(m_topLayer)) {
    // Id 4046 gives bit 2, value 4, so enable bits 7 become 3, and a second toggle brings back 7.
    m_topLayer.flags ^= 1u << (id - 4044);
    // The second layer object carries the same space and enable bits.
    m_bottomLayer.toColorSpace(m_topLayer.flags);
    // Copied after the conversion, so that the two flag words end up identical, enable bits
    // included.
    m_bottomLayer.flags = m_topLayer.flags;
  }
  PopDownMenu(2);
  UpdateMenuAndStatus();
}

void CImageWnd::OnChannelX() { ToggleChannel(4044); }
void CImageWnd::OnChannelY() { ToggleChannel(4045); }
void CImageWnd::OnChannelZ() { ToggleChannel(4046); }
void CImageWnd::OnChannelW() { ToggleChannel(4047); }

void CImageWnd::NumPadChannel(int id) {
  // As the channel's menu item, nothing while a command runs.
  if (workerBusy) return;
  // Raised only while the command is dispatched, so that the toggle it leads to can be told from
  // one chosen in the menu.
  numPadToggle = true;
  DispatchCommand(id);
  // A toggle that did not reach the menu leaves no skip behind for a later one.
  numPadToggle = false;
}

void CImageWnd::OnChannelCaption(CmdUI& ui) {
  static constexpr const char* kFormats[4] = {"%sX = %s\tNumPad 1", "%sY = %s\tNumPad 5", "%sZ = %s\tNumPad 9",
                                              "%sW = %s\tNumPad 3"};
  // Id 4045 gives channel 1, and in RGB the caption reads "Channel Y = Green" with the key name
  // after the tab. The range test below protects both four-entry arrays.
  const int channel = ui.id - 4044;
  if (channel < 0 || channel > 3) return;
  ui.SetText(FormatText(kFormats[channel], "Channel ", channelName(m_top->flags, channel)));
  ui.Enable(!workerBusy && hasPlanes(*m_top));
  ui.SetCheck((m_top->flags & (1u << channel)) != 0);
}

void CImageWnd::OnRotateChannels() { RunOperation(kRotateChannels); }

// ---- colour principal components ----

void CImageWnd::MakePcaMatrix(int k) { RunOperation(k == 1 ? kMakePca1 : kMakePca2); }
void CImageWnd::PcaTransform(int k) { RunOperation(k == 1 ? kPcaTransform1 : kPcaTransform2); }
void CImageWnd::ViewPcaMatrix(int k) { RunOperation(k == 1 ? kViewPca1 : kViewPca2); }
