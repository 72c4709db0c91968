// Headless runs of the real programs that share one program folder: each takes its own
// Viqworker result, whatever the others do at the same time.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "tests/support/test_hooks.h"

namespace {

std::unique_ptr<QProcess> startHeadless(const std::string& home, const std::string& in, const std::string& out) {
  auto viq = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VIQ_HOME", QString::fromStdString(home));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  viq->setProcessEnvironment(env);
  viq->setProcessChannelMode(QProcess::MergedChannels);
  viq->start(QCoreApplication::applicationDirPath() + "/Viqworks",
             {QString::fromStdString(in), QString::fromStdString(out)});
  return viq;
}

// Waits at most a minute; false (and the process ended) when it did not end by then.
bool finished(QProcess& viq) {
  if (viq.waitForFinished(60000)) return true;
  viq.kill();
  viq.waitForFinished();
  return false;
}

TEST(SharedProgramFolder, RunsAtOnceEachTakeTheirOwnViqworkerResult) {
  // F2 is Neural Net Enlarge through Viqworker with a shipped net, without its information box.
  viqtest::TempProgramFolder folder;
  settings record;
  record.recentOperations[record.recentIndex] = 4360;
  record.resizeParams.netUseViqworker = 1;
  record.resizeParams.netShowThisDialogAutomatically = 0;
  record.resizeParams.netEnlargeShowInformation = 0;
  record.resizeParams.netEnlargeSelectNeuralNetFile = 0;  // Box2X.net
  record.resizeParams.netEnlargeNumberOfThreads = 2;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  viqtest::writeBytes(folder.file("viq.ini"), std::vector<unsigned char>(bytes, bytes + sizeof record));

  // Four pictures of one size in four colours.
  constexpr int kRuns = 4;
  const std::array<std::array<float, 3>, kRuns> colours = {{{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}}};
  std::vector<std::string> inputs;
  for (int k = 0; k < kRuns; ++k) {
    layer l(48, 40, 16 | 7);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < l.count; ++i) l.planes[c].x[i] = colours[k][c] * (0.5f + 0.5f * ((i * 7 + c) % 13) / 12.0f);
    inputs.push_back(folder.file("in" + std::to_string(k) + ".png"));
    ASSERT_EQ(WritePngImage(l, inputs.back(), 8, 6), nullptr);
  }
  auto output = [&](const char* kind, int k) { return folder.file(std::string(kind) + std::to_string(k) + ".fdib"); };

  // One after another: each run's own result.
  for (int k = 0; k < kRuns; ++k) {
    auto viq = startHeadless(folder.path(), inputs[k], output("alone", k));
    ASSERT_TRUE(finished(*viq)) << "run " << k << " alone did not end: " << viq->readAll().toStdString();
    ASSERT_EQ(viq->exitCode(), 0) << viq->readAll().toStdString();
  }
  // All at once in the same folder.
  std::vector<std::unique_ptr<QProcess>> runs;
  for (int k = 0; k < kRuns; ++k) runs.push_back(startHeadless(folder.path(), inputs[k], output("together", k)));
  for (int k = 0; k < kRuns; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    EXPECT_TRUE(finished(*runs[k])) << "did not end: " << runs[k]->readAll().toStdString();
    EXPECT_EQ(runs[k]->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runs[k]->exitCode(), 0) << runs[k]->readAll().toStdString();
    const std::vector<unsigned char> alone = viqtest::readBytes(output("alone", k));
    ASSERT_FALSE(alone.empty());
    EXPECT_TRUE(viqtest::readBytes(output("together", k)) == alone) << "another run's result";
  }
}

}  // namespace
