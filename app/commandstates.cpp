// Command states of the image window, the refresh of the menu titles and the status panes, and
// the commands that toggle program-wide options.

#include "app/commandstates.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "app/imagewnd.h"
#include "app/inputstate.h"
#include "app/mainframe.h"
#include "app/properties.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/colorspace.h"
#include "multiimage/tonemap.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/simd.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

namespace {

using E = EnableRule;
using C = CheckRule;

// Set Other Defaults (4133) among them: it drops the second layer, converts both layers and frees
// the mask, which an operation on the worker thread, or a save waiting for its turn, still uses.
constexpr int kNotBusy[] = {4000, 4026, 4029, 4087, 4113, 4133, 4134, 4135, 4151, 4258,
                            4260, 4262, 4264, 4266, 4268, 4270, 4310, 4338, 4359};
// These need an idle program and planes in the visible layer. StateRuleOf returns the first row of
// kRules that holds an id, so an id put into two lists would follow only the earlier row.
constexpr int kPlanes[] = {
    4017, 4021, 4031, 4034, 4035, 4038, 4040, 4050, 4051, 4053, 4054, 4055, 4056, 4060, 4061, 4062, 4063, 4067, 4069,
    4076, 4077, 4079, 4080, 4081, 4082, 4085, 4086, 4089, 4090, 4091, 4099, 4101, 4103, 4104, 4106, 4107, 4108, 4110,
    4112, 4131, 4150, 4155, 4156, 4157, 4164, 4185, 4186, 4187, 4188, 4189, 4190, 4191, 4192, 4199, 4202, 4207, 4208,
    4209, 4210, 4211, 4226, 4229, 4235, 4245, 4247, 4248, 4249, 4252, 4255, 4257, 4259, 4261, 4263, 4265, 4267, 4269,
    4274, 4303, 4304, 4306, 4307, 4309, 4312, 4315, 4318, 4319, 4333, 4343, 4344, 4345, 4360, 4362};
constexpr int kTopDisplay[] = {4001, 4003, 4005, 4006, 4007, 4008, 4016, 4118,
                               4119, 4124, 4162, 4168, 4212, 4213, 4234, 4330};
// Kept apart from kTopDisplay because its rule looks at the display image alone and leaves the
// item enabled during a job.
constexpr int kTopDisplayEvenIfBusy[] = {4028};
constexpr int kPlanesSameSize[] = {4052, 4058, 4139, 4140, 4141, 4160, 4246, 4253, 4256, 4316, 4317, 4341};
constexpr int kCropBoth[] = {4037};
constexpr int kSecondPlanes[] = {4088, 4094, 4095, 4096, 4097};
constexpr int kBottomPlanes[] = {4193, 4194, 4195, 4196};
constexpr int kPlanesBottomPlanes[] = {4184, 4228};
constexpr int kBottomPlanesTopSize[] = {4242};
constexpr int kMask[] = {4039, 4122, 4136, 4225, 4334, 4335, 4336, 4337, 4339, 4340};
constexpr int kFirstMaskMatching[] = {4137, 4138, 4273};
constexpr int kLumaChroma[] = {4320, 4323, 4361};
constexpr int kRgb[] = {4251};
constexpr int kKernel[] = {4324, 4326, 4327, 4332};
constexpr int kPlanesKernel[] = {4238, 4325};
constexpr int kKernelImage[] = {4328};
constexpr int kSameSizeOneChannel[] = {4237};
constexpr int kTemplate[] = {4200, 4203, 4240, 4241};
constexpr int kRubber50[] = {4201, 4351};
constexpr int kBothPcaNoise[] = {4350};
constexpr int kEitherPcaNoise[] = {4352};
constexpr int kColorPca1[] = {4346, 4348};
constexpr int kColorPca2[] = {4347, 4349};
constexpr int kIfs[] = {4181};
constexpr int kNoiseRepeat[] = {4314};
constexpr int kToneMapRepeat[] = {4313};
constexpr int kFloatBuffersOnRead[] = {4093};
constexpr int kSequence[] = {4221};
constexpr int kHasFile[] = {4025, 4033};
constexpr int kTexture[] = {4183};
constexpr int kTextureRecord[] = {4182};
constexpr int kCreateBuffer[] = {4220};
constexpr int kDestroyBuffers[] = {4167};
constexpr int kCurve[] = {4254};
// Each id here needs a case in SpaceOfItem, which supplies the code that the check mark is
// compared with.
constexpr int kSpaces[] = {4013, 4354, 4159, 4014, 4218, 4321, 4322, 4250,
                           4023, 4308, 4109, 4100, 4243, 4149, 4177, 4176};
constexpr int kSecondLayer[] = {4015};
constexpr int kCreateMask[] = {4024};
constexpr int kShowMasked[] = {4036};
constexpr int kShowUnmasked[] = {4049};
constexpr int kShowAlpha[] = {4356};
constexpr int kPaint[] = {4064};
constexpr int kRadius[] = {4065, 4066};
constexpr int kConditional[] = {4070};
constexpr int kCombined[] = {4083};
constexpr int kDifference[] = {4084};
constexpr int kNormalView[] = {4057};
constexpr int kBottomThroughMask[] = {4098};
constexpr int kBackup[] = {4358};
constexpr int kUndo[] = {4357};
constexpr int kRecord[] = {4120};
constexpr int kDeleteStep[] = {4123};
constexpr int kRunProgram[] = {4121};
constexpr int kSaveProgram[] = {4129};
// Each id here needs a case in settingsByteOf; without one the item would be shown unchecked
// whatever its setting.
constexpr int kSwitches[] = {4042, 4142, 4105, 4223, 4224, 4166};
constexpr int kSimd[] = {4311};
constexpr int kMultithreading[] = {4331};
constexpr int kFocus[] = {4353};

// Each row ties one enable rule and one check rule to a list of ids. Commands that share an enable
// rule but differ in their mark need separate rows: 4037 is enabled like kPlanesSameSize, yet has
// a row of its own for its check.
constexpr StateRule kRules[] = {
    {E::NotBusy, C::None, kNotBusy},
    {E::Planes, C::None, kPlanes},
    {E::TopDisplay, C::None, kTopDisplay},
    {E::TopDisplayEvenIfBusy, C::None, kTopDisplayEvenIfBusy},
    {E::PlanesSameSize, C::None, kPlanesSameSize},
    {E::PlanesSameSize, C::CropBothLayers, kCropBoth},
    {E::SecondPlanes, C::None, kSecondPlanes},
    {E::BottomPlanes, C::None, kBottomPlanes},
    {E::PlanesBottomPlanes, C::None, kPlanesBottomPlanes},
    {E::BottomPlanesTopSize, C::None, kBottomPlanesTopSize},
    {E::Mask, C::None, kMask},
    {E::FirstMaskMatching, C::None, kFirstMaskMatching},
    {E::PlanesLumaChroma, C::None, kLumaChroma},
    {E::PlanesRgb, C::None, kRgb},
    {E::Kernel, C::None, kKernel},
    {E::PlanesKernel, C::None, kPlanesKernel},
    {E::PlanesKernelImage, C::None, kKernelImage},
    {E::PlanesSameSizeOneChannel, C::None, kSameSizeOneChannel},
    {E::Template, C::None, kTemplate},
    {E::PlanesRubber50, C::None, kRubber50},
    {E::PlanesBothPcaNoise, C::None, kBothPcaNoise},
    {E::EitherPcaNoise, C::None, kEitherPcaNoise},
    {E::PlanesColorPca1, C::None, kColorPca1},
    {E::PlanesColorPca2, C::None, kColorPca2},
    {E::IfsModel, C::None, kIfs},
    {E::PlanesNoiseRepeat, C::None, kNoiseRepeat},
    {E::ToneMapRepeat, C::None, kToneMapRepeat},
    {E::FloatBuffersOnRead, C::None, kFloatBuffersOnRead},
    {E::SequenceFiles, C::None, kSequence},
    {E::HasFile, C::None, kHasFile},
    {E::PlanesTexture, C::None, kTexture},
    {E::PlanesRubberArea, C::TextureCaption, kTextureRecord},
    {E::DisplayWithoutPlanes, C::Planes, kCreateBuffer},
    {E::EitherPlanes, C::NeitherPlanes, kDestroyBuffers},
    {E::PlanesOrCurveEditor, C::CurveEditor, kCurve},
    {E::NotBusy, C::SpaceOfItem, kSpaces},
    {E::TopDisplay, C::SecondDisplay, kSecondLayer},
    {E::Planes, C::MaskWords, kCreateMask},
    {E::Mask, C::ShowMasked, kShowMasked},
    {E::Mask, C::ShowUnmasked, kShowUnmasked},
    {E::Rgba, C::ShowAlpha, kShowAlpha},
    {E::PlanesNotFitted, C::PaintMode, kPaint},
    {E::PlanesPaintMode, C::None, kRadius},
    {E::NotBusy, C::Conditional, kConditional},
    {E::SecondPlanes, C::ShowCombined, kCombined},
    {E::SecondPlanes, C::ShowDifference, kDifference},
    {E::Planes, C::NotSpecialView, kNormalView},
    {E::MaskSameSize, C::BottomThroughMask, kBottomThroughMask},
    {E::Planes, C::UndoOn, kBackup},
    {E::UndoCopy, C::None, kUndo},
    {E::Planes, C::Recording, kRecord},
    {E::Recording, C::None, kDeleteStep},
    {E::PlanesStepsNotRecording, C::None, kRunProgram},
    {E::NotRecording, C::None, kSaveProgram},
    {E::Always, C::SettingsByte, kSwitches},
    {E::Always, C::Simd, kSimd},
    {E::Always, C::Multithreading, kMultithreading},
    {E::OnlyWhileBusy, C::None, kFocus},
};

// A layer can lack planes while its display image still exists; DisplayWithoutPlanes covers that
// state, so neither test can replace the other.
bool hasPlanes(const layer& l) { return l.count > 0; }
bool sameSize(const layer& a, const layer& b) { return a.width == b.width && a.height == b.height; }
bool odd(int v) { return v % 2 != 0; }

// Returns the address of the live setting, so the caller reads its present value; null for an id
// that is not a settings switch.
const std::uint8_t* settingsByteOf(int id) {
  switch (id) {
    case 4042: return &theSettings.autoQuery;
    case 4142: return &theSettings.autoMenu;
    case 4105: return &theSettings.soundOnCompletion;
    case 4223: return &theSettings.monitorWake;
    case 4224: return &theSettings.monitorSleep;
    case 4166: return &theSettings.fileParams.noFloatingPointBuffers;
    default: return nullptr;
  }
}

// Null while there is no main frame, so callers test the result before using it.
FrameHost* frameHost() { return theMainFrame ? theMainFrame->host() : nullptr; }

// Full screen is one state of the whole program.
bool fullScreen = false;

}  // namespace

