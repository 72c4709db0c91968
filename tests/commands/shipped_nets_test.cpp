// The enlargement nets that ship in the program folder, chosen by name in Resize/Neural Net
// Enlarge: in Viqworks and through the real Viqworker, each enlarges a small crop of a real
// photograph, reduced as the net's name says, to the original size and closer to the original
// than Keys bicubic enlargement of the same reduced crop.
//
// photo_crop.png: 64 x 64 pixels of the photo Wood.jpg of Debian's mate-backgrounds package
// (2008, Jean-Francois Fortin Tam, GPL-2+), reduced by 2 with block means; a photo the nets were
// not trained on.

#include <cmath>
#include <filesystem>
#include <string>

#include "image/imagefiles.h"
#include "tests/commands/realworker_fixture.h"

namespace {

using namespace cmdtest;
using platform::testing::ScriptedUi;

constexpr int kNetEnlarge = 4360;

// The selection of each shipped net on the command's page, its factor and the shrink kernel
// type of the reduction it was trained for (0 box, -1 and -5 Keys cubic a = -0.5 and -2).
struct ShippedNet {
  int selection;
  const char* name;
  int factor, shrink;
};
constexpr ShippedNet kShippedNets[] = {{0, "Box2X.net", 2, 0},
                                       {1, "Box4X.net", 4, 0},
                                       {4, "Bicubic(-0.5)2X.net", 2, -1},
                                       {5, "Bicubic(-0.5)4X.net", 4, -1},
                                       {6, "Bicubic(-2)4X.net", 4, -5}};

// PSNR in dB of the RGB planes of a against b (same size), a clamped to 0..255.
double Psnr(const layer& a, const layer& b) {
  double sum = 0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < b.count; ++i) {
      const double d = std::fmin(std::fmax(a.planes[c].x[i], 0.0), 255.0) - b.planes[c].x[i];
      sum += d * d;
    }
  return 10 * std::log10(255.0 * 255.0 * 3 * b.count / sum);
}

class ShippedNets : public RealWorker {
 protected:
  void SetUp() override {
    RealWorker::SetUp();
    for (const ShippedNet& n : kShippedNets)
      std::filesystem::copy_file(std::string(VIQ_PROGRAM_BIN) + "/" + n.name, folder.file(n.name));
    imagefileinfo info;
    ReadPngImage(photo, VIQ_PHOTO_CROP, &info);
    ASSERT_EQ(info.message, nullptr);
    ASSERT_EQ(photo.width, 64);
    ASSERT_EQ(photo.height, 64);
    resizeparams& p = theSettings.resizeParams;
    p.netShowThisDialogAutomatically = 0;
    p.netEnlargeShowInformation = 0;
  }

  // The photo crop reduced by the net's factor with the net's shrink kernel.
  layer Reduced(const ShippedNet& n) const {
    matrix kernel;
    kernel.makeShrinkKernel(n.factor, n.shrink, 0, 0);
    layer small(photo.width / n.factor, photo.height / n.factor, photo.flags);
    for (int c = 0; c < 3; ++c) small.planes[c].downsampleWithKernel(photo.planes[c], kernel);
    return small;
  }

  // Runs the command with the net on the reduced crop; checks the size and that the result is
  // closer to the photo than bicubic enlargement.
  void EnlargeAndCompare(const ShippedNet& n) {
    const layer small = Reduced(n);
    w().m_topLayer = Copy(small);
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
    theSettings.resizeParams.netEnlargeSelectNeuralNetFile = n.selection;
    ScriptedUi ui;
    run(kNetEnlarge, F2);
    const layer& out = *w().m_top;
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 64);
    layer bicubic = Copy(small);
    bicubic.resizeBicubic(-0.5f, n.factor, n.factor, 0, 0, false, false, false);
    EXPECT_GT(Psnr(out, photo), Psnr(bicubic, photo) + 0.1);
  }

  layer photo;
};

TEST_F(ShippedNets, EnlargeInViqworksCloserThanBicubic) {
  resizeparams& p = theSettings.resizeParams;
  p.netUseViqworker = 0;
  struct Mode {
    bool average, shortcut;
  } modes[] = {{false, true}, {true, false}};
  for (const Mode& m : modes)
    for (const ShippedNet& n : kShippedNets) {
      SCOPED_TRACE(std::string(n.name) + (m.average ? " averaged" : "") + (m.shortcut ? " luminance" : ""));
      p.netEnlargeUseAverageOf8Permutations = m.average;
      p.netEnlargeUseYCbCrShortcut = m.shortcut;
      EnlargeAndCompare(n);
    }
}

TEST_F(ShippedNets, EnlargeThroughViqworkerCloserThanBicubic) {
  resizeparams& p = theSettings.resizeParams;
  p.netUseViqworker = 1;
  p.netEnlargeUseAverageOf8Permutations = 0;
  p.netEnlargeUseYCbCrShortcut = 1;
  p.netEnlargeNumberOfThreads = 4;
  for (const ShippedNet& n : kShippedNets) {
    SCOPED_TRACE(n.name);
    EnlargeAndCompare(n);
    for (const char* name : {"input.fdib", "output.fdib", "net.net"}) EXPECT_FALSE(ProgramFileExists(name)) << name;
  }
}

}  // namespace
