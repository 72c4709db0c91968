// The program folder's fixed-name files: every operation that works through them holds the
// folder while it works, and a Viqworker job whose Viqworker ends without its result ends its
// wait, tells the user, changes nothing, removes its exchange files and lets the folder go.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/childframe.h"
#include "app/commandroute.h"
#include "app/programfolder.h"
#include "image/bitmap24.h"
#include "platform/api/keys.h"
#include "platform/core/filelock.h"
#include "platform/core/files.h"
#include "platform/testing/fake_launcher.h"
#include "platform/testing/queued_uithread.h"
#include "numeric/random.h"
#include "resize/neuralnet.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/operation_fixture.h"
#include "tests/commands/resize_fixture.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace cmdtest;
using platform::testing::FakeLauncher;
using platform::testing::ScriptedUi;

constexpr int kPseudoLad = 4212, kNetEnlarge = 4360, kTrainNet = 4361, kHysteresisPyramid = 4312,
              kFarbmanPyramid = 4309, kAutoColor = 4323, kStacking = 4093, kSeamCarving = 4252, kBox = 4118,
              kHysteresisSmoothing = 4274, kFarbmanTikhonov = 4307, kIntegratePyramid = 4310,
              kDeleteScratchFiles = 4271;

// True when another program could take the folder now (a lock of its own on the folder's lock
// file, let go at once).
bool FolderFree() {
  platform::FileLock other;
  return other.tryLock(ProgramPath(".viqworks-folder.lock"), platform::FileLock::Kind::Exclusive);
}

// A scripted Ui that notes whether the folder was free when each message box came, and when
// each page or file dialog came.
struct LookingUi : ScriptedUi {
  std::vector<bool> freeAtMessage, freeAtQuestion;
  platform::Answer message(const std::string& text, const std::string& caption, platform::Icon icon,
                           platform::Buttons buttons) override {
    freeAtMessage.push_back(FolderFree());
    return ScriptedUi::message(text, caption, icon, buttons);
  }
  int properties(int node, int row) override {
    freeAtQuestion.push_back(FolderFree());
    return ScriptedUi::properties(node, row);
  }
  std::optional<platform::FileDialogResult> fileDialog(const platform::FileDialogSpec& spec) override {
    freeAtQuestion.push_back(FolderFree());
    return ScriptedUi::fileDialog(spec);
  }
};

class ProgramFolderTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    resizeparams& r = theSettings.resizeParams;
    r.pseudoLadScale = 2;
    r.pseudoLadInnerIterations = 2;
    r.pseudoLadOuterIterations = 1;
    r.pseudoLadNumberOfThreads = 1;
    r.netShowThisDialogAutomatically = 0;
    r.netEnlargeSelectNeuralNetFile = 2;  // test.net
    r.netEnlargeShowInformation = 0;
    r.netTrainShowInformation = 0;
    r.netTrainShuffleData = 1;
    filterparams& f = theSettings.filterParams;
    f.hysteresisPyramidNumberOfDetailLevels = 2;
    f.farbmanPyramidNumberOfDetailLevels = 2;
    Picture(12, 10);
    SeedRandom();
    int sizes[16] = {3, 4};
    neuralnet net;
    net.create(8, sizes, 4, 0, 0.3f);
    net.writeNet("test.net", false);
  }
  void TearDown() override {
    SetCancelTest(nullptr);
    platform::clearKeyLatches();
    CommandFixture::TearDown();
  }
  // Training images of the picture's size as FDIB files in the program folder.
  std::vector<std::string> Images(int count) {
    std::vector<std::string> paths;
    for (int k = 0; k < count; ++k) {
      paths.push_back(folder.file("image" + std::to_string(k) + ".FDIB"));
      EXPECT_FALSE(Texture(12, 10, kSpaceRgb | 7, 3 + k).writeFdib(paths.back(), false));
    }
    return paths;
  }

  FakeLauncher launcher;
  WaitClock clock;
};