std::span<const StateRule> StateRules() { return kRules; }

// Searches the rows in table order; null means that no rule covers the id, and ApplyStateRule then
// leaves the state alone.
const StateRule* StateRuleOf(int id) {
  for (const StateRule& r : kRules) {
    if (std::find(r.ids.begin(), r.ids.end(), id) != r.ids.end()) return &r;
  }
  return nullptr;
}

// Maps a colour space menu item to the code that SpaceOf gives for a layer's flags; 0 for other
// ids.
unsigned SpaceOfItem(int id) {
  switch (id) {
    case 4013: return kSpaceRgb;
    case 4354: return kSpaceRgba;
    case 4159: return kSpaceCmy;
    case 4014: return kSpaceYcbcr;
    case 4218: return kSpaceYcbcr2;
    case 4321: return kSpaceLogYcbcr;
    case 4322: return kSpaceLogYcbcr2;
    case 4250: return kSpaceYuv;
    case 4023: return kSpaceHsv;
    case 4308: return kSpaceHsLogV;
    case 4109: return kSpaceHsi;
    case 4100: return kSpaceLogCmy;
    case 4243: return kSpaceLogRgb;
    case 4149: return kSpaceLab;
    case 4177: return kSpaceYcbcrx;
    case 4176: return kSpaceRgbx;
    default: return 0;
  }
}

