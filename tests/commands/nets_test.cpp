// Resize/Neural Net Enlarge and Resize/Create/Train/Retrain Net: the jobs handed to Viqworker
// (their exact command lines, the exchange files, the waits with the system kept awake,
// Ctrl+Break), the same work inside Viqworks, the file dialogs and the failures.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/viqworker.h"
#include "numeric/random.h"
#include "platform/api/keys.h"
#include "platform/testing/fake_launcher.h"
#include "platform/testing/queued_uithread.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/resize_fixture.h"
#include "worker/joblines.h"

namespace {

using namespace cmdtest;
using platform::testing::FakeLauncher;
using platform::testing::ScriptedUi;

// Runs the enlargement and training commands with a fake launcher and a fake wait clock, so no
// real worker process is started. A launcher.job callback plays the worker at the moment of its
// start, and clock.onSleep plays what happens while Viqworks waits, such as output arriving or
// Ctrl+Break. Results are compared with the same net, layer or training set calls made directly,
// often through files byte by byte. The commands and the tests meet in the program folder, where
// test.net, test.dat and the exchange files lie, so the order in which a test writes and removes
// them matters.
constexpr int kNetEnlarge = 4360;
constexpr int kTrainNet = 4361;

resizeparams& params() { return theSettings.resizeParams; }

// A net of Nin inputs and the layer sizes, weights drawn after SeedRandom.
neuralnet MakeNet(int Nin, std::vector<int> sizes, float scale = 0.3f) {
  // The array is zero filled and the unused entries stay 0, as {3, 4} becomes 3, 4, 0 and so on.
  // There is no bounds check, so sizes must not hold more than 16 entries.
  int s[16] = {};
  for (std::size_t k = 0; k < sizes.size(); ++k) s[k] = sizes[k];
  // Seeding before create makes equal arguments give equal weights; nets that must differ need
  // another shape or scale.
  SeedRandom();
  neuralnet net;
  net.create(Nin, s, 4, 0, scale);
  return net;
}

bool SameFile(const std::string& a, const std::string& b) { return viqtest::readBytes(a) == viqtest::readBytes(b); }

// The worker's reading of a command line.
JobLine Parsed(const std::vector<std::string>& arguments, std::vector<const char*>& argv) {
  // argv belongs to the caller and points into arguments, so both must stay alive and unchanged
  // while the JobLine may still read them. Entry 0 is the program name, as in main.
  argv = {"Viqworker"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  return JobLine(static_cast<int>(argv.size()), argv.data());
}

// Base for the net tests: a 12 x 10 picture, test.net as the selected net and the work handed to
// Viqworker. Tests that want the work done inside Viqworks set netUseViqworker to 0.
class NetCommands : public CommandFixture {
 protected:
  void SetUp() override {
    // The base class goes first, so that the settings below are applied on top of whatever it sets
    // up.
    CommandFixture::SetUp();
    resizeparams& p = params();
    p.netUseViqworker = 1;
    p.netShowThisDialogAutomatically = 0;
    p.netEnlargeSelectNeuralNetFile = 2;
    p.netEnlargeUseAverageOf8Permutations = 1;
    p.netEnlargeShowInformation = 0;
    p.netEnlargeNumberOfThreads = 4;
    p.netEnlargeUseYCbCrShortcut = 0;
    p.netTrainShowInformation = 0;
    p.netTrainShuffleData = 0;
    p.netTrainReductionType = 1;
    Picture(12, 10);
  }
  void TearDown() override {
    // A Ctrl+Break pressed by one test is latched and could otherwise end a wait in the next one.
    platform::clearKeyLatches();
    CommandFixture::TearDown();
  }
  std::string file(const std::string& name) const { return folder.file(name); }
  // Training images of w x h as FDIB files in the program folder.
  std::vector<std::string> TrainingImages(int count, int w, int h) {
    std::vector<std::string> paths;
    for (int k = 0; k < count; ++k) {
      layer l(w, h, kSpaceRgb | 7);
      // The factor 7 + k makes the images differ from one another, so a job given the wrong image
      // is noticed. Values lie between 20 and 219.
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < l.count; ++i) l.planes[c].x[i] = static_cast<float>((i * (7 + k) + c * 31) % 200 + 20);
      paths.push_back(file("image" + std::to_string(k) + ".FDIB"));
      // The read and write calls of a layer return false on success. Their flag is also the
      // reverse of a net's: here false takes the path as given and true means a name in the
      // program folder, while for writeNet and readNet true is the path as given.
      EXPECT_FALSE(l.writeFdib(paths.back(), false));
    }
    return paths;
  }

  FakeLauncher launcher;
  WaitClock clock;
};

// ---- Neural Net Enlarge ----

TEST_F(NetCommands, EnlargementIsHandedToViqworkerWithItsLine) {
  // Four outputs double the picture, 12 to 24 pixels wide; the nets with 16 outputs further down
  // are the 4X ones.
  const neuralnet net = MakeNet(8, {3, 4});
  net.writeNet("test.net", false);
  const layer before = Copy(*w().m_top);
  // If this file were still there when the wait began, it would be taken for the new job's result.
  viqtest::writeBytes(file("output.fdib"), {1, 2, 3});  // left by an abandoned job
  // The job sees the image and the net; it delivers at the second wait.
  FakeLauncher::Start started;
  // Called at the start of the job, so the exchange files must be complete by then. The start is
  // copied out because the checks on it follow after the command has ended.
  launcher.job = [&](const FakeLauncher::Start& s) {
    started = s;
    EXPECT_FALSE(ProgramFileExists("output.fdib"));
    layer in;
    EXPECT_FALSE(in.readFdib("input.fdib", true));
    EXPECT_TRUE(SamePlanes(in, before));
    EXPECT_TRUE(SameFile(file("net.net"), file("test.net")));
  };
  clock.onSleep = [&](int n) {
    EXPECT_EQ(services.power.changes, 1);  // kept awake while it waits
    // A stop for the test itself: should the command miss the output of the second wait, the break
    // ends the loop instead of letting it run on.
    if (n > 2) platform::pressBreak();
    if (n != 2) return;
    layer out = Copy(before);
    out.enlargeByNetAveraged(net);
    // The enlarged picture comes back without a mask, so both the worker's output here and the
    // expected layer below drop theirs.
    out.freeMask();
    ASSERT_FALSE(out.writeFdib("output.fdib", true));
  };
  ScriptedUi ui;
  run(kNetEnlarge, F2);

  ASSERT_EQ(launcher.starts().size(), 1u);
  EXPECT_EQ(started.program, file("Viqworker"));
  EXPECT_EQ(started.show, platform::ShowWindow::Normal);
  EXPECT_TRUE(started.holdsLock) << "the job's Viqworker holds the program folder";
  // Job 10, then average on, 4 threads and shortcut off, from the values in SetUp. Parsing the
  // line with the worker's own JobLine shows that both sides agree on the order.
  EXPECT_EQ(JobLineText(started.arguments), "10 1 4 0");
  std::vector<const char*> argv;
  const NetEnlargementValues v = Parsed(started.arguments, argv).netEnlargement();
  EXPECT_TRUE(v.Average);
  EXPECT_EQ(v.Threads, 4);
  EXPECT_FALSE(v.Shortcut);
  // Nothing is there after the first wait and the file arrives during the second, so exactly two
  // waits of 500 are expected.
  EXPECT_EQ(clock.sleeps(), (std::vector<int>{500, 500}));
  // One change keeps the system awake and one lets it go again; a count of 1 would mean that the
  // request was never withdrawn.
  EXPECT_EQ(services.power.changes, 2);
  layer expected = Copy(before);
  expected.enlargeByNetAveraged(net);
  expected.freeMask();
  EXPECT_EQ(w().m_top->width, 24);
  EXPECT_TRUE(SamePlanes(*w().m_top, expected));
  EXPECT_TRUE(undoHolds(before));
  for (const char* name : {"input.fdib", "output.fdib", "net.net"}) EXPECT_FALSE(ProgramFileExists(name)) << name;
}

TEST_F(NetCommands, CtrlBreakEndsTheEnlargementWait) {
  MakeNet(8, {4}).writeNet("test.net", false);
  // No job is set, so no output ever appears and the break in the third wait is what ends the
  // loop.
  clock.onSleep = [](int n) {
    if (n == 3) platform::pressBreak();
  };
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  run(kNetEnlarge, F2);
  EXPECT_EQ(clock.sleeps().size(), 3u);
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  EXPECT_EQ(services.power.changes, 2);
  // A cancelled job must clean up its exchange files just as a finished one does.
  for (const char* name : {"input.fdib", "output.fdib", "net.net"}) EXPECT_FALSE(ProgramFileExists(name)) << name;

  // A worker that cannot be started is reported, and not waited for.
  platform::setLauncher(nullptr);
  ui.expectMessage("Problem Executing Viqworker.exe\nError Code 2");
  run(kNetEnlarge, F2);
  // Puts the fixture's launcher back after the failed start. The sleep count checked next is still
  // the 3 of the first run, so the failure led to no wait.
  platform::setLauncher(&launcher);
  EXPECT_EQ(clock.sleeps().size(), 3u);
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
}

TEST_F(NetCommands, EnlargementInViqworksByTheSelectedNet) {
  params().netUseViqworker = 0;
  // The index is the value of netEnlargeSelectNeuralNetFile. Entry 3 is null because that
  // selection takes its net from the file dialog.
  const char* names[] = {"Box2X.net", "Box4X.net", "test.net", nullptr, "Bicubic(-0.5)2X.net",
                         "Bicubic(-0.5)4X.net", "Bicubic(-2)4X.net"};
  // Selections 1, 5 and 6 are the 4X nets, with 24 inputs and 16 outputs; the others have 8 and 4.
  // The scale 0.1 + s gives each file its own weights, so loading the wrong one changes the
  // picture.
  for (int s = 0; s < 7; ++s)
    if (names[s]) MakeNet(s == 1 || s >= 5 ? 24 : 8, {3, s == 1 || s >= 5 ? 16 : 4}, 0.1f + s).writeNet(names[s], false);
  MakeNet(48, {2, 4}).writeNet(file("other.net"), true);
  struct Case {
    int selection;
    bool average, shortcut;
    const char* net;
  } cases[] = {{0, false, false, "Box2X.net"},           {1, true, false, "Box4X.net"},
               {2, false, true, "test.net"},             {3, true, true, "other.net"},
               {4, false, false, "Bicubic(-0.5)2X.net"}, {5, false, false, "Bicubic(-0.5)4X.net"},
               {6, true, false, "Bicubic(-2)4X.net"}};
  theSettings.autoQuery = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net);
    // A fresh picture for each case, since the one before has left an enlarged picture without a
    // mask.
    Picture(12, 10);
    params().netEnlargeSelectNeuralNetFile = c.selection;
    params().netEnlargeUseAverageOf8Permutations = c.average;
    params().netEnlargeUseYCbCrShortcut = c.shortcut;
    neuralnet net;
    net.readNet(file(c.net), true);
    const layer before = Copy(*w().m_top);
    ScriptedUi ui;
    ui.expectProperties(27, 1);
    // A dialog is scripted for selection 3 alone; the other selections must find their file
    // without asking.
    if (c.selection == 3) ui.expectFile().choose(file("other.net"));
    run(kNetEnlarge, Menu);
    EXPECT_TRUE(ui.done());
    layer expected = Copy(before);
    // The shortcut is decided first and takes the averaging as an argument, so with both on, as
    // for other.net, the averaged luma path is expected.
    if (c.shortcut) {
      expected.enlargeLumaByNet(net, c.average);
    } else if (c.average) {
      expected.enlargeByNetAveraged(net);
    } else {
      expected.enlargeByNet(net);
    }
    expected.freeMask();
    // Guards the comparison below: an expected layer that was never enlarged would match a command
    // that did nothing.
    EXPECT_GT(expected.width, 12);
    EXPECT_TRUE(SamePlanes(*w().m_top, expected));
    EXPECT_FALSE(w().m_top->hasMask());
    EXPECT_TRUE(undoHolds(before));
    EXPECT_TRUE(launcher.starts().empty());
  }
  // The path chosen for selection 3 is still remembered after the cases 4 to 6, which read their
  // nets by fixed names.
  EXPECT_EQ(w().m_netPath, file("other.net"));
}