// Every operation that works through the folder's fixed-name files holds the folder while it
// works: looked at from its Viqworker jobs and from its Ctrl+Break tests.
TEST_F(ProgramFolderTest, EveryOperationOnTheFixedNameFilesHoldsTheFolderWhileItWorks) {
  struct Row {
    const char* name;
    std::function<void(ScriptedUi&)> run;
    bool throughViqworker = false;  // looked at from its jobs (else from its Ctrl+Break tests)
  };
  const Row rows[] = {
      {"Pseudo LAD", [&](ScriptedUi&) { run(kPseudoLad, F2); }},
      {"Pseudo LAD through Viqworker",
       [&](ScriptedUi&) {
         theSettings.resizeParams.pseudoLadUseViqworker = 1;
         run(kPseudoLad, F2);
       },
       true},
      {"Pseudo LAD of the display image through Viqworker",
       [&](ScriptedUi&) {
         theSettings.resizeParams.pseudoLadUseViqworker = 1;
         w().m_topLayer.clear(true);
         run(kPseudoLad, F2);
       },
       true},
      {"Neural Net Enlarge through Viqworker",
       [&](ScriptedUi&) {
         theSettings.resizeParams.netUseViqworker = 1;
         run(kNetEnlarge, F2);
       },
       true},
      {"Create Data Structure through Viqworker",
       [&](ScriptedUi& ui) {
         theSettings.resizeParams.netUseViqworker = 1;
         theSettings.resizeParams.netTrainSelectOperation = 4;
         ui.expectFile().chooseAll(Images(3));
         run(kTrainNet, Menu);
       },
       true},
      {"Make Hysteresis Pyramid", [&](ScriptedUi&) { run(kHysteresisPyramid, F2); }},
      {"Make Farbman Pyramid", [&](ScriptedUi&) { run(kFarbmanPyramid, F2); }},
      {"Make Hysteresis Pyramid through Viqworker",
       [&](ScriptedUi&) {
         theSettings.filterParams.hysteresisPyramidUseViqworker = 1;
         run(kHysteresisPyramid, F2);
       },
       true},
      {"Make Farbman Pyramid through Viqworker",
       [&](ScriptedUi& ui) {
         theSettings.filterParams.farbmanPyramidUseViqworker = 1;
         theSettings.filterParams.farbmanPyramidUseParallelProcessing = 1;
         ui.expectMessageCaption("Parallel Processing Notice");
         run(kFarbmanPyramid, F2);
       },
       true},
      {"AutoColor",
       [&](ScriptedUi&) {
         w().m_topLayer = Texture(12, 10, 0x20000 | 7);
         w().m_topLayer.clearMask();
         for (int y = 2; y < 6; ++y)
           for (int x = 1; x < 5; ++x) w().m_topLayer.mask.set(x, y, true);
         w().m_bottomLayer = Texture(12, 10, 0x20000 | 7, 7);
         theSettings.paintParams.colorizeIterations = 3;
         run(kAutoColor, F2);
       }},
      {"Stacking",
       [&](ScriptedUi& ui) {
         theSettings.stackParams.stackMode = 1;  // the median, which counts its steps
         ui.expectFile().chooseAll(Images(3));
         menu(kStacking);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const settings kept = theSettings;
    Picture(12, 10);
    int held = 0, free = 0;
    auto look = [&] { (FolderFree() ? free : held)++; };
    SetCancelTest([&] {
      if (!row.throughViqworker) look();
      return false;
    });
    // The jobs: each looks (but the shuffle, which is not waited for), then delivers what its
    // kind waits for.
    launcher.job = [&](const FakeLauncher::Start& s) {
      const std::string& mode = s.arguments.at(0);
      if (mode != "12") look();
      if (mode == "0" || mode == "1" || mode == "10") {
        layer in;
        ASSERT_FALSE(in.readFdib("input.fdib", true));
        ASSERT_FALSE(in.writeFdib("output.fdib", true));
      } else if (mode == "4" || mode == "5") {
        bitmap24 in;
        in.readBit("input.bit", true);
        bitmap24 out(in.width * 2, in.height * 2);
        out.writeBit("output.bit", true);
      } else if (mode == "6" || mode == "7") {
        const bool farbman = mode == "7";
        layer in;
        ASSERT_FALSE(in.readFdib("input.fdib", true));
        ASSERT_FALSE(in.writeFdib(s.arguments.at(farbman ? 10 : 8), true));
        if (s.arguments.at(farbman ? 11 : 9) == "1") matrix().writeMat("finish.mat");
      } else if (mode == "11") {
        RemoveProgramFile("standard.mat");
      }
    };
    {
      ScriptedUi ui;
      row.run(ui);
    }
    SetCancelTest(nullptr);
    EXPECT_GT(held, 0) << "never looked at while it worked";
    EXPECT_EQ(free, 0) << "worked without holding the folder";
    EXPECT_TRUE(FolderFree()) << "still held after the operation";
    theSettings = kept;
  }
}

// A job whose Viqworker ends without its result: the wait ends at the next try, the message says
// how Viqworker ended and where its output is, once the folder is free; the image is as it was,
// the exchange files are gone, and nothing else is started.
TEST_F(ProgramFolderTest, AJobWhoseViqworkerEndsWithoutItsResultEndsItsWaitAndChangesNothing) {
  struct Row {
    const char* name;
    std::function<void(ScriptedUi&)> prepare;
    int id;
    Source source;
    std::size_t starts;
    bool keepsImage = true;  // false: the data steps open their images into the window
  };
  const Row rows[] = {
      {"Pseudo LAD", [](ScriptedUi&) { theSettings.resizeParams.pseudoLadUseViqworker = 1; }, kPseudoLad, F2, 1},
      {"Pseudo LAD of the display image",
       [&](ScriptedUi&) {
         theSettings.resizeParams.pseudoLadUseViqworker = 1;
         w().m_topLayer.clear(true);
       },
       kPseudoLad, F2, 1},
      {"Neural Net Enlarge", [](ScriptedUi&) { theSettings.resizeParams.netUseViqworker = 1; }, kNetEnlarge, F2, 1},
      {"Make Hysteresis Pyramid, level by level",
       [](ScriptedUi&) { theSettings.filterParams.hysteresisPyramidUseViqworker = 1; }, kHysteresisPyramid, F2, 1},
      {"Make Farbman Pyramid, all levels at once",
       [](ScriptedUi&) {
         theSettings.filterParams.farbmanPyramidUseViqworker = 1;
         theSettings.filterParams.farbmanPyramidUseParallelProcessing = 1;
       },
       kFarbmanPyramid, F2, 2},
      {"Create Data Structure (no shuffle follows)",
       [&](ScriptedUi& ui) {
         theSettings.resizeParams.netUseViqworker = 1;
         theSettings.resizeParams.netTrainSelectOperation = 4;
         ui.expectFile().chooseAll(Images(2));
       },
       kTrainNet, Menu, 1, false},
  };
  struct Ending {
    int status;
    std::string said;
  };
  const Ending endings[] = {{W_EXITCODE(1, 0), "exit status 1"},
                            {SIGKILL, std::string("signal 9 (") + strsignal(SIGKILL) + ")"}};
  for (const Row& row : rows) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(row.name);
      SCOPED_TRACE(ending.said);
      const settings kept = theSettings;
      Picture(12, 10);
      launcher.endStatus = ending.status;
      launcher.job = [](const FakeLauncher::Start&) {};
      const std::size_t startsBefore = launcher.starts().size();
      // A wait that goes on is ended by Ctrl+Break after ten tries (and the message never comes).
      clock.onSleep = [](int n) {
        if (n % 10 == 0) platform::pressBreak();
      };
      const std::size_t sleepsBefore = clock.sleeps().size();
      {
        LookingUi ui;
        row.prepare(ui);
        ui.expectMessage("Viqworker ended without its result (" + ending.said + ").\nIts output is in " +
                         folder.file("Viqworker.log") + ".");
        const layer before = Copy(w().m_topLayer);
        const bitmap24 picture = DisplayCopy(w());
        run(row.id, row.source);
        EXPECT_EQ(ui.freeAtMessage, std::vector<bool>{true}) << "the message came while the folder was held";
        if (row.keepsImage) {
          if (before.count > 0) EXPECT_TRUE(SamePlanes(w().m_topLayer, before)) << "the image changed";
          EXPECT_TRUE(DisplayHolds(w(), picture)) << "the picture changed";
        }
      }
      EXPECT_LE(clock.sleeps().size() - sleepsBefore, 1u) << "the wait went on";
      EXPECT_EQ(launcher.starts().size() - startsBefore, row.starts);
      for (const char* name : {"input.fdib", "output.fdib", "input.bit", "output.bit", "standard.mat", "finish.mat",
                               "net.net"})
        EXPECT_FALSE(ProgramFileExists(name)) << name;
      EXPECT_TRUE(FolderFree());
      theSettings = kept;
      platform::clearKeyLatches();
    }
  }
}

