// The Layer commands that match, clone or align the top layer to the bottom layer, through the
// command table and frame: Least Absolute Deviations Match with its stored polynomials, Apply
// Polynomial Transformation, Seamless Cloning and Elastic Alignment.

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;

constexpr int kLadMatch = 4139, kApplyPolynomial = 4343, kSeamlessCloning = 4253, kElasticAlignment = 4242;
constexpr std::size_t kBlock = offsetof(settings, layerParams);
constexpr std::size_t kBlockSize = sizeof(layerparams);

layerparams& params() { return theSettings.layerParams; }
bool cond() { return theSettings.conditionalOperations != 0; }

class LayerMatching : public CommandFixture {};

TEST_F(LayerMatching, EveryCommandThroughTheFrame) {
  using Expected = std::function<void(layer&, layer&, CImageWnd&, Source)>;
  const std::vector<CommandCase> cases = {
      // The fitted coefficients land in the block; the fit of the step's run gives the same.
      {.id = kLadMatch, .runs = "M23", .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd&, Source) {
             params().matchPolynomialDegree = 2;
             params().matchExcludePixelsInChannel2 = 1;
             params().matchChannel2AtMost = 105;
             params().matchChannel2AtLeast = 0;
           },
       .expected = Expected([](layer& t, layer& b, CImageWnd&, Source) {
         const layerparams& p = params();
         float c[3][8] = {};
         t.ladMatchTo(2, b, false, p.matchChannel1AtMost, p.matchChannel1AtLeast, true, 105, 0, false,
                      p.matchChannel3AtMost, p.matchChannel3AtLeast, cond(), 1e-7f, 50, false, c[0], c[1], c[2]);
         for (int k = 0; k < 3; ++k)
           for (int i = 0; i <= 2; ++i) EXPECT_EQ(p.polynomialCoefficients[k][i], c[k][i]) << k << " " << i;
       }),
       .needsBottom = true},
      {.id = kApplyPolynomial, .runs = "M23", .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd&, Source) {
             params().matchPolynomialDegree = 2;
             for (int k = 0; k < 3; ++k) {
               params().polynomialCoefficients[k][0] = 3.0f + k;
               params().polynomialCoefficients[k][1] = 0.5f;
               params().polynomialCoefficients[k][2] = 0.01f;
             }
           },
       .expected =
           [](layer& t, layer&, CImageWnd&, Source) {
             const layerparams& p = params();
             t.applyPolynomial(2, p.polynomialCoefficients[0], p.polynomialCoefficients[1],
                               p.polynomialCoefficients[2], cond());
           }},
      // The region of the top layer's mask is cloned in.
      {.id = kSeamlessCloning, .runs = "23", .assigns = true, .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd&, Source) {
             params().blendedIterations = 20;
             params().blendedMode = 1;
           },
       .expected =
           [](layer& t, layer& b, CImageWnd&, Source) {
             const layerparams& p = params();
             t.seamlessClone(b, 20, p.blendedInsideWeight, p.blendedOutsideWeight, 1, nullptr);
           },
       .needsBottom = true},
      {.id = kElasticAlignment, .runs = "23", .assigns = true,
       .prepare =
           [](CImageWnd&, Source) {
             theSettings.stackParams.blockAlignBlockSize = 4;
             theSettings.stackParams.blockAlignSearchRadius = 1.9f;  // a radius of one pixel
           },
       .expected =
           [](layer& t, layer& b, CImageWnd&, Source) {
             const stackparams& p = theSettings.stackParams;
             t.elasticAlignLayers(b, 4, 1, p.blockAlignCoordinateSmoothing, p.blockAlignInterpolationAccuracy);
           },
       .needsBottom = true},
  };
  runTable(cases, 12, 10);
}

TEST_F(LayerMatching, MatchStoresThePolynomialsThatApplyAndViewUse) {
  // The bottom layer is 2 x top + 5 in every channel: the match finds (5, 2) and makes the top
  // layer the bottom one; Apply Polynomial does the same to the picture again; View shows them.
  Picture(12, 10);
  w().m_topLayer.freeMask();
  const layer original = Copy(*w().m_top);
  w().m_bottomLayer = original;
  for (int c = 0; c < 3; ++c) w().m_bottomLayer.planes[c].apply([](float v) { return 2 * v + 5; });
  ASSERT_TRUE(CImageWnd::RenderInto(w().m_bottomLayer, w().m_displayB));
  params().matchPolynomialDegree = 1;
  menu(kLadMatch);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(params().polynomialCoefficients[c][0], 5, 1e-2) << c;
    EXPECT_NEAR(params().polynomialCoefficients[c][1], 2, 1e-4) << c;
    for (int i = 0; i < w().m_top->count; ++i)
      ASSERT_NEAR(w().m_top->planes[c].x[i], w().m_bottom->planes[c].x[i], 0.05) << c << " " << i;
  }
  *w().m_top = original;
  menu(kApplyPolynomial);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < w().m_top->count; ++i)
      ASSERT_NEAR(w().m_top->planes[c].x[i], w().m_bottom->planes[c].x[i], 0.05) << c << " " << i;
  platform::testing::ScriptedUi ui;
  for (const char* caption : {"Channel 1", "Channel 2", "Channel 3"}) ui.expectMessageCaption(caption);
  menu(4342);
  EXPECT_TRUE(ui.done());
}

TEST_F(LayerMatching, NothingHappensWithoutABottomLayerOfTheTopLayersSize) {
  for (int id : {kLadMatch, kSeamlessCloning, kElasticAlignment}) {
    SCOPED_TRACE(id);
    platform::testing::ScriptedUi ui;
    Bottom(12, 9);
    expectIgnored(id);
  }
}

}  // namespace