TEST_F(NetCommands, EnlargementPagesDialogAndFailures) {
  params().netUseViqworker = 0;
  theSettings.autoQuery = 1;
  const layer before = Copy(*w().m_top);
  // "Other" with a cancelled dialog changes nothing and does not assign.
  params().netEnlargeSelectNeuralNetFile = 3;
  // With this on, page 21 comes before page 27; the test above has it off and sees page 27 alone.
  params().netShowThisDialogAutomatically = 1;
  const int f2 = w().m_f2Operation;
  ctrlAssign = true;
  {
    ScriptedUi ui;
    ui.expectProperties(21, 1);
    ui.expectProperties(27, 1);
    ui.expectFile().cancel();
    run(kNetEnlarge, Menu);
    EXPECT_TRUE(ui.done());
    const std::vector<platform::FileDialogSpec> specs = ui.fileSpecs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].filter, "(*.net)|*.net|");
    EXPECT_EQ(specs[0].initialPath, "");
  }
  // The cancel must also use up the pending assignment, or the next command would be assigned
  // instead of run.
  EXPECT_FALSE(ctrlAssign);
  EXPECT_EQ(w().m_f2Operation, f2);
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  EXPECT_FALSE(hasUndo());

  // A net that cannot be read; the information box of a net.
  theSettings.autoQuery = 0;
  // Box2X.net has not been written yet in this test, so reading it fails. It is written further
  // down for the information box.
  params().netEnlargeSelectNeuralNetFile = 0;
  {
    ScriptedUi ui;
    ui.expectMessage("PROBLEM OPENING FILE!", "Read Net File");
    run(kNetEnlarge, F2);
  }
  // The net is read before the undo copy is taken, so a failed read leaves no undo step behind.
  EXPECT_FALSE(hasUndo());
  const neuralnet net = MakeNet(8, {5, 4});
  net.writeNet("Box2X.net", false);
  params().netEnlargeShowInformation = 1;
  std::string description;
  net.describe(description);
  ScriptedUi ui;
  ui.expectMessage(description, "Neural Net Information");
  run(kNetEnlarge, F2);
  // The information box does not replace the work: once it is closed the picture is enlarged from
  // 12 to 24.
  EXPECT_EQ(w().m_top->width, 24);
}

