// The kernel commands through the real frame: each from the menu, as F2 and as F3 against the
// kernel operation called directly, what a program step records, and the undo copy where the
// pixels may change; the SVD size message, the PSNR comparison, the image-of-a-point sizes, the
// kinds of Make Kernel, and the kernel files with their dialogs, page and messages.

#include <cmath>
#include <functional>
#include <string>

#include "app/commandstates.h"
#include "commands/kernel.h"
#include "filters/kernels.h"
#include "numeric/resample.h"
#include "resize/pseudolad.h"
#include "platform/testing/scripted_ui.h"
#include "tests/commands/operation_fixture.h"

namespace {

using cmdtest::SameLayer;
using platform::testing::ScriptedUi;

::testing::AssertionResult SameMatrix(const matrix& a, const matrix& b) {
  // The shapes are compared before the elements because the loop takes its length from a alone.
  // The elements are then compared for exact equality, so an expected kernel must be computed with
  // the same operations and the same rounding as the command's.
  if (a.m != b.m || a.n != b.n) {
    return ::testing::AssertionFailure() << a.m << "x" << a.n << " vs " << b.m << "x" << b.n;
  }
  for (int i = 0; i < a.mn; ++i) {
    if (a.x[i] != b.x[i]) return ::testing::AssertionFailure() << "element " << i << ": " << a.x[i] << " vs " << b.x[i];
  }
  return ::testing::AssertionSuccess();
}

// A w x h kernel of 1 + i % 4 (not normalised).
matrix Ramp(int w, int h) {
  // Ramp(3, 3) holds 1 2 3 4 1 2 3 4 1, which sums to 21, and Ramp(5, 3) sums to 36. Neither is 1,
  // so a missing normalisation shows in the comparisons below.
  matrix K(w, h);
  for (int i = 0; i < K.mn; ++i) K.x[i] = static_cast<float>(1 + i % 4);
  return K;
}

constexpr unsigned kGreenOnly = 16 | 2;  // RGB with channel 1 enabled alone

class KernelCommands : public cmdtest::OperationFixture {
 protected:
  void SetUp() override {
    OperationFixture::SetUp();
    // The untouched reference picture. Tests put it back into the top layer before a run and
    // compute their expected results from it, so it must not be changed.
    original = cmdtest::Texture(9, 7, kGreenOnly);
    w().m_topLayer = original;
    layerparams& p = theSettings.layerParams;
    // The 3 x 5 size and the constraint 1 are repeated as literals in the check of command 4237,
    // and the four Make Kernel values below in the check of 4329.
    p.findKernelWidth = 3;
    p.findKernelHeight = 5;
    p.findKernelConstraints = 1;
    p.makeKernelType = 2;
    p.makeKernelHorizontalGaussianStdDev = 1.5f;
    p.makeKernelVerticalGaussianStdDev = 0.5f;
    p.makeKernelRotationAngle = 30.0f;
    // With the SVD form and normalisation off, a plain convolution must equal convolve with the
    // raw kernel. Tests of the other forms switch these on themselves.
    p.convolutionUseSvd = 0;
    p.convolutionNormalizeToOne = 0;
    p.viewKernelShowKernel = 1;
    p.viewKernelShowSvd = 0;
    p.convolutionReportPsnr = 0;
    // These six values reappear as literals in deconvolve() below. Change both places together, or
    // the expected picture no longer belongs to the command's settings.
    p.convolutionEdgeSmoothingParameter = 0.3f;
    p.convolutionEdgeSharpeningParameter = 0.2f;
    p.convolutionInnerIterations = 3;
    p.convolutionOuterIterations = 2;
    p.convolutionMode = 2;
    p.convolutionTensorSigma = 1.0f;
  }
  // The deconvolution with the settings above, called directly.
  static void deconvolve(layer& l, matrix& K, bool separable) {
    // The decomposition is computed for both forms, though only the separable one applies it. The
    // 2 handed on with it is the number of terms, so a test of the separable form has to set
    // convolutionSvdRowPairs to 2 as well.
    matrix U, s, V;
    K.svd(U, s, V);
    SetCallbackOperator(&K);
    SetSeparableKernel(&U, &s, &V, 2, false);
    if (separable) {
      l.deconvolvePseudoLad(0.3f, 0.2f, PlaneOperatorOf<&matrix::applySeparableOperator>,
                            PlaneOperatorOf<&matrix::applySeparableOperatorAdjoint>, 3, 2, 2, 1.0f, true);
    } else {
      l.deconvolvePseudoLad(0.3f, 0.2f, PlaneOperatorOf<&matrix::applyOperator>,
                            PlaneOperatorOf<&matrix::applyOperatorAdjoint>, 3, 2, 2, 1.0f, true);
    }
    // The operators work through registered pointers, and U, s and V are locals of this function.
    // Clearing the registrations before returning keeps later code from reaching destroyed
    // matrices.
    SetCallbackOperator(nullptr);
    SetSeparableKernel(nullptr, nullptr, nullptr, 0, false);
  }
  void blurredBottom() {
    // Makes the bottom layer a blurred copy of the picture, so that Find Kernel has two related
    // layers to find a kernel between.
    w().m_bottomLayer = original;
    matrix K = Ramp(3, 3);
    w().m_bottomLayer.convolve(K, false);
  }

