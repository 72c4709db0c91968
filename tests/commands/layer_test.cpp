// The Layer menu through the command table and frame.

#include <cmath>
#include <cstddef>
#include <string>

#include "app/histogramwnd.h"
#include "commands/commandhelpers.h"
#include "image/colorspace.h"
#include "commands/valueforms.h"
#include "numeric/fft.h"
#include "numeric/progress.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/threads.h"

namespace {

using namespace cmdtest;

// The place of the layer settings within the global settings, as the table rows name the block
// that belongs to a command. The row for 4058 starts at the same offset but covers just four
// bytes.
constexpr std::size_t kBlock = offsetof(settings, layerParams);
constexpr std::size_t kBlockSize = sizeof(layerparams);

layerparams& params() { return theSettings.layerParams; }

class LayerCommands : public CommandFixture {};

TEST_F(LayerCommands, EveryCommandThroughTheFrame) {
  using Expected = std::function<void(layer&, layer&, CImageWnd&, Source)>;
  // Each row names the ways its command is run and gives the direct layer operation that must
  // produce the same two layers. Rows whose runs leave out M are the ones that set assigns: there
  // the menu chooses the F2 operation instead of changing pixels.
  const std::vector<CommandCase> cases = {
      {.id = 4017, .runs = "M23",
       .expected = Expected([](layer& t, layer& b, CImageWnd&, Source) { t.copyChannels(b, nullptr, true); }),
       .needsBottom = true},
      {.id = 4052, .runs = "23", .assigns = true,
       .expected = [](layer& t, layer& b, CImageWnd&, Source s) { t.addScaled(s == F3 ? -1 : 1, b, nullptr, true); },
       .needsBottom = true},
      {.id = 4058, .runs = "23", .assigns = true, .block = kBlock, .blockSize = 4,
       .prepare =
           [](CImageWnd&, Source) {
             // The values set here are repeated as literals in the expected call below and have to
             // agree with it.
             params().interpolateLayersCoefficient = 4;
             params().interpolateLayersNormalize = 1;
             params().interpolateLayersOutlierRadius = 1;
           },
       .expected =
           [](layer& t, layer& b, CImageWnd&, Source s) {
             // F3 undoes F2 by interpolating with the inverse coefficient. By 1 / (1 - 1/c), a
             // coefficient of 4 has the inverse 1 / (1 - 1/4) = 4/3.
             t.interpolate(s == F3 ? InterpolationInverse(4) : 4.0f, b, nullptr, true, true, 1.0f);
           },
       .needsBottom = true},
      {.id = 4140, .runs = "M23",
       .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.minWith(b, nullptr, true); }, .needsBottom = true},
      {.id = 4141, .runs = "M23",
       .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.maxWith(b, nullptr, true); }, .needsBottom = true},
      {.id = 4184, .runs = "M23",
       .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.gradientLensBlur(b, nullptr, true); },
       .needsBottom = true},
      {.id = 4088, .runs = "M23", .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd& w, Source) {
             // Makes its own 8 x 4 bottom layer, unlike the 6 x 5 top layer, because matching the
             // canvas is about a difference in size. That is why this row does not set
             // needsBottom.
             MakeBottom(w, 8, 4);
             params().matchCanvasRed = 1;
             params().matchCanvasGreen = 2;
             params().matchCanvasBlue = 3;
           },
       .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.matchCanvas(b, {1, 2, 3}); }},
      {.id = 4246, .runs = "M23", .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd&, Source) {
             params().matchPercentile = 50;
             params().matchIncrement = 25;
           },
       .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.matchLevels(b, 50, 25, true); },
       .needsBottom = true},
      {.id = 4341, .runs = "M23", .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.matchHistograms(b, true); },
       .needsBottom = true},
      {.id = 4256, .runs = "M23", .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd&, Source) {
             params().blendedIterations = 4;
             params().blendedUsePyramid = 0;
           },
       .expected =
           [](layer& t, layer& b, CImageWnd&, Source) { t.combineSharpestFeatures(b, 4, false, true); },
       .needsBottom = true},
      // F2 splits the top layer's rows into the two layers, F3 weaves them back; the selection's
      // rows go with them.
      {.id = 4318, .runs = "23", .assigns = true,
       .expected =
           [](layer& t, layer& b, CImageWnd&, Source s) {
             // The expected selection is built first because it needs the old heights and masks.
             // For F2 on 5 rows it has (5 + 1) / 2 = 3 rows, taken from rows 0, 2 and 4. For F3 it
             // has 3 + 2 = 5, even rows from the top layer's mask and odd rows from the bottom's.
             bitmask rows;
             rows.dim(t.width, s == F2 ? (t.height + 1) / 2 : t.height + b.height).clearAll();
             for (int y = 0; y < rows.height; ++y)
               for (int x = 0; x < rows.width; ++x)
                 rows.set(x, y, s == F2 ? t.mask.get(x, 2 * y) : (y % 2 ? b.mask : t.mask).get(x, y / 2));
             // Gives the bottom layer the same colour space and channels as the top one before its
             // planes are filled in the loop.
             if (s == F2) b.setColorSpace(t.flags);
             for (int i = 0; i < t.channels; ++i) {
               // The top plane is both a source and a destination of the split and of the weave,
               // so the operation reads from this copy.
               matrix whole(t.planes[i]);
               if (s == F2) {
                 whole.deinterlace(t.planes[i], b.planes[i]);
               } else {
                 t.planes[i].interlace(whole, b.planes[i]);
               }
             }
             t.syncViews();
             b.syncViews();
             t.mask = rows;
           },
       .needsBottom = true},
  };
  // The odd height makes the two fields unequal, 3 rows and 2, so the rounding in the split and
  // the weave is exercised.
  runTable(cases, 6, 5);
}