// No box waits for the user while the folder is held: a plain message raised by held work (on
// the thread that holds it, or on the user-interface thread for a worker thread that holds it)
// shows once the folder is let go, every one in the order it came; what needs an answer comes
// before the folder is taken.
TEST_F(ProgramFolderTest, NoBoxOrPageWaitsForTheUserWhileTheFolderIsHeld) {
  struct Row {
    const char* name;
    std::function<void(ScriptedUi&)> run;
    std::size_t questions = 0;  // the pages and file dialogs of the row
  };
  const Row rows[] = {
      {"Seam Carving refusing its size",
       [&](ScriptedUi& ui) {
         theSettings.resizeParams.seamCarveWidth = 3000;
         theSettings.resizeParams.seamCarveHeight = 900;
         ui.expectMessage("Width and height must be between half and twice that of original.");
         run(kSeamCarving, F2);
       }},
      {"Box resize out of memory on the worker thread",
       [&](ScriptedUi& ui) {
         platform::testing::QueuedUiThread uiThread;
         theSettings.resizeParams.precedence = 6;
         theSettings.resizeParams.horizontalScaleFactor = theSettings.resizeParams.verticalScaleFactor = 20000;
         ui.expectMessage("Out of memory.");
         ui.expectMessage("Try using \"Destroy Floating Point Buffer\" option!");
         runInWorker = true;
         menu(kBox);
         EXPECT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
       }},
      {"Stacking an IFS model: its page",
       [&](ScriptedUi& ui) {
         theSettings.autoQuery = 1;
         theSettings.stackParams.stackMode = 1;
         ui.expectProperties(65, 1);
         const std::string model = folder.file("model.ifs");  // never read: the page is cancelled
         ASSERT_TRUE(platform::writeFileAtomically(model, [](std::FILE*) { return true; },
                                                   platform::Durability::scratch));
         ui.expectFile().chooseAll({Images(1)[0], model});
         ui.expectProperties(119, 1).cancel();
         menu(kStacking);
       },
       3},
  };
  SetMessageSinks([](const std::string& text) { platform::messageBox(text); }, [](const std::string&) {});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const settings kept = theSettings;
    Picture(12, 10);
    {
      LookingUi ui;
      row.run(ui);
      EXPECT_EQ(ui.freeAtQuestion, std::vector<bool>(row.questions, true)) << "a question came while the folder was held";
      for (bool free : ui.freeAtMessage) EXPECT_TRUE(free) << "a message came while the folder was held";
    }
    runInWorker = false;
    theSettings = kept;
  }
  SetMessageSinks(nullptr, nullptr);
}

