// Batch Operation whose F2 operation is a filter of the command table that Ctrl+Break cuts short:
// the file whose operation was cancelled gets no output and its input stays, the batch goes on
// with the next file, and its end names the file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/imagefiles.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/testing/scripted_ui.h"
#include "tests/app/child_fixture.h"

namespace {

using platform::testing::ScriptedUi;
namespace fs = std::filesystem;

constexpr int kBatchOperation = 4026, kMedianFilter = 4062;

class BatchCancelTest : public viqtest::ChildFixture {
 protected:
  void SetUp() override {
    ChildFixture::SetUp();
    runInWorker = false;
    platform::clearKeyLatches();
    theSettings.autoQuery = 0;
    SetText(theSettings.fileParams.batchSuffix, "_b");
    SetText(theSettings.fileParams.batchExtension, "PNG");
    // A Gaussian-weighted median, which polls Ctrl+Break row by row.
    theSettings.filterParams.medianGaussianWeighted = 1;
    theSettings.filterParams.medianIterations = 1;
    theSettings.filterParams.medianRadius = 1;
    for (int k = 0; k < 3; ++k) {
      layer l(8, 6, 16 | 7);
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < l.count; ++i) l.planes[c].x[i] = static_cast<float>((i * 37 + c * 11 + k * 5) % 200 + 20);
      files.push_back(folder.file(std::string(1, static_cast<char>('a' + k)) + ".png"));
      ASSERT_EQ(WritePngImage(l, files.back(), 8, 6), nullptr);
    }
    viqtest::SetPicture(w(), 8, 6);
    w().SetCurrentOperation(kMedianFilter, false);
  }
  void TearDown() override {
    SetCancelTest(nullptr);
    platform::clearKeyLatches();
    ChildFixture::TearDown();
  }

  std::vector<std::string> files;
};

// Ctrl+Break during the second file's operation: that file gets no output (over its input: the
// input stays byte for byte), the batch goes on to its end, and the end names the file.
TEST_F(BatchCancelTest, AFileWhoseOperationCtrlBreakCancelledGetsNoOutput) {
  // The program's own cancel test, with the key pressed once while the second file is open.
  bool pressed = false;
  SetCancelTest([&] {
    if (w().m_path == files[1] && !pressed) {
      pressed = true;
      platform::pressBreak();
    }
    return platform::breakPressed();
  });
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "over the inputs" : "under derived names");
    pressed = false;
    theSettings.fileParams.batchOverwriteInputFile = overwrite;
    for (const std::string& f : files) fs::last_write_time(f, old);
    const std::vector<unsigned char> second = viqtest::readBytes(files[1]);
    windowHost.posted.clear();
    {
      ScriptedUi ui;
      ui.expectFile().chooseAll(files);
      ui.expectMessage("These 1 files were skipped because Ctrl+Break cancelled their operation:\n\n" + files[1]);
      ASSERT_TRUE(run(kBatchOperation));
    }
    ASSERT_TRUE(pressed);
    for (int k = 0; k < 3; ++k) {
      const bool written = k != 1;
      if (overwrite) {
        EXPECT_EQ(fs::last_write_time(files[k]) != old, written) << files[k];
      } else {
        EXPECT_EQ(fs::exists(BatchOutputPath(files[k])), written) << files[k];
      }
    }
    EXPECT_EQ(viqtest::readBytes(files[1]), second);
    EXPECT_EQ(w().m_statusText, "Processed 3 of 3");
    ASSERT_FALSE(windowHost.posted.empty());
    EXPECT_EQ(windowHost.posted.back(), 4353);
  }
}

}  // namespace