TEST_F(LayerCommands, SecondLayerOnAndOff) {
  ASSERT_TRUE(w().m_displayB.isNull());
  menu(4015);
  ASSERT_EQ(w().m_bottomLayer.width, 6);
  EXPECT_EQ(w().m_bottomLayer.flags, w().m_topLayer.flags);
  EXPECT_EQ(w().m_bottomLayer.planes[1].x[7], 0);
  EXPECT_EQ(w().m_displayB.width(), 6);
  EXPECT_EQ(frameHost.captions.layer, "Layer( On)");
  // Exchanged, then dropped: the first layer is the top layer again. The Mask caption and the
  // visible histogram window follow the top layer (the first has a mask and plane 1 from 100 up,
  // the blank second one no mask and plane 1 all 0).
  struct VisibleHistogram : HistogramHost {
    // Reporting a visible window is what this host is for: the bins checked below must follow the
    // top layer while the histogram is on screen. The other overrides do nothing.
    bool isVisible() const override { return true; }
    void showWithoutActivating() override {}
    void hide() override {}
    void invalidate() override {}
  } histogramHost;
  theHistogramDlg = CHistogramDlg();
  theHistogramDlg.SetHost(&histogramHost);
  // Fills the bins from the first layer as a starting point. The later changes of bin 0 must then
  // come from the exchange command alone.
  theHistogramDlg.Update(*w().m_top);
  EXPECT_EQ(theHistogramDlg.m_bins[1][0], 0);
  EXPECT_EQ(frameHost.captions.mask, "Mask( On)");
  menu(4016);
  // The exchange moves the m_top pointer and leaves each layer object where it is, so the second
  // layer on top means m_top points at m_bottomLayer.
  EXPECT_EQ(w().m_top, &w().m_bottomLayer);
  EXPECT_EQ(frameHost.captions.mask, "Mask(Off)");
  // All of the blank plane falls into bin 0. The 255 is not a pixel count, since a layer 6 wide
  // has a multiple of 6 pixels.
  EXPECT_EQ(theHistogramDlg.m_bins[1][0], 255);
  menu(4016);
  EXPECT_EQ(theHistogramDlg.m_bins[1][0], 0);
  EXPECT_EQ(frameHost.captions.mask, "Mask( On)");
  // The dialog is a global that outlives this test, while the host is a local, so the pointer is
  // taken back before the host goes away.
  theHistogramDlg.SetHost(nullptr);
  // Puts the second layer on top again, so that switching it off has to move both top pointers
  // back to the first layer. Otherwise they would be left on a layer that has just been emptied.
  menu(4016);
  const int paints = windowHost.invalidations;
  menu(4015);
  EXPECT_EQ(frameHost.captions.layer, "Layer(Off)");
  EXPECT_EQ(w().m_top, &w().m_topLayer);
  EXPECT_EQ(w().m_topDisplay, &w().m_displayA);
  EXPECT_GT(windowHost.invalidations, paints) << "the view is not repainted with the first layer";
  EXPECT_EQ(w().m_bottomLayer.count, 0);
  EXPECT_TRUE(w().m_displayB.isNull());
  // X with one layer makes the blank second layer and shows it on top; no pixels move.
  const layer first = Copy(w().m_topLayer);
  forgetUndo();
  menu(4016);
  EXPECT_EQ(w().m_top, &w().m_bottomLayer);
  EXPECT_EQ(w().m_top->planes[0].x[3], 0);
  EXPECT_TRUE(SamePlanes(w().m_topLayer, first));
  EXPECT_FALSE(hasUndo());
  EXPECT_EQ(frameHost.panes[3], "Layer 2 of 2");
}