// ---- Create/Train/Retrain Net ----

TEST_F(NetCommands, CreateNetWritesTestNetFromPage28) {
  resizeparams& p = params();
  p.netTrainSelectOperation = 1;
  p.netCreateNumberOfInputs = 24;
  // Zeros end the list of layers, so old entries beyond the third would otherwise add layers to
  // the net.
  for (int& n : p.netCreateLayerNeurons) n = 0;
  p.netCreateLayerNeurons[0] = 6;
  p.netCreateLayerNeurons[1] = 5;
  p.netCreateLayerNeurons[2] = 16;
  p.netCreateOtherActivation = 5;
  p.netCreateLastActivation = 12;
  p.field1440 = 3;
  p.netTrainWeightInitDeviation = 0.25f;
  theSettings.autoQuery = 1;
  ScriptedUi ui;
  ui.expectProperties(26, 1);
  ui.expectProperties(28, 1);
  RandomUniform();  // the net does not depend on the generator's state
  run(kTrainNet, Menu);
  EXPECT_TRUE(ui.done());
  int sizes[16] = {6, 5, 16};
  SeedRandom();
  neuralnet expected;
  expected.create(24, sizes, 5, 3, 0.25f);
  // Activation 5 is given to all layers by create and the last one is then changed to 12. Layers
  // count from 0, so index 2 is the last of the three.
  expected.setActivation(12, 2);
  expected.writeNet("expected.net", false);
  EXPECT_TRUE(SameFile(file("test.net"), file("expected.net")));
  EXPECT_FALSE(hasUndo());
  EXPECT_TRUE(launcher.starts().empty());
}

