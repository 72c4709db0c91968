// Blur/Sharpen/Integrate Pyramid: level files written by the test itself are curved, weighted,
// summed and stretched by colour space; a pyramid of mixed sizes is reported; the weight
// sliders integrate again at every release, from the level images kept in memory when asked.

#include <string>
#include <vector>

#include "app/sliders.h"
#include "commands/pyramid.h"
#include "multiimage/tonemap.h"
#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;
using platform::testing::ScriptedUi;

filterparams& params() { return theSettings.filterParams; }

// Level k of a w x h pyramid in a colour space: values that differ by plane, pixel and level.
layer LevelImage(int k, int w, int h, unsigned code) {
  layer l(w, h, code);
  for (int c = 0; c < l.channels; ++c)
    for (int i = 0; i < l.count; ++i) l.planes[c].x[i] = static_cast<float>(((i * 37 + c * 11 + k * 53) % 200) - 60);
  return l;
}

class IntegratePyramid : public CommandFixture {
 protected:
  // Writes levels 0 to h and the pyramid record.
  void WritePyramid(int h, unsigned code, int w = 5, int height = 4) {
    params().field2012 = h;
    for (int k = 0; k <= h; ++k) {
      ASSERT_FALSE(LevelImage(k, w, height, code).writeFdib(PyramidLevelName(k), true));
      params().field2128[k] = 0.5f + 0.25f * static_cast<float>(k);
    }
  }
  void SetWeightsAndCurves(int baseType, float baseP, int detailType, float firstP, float lastP) {
    filterparams& p = params();
    for (int j = 0; j < 9; ++j) p.integratePyramidWeights[j] = 1.0f + 0.5f * static_cast<float>(j);
    p.integratePyramidCurveAppliedToBase = baseType;
    p.integratePyramidBaseParameter = baseP;
    p.integratePyramidCurveAppliedToDetails = detailType;
    p.integratePyramidFirstDetailParameter = firstP;
    p.integratePyramidLastDetailParameter = lastP;
    p.integratePyramidOutlierRadius = 0;
  }

  // The integration as the command should compute it, from the level images.
  static layer Expected(int h, unsigned code, int first, int last, bool stretch = true, int upTo = -1) {
    const filterparams& p = params();
    layer top = LevelImage(0, 5, 4, code);
    const float w0 = p.integratePyramidWeights[0] * p.field2128[0];
    for (int c = first; c < last; ++c)
      top.planes[c].applyCurve(ToneCurveFunction(p.integratePyramidCurveAppliedToBase, false),
                               p.integratePyramidBaseParameter, 0, 255, nullptr);
    if (last - first == 3) {
      top.scaleAll(w0);
    } else {
      for (int c = first; c < last; ++c) top.planes[c].scale(w0);
    }
    for (int k = 1; k <= (upTo < 0 ? h : upTo); ++k) {
      layer level = LevelImage(k, 5, 4, code);
      const float pk = p.integratePyramidFirstDetailParameter +
                       (p.integratePyramidLastDetailParameter - p.integratePyramidFirstDetailParameter) *
                           static_cast<float>(h - k) / (static_cast<float>(h - 1) + 0.00000001f);
      const float wk = p.field2128[k] * p.integratePyramidWeights[h - k + 1];
      for (int c = first; c < last; ++c) {
        level.planes[c].applyCurve(ToneCurveFunction(p.integratePyramidCurveAppliedToDetails, false), pk, 0, 255,
                                   nullptr);
        top.planes[c].addScaled(wk, level.planes[c]);
      }
    }
    if (stretch) {
      if (code & 0x1000a00) top.planes[2].rescaleTo(0, 255);
      top.scaleToByteRange(static_cast<float>(p.integratePyramidOutlierRadius), 0.01f, 0.99f);
    }
    return top;
  }
};

