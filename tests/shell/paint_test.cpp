// Painting an image window offscreen and reading the pixels back: orientation, background
// grey, channel views, the mask views, the alpha view, fitted display with every
// interpolation method and the rubber band.

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "app/qt/imageview.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/matrix2.h"

namespace {

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.backgroundGrey = 50;
    view = std::make_unique<ImageView>(nullptr);
    view->resize(8, 6);
    // A 3 x 2 RGB picture: each pixel's red is 10 * (x + 1), green 100 + y, blue 7.
    w().m_topLayer = layer(3, 2, 16 | 7);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        int i = x + 3 * y;
        w().m_topLayer.planes[0].x[i] = 10.0f * (x + 1);
        w().m_topLayer.planes[1].x[i] = 100.0f + y;
        w().m_topLayer.planes[2].x[i] = 7.0f;
      }
    }
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  }
  void TearDown() override { theSettings = settings(); }

  CImageWnd& w() { return view->wnd(); }
  QImage shot() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  std::unique_ptr<ImageView> view;
};

TEST_F(PaintTest, PictureIsCentredUprightOnTheBackgroundGrey) {
  QImage img = shot();
  ASSERT_EQ(img.size(), QSize(8, 6));
  EXPECT_EQ(img.pixelColor(0, 0), QColor(50, 50, 50));
  EXPECT_EQ(img.pixelColor(7, 5), QColor(50, 50, 50));
  // Placement: x from 8 - (3 + 8) / 2 = 3; the bottom row 0 lies 6 - (2 + 6) / 2 = 2 rows above
  // the window's bottom, that is on window row 3, and row 1 above it.
  EXPECT_EQ(img.pixelColor(3, 3), QColor(10, 100, 7));
  EXPECT_EQ(img.pixelColor(5, 3), QColor(30, 100, 7));
  EXPECT_EQ(img.pixelColor(3, 2), QColor(10, 101, 7));
  EXPECT_EQ(img.pixelColor(6, 3), QColor(50, 50, 50));
  int x = 5, y = 2;
  w().WindowToImage(x, y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 1);
  x = 0, y = 0;
  w().WindowToImage(x, y);
  EXPECT_EQ(x, 0) << "left of the picture: column 0";
  EXPECT_EQ(y, 1) << "above the picture: the top row";
}

TEST_F(PaintTest, ChannelViewsShowOneByteAsGrey) {
  struct Case {
    int presses;
    QColor expected;
  } cases[] = {{1, QColor(10, 10, 10)}, {2, QColor(100, 100, 100)}, {3, QColor(7, 7, 7)}, {4, QColor(10, 100, 7)}};
  for (const Case& c : cases) {
    w().m_channelView = 0;
    for (int i = 0; i < c.presses; ++i) w().OnViewingNormal();
    EXPECT_EQ(shot().pixelColor(3, 3), c.expected) << c.presses;
  }
  CmdUI ui;
  w().m_channelView = 2;
  w().OnUpdateViewingNormal(ui);
  EXPECT_EQ(ui.text, "Green->Blue\tF7");
}

TEST_F(PaintTest, MaskViewsBlackenInsideOrOutside) {
  w().m_topLayer.mask.dim(3, 2);
  w().m_topLayer.mask.clearAll();
  w().m_topLayer.mask.set(1, 0, true);
  // A new window shows the inside of the mask black.
  QImage img = shot();
  EXPECT_EQ(img.pixelColor(4, 3), QColor(0, 0, 0));
  EXPECT_EQ(img.pixelColor(3, 3), QColor(10, 100, 7));
  w().OnShowMasked();
  img = shot();
  EXPECT_EQ(img.pixelColor(4, 3), QColor(20, 100, 7));
  EXPECT_EQ(img.pixelColor(3, 3), QColor(0, 0, 0));
  EXPECT_EQ(img.pixelColor(0, 0), QColor(50, 50, 50)) << "the margins keep the background";
  w().OnShowMasked();
  EXPECT_EQ(shot().pixelColor(3, 3), QColor(10, 100, 7)) << "both views off";
}