// Gathers the facts about the window once, then answers the enable rule and the check rule from
// them. Returns false with ui untouched when the id has no rule. m_top and m_bottom point at the
// visible layer and the one under it, while m_topLayer and m_bottomLayer are the layer objects
// themselves, so a rule must name the one it means.
bool CImageWnd::ApplyStateRule(CmdUI& ui) const {
  const StateRule* rule = StateRuleOf(ui.id);
  if (!rule) return false;
  const layer& top = *m_top;
  // Read once, so that one answer is not built from two different values if a job starts or ends
  // meanwhile.
  const bool busy = workerBusy;
  const bool planes = hasPlanes(top);
  const bool display = !m_topDisplay->isNull();
  const bool twoSized = sameSize(m_topLayer, m_bottomLayer);
  const bool mask = top.hasMask();
  const unsigned space = SpaceOf(top.flags);
  // The rubber rectangle may be dragged in any direction, hence the absolute values: from (120,
  // 80) to (60, 140) gives 60 by 60.
  const int rubberW = std::abs(m_rubberEnd[0] - m_rubberStart[0]), rubberH = std::abs(m_rubberEnd[1] - m_rubberStart[1]);
  const int undo = theSettings.undoBackups;
  const bool colorPca1 = !m_colorPca1.empty(), colorPca2 = !m_colorPca2.empty();
  const bool sequence = !m_seqNames.empty();
  const bool kernel = m_kernel.mn > 0;
  const bool pcaNoise1 = m_pcaNoise1.count > 0, pcaNoise2 = m_pcaNoise2.count > 0;
  const bool noiseRepeat = s_contourletFiles;
  // textureAll enables 4183 only when every matrix is filled, while textureAny changes the caption
  // of 4182 as soon as one is. With only some filled, 4183 is disabled although 4182 already reads
  // "Destroy Texture".
  bool textureAll = true, textureAny = false;
  for (const matrix& t : s_texture) {
    textureAll = textureAll && t.mn > 0;
    textureAny = textureAny || t.mn > 0;
  }
  const bool curveEditor = m_curveEdit || m_curvePreview;
  const bool alignment = m_template.count > 0;
  // Tone Map 1 has run in this program and left its files for the redo.
  const bool toneMapRepeat = toneMapRedoFlags != 0;
  const bool ifs = ifsModelWritten;
  bool on = false;
  // Apart from Always, OnlyWhileBusy and TopDisplayEvenIfBusy, each case demands that no job is
  // running. A new rule for a command that changes layers or masks needs the same test, as the
  // worker may still be using them.
  switch (rule->enable) {
    case E::Always: on = true; break;
    case E::OnlyWhileBusy: on = busy; break;
    case E::NotBusy: on = !busy; break;
    case E::Planes: on = !busy && planes; break;
    case E::TopDisplay: on = !busy && display; break;
    case E::TopDisplayEvenIfBusy: on = display; break;
    case E::PlanesSameSize: on = !busy && planes && twoSized; break;
    // Looks at the second layer object itself; BottomPlanes below looks at whatever m_bottom
    // points to, so the two rules can give different answers.
    case E::SecondPlanes: on = !busy && hasPlanes(m_bottomLayer); break;
    case E::BottomPlanes: on = !busy && hasPlanes(*m_bottom); break;
    case E::PlanesBottomPlanes: on = !busy && planes && hasPlanes(*m_bottom); break;
    case E::BottomPlanesTopSize: on = !busy && hasPlanes(*m_bottom) && sameSize(*m_bottom, top); break;
    case E::Mask: on = !busy && mask; break;
    case E::FirstMaskMatching:
      // The masks compared are those of the two layer objects, whichever is visible, and their
      // sizes must agree even if the layers' own sizes do.
      on = !busy && m_topLayer.hasMask() && m_topLayer.mask.width == m_bottomLayer.mask.width &&
           m_topLayer.mask.height == m_bottomLayer.mask.height;
      break;
    case E::PlanesLumaChroma:
      on = !busy && planes &&
           (space == kSpaceYcbcr || space == kSpaceYcbcr2 || space == kSpaceYcbcrx || space == kSpaceYuv ||
            space == kSpaceLogYcbcr || space == kSpaceLogYcbcr2);
      break;
    case E::PlanesRgb: on = !busy && planes && space == kSpaceRgb; break;
    case E::Kernel: on = !busy && kernel; break;
    case E::PlanesKernel: on = !busy && planes && kernel; break;
    case E::PlanesKernelImage:
      // Both sides must be odd, which gives a kernel a centre element, and at most 35: 5 by 35
      // passes, while 4 by 5 and 5 by 37 do not.
      on = !busy && planes && top.isSingleChannel() && odd(top.width) && odd(top.height) && top.width < 36 &&
           top.height < 36;
      break;
    case E::PlanesSameSizeOneChannel: on = !busy && planes && twoSized && top.isSingleChannel(); break;
    case E::Template: on = !busy && alignment; break;
    // Both sides must reach the limit: 50 by 50 passes, 200 by 49 does not.
    case E::PlanesRubber50: on = !busy && planes && rubberW >= 50 && rubberH >= 50; break;
    case E::PlanesBothPcaNoise: on = !busy && planes && pcaNoise1 && pcaNoise2; break;
    case E::EitherPcaNoise: on = !busy && (pcaNoise1 || pcaNoise2); break;
    case E::PlanesColorPca1: on = !busy && planes && colorPca1; break;
    case E::PlanesColorPca2: on = !busy && planes && colorPca2; break;
    case E::IfsModel: on = !busy && ifs; break;
    case E::PlanesNoiseRepeat: on = !busy && planes && noiseRepeat; break;
    case E::ToneMapRepeat: on = !busy && toneMapRepeat; break;
    case E::FloatBuffersOnRead: on = !busy && !theSettings.fileParams.noFloatingPointBuffers; break;
    case E::SequenceFiles: on = !busy && sequence; break;
    case E::HasFile: on = !busy && m_hasFile; break;
    case E::PlanesTexture: on = !busy && planes && textureAll; break;
    // A rectangle with either side zero encloses no area, so a purely horizontal or vertical drag
    // does not enable the item.
    case E::PlanesRubberArea: on = !busy && planes && rubberW != 0 && rubberH != 0; break;
    case E::DisplayWithoutPlanes: on = !busy && display && !planes; break;
    case E::EitherPlanes: on = !busy && (hasPlanes(m_topLayer) || hasPlanes(m_bottomLayer)); break;
    case E::Rgba: on = !busy && space == kSpaceRgba; break;
    case E::PlanesOrCurveEditor: on = !busy && (planes || curveEditor); break;
    case E::PlanesNotFitted: on = !busy && planes && !m_fitToScreen; break;
    case E::PlanesPaintMode: on = !busy && planes && m_paintMode; break;
    case E::MaskSameSize: on = !busy && mask && twoSized; break;
    // Backups must be switched on, but planes are not required once an undo copy exists, so undo
    // stays available for a layer without planes.
    case E::UndoCopy: on = !busy && undo != 0 && (planes || m_hasUndoCopy); break;
    case E::Recording: on = !busy && recording; break;
    case E::PlanesStepsNotRecording:
      // The program's validity is tested before its step count, and a program cannot be run while
      // one is being recorded.
      on = !busy && planes && theSettings.prog.isValid() && theSettings.prog.stepCount > 0 && !recording;
      break;
    case E::NotRecording: on = !busy && !recording; break;
  }
  ui.Enable(on);
  // The mark is set independently of the enable answer, so a disabled item still shows its state.
  // With no planes in either layer, for example, 4167 is both disabled and checked.
  switch (rule->check) {
    case C::None: break;
    case C::CropBothLayers: ui.SetCheck(m_cropBothLayers); break;
    case C::Planes: ui.SetCheck(planes); break;
    case C::NeitherPlanes: ui.SetCheck(!hasPlanes(m_topLayer) && !hasPlanes(m_bottomLayer)); break;
    case C::CurveEditor: ui.SetCheck(curveEditor); break;
    case C::SpaceOfItem: ui.SetCheck(space == SpaceOfItem(ui.id)); break;
    case C::SecondDisplay: ui.SetCheck(!m_bottomDisplay->isNull()); break;
    case C::MaskWords: ui.SetCheck(mask); break;
    case C::ShowMasked: ui.SetCheck(m_showMasked); break;
    case C::ShowUnmasked: ui.SetCheck(m_showUnmasked); break;
    case C::ShowAlpha: ui.SetCheck(m_showAlpha); break;
    case C::PaintMode: ui.SetCheck(m_paintMode); break;
    case C::Conditional: ui.SetCheck(theSettings.conditionalOperations != 0); break;
    case C::ShowCombined: ui.SetCheck(m_showCombined); break;
    case C::ShowDifference: ui.SetCheck(m_showDifference); break;
    case C::NotSpecialView: ui.SetCheck(!m_specialView); break;
    case C::BottomThroughMask: ui.SetCheck(m_showBottomThroughMask); break;
    case C::UndoOn: ui.SetCheck(undo != 0); break;
    case C::Recording: ui.SetCheck(recording); break;
    case C::SettingsByte: {
      const std::uint8_t* b = settingsByteOf(ui.id);
      // A null pointer counts as off.
      ui.SetCheck(b && *b != 0);
      break;
    }
    case C::Simd: ui.SetCheck(useSimd); break;
    case C::Multithreading: ui.SetCheck(runInWorker); break;
    // This item shows its state through its caption instead of a check mark.
    case C::TextureCaption: ui.SetText(textureAny ? "Destroy Texture" : "Record Texture"); break;
  }
  return true;
}