TEST_F(LayerCommands, NothingHappensForLayersOfOtherSizes) {
  struct Case {
    int id;
    Source source;
    int bottomWidth, bottomHeight;
  } cases[] = {
      {4316, Menu, 6, 4}, {4317, F2, 5, 5}, {4140, Menu, 6, 4}, {4052, F2, 6, 6},
      {4058, F3, 6, 6},   {4246, Menu, 6, 4}, {4341, F2, 6, 4},
      {4318, F3, 6, 3},  // fields whose heights differ by 2
      {4318, F3, 5, 5},  // or whose widths differ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " from " << SourceName(c.source));
    platform::testing::ScriptedUi ui;
    Picture(6, 5);
    Bottom(c.bottomWidth, c.bottomHeight);
    // Both layers and the top layer's mask are compared with copies, and no undo copy may be left:
    // a refusal has to come before anything is touched.
    const layer top = Copy(*w().m_top), bottom = Copy(*w().m_bottom);
    forgetUndo();
    run(c.id, c.source);
    EXPECT_TRUE(SamePlanes(*w().m_top, top));
    EXPECT_TRUE(SameMask(w().m_top->mask, top.mask));
    EXPECT_TRUE(SamePlanes(*w().m_bottom, bottom));
    EXPECT_FALSE(hasUndo());
  }
}

TEST_F(LayerCommands, SecondLayerWithoutRoomForItsDisplay) {
  platform::testing::ScriptedUi ui;
  ui.expectMessage(kFailedToCreateBitmap);
  // The limit makes the second layer's display bitmap fail to allocate. It is a static setting, so
  // it is lifted right after the command to keep it from reaching other tests.
  platform::Surface24::setAllocationLimit(16);
  menu(4015);
  platform::Surface24::setAllocationLimit(0);
  EXPECT_TRUE(w().m_displayB.isNull());
  EXPECT_EQ(w().m_top, &w().m_topLayer);
}

TEST_F(LayerCommands, TopEqualsBottomWholeOnlyWithoutConditionalOperations) {
  struct Case {
    std::uint8_t cond;
    bool copied;
  } cases[] = {{0, true}, {1, false}};
  // The bottom layer is 4 x 3 against a 6 x 5 top. With conditional operations off, the whole
  // layer replaces the top one, size included; with them on, the differing sizes make the command
  // do nothing.
  for (const Case& c : cases) {
    Picture(6, 5);
    Bottom(4, 3);
    theSettings.conditionalOperations = c.cond;
    const layer before = Copy(*w().m_top);
    menu(4017);
    EXPECT_TRUE(SamePlanes(*w().m_top, c.copied ? w().m_bottomLayer : before)) << int{c.cond};
  }
  // A bottom layer without pixels is not copied over the image.
  theSettings.conditionalOperations = 0;
  Picture(6, 5);
  w().m_bottomLayer.clear(false);
  const layer before = Copy(*w().m_top);
  menu(4017);
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
}

