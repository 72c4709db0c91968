// The noise-profile and contourlet commands through the real frame: Create Noise Profile and the
// reductions against the contourlet operations called directly, the scratch files and the
// contourlet flag, the slider dialogs of Redo Same Image, the profile files with their dialogs
// and messages, and the failures of the scratch files.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/commandstates.h"
#include "app/sliders.h"
#include "image/colorspace.h"
#include "numeric/containers.h"
#include "numeric/programfiles.h"
#include "platform/testing/scripted_ui.h"
#include "tests/commands/operation_fixture.h"

namespace {

using cmdtest::SameLayer;
using platform::testing::ScriptedUi;

noiseprofile& profile() { return theSettings.noiseParams.profile; }

// The slider dialogs shown, each released once at position 3000 on its first trackbar.
struct SliderRecorder : SlidersHost {
  std::vector<std::string> titles;
  std::vector<int> counts;
  int runModal(CSlidersDlg& d) override {
    titles.push_back(d.m_title);
    counts.push_back(d.m_count);
    d.m_sliders[0].OnLButtonUp(3000);
    return 1;
  }
};

class ContourletCommands : public cmdtest::OperationFixture {
 protected:
  void SetUp() override {
    OperationFixture::SetUp();
    original = cmdtest::Texture(64, 60, 16 | 7, 11);
    w().m_topLayer = original;
    w().m_rubberStart[0] = 3, w().m_rubberStart[1] = 58;
    w().m_rubberEnd[0] = 60, w().m_rubberEnd[1] = 4;
    noiseprofile& p = profile();
    p.pyramidKind = 1;
    for (int c = 0; c < 3; ++c) {
      p.layout[c].levels = 2;
      p.layout[c].bands[0] = 2;
      p.layout[c].bands[1] = 2;
      p.multipliers[c][0] = 1.5f;
      p.multipliers[c][1] = 1.0f;
      p.gains[c][0] = 0.5f;
    }
    theSettings.noiseParams.redoUseSliders = 0;
    theSettings.noiseParams.reportPsnrWithBottom = 0;
    CImageWnd::s_contourletFiles = false;
  }
  void TearDown() override {
    CImageWnd::s_contourletFiles = false;
    SetSlidersHost(nullptr);
    OperationFixture::TearDown();
  }

  // The contourlet operations called directly: the band noise of every plane of l in the
  // rectangle, and the planes of l whose channel bit is set in the profile reduced by it.
  static void bandNoise(const layer& l, matrix noise[3]) {
    for (int c = 0; c < 3; ++c) {
      matrixarray2 bands;
      bands.decompose(l.planes[c], 2, profile().layout[c].bands, true, 1);
      noise[c].bandNoiseInRect(bands, 3, 4, 58, 55);
    }
  }
  static void reduce(layer& l) {
    matrix noise[3];
    profile().toMatrices(noise[0], noise[1], noise[2]);
    for (int c = 0; c < 3; ++c) {
      if (!(profile().colorSpace & (1u << c))) continue;
      matrixarray2 bands, energy;
      bands.decompose(l.planes[c], 2, profile().layout[c].bands, true, 1);
      energy.computeLocalEnergy(bands, 100);
      bands.shrinkBands(energy, noise[c], profile().multipliers[c], profile().gains[c]);
      l.planes[c].collapseContourlet(bands, 1);
    }
  }
  static bool scratchFilesThere() {
    for (const char* name : {"R.cont", "G.cont", "B.cont", "varR.cont", "varG.cont", "varB.cont", "dimensions.temp"})
      if (AccessProgramFile(OwnProgramFileName(name), 0) != 0) return false;
    return true;
  }