// A box kept until the folder is let go shows after the command's last refresh, while a command
// on the worker thread (as Use Multithreading runs it) still holds the window busy, and closing it
// hands the window the focus back. Seam Carving's and Pseudo-Inverse's refusals of their sizes
// leave the title as it was before the command, with the file's size.
TEST_F(ProgramFolderTest, TheTitleAfterARefusalShownOnceTheFolderIsLetGoIsAsBefore) {
  struct TitleHost : viqtest::RecordingWindowHost {
    std::string caption;
    void setCaption(const std::string& text) override { caption = text; }
  };
  // Once answered, the box gives the focus back to the window's frame on the user-interface
  // thread, as closing it does.
  struct FocusReturningUi : ScriptedUi {
    CChildFrame* frame = nullptr;
    platform::Answer message(const std::string& text, const std::string& caption, platform::Icon icon,
                             platform::Buttons buttons) override {
      const platform::Answer answer = ScriptedUi::message(text, caption, icon, buttons);
      platform::onUi([this] { frame->OnSetFocus(); });
      return answer;
    }
  };
  resizeparams& r = theSettings.resizeParams;
  struct Row {
    const char* name;
    int id;
    std::function<void()> refusedSize;
    const char* refusal;
  } rows[] = {
      {"Seam Carving", kSeamCarving,
       [&] {
         r.seamCarveWidth = 3000;
         r.seamCarveHeight = 900;
       },
       "Width and height must be between half and twice that of original."},
      {"Pseudo-Inverse", 4234,
       [&] {
         r.pseudoInverseScale = 2;
         r.pseudoInverseTestReduction = 1;  // of a picture 11 x 9
       },
       "The dimensions of the test image must be exactly divisible by the scale factor"},
  };
  const std::string picture = folder.file("picture.fdib");
  ASSERT_FALSE(Texture(11, 9, kSpaceRgb | 7, 2).writeFdib(picture, false));
  platform::testing::QueuedUiThread uiThread;
  SetMessageSinks([](const std::string& text) { platform::messageBox(text); }, [](const std::string&) {});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TitleHost host;
    CChildFrame child;
    CImageWnd& view = child.m_wndView;
    view.SetHost(&host);
    ASSERT_FALSE(view.OpenImageFile(picture, 0, 1));
    const std::string title = host.caption;
    ASSERT_EQ(title.rfind(picture + "  ( ", 0), 0u) << title;
    row.refusedSize();
    runInWorker = true;
    FocusReturningUi ui;
    ui.frame = &child;
    ui.expectMessage(row.refusal);
    view.RunViewCommand(*CImageWnd::FindCommand(row.id));
    ASSERT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
    // What the window posted to itself meanwhile runs now.
    for (int id : host.posted) ExecuteCommand(id, &child);
    EXPECT_TRUE(ui.done());
    EXPECT_EQ(host.caption, title);
  }
  SetMessageSinks(nullptr, nullptr);
}