// Drops the result, so an id without a rule keeps the state that ui came with.
void CImageWnd::OnUpdateByRule(CmdUI& ui) { ApplyStateRule(ui); }

// ---- the refresh of menu titles and status panes ----

void CImageWnd::UpdateMenuAndStatus() {
  // Goes through platform::onUi because menus and status panes belong to the UI thread, while a
  // refresh may also be asked for when a job ends. The body captures this, so the window must
  // still exist when it runs.
  platform::onUi([this] {
    FrameHost* h = frameHost();
    // A window that is not the active one (resized, losing the keyboard, ending a job) leaves
    // the active window's titles and status in place.
    if (!h || !h->showsStatusOf(*this)) return;
    MenuCaptions captions;
    captions.layer = m_bottomDisplay->isNull() ? "Layer(Off)" : "Layer( On)";
    captions.mask = m_top->hasMask() ? "Mask( On)" : "Mask(Off)";
    captions.paint = m_paintMode ? "Paint( On)" : "Paint(Off)";
    captions.condOn = theSettings.conditionalOperations != 0;
    captions.autoQuery = theSettings.autoQuery ? "AutoQ( On)" : "AutoQ(Off)";
    captions.operation = m_f2Caption;
    h->setMenuCaptions(captions);
    h->refreshMenus();
    // During a job only the progress text is written. The panes further down are built from the
    // layer and its display image, which the job may be working on.
    if (workerBusy) {
      h->setPaneText(4, m_statusText);
      h->invalidateStatusBar();
      return;
    }
    theMainFrame->SetStatusPaneTitles();
    h->setPaneText(5, m_timeText);
    const bool planes = hasPlanes(*m_top);
    const platform::Surface24& d = *m_topDisplay;
    // With neither planes nor a display image there is nothing to describe: panes 0 to 4 keep
    // their earlier texts, and only the titles and the time have been renewed.
    if (!planes && d.isNull()) {
      h->invalidateStatusBar();
      return;
    }
    // The size is that of the display image, not of the layer. Widths below 10000 get two leading
    // spaces: 640 by 480 gives "  640 X 480", 12000 by 9000 gives "12000 X 9000".
    m_sizeText = FormatText(d.width() >= 10000 ? "%d X %d" : "  %d X %d", d.width(), d.height());
    h->setPaneText(0, m_sizeText);
    // The presence of a second display image decides between "of 1" and "of 2"; which display
    // object is on top decides the number before it.
    if (!m_bottomDisplay->isNull()) {
      m_layerText = m_topDisplay == &m_displayA ? "Layer 1 of 2" : "Layer 2 of 2";
    } else {
      m_layerText = "Layer 1 of 1";
    }
    h->setPaneText(3, m_layerText);
    // A space that is not found leaves the previous name and letters in place. Null letters become
    // empty strings, because a std::string must not be assigned a null pointer.
    if (const ColorSpaceInfo* info = FindColorSpace(m_top->flags)) {
      m_spaceName = info->name;
      for (int i = 0; i < 4; ++i) m_channelNames[i] = info->letters[i] ? info->letters[i] : "";
    }
    std::string letters;
    if (planes) {
      // The low four bits of the flags say which channels are present. Flags ending in binary 0101
      // join the names of channels 0 and 2 only.
      for (int i = 0; i < 4; ++i) {
        if (m_top->flags & (1u << i)) letters += m_channelNames[i];
      }
    }
    h->setPaneText(2, letters);
    // Without planes only the display image is left, and the status text says so.
    h->setPaneText(4, planes ? m_statusText : FormatText("%s (No FDIB)", m_statusText.c_str()));
    h->setPaneText(1, m_spaceName);
    h->invalidateStatusBar();
  });
}