TEST_F(NetCommands, TrainingIsStartedInViqworkerAndNotWaitedFor) {
  resizeparams& p = params();
  p.netTrainSelectOperation = 0;
  p.netTrainDataPasses = 20;
  // These fractions are exact in binary and fit six decimals, so the text 0.125000 reads back as
  // the same float and the checks on the parsed values can ask for equality.
  p.netTrainInitialLearningRate = 0.125f;
  p.netTrainFinalLearningRate = 0.0625f;
  p.netTrainCost = 2;
  p.netTrainDataDirection = 3;
  p.netTrainGradientClipAmount = 0.5f;
  p.netTrainMomentumAmount = 0.75f;
  p.netTrainNumberOfThreads = 8;
  p.netTrainShowInformation = 1;
  theSettings.soundOnCompletion = 1;
  const neuralnet net = MakeNet(8, {4});
  net.writeNet("test.net", false);
  std::string description;
  net.describe(description);
  ScriptedUi ui;
  ui.expectMessage(description, "Net Information");
  run(kTrainNet, F2);
  ASSERT_EQ(launcher.starts().size(), 1u);
  const FakeLauncher::Start s = launcher.starts()[0];
  // Job 9, then passes, first and last rate, cost, direction, clip, momentum, threads and sound.
  // The final 1 comes from soundOnCompletion, not from a net parameter.
  EXPECT_EQ(JobLineText(s.arguments), "9 20 0.125000 0.062500 2 3 0.500000 0.750000 8 1");
  EXPECT_EQ(s.show, platform::ShowWindow::Normal);
  // Training is not waited for and may run for hours: it keeps no other job waiting.
  EXPECT_FALSE(s.holdsLock);
  std::vector<const char*> argv;
  const TrainingValues v = Parsed(s.arguments, argv).training();
  EXPECT_EQ(v.iters, 20);
  EXPECT_EQ(v.nu0, 0.125f);
  EXPECT_EQ(v.nuf, 0.0625f);
  EXPECT_EQ(v.CostSelection, 2);
  EXPECT_EQ(v.Alternate, 3);
  EXPECT_EQ(v.Clip, 0.5f);
  EXPECT_EQ(v.Momentum, 0.75f);
  EXPECT_EQ(v.threads, 8);
  EXPECT_TRUE(v.SoundNotification);
  EXPECT_TRUE(clock.sleeps().empty());

  // Without test.net nothing is started.
  RemoveProgramFile("test.net");
  p.netTrainShowInformation = 0;
  // The missing net has to be noticed before the launch; the count of starts stays at the 1 of the
  // first run.
  ui.expectMessage("PROBLEM OPENING FILE!", "test.net");
  run(kTrainNet, F2);
  EXPECT_EQ(launcher.starts().size(), 1u);
}