// A command that finds the folder held by another program says so while it waits, and its elapsed
// time leaves the wait out: counted by a clock that moves only while the wait sleeps.
TEST_F(ProgramFolderTest, AWaitForTheFolderSaysSoAndIsNotCountedAsWork) {
  theSettings.resizeParams.precedence = 6;
  theSettings.resizeParams.horizontalScaleFactor = theSettings.resizeParams.verticalScaleFactor = 2;
  w().m_statusText = "Processed 3 of 3";
  platform::FileLock other;
  ASSERT_TRUE(other.tryLock(ProgramPath(".viqworks-folder.lock"), platform::FileLock::Kind::Exclusive));
  std::vector<std::string> shown;
  clock.onSleep = [&](int n) {
    shown.push_back(frameHost.panes[4]);
    if (n == 4) other.release();
  };
  ScriptedUi ui;
  run(kBox, F2);
  EXPECT_EQ(shown, std::vector<std::string>(4, "Waiting for another Viqworks or Viqworker using this folder (a "
                                               "Viqworker console window waiting for a key holds it too)"));
  EXPECT_EQ(w().m_topLayer.width, 24) << "the resize did not run after the wait";
  EXPECT_EQ(w().m_statusText, "Processed 3 of 3") << "the waiting text stayed";
  EXPECT_EQ(w().m_timeText, "0.00 secs, 0.00 mins., 0.00 hrs., 0.00 days");
}