TEST_F(IntegratePyramid, LevelsCurvedWeightedAndSummedByColourSpace) {
  struct Case {
    const char* what;
    int h;
    unsigned code;
    int first, last;  // the planes the levels are summed on
    int baseType, detailType;
    float baseP, firstP, lastP;
  } cases[] = {
      {"RGB, two levels", 2, kSpaceRgb | 7, 0, 3, 2, 3, 2, 2, 4},
      {"one level takes the first parameter", 1, kSpaceRgb | 7, 0, 3, 4, 5, 1.5f, 3, 0.5f},
      {"no curves: weighted only", 3, kSpaceRgb | 7, 0, 3, 0, 2, 2, 0, 0},
      {"base only", 0, kSpaceRgb | 7, 0, 3, 6, 2, 1.5f, 2, 2},
      {"YCbCr: the luminance", 2, kSpaceYcbcr | 7, 0, 1, 2, 2, 2, 3, 1},
      {"HSV: the value", 2, kSpaceHsv | 7, 2, 3, 8, 9, 2, 3, 1},
      {"LAB: the base stretched", 2, kSpaceLab | 7, 0, 0, 2, 2, 2, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePyramid(c.h, c.code);
    SetWeightsAndCurves(c.baseType, c.baseP, c.detailType, c.firstP, c.lastP);
    forgetUndo();
    const layer before = Copy(*w().m_top);
    ScriptedUi ui;
    run(4310, Menu);
    EXPECT_TRUE(SamePlanes(*w().m_top, Expected(c.h, c.code, c.first, c.last)));
    EXPECT_TRUE(undoHolds(before));
  }
}

TEST_F(IntegratePyramid, LevelOfAnotherSizeStopsTheSum) {
  WritePyramid(3, kSpaceRgb | 7);
  ASSERT_FALSE(LevelImage(2, 4, 4, kSpaceRgb | 7).writeFdib(PyramidLevelName(2), true));
  SetWeightsAndCurves(2, 2, 3, 2, 4);
  ScriptedUi ui;
  ui.expectMessage("Aborted because of missing files.", "Pyramid is Corrupt!");
  run(4310, F2);
  // The base and level 1, not stretched.
  EXPECT_TRUE(SamePlanes(*w().m_top, Expected(3, kSpaceRgb | 7, 0, 3, false, 1)));
}

// Releases slider 1 at position 0 (weight -1), then right-clicks (every weight 1).
class PlayingSliders : public SlidersHost {
 public:
  std::function<void()> between;
  int shown = 0, count = 0;
  int runModal(CSlidersDlg& d) override {
    shown++;
    count = d.m_count;
    d.m_sliders[1].OnLButtonUp(0);
    if (between) between();
    d.OnRButtonDown();
    return 1;
  }
};

TEST_F(IntegratePyramid, SlidersIntegrateAgainAtEveryRelease) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "levels in memory" : "levels from their files");
    WritePyramid(2, kSpaceRgb | 7);
    SetWeightsAndCurves(2, 2, 3, 2, 4);
    params().integratePyramidEnterWeightsWithSliders = 1;
    params().integratePyramidBufferFilesInRam = buffered;
    PlayingSliders host;
    SlidersHost* previous = SetSlidersHost(&host);
    ScriptedUi ui;
    layer afterRelease;
    host.between = [&] {
      afterRelease = Copy(*w().m_top);
      // Kept in memory, the levels no longer need their files.
      if (buffered) RemoveProgramFile(PyramidLevelName(2));
    };
    run(4310, Menu);
    SetSlidersHost(previous);
    EXPECT_EQ(host.shown, 1);
    EXPECT_EQ(host.count, 3);
    EXPECT_EQ(params().integratePyramidWeights[1], 1.0f);
    EXPECT_EQ(params().integratePyramidWeights[0], 1.0f);
    EXPECT_TRUE(SamePlanes(*w().m_top, Expected(2, kSpaceRgb | 7, 0, 3)));
    // The released slider gave detail weight 1 the weight -1.
    for (int j = 0; j < 9; ++j) params().integratePyramidWeights[j] = 1.0f + 0.5f * static_cast<float>(j);
    params().integratePyramidWeights[1] = -1;
    EXPECT_TRUE(SamePlanes(afterRelease, Expected(2, kSpaceRgb | 7, 0, 3)));
  }
  // The memory is let go with the dialog: now the missing file shows.
  params().integratePyramidEnterWeightsWithSliders = 0;
  ScriptedUi ui;
  ui.expectMessage("Aborted because of missing files.", "Pyramid is Corrupt!");
  run(4310, F2);
}

}  // namespace
