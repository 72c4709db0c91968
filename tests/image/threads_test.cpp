// The layer operations that run their pixels or rows on several threads give the bits of one
// thread, on layers cut into many chunks with odd edges.

#include <gtest/gtest.h>

#include <fitsio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "image/colorspace.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "image/png_idat.h"
#include "image/rowbands.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"

namespace {

using viqtest::ExpectThreadsKeepBits;
using Bytes = std::vector<unsigned char>;

// Both sizes are prime, so bands of several rows or blocks of several columns leave a shorter one
// at the end, unless one covers the whole side.
constexpr int kW = 157, kH = 43;

// Adds up a wave with its own frequency per channel, a fine texture of 0 to 10 and a drop of 60
// right of x = 80, so that a sample taken from the wrong place is likely to show. The values stay
// between -30 and 220.
layer photoLike() {
  layer L(kW, kH, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        L.planes[c].z[y][x] = static_cast<float>(120 + 90 * std::sin(0.07 * x * (c + 1) + 0.13 * y) +
                                                 (x * 7 + y * 3 + c) % 11 - (x > 80 ? 60 : 0));
  return L;
}

// Applies each operation to a fresh copy of one source layer and hands the result to
// ExpectThreadsKeepBits. A case added here has to be repeatable: whatever it changed outside its
// own layer would carry over into the next run.
TEST(LayerThreads, ThreadsGiveTheBitsOfOneThread) {
  const layer source = photoLike();
  bitmask selection(kW, kH);
  selection.clearAll();
  // Leaves out three pixels, takes nine, and moves this pattern three to the left on the next row:
  // row 0 skips x = 0 to 2, row 1 skips 9 to 11, row 2 skips 6 to 8.
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) selection.set(x, y, (x / 3 + y) % 4 != 0);
  struct Case {
    const char* name;
    std::function<void(layer&)> run;
  };
  const Case cases[] = {
      {"3 x 3 blur", [](layer& L) { L.blur3x3().blur3x3(); }},
      {"gamma", [](layer& L) { L.gamma(0.45f, nullptr, false); }},
      {"gamma, selected", [&](layer& L) {
         // Each run gets its own copy, so it starts from the same selection whatever gamma does
         // with it.
         bitmask s(selection);
         L.gamma(2.2f, &s, false);
       }},
      {"to LAB and back", [](layer& L) { L.toColorSpace(kSpaceLab).toColorSpace(kSpaceRgb); }},
      {"to HSV", [](layer& L) { L.toColorSpace(kSpaceHsv); }},
      {"to YCbCr GammaX", [](layer& L) { L.toColorSpace(kSpaceYcbcrx); }},
      {"to RGBA and to CMY", [](layer& L) { L.toColorSpace(kSpaceRgba).toColorSpace(kSpaceCmy); }},
      {"equalize", [](layer& L) { L.equalizeHistogram(false); }},
      {"match levels and histograms",
       [](layer& L) {
         layer other(L);
         other.gamma(1.7f, nullptr, false);
         L.matchLevels(other, 5, 2, false).matchHistograms(other.blur3x3(), false);
       }},
      {"circular shift", [](layer& L) { L.shift(37, -11); }},
      {"flips and turns",
       [](layer& L) {
         L.flipHorizontal().flipVertical().rotate90();
         matrix turned;
         for (int c = 0; c < L.channels; c++) L.planes[c] = turned.orient(L.planes[c], 4 + c);
       }},
      {"mirrored borders",
       [](layer& L) {
         // The crop starts at -5, -3 and is 14 columns and 10 rows larger than the plane, so it
         // reaches 5 columns and 3 rows out on one side and 9 and 7 on the other.
         matrix wider(kW + 14, kH + 10);
         for (int c = 0; c < L.channels; c++) L.planes[c] = wider.cropMirrored(L.planes[c], -5, -3);
         L.syncViews();
       }},
      {"margins cropped",
       [](layer& L) {
         // The plane is its own source here, so the case also covers cropping in place.
         for (int c = 0; c < L.channels; c++) L.planes[c].cropMargins(L.planes[c], 4, 7, 2, 5, false);
         L.syncViews();
       }},
      {"rotation, marks in the mask",
       [](layer& L) {
         L.clearMask();
         L.rotateShift(17, 2.5f, -1.25f, false, 2);
       }},
  };
  for (const Case& c : cases)
    ExpectThreadsKeepBits(c.name, [&] {
      layer L(source);
      c.run(L);
      // The mask's bits ride along as a fourth plane.
      layer out(L);
      // The loops read kW by kH bits, so a case that leaves a mask must keep the source's size.
      // Raising channels to 4 makes the extra plane part of the returned layer.
      if (L.hasMask()) {
        out.planes[3].dim(kW, kH);
        for (int y = 0; y < kH; y++)
          for (int x = 0; x < kW; x++) out.planes[3].z[y][x] = L.mask.get(x, y) ? 1.0f : 0.0f;
        out.channels = 4;
      }
      return out;
    });
}

// The photo with dark and over-bright pixels (below 0, above 255, a NaN), which the packers clamp
// or scale down, in the given colour space.
layer packingSource(unsigned space) {
  // Multiplying by 1.7 and taking off 70 spreads the photo's range of -30 to 220 to -121 to 304.
  // The NaN goes in before the conversion, so toColorSpace has to cope with it as well.
  layer L = photoLike();
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < L.count; i++) L.planes[c].x[i] = 1.7f * L.planes[c].x[i] - 70;
  L.planes[1].x[5 * kW + 9] = std::nanf("");
  L.toColorSpace(space);
  // Of the spaces used below only RGBA has a fourth channel; its alpha runs from -20 to 279, past
  // both ends of the range.
  if (L.channels == 4)
    for (int i = 0; i < L.count; i++) L.planes[3].x[i] = static_cast<float>(i % 300 - 20);
  return L;
}