TEST_F(LayerCommands, InterpolateLayersTakesTheStrokeOnlyWithConditionalOperations) {
  // A coefficient of 2 is its own inverse, so the F3 run below can be expected with the same 2.
  params().interpolateLayersCoefficient = 2;
  params().interpolateLayersNormalize = 0;
  for (std::uint8_t cond : {0, 1}) {
    Picture(6, 5);
    Bottom(6, 5);
    theSettings.conditionalOperations = cond;
    // The stroke covers the single pixel (1, 1). With conditional operations on, the expected call
    // is limited by it; with them off it gets a null mask and the stroke must be ignored.
    strokeMask = bitmask(6, 5);
    strokeMask.clearAll();
    strokeMask.set(1, 1, true);
    layer expected = Copy(*w().m_top);
    bitmask stroke = strokeMask;
    expected.interpolate(2, w().m_bottomLayer, cond ? &stroke : nullptr, cond != 0, false, 0);
    key(4058, F3);  // 1 / (1 - 1/2) = 2
    EXPECT_TRUE(SamePlanes(*w().m_top, expected)) << int{cond};
    // The stroke mask is shared with the frame, so it is released before the next pass sets up a
    // new picture.
    strokeMask.release();
  }
}

TEST_F(LayerCommands, ViewPolynomialCoefficientsShowsOneBoxPerChannel) {
  // Degree 2 means three coefficients of the eight stored per channel. The loop fills all eight,
  // so showing too many would change the text. Channel 2, for example, must show 1, 2 and 3.
  params().matchPolynomialDegree = 2;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 8; ++k) params().polynomialCoefficients[c][k] = 0.5f * static_cast<float>(c + 1) + k;
  w().m_topLayer.clear(false);  // needs no image
  platform::testing::ScriptedUi ui;
  for (int c = 0; c < 3; ++c) {
    std::string text;
    for (int k = 0; k < 3; ++k) text += FormatText("\n %18.15e", params().polynomialCoefficients[c][k]);
    ui.expectMessage(text, FormatText("Channel %d", c + 1));
  }
  menu(4342);
  // With this set, choosing the command only makes it the F2 operation. The three scripted boxes
  // were used up by the first call, so this one must not open any.
  ctrlAssign = true;
  menu(4342);
  EXPECT_EQ(w().m_f2Operation, 4342);
}

TEST_F(LayerCommands, TilingFillsTheCanvasRowByRow) {
  Bottom(10, 6);
  menu(4228);
  EXPECT_EQ(w().m_f2Operation, 4228);
  // Copied after the menu choice, this is the model of the canvas: each accepted tile is pasted
  // into it as well, and the bottom layer must match it after every step.
  layer canvas = Copy(w().m_bottomLayer);
  // Tiles of 4 x 3: two fit in a row, then a new row below. The third row starts at the bottom
  // edge (its tiles fall outside); the next row passes it, and there tiling stops for good.
  const int places[][2] = {{0, 0}, {4, 0}, {0, 3}, {4, 3}, {0, 6}, {4, 6}, {0, 9}};
  for (int t = 0; t < 9; ++t) {
    SCOPED_TRACE(t);
    Picture(4, 3);
    // Every tile gets its own value in plane 0, from 500 to 508, so a tile pasted in the wrong
    // place or order is noticed.
    for (int i = 0; i < 12; ++i) w().m_topLayer.planes[0].x[i] = 500.0f + t;
    const layer tile = Copy(w().m_topLayer);
    forgetUndo();
    key(4228, F2);
    if (t < 7) {
      canvas.pasteAt(places[t][0], places[t][1], tile);
      // The undo copy holds the tile as it was before the top layer was replaced by a view of the
      // canvas.
      EXPECT_TRUE(undoHolds(tile));
      EXPECT_TRUE(SamePlanes(*w().m_top, canvas)) << "the top layer shows the canvas";
    } else {
      EXPECT_FALSE(hasUndo()) << "tiling has stopped";
      EXPECT_TRUE(SamePlanes(*w().m_top, tile));
    }
    EXPECT_TRUE(SamePlanes(w().m_bottomLayer, canvas));
  }
}