  layer original;
};

TEST_F(ContourletCommands, CreateNoiseProfileFromTheMenuAsF2AndAsF3) {
  matrix noise[3];
  bandNoise(original, noise);
  theSettings.undoBackups = 2;  // the reduction inside makes a second undo copy
  enum Source { Menu, F2, F3 };
  for (Source source : {Menu, F2, F3}) {
    SCOPED_TRACE(source);
    w().m_topLayer = original;
    profile().colorSpace = 0;
    CImageWnd::s_contourletFiles = false;
    clearSlots();
    forgetUndo();
    RemoveProgramFile("backup2.fdib");
    EXPECT_FALSE(state(4314).enabled);
    const std::vector<std::uint8_t> block(settingsAt(kNoiseBlock.offset),
                                          settingsAt(kNoiseBlock.offset) + kNoiseBlock.size);
    if (source == Menu) {
      menu(4201);
    } else {
      record(0);
      key(4201, source == F3);
      recording = false;
    }
    EXPECT_EQ(profile().colorSpace, original.flags);
    noiseprofile measured = profile();
    measured.setFromMatrices(noise[0], noise[1], noise[2]);
    EXPECT_EQ(std::memcmp(measured.noise, profile().noise, sizeof measured.noise), 0) << "the band noise measured";
    EXPECT_TRUE(scratchFilesThere());
    EXPECT_TRUE(CImageWnd::s_contourletFiles);
    EXPECT_TRUE(state(4314).enabled);
    layer expected = original;
    reduce(expected);
    EXPECT_TRUE(SameLayer(top(), expected));
    EXPECT_FALSE(SameLayer(top(), original));
    EXPECT_EQ(CommandFixture::slotHolds(0, 0, block.data(), block.size()), source != Menu)
        << "the block as it was before the run";
    // The undo copies hold the picture as it was.
    EXPECT_TRUE(SameLayer(undoCopy(), original));
    layer second;
    ASSERT_FALSE(second.readFdib("backup2.fdib", true));
    EXPECT_TRUE(SameLayer(second, original));
  }
}

TEST_F(ContourletCommands, ASmallRectangleDoesNothing) {
  w().m_rubberEnd[0] = 42;  // 40 wide
  menu(4201);
  EXPECT_FALSE(hasUndo());
  EXPECT_FALSE(scratchFilesThere());
}

TEST_F(ContourletCommands, ReductionInTheProfilesColourSpaceAndItsComparisonWithTheBottomLayer) {
  profile().colorSpace = kSpaceYcbcr | 1;  // channel 0 alone
  theSettings.noiseParams.reportPsnrWithBottom = 1;
  w().m_bottomLayer = original;
  menu(4202);
  layer expected = original;
  expected.toColorSpace(kSpaceYcbcr | 1);
  reduce(expected);
  EXPECT_TRUE(SameLayer(top(), expected));
  EXPECT_TRUE(CImageWnd::s_contourletFiles);
  EXPECT_EQ(w().m_statusText.rfind("PSNR: ", 0), 0u);
  // Redo Same Image reduces again from the files, with the multipliers of now.
  profile().multipliers[0][0] = 4.0f;
  w().m_statusText.clear();
  w().m_bottomLayer = cmdtest::Texture(64, 59, 16 | 7);  // of another size: no comparison
  menu(4314);
  layer again = original;
  again.toColorSpace(kSpaceYcbcr | 1);
  reduce(again);
  EXPECT_TRUE(SameLayer(top(), again));
  EXPECT_FALSE(SameLayer(again, expected));
  EXPECT_EQ(w().m_statusText, "");
}

TEST_F(ContourletCommands, RedoShowsTheSlidersOfTheEnabledChannelsWhichReduceThatChannelAgain) {
  SliderRecorder sliders;
  SetSlidersHost(&sliders);
  profile().colorSpace = kSpaceYcbcr | 1;
  menu(4202);
  theSettings.noiseParams.redoUseSliders = 1;
  // The redo itself reduces with multiplier 4 and gain 0.7, then each release reduces channel 1
  // again.
  profile().multipliers[0][0] = 4.0f;
  profile().gains[0][0] = 0.7f;
  const float gain = profile().gains[0][0];
  menu(4314);
  EXPECT_EQ(sliders.titles, (std::vector<std::string>{"Channel 1 Noise Reduction", "Channel 1 Sharpening"}));
  EXPECT_EQ(sliders.counts, (std::vector<int>{2, 2}));
  // The releases set multiplier 3000 x 0.0005 and gain 3000 x 0.0001 and reduced channel 1 again.
  EXPECT_FLOAT_EQ(profile().multipliers[0][0], 1.5f);
  EXPECT_FLOAT_EQ(profile().gains[0][0], 0.3f);
  layer expected = original;
  expected.toColorSpace(kSpaceYcbcr | 1);
  reduce(expected);
  EXPECT_TRUE(SameLayer(top(), expected));
  // Each release kept the image before it: Undo gives the image of the first release.
  profile().gains[0][0] = gain;
  layer previous = original;
  previous.toColorSpace(kSpaceYcbcr | 1);
  reduce(previous);
  EXPECT_FALSE(SameLayer(previous, expected));
  w().OnUndo();
  EXPECT_TRUE(SameLayer(top(), previous));
}

TEST_F(ContourletCommands, ProfileFilesWithTheirDialogsAndMessages) {
  const std::string path = folder.file("quiet.PRFL");
  profile().colorSpace = kSpaceYcbcr | 7;
  {
    ScriptedUi ui;
    ui.expectFile().choose(path);
    menu(4204);
  }
  std::vector<unsigned char> bytes = viqtest::readBytes(path);
  ASSERT_EQ(bytes.size(), sizeof(noiseprofile));
  EXPECT_EQ(std::memcmp(bytes.data(), &profile(), bytes.size()), 0);
  EXPECT_EQ(w().m_profilePath, path);
  // Loading it back; the scratch files may no longer fit the profile: Redo is off.
  menu(4202);
  EXPECT_TRUE(state(4314).enabled);
  profile().colorSpace = 0;
  {
    ScriptedUi ui;
    ui.expectFile().choose(path);
    menu(4205);
  }
  EXPECT_EQ(profile().colorSpace, kSpaceYcbcr | 7);
  EXPECT_FALSE(state(4314).enabled);
  struct Failure {
    int id;
    std::string path;
    const char* caption;
  } failures[] = {{4205, folder.file("missing.PRFL"), "Load Noise Profile"},
                  {4204, folder.file("no/such/folder/a.PRFL"), "Save Noise Profile"}};
  for (const Failure& f : failures) {
    ScriptedUi ui;
    ui.expectFile().choose(f.path);
    ui.expectMessage("PROBLEM OPENING FILE!", f.caption);
    menu(f.id);
  }
}

TEST_F(ContourletCommands, AMissingScratchFileIsReportedAndChangesNothing) {
  profile().colorSpace = original.flags;
  menu(4202);
  const layer reduced = top();
  RemoveProgramFile(OwnProgramFileName("G.cont"));
  ScriptedUi ui;
  ui.expectMessage("PROBLEM OPENING FILE!", "Redo Same Image");
  menu(4314);
  EXPECT_TRUE(SameLayer(top(), reduced));
}

}  // namespace