// Only a run without a display, which has no status bar, says on standard error that it waits for
// the folder: a window program closing at a signal answers its boxes unseen too, but ends such a
// wait at once and says nothing there of it.
TEST_F(ProgramFolderTest, OnlyARunWithoutADisplaySaysItsFolderWaitOnStandardError) {
  // A run says it once: each try is a run of its own, in a child process, which reports what each
  // wait said and whether it ended holding the folder.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    platform::FileLock other;
    const std::string lock = ProgramPath(".viqworks-folder.lock");
    clock.onSleep = [&](int) { other.release(); };
    const std::string caught = folder.file("stderr.txt");
    const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || ::dup2(file, STDERR_FILENO) < 0) ::_exit(1);
    ::close(file);
    // Closing at a signal with a display, then without a display.
    std::string text;
    for (platform::Unattended mode : {platform::Unattended::Ending, platform::Unattended::NoWait}) {
      platform::setUnattended(mode);
      if (!other.tryLock(lock, platform::FileLock::Kind::Exclusive)) ::_exit(1);
      {
        ProgramFolderHold hold;
        text += hold.held() ? "held; " : "not held; ";
      }
      std::fflush(stderr);
      const std::vector<unsigned char> bytes = viqtest::readBytes(caught);
      text += "said \"" + std::string(bytes.begin(), bytes.end()) + "\"\n";
      if (::ftruncate(STDERR_FILENO, 0) != 0 || ::lseek(STDERR_FILENO, 0, SEEK_SET) != 0) ::_exit(1);
    }
    ::_exit(::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(report[1]);
  const std::string said = viqtest::readToEnd(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Closing at a signal, the wait ends at once, as Ctrl+Break ends it, and says nothing.
  EXPECT_EQ(said, "not held; said \"\"\n"
                  "held; said \"Viqworks\nWaiting for another Viqworks or Viqworker using this folder (a Viqworker "
                  "console window waiting for a key holds it too)\n\"\n");
}

// While another program holds the folder (its Seam Carving's mag.mat and difference files, its
// pyramid's level files, its training data in the folder), every operation that works through
// the folder's fixed-name files waits for it; Ctrl+Break ends the wait, and the operation has
// then changed nothing, neither the picture nor another program's files.
TEST_F(ProgramFolderTest, EveryOperationOnTheFixedNameFilesWaitsWhileAnotherProgramHoldsTheFolder) {
  struct Row {
    const char* name;
    std::function<void(ScriptedUi&)> run;
    bool keepsPicture = true;  // false: the data steps open their images into the window
  };
  const Row rows[] = {
      {"Hysteresis Smoothing, Create Differential Image",
       [&](ScriptedUi&) {
         theSettings.filterParams.hysteresisArtifactReduction = 0;
         theSettings.filterParams.hysteresisCreateDifferentialImage = 1;
         run(kHysteresisSmoothing, F2);
       }},
      {"Hysteresis Smoothing, Artifact Reduction of the colours together",
       [&](ScriptedUi&) {
         theSettings.filterParams.hysteresisArtifactReduction = 1;
         theSettings.filterParams.hysteresisCombineChannels = 1;
         theSettings.filterParams.hysteresisIterationsForHaloReduction = 2;
         run(kHysteresisSmoothing, F2);
       }},
      {"Farbman-Tikhonov Regularization, Create Differential Image",
       [&](ScriptedUi&) {
         theSettings.filterParams.farbmanCreateDifferentialImage = 1;
         run(kFarbmanTikhonov, F2);
       }},
      {"Integrate Pyramid",
       [&](ScriptedUi&) {
         theSettings.filterParams.integratePyramidEnterWeightsWithSliders = 0;
         theSettings.filterParams.field2012 = 2;
         run(kIntegratePyramid, F2);
       }},
      {"Create Data Structure in Viqworks",
       [&](ScriptedUi& ui) {
         theSettings.resizeParams.netUseViqworker = 0;
         theSettings.resizeParams.netTrainSelectOperation = 4;
         ui.expectFile().chooseAll(Images(2));
         run(kTrainNet, Menu);
       },
       false},
      {"Delete Scratch Files", [&](ScriptedUi&) { menu(kDeleteScratchFiles); }},
  };
  // The other program's files.
  const char* const others[] = {"mag.mat",    "r0.0.mat",   "g0.3.mat",  "TEMP1.FDIB", "TEMP2.FDIB",
                                "TEMP3.FDIB", "VIQ1.FDIB", "VIQ.mask",  "test.dat"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const settings kept = theSettings;
    Picture(12, 10);
    for (const char* name : others) {
      if (std::strstr(name, ".FDIB")) {
        ASSERT_FALSE(Texture(12, 10, kSpaceRgb | 7, 9).writeFdib(name, true));
      } else {
        viqtest::writeBytes(folder.file(name), {7, 1, 7});
      }
    }
    platform::FileLock other;
    ASSERT_TRUE(other.tryLock(folder.file(".viqworks-folder.lock"), platform::FileLock::Kind::Exclusive));
    clock.onSleep = [](int) { platform::pressBreak(); };
    const std::size_t sleepsBefore = clock.sleeps().size();
    const layer before = Copy(w().m_topLayer);
    {
      ScriptedUi ui;
      row.run(ui);
    }
    EXPECT_GT(clock.sleeps().size(), sleepsBefore) << "did not wait for the folder";
    if (row.keepsPicture) EXPECT_TRUE(SamePlanes(w().m_topLayer, before)) << "the picture changed";
    for (const char* name : others) {
      if (std::strstr(name, ".FDIB")) {
        layer l;
        EXPECT_FALSE(l.readFdib(name, true)) << name << " of the other program is gone";
        EXPECT_TRUE(SamePlanes(l, Texture(12, 10, kSpaceRgb | 7, 9))) << name << " of the other program changed";
      } else {
        EXPECT_EQ(viqtest::readBytes(folder.file(name)), (std::vector<unsigned char>{7, 1, 7}))
            << name << " of the other program changed or is gone";
      }
    }
    other.release();
    clock.onSleep = nullptr;
    platform::clearKeyLatches();
    theSettings = kept;
  }
}

// The wildcard deletions of the operations ("*.mat" and the like) pass over the files of another
// running program's own (OwnProgramFileName): its IFS decode, its tone map's redo and its
// contourlets; they take what nobody's own is left of the folder's.
TEST_F(ProgramFolderTest, WildcardDeletionsLeaveAnotherRunningProgramsOwnFiles) {
  struct Row {
    const char* name;
    std::function<void(ScriptedUi&)> run;
    const char* leftover;  // a file of no program's own that the deletion takes
  };
  const Row rows[] = {
      {"Farbman-Tikhonov Regularization, Create Differential Image",
       [&](ScriptedUi&) {
         theSettings.filterParams.farbmanCreateDifferentialImage = 1;
         run(kFarbmanTikhonov, F2);
       },
       "x.mat"},
      {"Pseudo LAD in Viqworks", [&](ScriptedUi&) { run(kPseudoLad, F2); }, "x.mat"},
      {"Stacking by Pyramid Fusion",
       [&](ScriptedUi& ui) {
         theSettings.stackParams.stackMode = 6;
         ui.expectFile().chooseAll(Images(2));
         menu(kStacking);
       },
       "x.mat"},
      {"Stacking by the median",
       [&](ScriptedUi& ui) {
         theSettings.stackParams.stackMode = 1;
         ui.expectFile().chooseAll(Images(2));
         menu(kStacking);
       },
       "temp7.frgb"},
  };
  const char* const othersOwn[] = {"temp1.12345-0A1B2C3D.mat", "blswas.a.12345-0A1B2C3D.mat",
                                   "R.12345-0A1B2C3D.cont", "temp0.12345-0A1B2C3D.frgb"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const settings kept = theSettings;
    Picture(12, 10);
    for (const char* name : othersOwn) viqtest::writeBytes(folder.file(name), {7, 1, 7});
    viqtest::writeBytes(folder.file(row.leftover), {1});
    {
      ScriptedUi ui;
      row.run(ui);
    }
    EXPECT_FALSE(ProgramFileExists(row.leftover)) << "the deletion did not run";
    for (const char* name : othersOwn)
      EXPECT_EQ(viqtest::readBytes(folder.file(name)), (std::vector<unsigned char>{7, 1, 7})) << name;
    theSettings = kept;
  }
}

}  // namespace