// ---- option toggles ----

void CImageWnd::OnFullScreen() {
  fullScreen = !fullScreen;
  if (FrameHost* h = frameHost()) h->setFullScreen(fullScreen);
  // The panes are renewed only on the way back from full screen.
  if (!fullScreen) UpdateMenuAndStatus();
  InvalidateAndClearKeys();
}

void CImageWnd::OnAutoQuery() {
  // The AutoQ menu title shows this switch, so the titles are refreshed at once; OnAutoMenu needs
  // no refresh, as no title or pane shows its setting.
  theSettings.autoQuery = theSettings.autoQuery ? 0 : 1;
  UpdateMenuAndStatus();
}

void CImageWnd::OnAutoMenu() { theSettings.autoMenu = theSettings.autoMenu ? 0 : 1; }

void CImageWnd::OnUseSimd() {
  // The stored setting and the live flag useSimd change together, since the check mark reads the
  // flag. Both instruction sets must be present before the switch is allowed to turn on.
  if (processorHasSse && processorHasSse2) {
    theSettings.useSimdSetting = theSettings.useSimdSetting ? 0 : 1;
    useSimd = theSettings.useSimdSetting != 0;
  } else {
    platform::messageBox("Apparently, your computer doesn't\nsupport SSE and SSE2!");
    theSettings.useSimdSetting = 0;
  }
}