TEST_F(NetCommands, TrainingInViqworks) {
  resizeparams& p = params();
  p.netUseViqworker = 0;
  p.netTrainSelectOperation = 0;
  p.netTrainDataPasses = 2;
  p.netTrainInitialLearningRate = 0.05f;
  p.netTrainFinalLearningRate = 0.01f;
  p.netTrainCost = 1;
  p.netTrainDataDirection = 1;
  p.netTrainGradientClipAmount = 0;
  p.netTrainMomentumAmount = 0.5f;
  const neuralnet net = MakeNet(8, {5, 4});
  net.writeNet("test.net", false);
  // The set made from this 16 x 14 image has 8 inputs and 4 targets, the shape of the net above,
  // and 16 samples. The refusal below reports them as Nin, Ny and N.
  matrix image(16, 14);
  for (int i = 0; i < image.mn; ++i) image.x[i] = static_cast<float>((i * 37) % 250);
  trainingset set;
  set.createFromImage(image, 8, 4, 1);
  set.write("test.dat", false);
  ScriptedUi ui;
  run(kTrainNet, F2);
  neuralnet expected = net, trained;
  std::string text;
  // The same training on a copy in memory, with the arguments matching the settings above one by
  // one.
  expected.train(set, 2, 0.05f, 0.01f, nullptr, text, 1, 1, 0, 0.5f);
  trained.readNet("test.net", false);
  // Both nets are written by the same method, so comparing the files compares every stored value
  // without listing the fields.
  trained.writeNet("a.net", false);
  expected.writeNet("b.net", false);
  EXPECT_TRUE(SameFile(file("a.net"), file("b.net")));

  // A net of another shape is refused.
  MakeNet(24, {4}).writeNet("test.net", false);
  // Taken after the 24 input net was written, to show that the refused training leaves test.net as
  // it was.
  const auto before = viqtest::readBytes(file("test.net"));
  ui.expectMessage("test.net and test.dat are incompatible.\n\nN0 = 24, Nin = 8\nLastNi = 4, Ny = 4\nN = 16");
  run(kTrainNet, F2);
  EXPECT_EQ(viqtest::readBytes(file("test.net")), before);
}