TEST_F(PaintTest, CombinedAndDifferenceOfTwoLayers) {
  w().m_bottomLayer = w().m_topLayer;
  for (int i = 0; i < 6; ++i) w().m_bottomLayer.planes[0].x[i] = 110.0f;
  ASSERT_TRUE(CImageWnd::RenderInto(w().m_bottomLayer, *w().m_bottomDisplay));
  theSettings.layerParams.showCombinedWeightForBottomLayer = 1.0f;
  w().OnShowCombined();
  QImage img = shot();
  EXPECT_EQ(img.pixelColor(3, 3), QColor(110, 100, 7)) << "weight 1 shows the bottom layer";
  EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 0, 0)) << "and black margins";
  w().OnShowDifference();
  img = shot();
  EXPECT_EQ(img.pixelColor(3, 3), QColor(100, 0, 0));
}

TEST_F(PaintTest, AlphaViewCompositesOverTheBackground) {
  layer rgba(3, 2, 8192 | 15);
  for (int i = 0; i < 6; ++i) {
    rgba.planes[0].x[i] = 250.0f;
    rgba.planes[1].x[i] = 0.0f;
    rgba.planes[2].x[i] = 0.0f;
    rgba.planes[3].x[i] = 51.0f;  // a = 0.2
  }
  w().m_topLayer = rgba;
  ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  // trunc(50 * 0.8 + 250 * 0.2) = 90, trunc(50 * 0.8) = 40.
  EXPECT_EQ(shot().pixelColor(4, 3), QColor(90, 40, 40));
}

TEST_F(PaintTest, FittedDisplayWithEveryInterpolationMethod) {
  view->resize(40, 20);
  for (int i = 0; i < 6; ++i) {
    w().m_topLayer.planes[0].x[i] = 200.0f;
    w().m_topLayer.planes[1].x[i] = 60.0f;
    w().m_topLayer.planes[2].x[i] = 30.0f;
  }
  ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  w().OnSizedToFit();
  ASSERT_TRUE(w().m_fitToScreen);
  for (int method = 0; method <= 6; ++method) {
    theSettings.viewParams.interpolationMethod = method;
    QImage img = shot();
    // s = max(3/40, 2/20) = 0.1: a 30 x 20 picture from x = 5.
    EXPECT_DOUBLE_EQ(w().m_fitScale, 0.1);
    QColor c = img.pixelColor(20, 10);
    EXPECT_NEAR(c.red(), 200, 2) << method;
    EXPECT_NEAR(c.green(), 60, 2) << method;
    EXPECT_NEAR(c.blue(), 30, 2) << method;
    EXPECT_EQ(img.pixelColor(1, 10), QColor(50, 50, 50)) << method;
  }
}