// The pixels of a display image, row by row (without the padding at the row ends).
Bytes blockOf(const bitmap24& b) {
  Bytes bytes;
  for (int y = 0; y < b.height; y++) bytes.insert(bytes.end(), b.rows[y], b.rows[y] + 3 * b.width);
  return bytes;
}

TEST(DisplayThreads, DisplayImagesGiveTheBitsOfOneThread) {
  bitmask every3(kW, kH);
  every3.clearAll();
  // Takes one pixel in three, one column further right on the next row: x = 0, 3, 6 on row 0 and
  // 1, 4, 7 on row 1.
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) every3.set(x, y, (x + 2 * y) % 3 == 0);
  struct Case {
    const char* name;
    std::function<Bytes()> run;
  };
  const layer rgb = packingSource(kSpaceRgb), lab = packingSource(kSpaceLab), rgba = packingSource(kSpaceRgba);
  auto render = [&](const layer& L, const bitmask* only, bool direct) {
    bitmap24 b(kW, kH);
    // The fill gives pixels outside the mask a known colour; without it the comparison of whole
    // blocks would depend on what the new bitmap held.
    b.fill(0x102030);
    if (direct)
      L.renderBgr24Direct(b.rows[kH - 1], only);
    else
      L.renderBgr24(b.rows[kH - 1], only);
    return blockOf(b);
  };
  // A display image of the photo, to resample and read back.
  bitmap24 shown(kW, kH);
  rgb.renderBgr24(shown.rows[kH - 1], nullptr);
  auto resampled = [&](int w, int h) {
    matrix wx, wy;
    wx.lanczosWeightsForSize(3, kW, w, 0);
    wy.lanczosWeightsForSize(3, kH, h, 0);
    bitmap24 out(w, h);
    EXPECT_FALSE(out.resampleSeparable(shown, wx, wy, false, false));
    return blockOf(out);
  };
  const Case cases[] = {
      {"render RGB", [&] { return render(rgb, nullptr, false); }},
      {"render LAB", [&] { return render(lab, nullptr, false); }},
      {"render RGBA, masked", [&] { return render(rgba, &every3, false); }},
      {"render direct", [&] { return render(rgb, nullptr, true); }},
      {"render direct, masked", [&] { return render(rgb, &every3, true); }},
      {"from the display to RGB",
       [&] {
         layer L(kW, kH, kSpaceRgb | 7);
         L.fromBgr24(shown.rows[kH - 1]);
         return render(L, nullptr, false);
       }},
      {"from the display to HSV",
       [&] {
         layer L(kW, kH, kSpaceHsv | 7);
         L.fromBgr24(shown.rows[kH - 1]);
         layer back(L);
         back.toColorSpace(kSpaceRgb);
         return render(back, nullptr, false);
       }},
      {"resampled smaller", [&] { return resampled(61, 19); }},
      {"resampled larger", [&] { return resampled(203, 97); }},
      {"triangulation",
       [&] {
         bitmap24 out(211, 59);
         EXPECT_FALSE(out.resizeTriangulation(shown, 0.25, -0.5, true));
         return blockOf(out);
       }},
  };
  for (const Case& c : cases) ExpectThreadsKeepBits(c.name, c.run);
}