TEST_F(NetCommands, OpenAndSaveNetFiles) {
  // The shapes differ, so the file comparisons below can't pass by mistaking one net for the
  // other.
  const neuralnet chosen = MakeNet(8, {3, 4}), current = MakeNet(24, {4});
  chosen.writeNet(file("chosen.net"), true);
  current.writeNet("test.net", false);
  theSettings.autoQuery = 0;
  params().netTrainSelectOperation = 2;
  {
    // A cancelled dialog changes nothing.
    ScriptedUi ui;
    ui.expectFile().cancel();
    run(kTrainNet, Menu);
  }
  EXPECT_TRUE(launcher.starts().empty());
  {
    // Open Net File: the chosen net becomes test.net and is trained.
    ScriptedUi ui;
    ui.expectFile().choose(file("chosen.net"));
    run(kTrainNet, Menu);
    ASSERT_EQ(ui.fileSpecs().size(), 1u);
    EXPECT_EQ(ui.fileSpecs()[0].mode, platform::FileDialogSpec::Open);
  }
  EXPECT_TRUE(SameFile(file("test.net"), file("chosen.net")));
  ASSERT_EQ(launcher.starts().size(), 1u);
  // Job 9 is the training, so opening a net goes straight on to train it.
  EXPECT_EQ(launcher.starts()[0].arguments.at(0), "9");
  EXPECT_EQ(w().m_netPath, file("chosen.net"));

  // Save Net As: test.net copied to the chosen path.
  params().netTrainSelectOperation = 3;
  // Opening has replaced test.net with the chosen net; writing the other one back makes the saved
  // copy tell the two apart.
  current.writeNet("test.net", false);
  ScriptedUi ui;
  ui.expectFile().choose(file("saved.net"));
  run(kTrainNet, Menu);
  ASSERT_EQ(ui.fileSpecs().size(), 1u);
  EXPECT_EQ(ui.fileSpecs()[0].mode, platform::FileDialogSpec::Save);
  EXPECT_TRUE(ui.fileSpecs()[0].overwritePrompt);
  EXPECT_TRUE(SameFile(file("saved.net"), file("test.net")));
  // Still the one start from Open Net File: saving a net trains nothing.
  EXPECT_EQ(launcher.starts().size(), 1u);
}

TEST_F(NetCommands, DataStructureByViqworkerImageByImage) {
  resizeparams& p = params();
  p.netTrainSelectOperation = 4;
  p.netTrainShuffleData = 1;
  MakeNet(8, {5, 4}).writeNet("test.net", false);
  const std::vector<std::string> images = TrainingImages(3, 12, 10);
  // Each job checks that standard.mat holds plane 0 of its image, then takes it away.
  std::vector<std::string> lines;
  launcher.job = [&](const FakeLauncher::Start& s) {
    lines.push_back(JobLineText(s.arguments) + (s.show == platform::ShowWindow::Minimized ? " minimized" : ""));
    // The closing job has a single argument and no standard.mat, so it must leave before the code
    // below reads arguments[1].
    if (s.arguments[0] != "11") return;
    matrix plane;
    plane.readMat("standard.mat");
    layer image;
    EXPECT_FALSE(image.readFdib(images[std::stoul(s.arguments[1])], false));
    EXPECT_EQ(std::memcmp(plane.x, image.planes[0].x, sizeof(float) * image.count), 0);
    // Taking standard.mat away is how a job says that it is done; left in place, the command would
    // go on waiting.
    RemoveProgramFile("standard.mat");
  };
  const layer before = Copy(*w().m_top);
  theSettings.autoQuery = 0;
  ScriptedUi ui;
  ui.expectFile().chooseAll(images);
  run(kTrainNet, Menu);
  // Job 11 carries the image's index, the number of images, and the 8 inputs and 4 outputs read
  // from test.net. Job 12 follows once because shuffling is on, and it is not minimized.
  EXPECT_EQ(lines, (std::vector<std::string>{"11 0 3 8 4 1 minimized", "11 1 3 8 4 1 minimized",
                                             "11 2 3 8 4 1 minimized", "12"}));
  // Two changes for each of the three images, 3 x 2 = 6; the closing job adds none, so it is not
  // waited for.
  EXPECT_EQ(services.power.changes, 6);  // each wait kept the system awake
  // One undo step covers the whole run: it holds the picture from before the first image, although
  // each image has passed through the window.
  EXPECT_TRUE(undoHolds(before));
  layer last;
  ASSERT_FALSE(last.readFdib(images[2], false));
  EXPECT_TRUE(SamePlanes(*w().m_top, last));
  ASSERT_EQ(ui.fileSpecs().size(), 1u);
  EXPECT_EQ(ui.fileSpecs()[0].mode, platform::FileDialogSpec::OpenMany);

  // Add to Data Structure sends 0 and 0; as F2 it takes the images chosen last. Ctrl+Break
  // during the second wait ends the loop, and nothing is shuffled.
  p.netTrainSelectOperation = 6;
  lines.clear();
  launcher.job = [&](const FakeLauncher::Start& s) {
    lines.push_back(JobLineText(s.arguments));
    // Image 0 is used up and image 1 is not, which leaves the command waiting in its second round
    // until the break comes.
    if (s.arguments[1] == "0") RemoveProgramFile("standard.mat");
  };
  clock.onSleep = [&](int n) {
    // The second condition keeps a command that never starts its second job from waiting forever.
    if (lines.size() == 2 || n > 10) platform::pressBreak();
  };
  run(kTrainNet, F2);
  EXPECT_EQ(lines, (std::vector<std::string>{"11 0 3 0 0 1", "11 1 3 0 0 1"}));
}