TEST_F(LayerCommands, CtrlBreakInCombineSharpestFeaturesLeavesABlackImage) {
  viqtest::TestHooks hooks;
  Bottom(6, 5);
  params().blendedIterations = 4;
  const layer before = Copy(*w().m_top);
  forgetUndo();
  w().m_timeText.clear();
  // The break is pressed before the command starts, so the blending is interrupted with nothing
  // accumulated. The command does not restore the picture itself; the undo copy taken beforehand
  // is the way back.
  hooks.pressBreak();
  menu(4256);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < w().m_top->count; ++i) ASSERT_EQ(w().m_top->planes[c].x[i], 0);
  EXPECT_TRUE(undoHolds(before));
  EXPECT_FALSE(w().m_timeText.empty()) << "refreshed";
}

// FFT and its inverse, with the centre and polar switches, on a 30 x 20 picture.
class FftCommand : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    Picture(30, 20);
    // Without an extra border the size simply goes up to the next power of two, so both 30 and 20
    // become 32.
    theSettings.miscParams.fftMinimumBorder = 0;
  }
};

TEST_F(FftCommand, ForwardAndBackAgain) {
  struct Case {
    bool centre, polar;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "centre " << c.centre << " polar " << c.polar);
    // A fresh picture each time, because the forward transform drops the mask and the inverse
    // leaves small rounding errors in the pixels.
    Picture(30, 20);
    theSettings.miscParams.fftCenterOrigin = c.centre;
    theSettings.miscParams.fftConvertToMagnitudeAndPhase = c.polar;
    const layer before = Copy(*w().m_top);
    forgetUndo();
    key(4333, F2);
    ASSERT_EQ(w().m_top->width, 32);
    ASSERT_EQ(w().m_top->height, 32);
    EXPECT_EQ(w().m_bottom->width, 32);
    EXPECT_EQ(w().m_bottomDisplay->width(), 32);
    EXPECT_FALSE(w().m_top->hasMask()) << "the transform drops the mask";
    EXPECT_FALSE(hasUndo());
    // Only the plain form is compared with a direct transform: the top layer holds the real part
    // and the bottom layer the imaginary part. The other three combinations are checked by the way
    // back alone.
    if (!c.centre && !c.polar) {
      matrix padded, re, im;
      // The padding is split evenly: 1 + 30 + 1 = 32 across and 6 + 20 + 6 = 32 down.
      padded.padBorders(before.planes[1], 1, 1, 6, 6);
      padded.fft2d(re, im);
      for (int i = 0; i < re.mn; ++i) {
        ASSERT_NEAR(w().m_top->planes[1].x[i], re.x[i], 1e-4) << i;
        ASSERT_NEAR(w().m_bottom->planes[1].x[i], im.x[i], 1e-4) << i;
      }
    }
    // The inverse also cuts the padding off again, which is why the result can be compared pixel
    // by pixel with the 30 x 20 original. Unlike the forward run, it leaves an undo copy.
    key(4333, F3);
    ASSERT_EQ(w().m_top->width, 30);
    ASSERT_EQ(w().m_top->height, 20);
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < before.count; ++i)
        ASSERT_NEAR(w().m_top->planes[ch].x[i], before.planes[ch].x[i], 1e-3) << ch << " " << i;
    EXPECT_TRUE(hasUndo());
  }
  // Nothing is pending any more.
  platform::testing::ScriptedUi ui;
  ui.expectMessage("Can't perform inverse FFT because\nFFT not previously performed.");
  key(4333, F3);
}

TEST_F(FftCommand, InverseRefusals) {
  struct Case {
    int bottomWidth, bottomHeight;  // the bottom layer after the transform
    const char* message;
  } cases[] = {
      {32, 16, "Can't perform inverse FFT because\nlayers are of different dimensions."},
      {0, 0, "Can't perform inverse FFT because\n dimensions are not a power of two."},
  };
  for (const Case& c : cases) {
    Picture(30, 20);
    key(4333, F2);
    // The first case leaves the 32 x 32 transform on top and replaces the bottom layer by one of
    // 32 x 16. The second makes both layers 24 x 24: they agree in size and so pass that check,
    // but 24 is no power of two.
    if (c.bottomWidth) {
      MakeBottom(w(), c.bottomWidth, c.bottomHeight);
    } else {
      Picture(24, 24);  // both layers 24 x 24
      MakeBottom(w(), 24, 24);
    }
    const layer before = Copy(*w().m_top);
    platform::testing::ScriptedUi ui;
    ui.expectMessage(c.message);
    key(4333, F3);
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
    // The transform is forgotten with the message.
    ui.expectMessage("Can't perform inverse FFT because\nFFT not previously performed.");
    key(4333, F3);
  }
}