void CImageWnd::OnUseMultithreading() {
  theSettings.useMultithreadingSetting = theSettings.useMultithreadingSetting ? 0 : 1;
  // The check mark reads runInWorker, not the stored setting, so the two must be kept equal.
  runInWorker = theSettings.useMultithreadingSetting != 0;
}

void CImageWnd::OnAwakenMonitor() {
  theSettings.monitorWake = theSettings.monitorWake ? 0 : 1;
  PopDownMenu(14);
}

void CImageWnd::OnMonitorSleep() {
  theSettings.monitorSleep = theSettings.monitorSleep ? 0 : 1;
  PopDownMenu(14);
}

void CImageWnd::OnAutomaticBackup() {
  // Nothing is toggled here: the command opens the properties dialog, and its mark follows
  // theSettings.undoBackups.
  if (!hasPlanes(*m_top)) return;
  CPropertiesDlg().DoModalAtPage(93, 14, 0);
}

void CImageWnd::OnSoundNotification() {
  // A result of 0 means that the file can be read, as with access(). If it cannot, the setting
  // stays as it was and only the message appears.
  if (AccessProgramFile("viq.wav", R_OK) == 0) {
    theSettings.soundOnCompletion = theSettings.soundOnCompletion ? 0 : 1;
    // Played only when the switch turns on, so the user hears the sound that was just chosen.
    if (theSettings.soundOnCompletion) platform::sound().playAsync("viq.wav");
  } else {
    platform::messageBox("File, viq.wav, not found.\nPut any WAV file renamed viq.wav in same directory as viq.exe.");
  }
  UpdateMenuAndStatus();
  PopDownMenu(14);
}