TEST_F(NetCommands, UseMultithreadingBuildsTheDataOnTheWorkerThread) {
  // Stands in for the UI thread's queue and has to exist before the command starts its worker
  // thread.
  platform::testing::QueuedUiThread uiThread;
  params().netTrainSelectOperation = 4;
  MakeNet(8, {5, 4}).writeNet("test.net", false);
  const std::vector<std::string> images = TrainingImages(2, 12, 10);
  std::vector<std::string> lines;
  launcher.job = [&](const FakeLauncher::Start& s) {
    lines.push_back(JobLineText(s.arguments));
    RemoveProgramFile("standard.mat");
  };
  runInWorker = true;
  ScriptedUi ui;
  ui.expectFile().chooseAll(images);
  menu(kTrainNet);
  // Shows that the work was handed to a thread. Without this the pump below would succeed at once
  // for a command that ran here.
  ASSERT_NE(workerThread, nullptr);
  // Work sent to the UI thread is carried out while pumping, and a null workerThread marks the end
  // of the command. The results must not be read before that.
  EXPECT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
  // SetUp turned shuffling off, so no job 12 follows the two images.
  EXPECT_EQ(lines, (std::vector<std::string>{"11 0 2 8 4 1", "11 1 2 8 4 1"}));
  layer last;
  ASSERT_FALSE(last.readFdib(images[1], false));
  EXPECT_TRUE(SamePlanes(*w().m_top, last));
}

TEST_F(NetCommands, DataStructureInViqworks) {
  resizeparams& p = params();
  p.netUseViqworker = 0;
  p.netTrainSelectOperation = 4;
  MakeNet(8, {5, 4}).writeNet("test.net", false);
  const std::vector<std::string> images = TrainingImages(2, 16, 14);
  // The samples expected from image k, taken from its plane 0 with the shape of test.net, 8 inputs
  // and 4 outputs.
  auto pairs = [&](int k) {
    layer image;
    EXPECT_FALSE(image.readFdib(images[static_cast<std::size_t>(k)], false));
    trainingset set;
    set.createFromImage(image.planes[0], 8, 4, 1);
    return set;
  };
  ScriptedUi ui;
  ui.expectFile().chooseAll(images);
  run(kTrainNet, Menu);
  pairs(0).write("expected.dat", false);
  pairs(1).append("expected.dat", false);
  EXPECT_TRUE(SameFile(file("test.dat"), file("expected.dat")));

  // Add to Data Structure appends with test.dat's shape; Data Structure Info tells it. Undo
  // brings back the image from before it.
  p.netTrainSelectOperation = 6;
  const layer beforeAdding = Copy(*w().m_top);
  // The window already shows the last image, the one it will show again after adding. Changing
  // plane 0 makes the picture before the command differ from the one after it, so the undo check
  // can tell them apart.
  w().m_top->planes[0].fill(3);
  const layer marked = Copy(*w().m_top);
  forgetUndo();
  // Started by F2, so no dialog opens and the two images chosen earlier are used again.
  run(kTrainNet, F2);
  pairs(0).append("expected.dat", false);
  pairs(1).append("expected.dat", false);
  EXPECT_TRUE(SameFile(file("test.dat"), file("expected.dat")));
  EXPECT_TRUE(SamePlanes(*w().m_top, beforeAdding));
  w().OnUndo();
  EXPECT_TRUE(SamePlanes(*w().m_top, marked));
  p.netTrainSelectOperation = 7;
  // Each 16 x 14 image gives 16 samples, and two were written and two added: 4 x 16 = 64.
  ui.expectMessage("Nin = 8, Ny = 4\n\nEpochs per pass = 64", "Data Structure Information");
  run(kTrainNet, F2);

  // Shuffled: the same samples in another order.
  p.netTrainSelectOperation = 5;
  run(kTrainNet, F2);
  // Turns each sample into one string of raw bytes, 8 input and 4 target floats, 48 bytes in all.
  // Keeping both halves together means that a shuffle which parted inputs from their targets would
  // fail the comparison.
  auto samples = [](const std::string& name) {
    trainingset set;
    set.read(name, false);
    std::vector<std::string> s;
    for (int i = 0; i < set.N; ++i)
      s.push_back(std::string(reinterpret_cast<const char*>(set.inputs[i].x), 8 * sizeof(float)) +
                  std::string(reinterpret_cast<const char*>(set.targets[i].x), 4 * sizeof(float)));
    return s;
  };
  std::vector<std::string> shuffled = samples("test.dat"), expected = samples("expected.dat");
  ASSERT_EQ(shuffled.size(), 64u);
  // The order must have changed, while the sorted lists below must match, so no sample is lost,
  // repeated or altered.
  EXPECT_NE(shuffled, expected);
  std::sort(shuffled.begin(), shuffled.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shuffled, expected);

  // Without test.dat, Add to Data Structure says so.
  RemoveProgramFile("test.dat");
  p.netTrainSelectOperation = 6;
  ui.expectMessage("PROBLEM OPENING FILE!");
  run(kTrainNet, F2);
  // Adding needs an existing file to take the shape from; the failure must not leave a new
  // test.dat behind.
  EXPECT_FALSE(ProgramFileExists("test.dat"));
  EXPECT_TRUE(launcher.starts().empty());
}