  layer original;
};

TEST_F(KernelCommands, EveryCommandFromTheMenuAsF2AndAsF3) {
  const std::string kernelFile = folder.file("k.kernel");
  // One row per command. recordsBlock tells whether a recorded step must hold the layer settings,
  // and undo whether an undo copy must exist afterwards. The loop below also expects the refresh,
  // seen as a time text, exactly where undo is set.
  struct Case {
    int id;
    bool recordsBlock;
    bool undo;
    std::function<void()> prepare;  // before each run, with a fresh picture and the kernel Ramp(3, 3)
    std::function<void()> check;    // after each run
  } cases[] = {
      {4328, true, false, [] {},
       [this] {
         // The expected kernel is the enabled plane turned by 180 degrees, shifted so that its
         // least element is 0, then divided by its sum. The shift has to precede the sum: 2, 3, 5
         // becomes 0, 1, 3 and then 0, 0.25, 0.75.
         matrix K(original.planes[1]);
         K.flipHorizontal().flipVertical();
         K.addConstant(-static_cast<float>(K.minimum()));
         K.scale(static_cast<float>(1 / K.sum()));
         EXPECT_TRUE(SameMatrix(w().m_kernel, K));
       }},
      {4329, true, false, [] {},
       [this] {
         matrix K;
         K.makeAnisotropicGaussian(1.5f, 0.5f, 30.0f, 3);
         EXPECT_TRUE(SameMatrix(w().m_kernel, K));
       }},
      {4332, false, false, [] {},
       [this] {
         matrix K = Ramp(3, 3);
         K.scale(static_cast<float>(1 / K.sum()));
         EXPECT_TRUE(SameMatrix(w().m_kernel, K));
       }},
      {4237, true, true, [this] { blurredBottom(); },
       [this] {
         // This can be computed after the run because it reads the bottom layer and the saved
         // original, not the top layer. The matrix must already have its 3 x 5 shape when
         // findKernel is called.
         matrix K(3, 5);
         K.findKernel(w().m_bottomLayer.planes[1], original.planes[1], 1);
         EXPECT_TRUE(SameMatrix(w().m_kernel, K));
       }},
      {4238, true, true, [] {},
       [this] {
         layer expected = original;
         matrix K = Ramp(3, 3);
         expected.convolve(K, true);
         EXPECT_TRUE(SameLayer(top(), expected));
       }},
      {4325, true, true, [] {},
       [this] {
         layer expected = original;
         matrix K = Ramp(3, 3);
         deconvolve(expected, K, false);
         EXPECT_TRUE(SameLayer(top(), expected));
         EXPECT_FALSE(SameLayer(top(), original));
         EXPECT_EQ(CallbackOperator(), nullptr) << "the kernel is lent for the run only";
       }},
      {4327, true, false, [this] { services.shell.opened.clear(); },
       [this] {
         // The text file is read back to show that it holds the current kernel: element 5 of the
         // ramp is 1 + 5 % 4 = 2. The shell must then have been asked to open this one file.
         matrix shown;
         shown.readText(OwnProgramFileName("KERNEL.txt"), false);
         EXPECT_EQ(shown.m, 3);
         EXPECT_EQ(shown.x[5], 2.0f);
         ASSERT_EQ(services.shell.opened.size(), 1u);
         EXPECT_EQ(services.shell.opened[0], folder.file(OwnProgramFileName("KERNEL.txt")));
       }},
      {4326, true, false, [kernelFile] { RemoveProgramFile(kernelFile); },
       [this, kernelFile] {
         // The file was removed before the run, so what is read here was written by this run and
         // not by the previous source.
         matrix saved;
         saved.readMat(kernelFile, false, true);
         EXPECT_TRUE(SameMatrix(saved, Ramp(3, 3)));
         EXPECT_EQ(w().m_kernelPath, kernelFile);
       }},
      {4239, false, false,
       [this, kernelFile] {
         // The file holds a 5 x 3 kernel while the loop sets a 3 x 3 one, so a command that loads
         // nothing cannot pass the check.
         matrix K = Ramp(5, 3);
         K.writeMat(kernelFile, true);
       },
       [this] { EXPECT_TRUE(SameMatrix(w().m_kernel, Ramp(5, 3))); }},
  };
  enum Source { Menu, F2, F3 };
  for (const auto& c : cases) {
    ASSERT_NE(HandlerForCommand(c.id), nullptr) << c.id;
    for (Source source : {Menu, F2, F3}) {
      SCOPED_TRACE(::testing::Message() << "command " << c.id << " source " << source);
      ScriptedUi ui;
      // Only the save and open commands ask for a file, so a file dialog is scripted for these two
      // alone.
      if (c.id == 4326 || c.id == 4239) ui.expectFile().choose(kernelFile);
      clearSlots();
      // Picture, kernel, time text and undo state are all reset for each source, since the
      // previous run may have changed them. prepare() comes after the reset because it may build
      // on the fresh picture, as blurredBottom() does.
      w().m_topLayer = original;
      w().m_kernel = Ramp(3, 3);
      w().m_timeText.clear();
      forgetUndo();
      c.prepare();
      if (source == Menu) {
        menu(c.id);
      } else {
        // The key runs happen while slot 0 is being recorded. Recording is switched off before the
        // checks so that nothing they do can join the step.
        record(0);
        key(c.id, source == F3);
        recording = false;
      }
      c.check();
      EXPECT_EQ(hasUndo(), c.undo);
      if (c.undo) EXPECT_TRUE(SameLayer(undoCopy(), original));
      EXPECT_EQ(!w().m_timeText.empty(), c.undo) << "only the commands that may change pixels refresh";
      // A menu run is made without recording, so its slot must not hold the block. Commands that
      // record no block must leave the slot empty even when run by key.
      EXPECT_EQ(slotHolds(0, kLayerBlock), source != Menu && c.recordsBlock);
      if (!c.recordsBlock) EXPECT_TRUE(slotEmpty(0));
    }
  }
  // Destroy Kernel frees it, and the kernel's menu items follow.
  EXPECT_TRUE(state(4324).enabled);
  menu(4324);
  EXPECT_EQ(w().m_kernel.mn, 0);
  for (int id : {4324, 4326, 4327, 4332, 4238, 4325}) EXPECT_FALSE(state(id).enabled) << id;
}

TEST_F(KernelCommands, ConvolutionFormsAndTheirComparisonWithTheBottomLayer) {
  struct Case {
    bool svd, normalise;
    int terms;
  } cases[] = {{false, true, 1}, {true, false, 1}, {true, true, 2}};
  // The plain form without normalisation is covered by the menu, F2 and F3 test, so these rows
  // take the remaining combination of the plain form and two of the SVD form, with one and with
  // two terms.
  for (const Case& c : cases) {
    layerparams& p = theSettings.layerParams;
    p.convolutionUseSvd = c.svd;
    p.convolutionNormalizeToOne = c.normalise;
    p.convolutionSvdRowPairs = c.terms;
    p.convolutionReportPsnr = 1;
    p.convolutionDisregardBorderRegionForPsnr = 0;
    w().m_topLayer = original;
    w().m_bottomLayer = original;
    w().m_kernel = Ramp(5, 3);
    menu(4238);
    layer expected = original;
    matrix K = Ramp(5, 3);
    // The two forms normalise at different points: the separable one is handed the flag, while the
    // plain one gets a kernel already scaled, here by 1/36. The plain row always normalises, so
    // the scaling needs no condition.
    if (c.svd) {
      matrix U, s, V;
      K.svd(U, s, V);
      expected.convolveSeparable(U, s, V, c.terms, c.normalise, true);
    } else {
      K.scale(static_cast<float>(1 / K.sum()));
      expected.convolve(K, true);
    }
    EXPECT_TRUE(SameLayer(top(), expected)) << c.svd << c.normalise;
    // A search by rfind from position 0 can match only at the start, so this is a prefix test. The
    // number itself is checked in the PSNR test below.
    EXPECT_EQ(w().m_statusText.rfind("PSNR: ", 0), 0u) << w().m_statusText;
  }
}

TEST_F(KernelCommands, DeconvolutionWithTheSeparableTermsOfTheKernel) {
  layerparams& p = theSettings.layerParams;
  p.convolutionUseSvd = 1;
  p.convolutionSvdRowPairs = 2;
  p.convolutionReportPsnr = 1;
  p.convolutionDisregardBorderRegionForPsnr = 1;
  w().m_bottomLayer = original;
  w().m_kernel = Ramp(3, 3);
  menu(4325);
  layer expected = original;
  matrix K = Ramp(3, 3);
  deconvolve(expected, K, true);
  EXPECT_TRUE(SameLayer(top(), expected));
  EXPECT_EQ(w().m_statusText.rfind("PSNR: ", 0), 0u) << "compared without a border of the kernel's size";
  // A kernel taller than wide stops it after the undo copy, with the SVD message.
  ScriptedUi ui;
  ui.expectMessage("Width of kernel must be greater or equal\nto height of kernel for SVD", "SVD");
  w().m_topLayer = original;
  w().m_kernel = Ramp(3, 5);
  forgetUndo();
  menu(4325);
  EXPECT_TRUE(SameLayer(top(), original));
  EXPECT_TRUE(hasUndo());
}

TEST_F(KernelCommands, PsnrTextOnlyForLayersOfOneSize) {
  w().m_bottomLayer = original;
  for (int i = 0; i < original.count; ++i) w().m_bottomLayer.planes[0].x[i] += 1;  // RMS 1 in plane 0
  w().m_kernel = Ramp(3, 3);
  ReportPsnrAgainstBottom(w(), 0, 0);
  // A constant difference of 1 has RMS 1, giving 20 * log10(255 / 1), about 48.13. Planes 1 and 2
  // are identical in both layers, so their error is zero and the ratio prints as inf.
  EXPECT_EQ(w().m_statusText, FormatText("PSNR: %f, inf, inf", 20 * std::log10(255.0)));
  // Without a border of 3 x 1 the difference left is that of the inner pixels.
  w().m_bottomLayer.planes[1].x[0] += 5;
  // The margins count on both sides: 3 and 1 leave 3 x 5 of the 9 x 7 pixels. The changed pixel is
  // the corner, which is outside that area, so plane 1 still gives inf.
  ReportPsnrAgainstBottom(w(), 3, 1);
  EXPECT_EQ(w().m_statusText, FormatText("PSNR: %f, inf, inf", 20 * std::log10(255.0)));
  // Margins that leave no pixel, and layers of two sizes, give no text.
  w().m_statusText.clear();
  // Two margins of 5 exceed the width of 9, so no pixel remains to compare.
  ReportPsnrAgainstBottom(w(), 5, 1);
  EXPECT_EQ(w().m_statusText, "");
  w().m_bottomLayer = cmdtest::Texture(9, 5, kGreenOnly);
  ReportPsnrAgainstBottom(w(), 0, 0);
  EXPECT_EQ(w().m_statusText, "");
}

TEST_F(KernelCommands, ATallerThanWideKernelStopsTheSvdFormsWithItsMessage) {
  theSettings.layerParams.convolutionUseSvd = 1;
  theSettings.layerParams.viewKernelShowSvd = 1;
  w().m_kernel = Ramp(5, 9);
  {
    ScriptedUi ui;
    ui.expectMessage("Width of kernel must be greater or equal\nto height of kernel for SVD", "SVD");
    menu(4238);
    EXPECT_TRUE(SameLayer(top(), original));
    EXPECT_TRUE(hasUndo()) << "the undo copy comes first";
    EXPECT_TRUE(w().m_timeText.empty()) << "no refresh";
  }
  {
    ScriptedUi ui;
    ui.expectMessage("Width of kernel must be greater or equal\nto height of kernel for SVD", "SVD");
    // The kernel's own text is written before the shape stops the SVD part, so KERNEL.txt exists
    // while SVD.txt does not.
    menu(4327);
    EXPECT_EQ(AccessProgramFile(OwnProgramFileName("KERNEL.txt"), 0), 0);
    EXPECT_NE(AccessProgramFile(OwnProgramFileName("SVD.txt"), 0), 0);
  }
  // A wide kernel's decomposition is written and shown.
  w().m_kernel.clear();  // (an assignment of as many elements keeps the shape)
  w().m_kernel = Ramp(9, 5);
  services.shell.opened.clear();
  menu(4327);
  EXPECT_EQ(AccessProgramFile(OwnProgramFileName("SVD.txt"), 0), 0);
  EXPECT_EQ(services.shell.opened.size(), 2u);
}

TEST_F(KernelCommands, ImageOfAPointMakesAKernelOfSumOneOnlyAtOddSizesBelow36) {
  struct Case {
    int width, height;
    unsigned flags;
    bool made;
  } cases[] = {{35, 35, kGreenOnly, true}, {36, 35, kGreenOnly, false}, {34, 35, kGreenOnly, false},
               {35, 33, 16 | 5, false},    {1, 1, 16 | 4, true}};
  for (const Case& c : cases) {
    w().m_topLayer = cmdtest::Texture(c.width, c.height, c.flags);
    w().m_kernel.clear();
    menu(4328);
    EXPECT_EQ(w().m_kernel.mn > 0, c.made) << c.width << "x" << c.height;
    if (c.made) {
      EXPECT_EQ(w().m_kernel.m, c.width);
      // Subtracting the minimum from a single pixel leaves 0, so the 1 x 1 kernel sums to 0 and
      // cannot be normalised to 1.
      EXPECT_NEAR(w().m_kernel.sum(), c.width > 1 ? 1.0 : 0.0, 1e-5);
    }
  }
}

TEST_F(KernelCommands, MakeKernelByKindNeedsNoImageAndNormalizeKeepsKernelsOfNoPositiveSum) {
  w().m_topLayer.clear(false);
  struct Case {
    int kind;
    std::function<void(matrix&)> make;
  } cases[] = {
      {0, [](matrix& K) { K.makeDiskKernel(2.5f); }},
      {1, [](matrix& K) { K.makeBarKernel(5, 3, 30.0f); }},
      {3, [](matrix& K) { K.makeDogKernel(0.5f, 1.0f, 2.0f, 3); }},
      {5, [](matrix& K) { K = Ramp(3, 3); }},
  };
  layerparams& p = theSettings.layerParams;
  p.makeKernelLensRadius = 2.5f;
  p.makeKernelUniformWidth = 5;
  p.makeKernelUniformHeight = 3;
  p.makeKernelGaussianDifferenceAmount = 0.5f;
  p.makeKernelGaussianDifferenceStdDev1 = 1.0f;
  p.makeKernelGaussianDifferenceStdDev2 = 2.0f;
  for (const Case& c : cases) {
    p.makeKernelType = c.kind;
    // Kind 5 matches no generator, and its expected result is this starting kernel: such a kind
    // must leave the kernel alone.
    w().m_kernel = Ramp(3, 3);
    menu(4329);
    matrix K;
    c.make(K);
    EXPECT_TRUE(SameMatrix(w().m_kernel, K)) << c.kind;
  }
  // The other eight elements of the ramp sum to 20, so these centres give the sums 0 and -1.
  // Dividing by 0 has no result and dividing by -1 would turn every sign, so the kernel must come
  // back unchanged.
  for (float centre : {-20.0f, -21.0f}) {
    matrix K = Ramp(3, 3);
    K.x[4] = centre;  // sums 0 and -1
    w().m_kernel = K;
    menu(4332);
    EXPECT_TRUE(SameMatrix(w().m_kernel, K));
  }
}

TEST_F(KernelCommands, KernelFilesByExtensionWithTheirPageAndMessages) {
  w().m_kernel = Ramp(5, 3);
  // Turns on the settings page before a command runs. In the scripted answers below, 2 is the
  // page's Cancel and 1 its OK.
  theSettings.autoQuery = 1;
  const std::string text = folder.file("k.txt");
  {
    ScriptedUi ui;  // a text file asks page 146 first; cancelled, nothing is written
    ui.expectFile().choose(text);
    ui.expectProperties(146, 1).result(2);
    menu(4326);
    EXPECT_NE(AccessProgramFile(text, 0), 0);
  }
  {
    ScriptedUi ui;
    ui.expectFile().choose(text);
    ui.expectProperties(146, 1).result(1);
    menu(4326);
    std::vector<unsigned char> bytes = viqtest::readBytes(text);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("1.00000000e+00"), std::string::npos);
  }
  struct OpenCase {
    std::string path;
    const char* message;  // caption "Open Kernel File"; null: none
    bool loaded;
  } opens[] = {
      {text, nullptr, true},
      {folder.file("k.dat"), nullptr, false},
      {folder.file("missing.kernel"), "PROBLEM OPENING FILE!", false},
  };
  // The file exists, so its case differs from the missing one: nothing is loaded, but no message
  // appears either.
  viqtest::writeBytes(folder.file("k.dat"), {1, 2, 3});
  for (const OpenCase& c : opens) {
    ScriptedUi ui;
    ui.expectFile().choose(c.path);
    if (c.message) ui.expectMessage(c.message, "Open Kernel File");
    w().m_kernel = Ramp(3, 3);
    menu(4239);
    EXPECT_TRUE(SameMatrix(w().m_kernel, c.loaded ? Ramp(5, 3) : Ramp(3, 3))) << c.path;
    // The chosen path is remembered even when nothing could be loaded from it.
    EXPECT_EQ(w().m_kernelPath, c.path);
  }
  {
    ScriptedUi ui;
    ui.expectFile().choose(folder.file("no/such/folder/k.kernel"));
    ui.expectMessage("PROBLEM OPENING FILE!", "Save Kernel File");
    menu(4326);
  }
  {
    ScriptedUi ui;  // a cancelled dialog does nothing
    ui.expectFile().cancel();
    menu(4239);
    // Relies on the last open case above, which failed and so left the 3 x 3 ramp in place.
    EXPECT_TRUE(SameMatrix(w().m_kernel, Ramp(3, 3)));
  }
}

}  // namespace