// Writes the same layers through the TIFF, PNG, TGA and FITS writers and compares the bytes on
// disk. The PNG and FITS writers return a pointer that is null on success, which the lambdas turn
// into the bool that the other two give.
TEST(FileThreads, SavedFilesGiveTheBytesOfOneThread) {
  viqtest::TempProgramFolder folder;
  const layer rgb = packingSource(kSpaceRgb), lab = packingSource(kSpaceLab), rgba = packingSource(kSpaceRgba);
  struct Case {
    const char* name;
    const layer& image;
    std::function<bool(const layer&, const std::string&)> write;  // true on failure
  };
  const Case cases[] = {
      {"TIFF 8", lab, [](const layer& L, const std::string& f) { return WriteTiffImage(L, f, 8); }},
      {"TIFF 16", rgb, [](const layer& L, const std::string& f) { return WriteTiffImage(L, f, 16); }},
      {"TIFF 32", lab, [](const layer& L, const std::string& f) { return WriteTiffImage(L, f, 32); }},
      {"PNG 8", lab, [](const layer& L, const std::string& f) { return WritePngImage(L, f, 8, 1) != nullptr; }},
      {"PNG 16", rgb, [](const layer& L, const std::string& f) { return WritePngImage(L, f, 16, 1) != nullptr; }},
      {"PNG 8 RGBA", rgba, [](const layer& L, const std::string& f) { return WritePngImage(L, f, 8, 1) != nullptr; }},
      {"PNG 16 RGBA", rgba, [](const layer& L, const std::string& f) { return WritePngImage(L, f, 16, 1) != nullptr; }},
      {"TGA 24", lab, [](const layer& L, const std::string& f) { return WriteTgaImage(L, f, 8); }},
      {"TGA 48", rgb, [](const layer& L, const std::string& f) { return WriteTgaImage(L, f, 16); }},
      {"TGA 32", rgba, [](const layer& L, const std::string& f) { return WriteTgaImage(L, f, 8); }},
      {"TGA 64", rgba, [](const layer& L, const std::string& f) { return WriteTgaImage(L, f, 16); }},
      {"FITS bytes, Rice", lab, [](const layer& L, const std::string& f) { return WriteFitsImage(L, f, BYTE_IMG, 1) != nullptr; }},
      {"FITS short", rgb, [](const layer& L, const std::string& f) { return WriteFitsImage(L, f, SHORT_IMG, 0) != nullptr; }},
      {"FITS unsigned long, GZIP", rgb,
       [](const layer& L, const std::string& f) { return WriteFitsImage(L, f, ULONG_IMG, 2) != nullptr; }},
      {"FITS float", lab, [](const layer& L, const std::string& f) { return WriteFitsImage(L, f, FLOAT_IMG, 0) != nullptr; }},
      {"FITS double", rgb, [](const layer& L, const std::string& f) { return WriteFitsImage(L, f, DOUBLE_IMG, 0) != nullptr; }},
  };
  // PNG's pieces of a few rows each, so that the small picture makes many of them.
  SetPngPieceBytes(2000);
  for (const Case& c : cases)
    ExpectThreadsKeepBits(c.name, [&] {
      // The runs share one file name, so a writer has to replace what the run before left, and the
      // bytes are read back at once.
      const std::string file = folder.file("out");
      EXPECT_FALSE(c.write(c.image, file));
      return viqtest::readBytes(file);
    });
  // The piece size belongs to no object here and would stay at 2000 for later PNG files, so it is
  // set back.
  SetPngPieceBytes(0);
}

TEST(FileThreads, BandsHandTheRowsOverInOrder) {
  // Rows of 6 MiB: two rows to a band, so that seven rows make four bands.
  constexpr std::size_t kRowBytes = std::size_t{6} << 20;
  // Row r is filled with r + 1, so that row 0 differs from zeroed memory, and ends in 100 + r, so
  // that a row cut short shows: row 3 holds 4s and a last 103.
  auto pack = [](int r, std::uint8_t* out) {
    std::memset(out, r + 1, kRowBytes);
    out[kRowBytes - 1] = static_cast<std::uint8_t>(100 + r);
  };
  viqtest::Threads threads(8);
  RowBands bands(7, kRowBytes);
  // The callbacks append to this list without a lock, so writeAll must not call them from two
  // threads at once.
  std::vector<int> written;
  EXPECT_TRUE(bands.writeAll(1e6, pack, [&](int r, std::uint8_t* row) {
    EXPECT_EQ(row[0], r + 1);
    EXPECT_EQ(row[kRowBytes / 2], r + 1);
    EXPECT_EQ(row[kRowBytes - 1], 100 + r);
    written.push_back(r);
    return true;
  }));
  EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // A write that fails ends the file there.
  written.clear();
  // Row 2 opens the second band, so row 3 shares a band with it and still must not be written. Row
  // 2 itself is on the list because it is noted before the failure is returned.
  EXPECT_FALSE(bands.writeAll(1e6, pack, [&](int r, std::uint8_t*) {
    written.push_back(r);
    return r != 2;
  }));
  EXPECT_EQ(written, (std::vector<int>{0, 1, 2}));
}

}  // namespace