TEST_F(NetCommands, DataStructureNeedsTwoImagesAndTestNet) {
  params().netTrainSelectOperation = 4;
  const std::vector<std::string> images = TrainingImages(2, 12, 10);
  const layer before = Copy(*w().m_top);
  {
    ScriptedUi ui;
    // The count is checked first: test.net is missing here too, yet the message is about the
    // files.
    ui.expectFile().chooseAll({images[0]});
    ui.expectMessage("At least two files must be selected.");
    run(kTrainNet, Menu);
  }
  {
    ScriptedUi ui;
    ui.expectFile().chooseAll(images);
    // This test never writes test.net, and the failure shows after the dialog, before any image
    // has replaced the picture.
    ui.expectMessage("PROBLEM OPENING FILE!", "You must create test.net before test.dat.");
    run(kTrainNet, Menu);
  }
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  EXPECT_FALSE(hasUndo());
  EXPECT_TRUE(launcher.starts().empty());
}

TEST_F(NetCommands, TrainingImagesReducedOrCropped) {
  // Operations 8 and 9 divide the size by 2 and 4: 12 x 10 gives 6 x 5 and 12 x 8 gives 3 x 2.
  // Operations 10 and 11 crop to a multiple of 2 and 4, so 12 x 10 stays as it is or becomes 12 x
  // 8.
  struct Case {
    int operation;
    int width, height;
  } cases[] = {{8, 6, 5}, {9, 3, 2}, {10, 12, 10}, {11, 12, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Operation 9 gets 8 rows so that dividing by 4 leaves no remainder.
    Picture(12, c.operation == 9 ? 8 : 10);
    params().netTrainSelectOperation = c.operation;
    const layer before = Copy(*w().m_top);
    layer expected = Copy(before);
    if (c.operation <= 9) {
      expected.shrinkByKernel(c.operation == 8 ? 2 : 4, 1, 0, 0);
    } else {
      expected.cropToMultiple(c.operation == 10 ? 2 : 4);
    }
    forgetUndo();
    ScriptedUi ui;
    run(kTrainNet, F2);
    EXPECT_EQ(w().m_top->width, c.width);
    EXPECT_EQ(w().m_top->height, c.height);
    EXPECT_TRUE(SamePlanes(*w().m_top, expected));
    // Holds for operation 10 as well, which takes an undo copy although the crop removes nothing.
    EXPECT_TRUE(undoHolds(before));
  }
}

}  // namespace