TEST_F(FftCommand, TheMenuDropsTheMaskEvenWhenThePageIsCancelled) {
  theSettings.autoQuery = 1;
  platform::testing::ScriptedUi ui;
  // The page is answered with Cancel. The mask is gone by then, yet the F2 operation and the size
  // of 30 show that nothing was assigned or transformed.
  ui.expectProperties(150, 1).result(2);
  ASSERT_TRUE(w().m_top->hasMask());
  const int f2 = w().m_f2Operation;
  menu(4333);
  EXPECT_FALSE(w().m_top->hasMask());
  EXPECT_EQ(w().m_f2Operation, f2);
  EXPECT_EQ(w().m_top->width, 30);
}

TEST_F(FftCommand, FourChannelLayersKeepEveryPlaneInStep) {
  // Deinterlacing and the FFT move the alpha plane with the others, and come back.
  for (int id : {4318, 4333}) {
    SCOPED_TRACE(id);
    viqtest::SetPicture(w(), 30, 20, kSpaceRgba | 15);
    // The pattern repeats every 17 pixels, which does not divide the width of 30, so neighbouring
    // rows differ and rows woven back in the wrong order would show.
    for (int i = 0; i < 600; ++i) w().m_topLayer.planes[3].x[i] = static_cast<float>(i % 17);
    const layer before = Copy(*w().m_top);
    key(id, F2);
    for (const layer* l : {w().m_top, w().m_bottom}) {
      ASSERT_EQ(l->channels, 4);
      // Each plane's own size must equal the layer's, alpha included, after both the split into
      // fields and the padding to a power of two.
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(l->planes[c].m, l->width);
        EXPECT_EQ(l->planes[c].n, l->height);
      }
    }
    key(id, F3);
    ASSERT_EQ(w().m_top->height, 20);
    for (int i = 0; i < 600; ++i) ASSERT_NEAR(w().m_top->planes[3].x[i], before.planes[3].x[i], 1e-3) << i;
  }
}

TEST_F(FftCommand, ThreadsGiveTheBitsOfOneThread) {
  // Magnitude and phase (and back) run on all threads; both layers after the transform, and the
  // picture after the inverse, hold the bits of one thread.
  theSettings.miscParams.fftCenterOrigin = true;
  theSettings.miscParams.fftConvertToMagnitudeAndPhase = true;
  viqtest::ExpectThreadsKeepBits("transform and back", [&] {
    Picture(30, 20);
    std::vector<unsigned char> bits;
    // Collects the raw bytes of the floats, because the results must be identical and not merely
    // close. The order is both layers after the transform, then the top layer after the inverse.
    auto keep = [&bits](const layer& l) {
      for (int c = 0; c < l.channels; ++c) {
        const auto* p = reinterpret_cast<const unsigned char*>(l.planes[c].x);
        bits.insert(bits.end(), p, p + sizeof(float) * static_cast<std::size_t>(l.count));
      }
    };
    key(4333, F2);
    keep(*w().m_top);
    keep(*w().m_bottom);
    key(4333, F3);
    keep(*w().m_top);
    return bits;
  });
}

TEST(FftSizes, PowersOfTwoFromTwoTo262144) {
  // A result of 0 means the size is accepted and 1 that it is refused. 1 is a power of two but too
  // small, 262144 is 2 to the 18th and the largest accepted, and zero and negative sizes are
  // refused too.
  struct Case {
    int n, result;
  } cases[] = {{1, 1}, {2, 0}, {3, 1}, {512, 0}, {262144, 0}, {524288, 1}, {0, 1}, {-2, 1}};
  for (const Case& c : cases) EXPECT_EQ(CheckFftSize(c.n), c.result) << c.n;
}

}  // namespace
