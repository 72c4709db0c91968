// The recorded program: its defaults, steps, and parameter blocks copied into and out of slots.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "app/settings/settings.h"

namespace {

std::unique_ptr<settings> Fresh() { return std::make_unique<settings>(); }

TEST(Program, DefaultsLeaveTheSlots) {
  auto s = Fresh();
  program& p = s->prog;
  std::memset(p.slots, 0x7F, sizeof p.slots);
  p.stepCount = 9;
  p.setStep(3, {"Gaussian (F2)", 4164, 1, 1, 1});
  p.setDefaults();
  EXPECT_EQ(p.stepLimit, 32);
  EXPECT_EQ(p.stepCount, 0);
  for (int k = 0; k < 32; k++) {
    EXPECT_EQ(p.stepName(k), "NoOp");
    EXPECT_EQ(p.commandIds[k], 4020);
    EXPECT_EQ(p.f3Flags[k] + p.shiftFlags[k] + p.ctrlFlags[k], 0);
  }
  EXPECT_EQ(p.slots[0][0], 0x7F);
  EXPECT_EQ(p.slots[31][2367], 0x7F);
}

TEST(Program, StepsAndNamesStayInsideTheirFields) {
  auto s = Fresh();
  program& p = s->prog;
  p.setStep(2, {"Mul/Div Const (Ctl+F2)", 4056, 0, 0, 1});
  progstep got = p.step(2);
  EXPECT_EQ(got.name, "Mul/Div Const (Ctl+F2)");
  EXPECT_EQ(got.commandId, 4056);
  EXPECT_EQ(got.ctrl, 1);
  EXPECT_EQ(p.commandIds[2], 4056);

  // A long name is cut to 49 characters and zero-ended; the next name stays.
  p.setStepName(4, std::string(80, 'n'));
  EXPECT_EQ(p.stepName(4), std::string(49, 'n'));
  EXPECT_EQ(p.stepName(5), "NoOp");
  // A name without its zero (from a file) reads as its 50 bytes only.
  std::memset(p.stepNames[6], 'q', 50);
  EXPECT_EQ(p.stepName(6), std::string(50, 'q'));

  // Indexes outside the program read as empty steps and write nothing.
  auto before = std::make_unique<settings>(*s);
  p.setStep(32, {"x", 1, 1, 1, 1});
  p.setStep(-1, {"x", 1, 1, 1, 1});
  p.setStepName(40, "x");
  EXPECT_EQ(std::memcmp(s.get(), before.get(), settings::kSize), 0);
  EXPECT_EQ(p.step(32).commandId, 4020);
  EXPECT_EQ(p.stepName(-3), "");
  EXPECT_EQ(p.slot(32), nullptr);
  EXPECT_EQ(p.slot(-1), nullptr);
}

TEST(Program, ValidityOfARecordFromAFile) {
  struct Case {
    std::int32_t limit, count;
    bool valid;
    int steps;
  };
  const Case cases[] = {{32, 0, true, 0},   {32, 32, true, 32}, {32, 33, false, 32},
                        {32, -1, false, 0}, {31, 5, false, 5},  {0, 0, false, 0}};
  program p;
  for (const Case& c : cases) {
    p.stepLimit = c.limit;
    p.stepCount = c.count;
    EXPECT_EQ(p.isValid(), c.valid) << c.limit << ", " << c.count;
    EXPECT_EQ(p.steps(), c.steps) << c.limit << ", " << c.count;
  }
}

TEST(Program, BlocksRecordAndReplayThroughSlots) {
  auto s = Fresh();
  program& p = s->prog;
  std::memset(p.slots, 0x11, sizeof p.slots);

  // The largest block fills a slot exactly.
  s->noiseParams.addNoiseAmount = 33;
  s->noiseParams.profile.noise[2][159] = 0.5f;
  ASSERT_TRUE(p.recordBlock(31, s->noiseParams));
  s->noiseParams.setDefaults();
  ASSERT_TRUE(p.replayBlock(31, s->noiseParams));
  EXPECT_EQ(s->noiseParams.addNoiseAmount, 33.0f);
  EXPECT_EQ(s->noiseParams.profile.noise[2][159], 0.5f);

  // A smaller block: slot bytes past it keep what they held.
  s->filterParams.gaussianSx = 2.5f;
  ASSERT_TRUE(p.recordBlock(0, s->filterParams));
  EXPECT_EQ(p.slots[0][sizeof(filterparams)], 0x11);
  filterparams copy{};
  ASSERT_TRUE(p.replayBlock(0, copy));
  EXPECT_EQ(copy.gaussianSx, 2.5f);
  EXPECT_EQ(std::memcmp(&copy, &s->filterParams, sizeof copy), 0);

  // One value at its offset within its block; the rest of the slot stays.
  ASSERT_TRUE(p.recordValue(1, offsetof(pointparams, gamma), 1.75f));
  float gamma = 0;
  ASSERT_TRUE(p.replayValue(1, offsetof(pointparams, gamma), gamma));
  EXPECT_EQ(gamma, 1.75f);
  EXPECT_EQ(p.slots[1][0], 0x11);
  EXPECT_EQ(p.slots[1][offsetof(pointparams, gamma) + 4], 0x11);

  // A part-block of the record by offset and size: the 64 bytes at 81064 (gamma to FFT border).
  s->miscParams.colorSpaceGamma = 1.8f;
  s->miscParams.fftMinimumBorder = 12;  // bytes 81124 to 81127, the last of the range
  ASSERT_TRUE(s->recordRange(2, 81064, 64));
  EXPECT_EQ(p.slots[2][64], 0x11);
  s->miscParams.colorSpaceGamma = 2.2f;
  s->miscParams.fftMinimumBorder = 0;
  s->reservedParams.field81136 = 99;  // past the range
  ASSERT_TRUE(s->replayRange(2, 81064, 64));
  EXPECT_EQ(s->miscParams.colorSpaceGamma, 1.8f);
  EXPECT_EQ(s->miscParams.fftMinimumBorder, 12);
  EXPECT_EQ(s->reservedParams.field81136, 99);
}

TEST(Program, CopiesOutsideASlotOrTheRecordAreRefused) {
  auto s = Fresh();
  program& p = s->prog;
  auto before = std::make_unique<settings>(*s);
  float v = 3;
  EXPECT_FALSE(p.recordBlock(32, s->filterParams));
  EXPECT_FALSE(p.recordBlock(-1, s->filterParams));
  EXPECT_FALSE(p.replayBlock(32, s->filterParams));
  EXPECT_FALSE(p.recordValue(0, program::kSlotBytes - 3, v));
  EXPECT_FALSE(p.recordValue(0, SIZE_MAX - 1, v));
  EXPECT_FALSE(p.replayValue(0, program::kSlotBytes, v));
  EXPECT_FALSE(s->recordRange(0, 84000, 400));
  EXPECT_FALSE(s->recordRange(0, 0, program::kSlotBytes + 1));
  EXPECT_FALSE(s->recordRange(0, SIZE_MAX, 4));
  EXPECT_FALSE(s->replayRange(0, 84380, 8));
  EXPECT_FALSE(s->replayRange(40, 160, 8));
  EXPECT_EQ(v, 3.0f);
  EXPECT_EQ(std::memcmp(s.get(), before.get(), settings::kSize), 0);
  EXPECT_TRUE(p.recordValue(0, program::kSlotBytes - 4, v));
}

}  // namespace