void CImageWnd::OnSetOtherDefaults() {
  // With ctrlAssign the command is only handed to SetCurrentOperation; the return comes before any
  // layer is touched.
  if (ctrlAssign) {
    SetCurrentOperation(4133, true);
    return;
  }
  // The second layer goes: the layer under the visible one, with its display image.
  if (hasPlanes(m_bottomLayer)) {
    m_bottom->clear(false);
    m_bottomDisplay->destroy();
  }
  if (!hasPlanes(*m_top)) return;
  // The 7 sets bits 0 to 2, the channel bits that UpdateMenuAndStatus reads, so the three colour
  // channels are all marked present.
  constexpr unsigned kRgbCode = kSpaceRgb | 7;
  QueueToRgb();
  // Both layer objects are converted, whichever of them is visible.
  m_topLayer.toColorSpace(kRgbCode);
  m_bottomLayer.toColorSpace(kRgbCode);
  QueueFromRgb();
  if (m_top->hasMask()) m_top->freeMask();
  // Paint mode is left through its own command handler instead of by clearing the flag, and only
  // if it is on.
  if (m_paintMode) OnPaintMode();
  // Only 0 is replaced; another non-zero value is kept.
  if (!theSettings.conditionalOperations) theSettings.conditionalOperations = 1;
  m_fitToScreen = false;
  InvalidateAndClearKeys();
  UpdateMenuAndStatus();
}

void CImageWnd::OnDeleteLastStep() {
  program& p = theSettings.prog;
  // The count test keeps the decrement below from reaching -1, which would then be used as a step
  // index.
  if (!recording || !p.isValid() || p.stepCount < 1) return;
  // Lowering the count first makes it the index of the step being removed: with 5 steps it becomes
  // 4, and slot 4, the fifth step, is overwritten with "NoOp".
  --p.stepCount;
  progstep empty;
  empty.name = "NoOp";
  p.setStep(p.stepCount, empty);
}

// Its item, 4353, is enabled only while a job is running, the reverse of the usual rule.
void CImageWnd::OnTakeFocus() {
  if (m_host) m_host->takeFocus();
}