// Each method's picture is the display image resampled with that method's weight tables (the
// 3 x 2 picture brought to 30 x 20 in a 40 x 20 window, at x = 5): Lanczos of the set order,
// Keys cubic with the set parameter, linear and box tables.
TEST_F(PaintTest, FittedDisplayIsTheResamplingOfItsMethodsTables) {
  view->resize(40, 20);
  w().m_topLayer.planes[2].x[4] = 250.0f;
  ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  w().OnSizedToFit();
  theSettings.viewParams.lanczosOrder = 2;
  theSettings.viewParams.bicubicParameter = -0.75f;
  const bitmap24 source(w().m_topDisplay->topRow(), 3, 2);
  struct Case {
    int method;
    void (*tables)(matrix& wx, matrix& wy);
  } cases[] = {
      {2, [](matrix& wx, matrix& wy) { wx.lanczosWeightsForSize(2, 3, 30, 0), wy.lanczosWeightsForSize(2, 2, 20, 0); }},
      {3, [](matrix& wx, matrix& wy) { wx.cubicWeightsForSize(-0.75, 3, 30, 0), wy.cubicWeightsForSize(-0.75, 2, 20, 0); }},
      {4, [](matrix& wx, matrix& wy) { wx.linearWeightsForSize(3, 30, 0), wy.linearWeightsForSize(2, 20, 0); }},
      {5, [](matrix& wx, matrix& wy) { wx.boxWeightsForSize(3, 30, 0), wy.boxWeightsForSize(2, 20, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    theSettings.viewParams.interpolationMethod = c.method;
    matrix wx, wy;
    c.tables(wx, wy);
    bitmap24 fitted;
    fitted.create(30, 20);
    fitted.resampleSeparable(source, wx, wy, false, false);
    const QImage img = shot();
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        const std::uint8_t* p = fitted.rows[y] + 3 * x;
        ASSERT_EQ(img.pixelColor(5 + x, 19 - y), QColor(p[2], p[1], p[0])) << x << ", " << y;
      }
  }
}

TEST_F(PaintTest, FittedCombinedAndDifferenceResampleTheBottomLayer) {
  view->resize(40, 20);
  for (int i = 0; i < 6; ++i) w().m_topLayer.planes[0].x[i] = 100.0f;
  w().m_bottomLayer = w().m_topLayer;
  for (int i = 0; i < 6; ++i) w().m_bottomLayer.planes[0].x[i] = 180.0f;
  ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  w().OnSizedToFit();
  theSettings.layerParams.showCombinedWeightForBottomLayer = 0.5f;
  struct Case {
    int method;
    bool combined;
    int red;  // at the centre; -1: the plain top picture (methods 0 and 6 show no two-layer view)
  } cases[] = {{4, true, 140}, {2, false, 80}, {5, true, 140}, {0, true, -1}, {6, false, -1}};
  for (const Case& c : cases) {
    theSettings.viewParams.interpolationMethod = c.method;
    w().m_showCombined = c.combined;
    w().m_showDifference = !c.combined;
    QImage img = shot();
    EXPECT_NEAR(img.pixelColor(20, 10).red(), c.red < 0 ? 100 : c.red, 2) << c.method;
    if (c.red >= 0) {
      // Margins: combined blends the grey with black, difference leaves the grey.
      EXPECT_EQ(img.pixelColor(1, 10).red(), c.combined ? 25 : 50) << c.method;
    }
  }
}

// The fitted view's transforms against its drawing, for bands above and below the picture, bands
// left and right, and pictures smaller than the window, with the default method and the two the
// platform stretches. What the drawing shows at a window pixel is read off pictures in which
// every 15th column (or row) is white: three shifts of that pattern per shot, one per colour
// byte, five shots per axis. At each window pixel the lit image pixel that shows the brightest is
// the one the drawing shows there (those within 3 levels of it tie with it: the platform's
// smoothing rounds its weights). A click names that pixel, and the window pixel that a corner of
// the rubber band's outline runs through shows the corner's pixel.
TEST_F(PaintTest, FittedViewNamesThePixelTheDrawingShowsUnderThePointer) {
  constexpr int kPeriod = 15;
  struct Layout {
    int dw, dh, cw, ch;
  } layouts[] = {{2000, 1200, 1024, 768}, {1300, 1100, 1024, 768}, {301, 203, 1024, 768}, {203, 301, 1024, 768}};
  for (const Layout& L : layouts) {
    view->resize(L.cw, L.ch);
    w().m_topLayer = layer(L.dw, L.dh, 16 | 7);
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
    if (!w().m_fitToScreen) w().OnSizedToFit();
    platform::Surface24& d = *w().m_topDisplay;
    // Lights the image pixels whose column (or row) is `phase + 5 * byte` modulo 15 in colour
    // byte `byte`; with a negative phase every pixel is white.
    auto draw = [&](bool columns, int phase) {
      for (int y = 0; y < L.dh; ++y) {
        std::uint8_t* row = d.row(y);
        for (int x = 0; x < L.dw; ++x) {
          for (int b = 0; b < 3; ++b) {
            const int at = (columns ? x : y) % kPeriod;
            row[3 * x + b] = phase < 0 || at == phase + 5 * b ? 255 : 0;
          }
        }
      }
    };
    for (int method : {1, 0, 6}) {
      SCOPED_TRACE(testing::Message() << L.dw << " x " << L.dh << " in " << L.cw << " x " << L.ch << ", method "
                                      << method);
      theSettings.viewParams.interpolationMethod = method;
      draw(true, -1);
      const QImage white = shot();
      QRect picture;
      for (int y = 0; y < white.height(); ++y)
        for (int x = 0; x < white.width(); ++x)
          if (white.pixelColor(x, y) != QColor(50, 50, 50)) picture |= QRect(x, y, 1, 1);
      ASSERT_FALSE(picture.isEmpty());
      for (bool columns : {true, false}) {
        SCOPED_TRACE(columns ? "columns" : "rows");
        // Window pixels along the picture's middle row (or column), the i-th at first + i.
        const int first = columns ? picture.left() : picture.top(), count = columns ? picture.width() : picture.height();
        const int n = columns ? L.dw : L.dh;
        auto windowPoint = [&](int k) {
          return columns ? QPoint(k, picture.center().y()) : QPoint(picture.center().x(), k);
        };
        // Brightness of each phase at each window pixel.
        std::vector<std::array<int, kPeriod>> bright(count);
        for (int phase = 0; phase < 5; ++phase) {
          draw(columns, phase);
          const QImage img = shot();
          for (int i = 0; i < count; ++i) {
            const QColor c = img.pixelColor(windowPoint(first + i));
            bright[i][phase] = c.blue();
            bright[i][phase + 5] = c.green();
            bright[i][phase + 10] = c.red();
          }
        }
        // The image pixels each window pixel shows, in image order (row 0 at the bottom).
        std::vector<std::vector<int>> shows(count);
        std::vector<std::vector<int>> shownAt(n);
        for (int i = 0; i < count; ++i) {
          // Near which image pixel the window pixel lies, to tell the lit pixels of one phase apart.
          const double along = (i + 0.5) * n / count;
          const double near = columns ? along : n - along;
          const int most = *std::max_element(bright[i].begin(), bright[i].end());
          ASSERT_GT(most, 0) << "window pixel " << first + i;
          for (int phase = 0; phase < kPeriod; ++phase) {
            if (bright[i][phase] < most - 3) continue;
            const int pixel = phase + kPeriod * static_cast<int>(std::lround((near - 0.5 - phase) / kPeriod));
            if (pixel < 0 || pixel >= n) continue;
            shows[i].push_back(pixel);
            shownAt[pixel].push_back(first + i);
          }
        }
        for (int i = 0; i < count; ++i) {
          int x = windowPoint(first + i).x(), y = windowPoint(first + i).y();
          w().WindowToImage(x, y);
          const int named = columns ? x : y;
          // A window pixel whose centre lies on the border of two image pixels is over both,
          // whichever of them a stretch by the platform takes.
          const bool border = (2 * i + 1) * static_cast<long long>(n) % (2 * count) == 0;
          const int below = static_cast<int>((2 * i + 1) * static_cast<long long>(n) / (2 * count));
          const int borderAt = columns ? below : n - below;
          if (border && (named == borderAt - 1 || named == borderAt)) continue;
          ASSERT_NE(std::find(shows[i].begin(), shows[i].end(), named), shows[i].end())
              << "window pixel " << first + i << " names " << named << ", shows "
              << (shows[i].empty() ? -1 : shows[i].front());
        }
        for (int pixel = 0; pixel < n; ++pixel) {
          if (shownAt[pixel].empty()) continue;
          int xw = 0, yw = 0;
          w().ImageToWindow(xw, yw, columns ? pixel : 0, columns ? 0 : pixel);
          const int at = columns ? xw : yw - 1;
          ASSERT_NE(std::find(shownAt[pixel].begin(), shownAt[pixel].end(), at), shownAt[pixel].end())
              << "image pixel " << pixel << " goes to window pixel " << at << ", shows at " << shownAt[pixel].front();
        }
      }
    }
  }
}

TEST_F(PaintTest, RubberBandLeavesNoTrace) {
  QImage before = shot();
  w().m_rubberDragging = true;
  // As the button press sets them: all three corners at the anchor, then the mouse moves.
  w().m_rubberAnchor[0] = w().m_rubberPrevious[0] = 1;
  w().m_rubberAnchor[1] = w().m_rubberPrevious[1] = 1;
  w().m_rubberCurrent[0] = 6, w().m_rubberCurrent[1] = 5;
  QImage during = shot();
  EXPECT_NE(during, before);
  EXPECT_EQ(during.pixelColor(1, 0), QColor(205, 205, 205)) << "the outline inverts the grey";
  // The outline of the corners (1, 1) and (6, 5), each run stopping before its end: row 0 from
  // x = 1 to 5, column 6 from y = 0 to 3, row 4 from x = 6 down to 2 and column 1 from y = 4
  // down to 1; every other pixel as it was.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool outline = (y == 0 && x >= 1 && x <= 5) || (x == 6 && y <= 3) || (y == 4 && x >= 2 && x <= 6) ||
                           (x == 1 && y >= 1 && y <= 4);
      const QColor b = before.pixelColor(x, y);
      const QColor expected = outline ? QColor(255 - b.red(), 255 - b.green(), 255 - b.blue()) : b;
      ASSERT_EQ(during.pixelColor(x, y), expected) << x << ", " << y;
    }
  w().m_rubberCurrent[0] = 4, w().m_rubberCurrent[1] = 4;
  shot();
  // Released: the next paint composes the picture again.
  w().m_rubberDragging = false;
  EXPECT_EQ(shot(), before);
}

}  // namespace
