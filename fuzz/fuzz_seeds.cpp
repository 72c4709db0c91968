// Writes the seed corpus of the fuzz targets with the system's own writers (and the JPEG forms
// that other writers make, coded with libjpeg):
//   fuzz_seeds <folder>  makes <folder>/<target>/ with a few small files each.

#include <fitsio.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "tests/support/jpeg_samples.h"

namespace {

// Fills plane i with the ramp (31 * k + 77 * i) % 256, so that the planes differ and the values
// stay within 0 to 255. Sample 6 of plane 1 is 186 + 77 = 263, stored as 7.
layer sample(int w, int h, unsigned code) {
  layer L(w, h, code);
  for (int i = 0; i < L.channels; i++)
    for (int k = 0; k < L.count; k++) L.planes[i].x[k] = static_cast<float>((31 * k + 77 * i) % 256);
  return L;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  // The folders come first because the writers open files inside them. Folders that already exist
  // are accepted, so the corpus can be written again in place.
  for (const char* t : {"png", "jpeg", "tiff", "tga", "fits", "fdib", "mask", "bit", "mat", "cont", "frgb"})
    fs::create_directories(root / t);
  auto file = [&](const char* target, const std::string& name) { return (root / target / name).string(); };

  const layer rgb = sample(7, 5, kSpaceRgb | 7);
  const layer rgba = sample(6, 4, kSpaceRgba | 15);
  // This layer gives the mask and masked FDIB seeds one pixel set explicitly at (2, 1); rgb goes
  // to writeMask without any such call.
  layer masked = sample(9, 3, kSpaceYcbcr | 5);
  masked.clearMask();
  masked.mask.set(2, 1, true);

  for (int depth : {8, 16}) {
    WritePngImage(rgb, file("png", "rgb" + std::to_string(depth) + ".png"), depth, 6);
    WritePngImage(rgba, file("png", "rgba" + std::to_string(depth) + ".png"), depth, 6);
    WriteTgaImage(rgb, file("tga", "rgb" + std::to_string(depth) + ".tga"), depth);
    WriteTgaImage(rgba, file("tga", "rgba" + std::to_string(depth) + ".tga"), depth);
  }
  bitmap24 bmp(11, 6);
  // Only the 3 * 11 = 33 colour bytes of a row are set. The cast wraps the ramp at 256: k = 20 in
  // row 1 gives 300, stored as 44.
  for (int y = 0; y < 6; y++)
    for (int k = 0; k < 33; k++) bmp.rows[y][k] = static_cast<std::uint8_t>(13 * k + 40 * y);
  WriteJpegImage(file("jpeg", "q90.jpg"), bmp.topRow(), 11, 6, 90, 3);
  WriteJpegImage(file("jpeg", "q30.jpg"), bmp.topRow(), 11, 6, 30, 3);
  WriteJpegImage(file("jpeg", "grey.jpg"), bmp.topRow(), 11, 6, 75, 1);
  // Packs three bytes into one colour. In the 24 x 20 images below the largest parts are 9 * 19 =
  // 171 and 5 * 23 = 115, so neither spills into its neighbour.
  auto jpegColour = [](int x, int y) { return (9u * y) << 16 | 90u << 8 | (5u * x); };
  auto writeJpegSeed = [&](const std::string& name, const viqtest::JpegBytes& bytes) {
    if (std::FILE* f = std::fopen(file("jpeg", name).c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  };
  int form = 0;
  for (const viqtest::JpegForm& f : viqtest::jpegForms()) {
    const viqtest::JpegBytes whole = viqtest::encodeJpeg(24, 20, jpegColour, 80, f);
    // The counter goes up here and is only read in the next call, so a whole file and its cut twin
    // share a number.
    writeJpegSeed("form" + std::to_string(++form) + ".jpg", whole);
    writeJpegSeed("form" + std::to_string(form) + "-scan-cut.jpg", viqtest::scanCutWithEnd(whole));
  }
  for (int bits : {8, 16, 32}) WriteTiffImage(rgb, file("tiff", "rgb" + std::to_string(bits) + ".tif"), bits);
  // The type code makes each name unique, sign included: BYTE_IMG is 8 and FLOAT_IMG is -32,
  // giving t8.fits and t-32.fits.
  for (int type : {BYTE_IMG, SHORT_IMG, USHORT_IMG, LONG_IMG, ULONG_IMG, LONGLONG_IMG, FLOAT_IMG, DOUBLE_IMG})
    WriteFitsImage(rgb, file("fits", "t" + std::to_string(type) + ".fits"), type, 0);
  WriteFitsImage(rgb, file("fits", "gzip.fits"), FLOAT_IMG, 2);
  WriteFitsImage(rgb, file("fits", "rice.fits"), SHORT_IMG, 3);
  rgb.writeFdib(file("fdib", "rgb.fdib"), false);
  rgba.writeFdib(file("fdib", "rgba.fdib"), false);
  masked.writeFdib(file("fdib", "masked.fdib"), false);
  masked.writeMask(file("mask", "masked.mask"), false);
  rgb.writeMask(file("mask", "none.mask"), false);
  bmp.writeBit(file("bit", "b.bit"), false);
  matrix m(3, 2);
  // Gives 0, 0.5, 1 up to 2.5, so that fractions are stored too.
  for (int i = 0; i < 6; i++) m.x[i] = static_cast<float>(i) / 2;
  m.writeMat(file("mat", "m.mat"), true);
  // A contourlet set of a small plane: two levels of 2 and 1 bands and the coarsest level.
  matrix plane(12, 10);
  for (int i = 0; i < plane.mn; i++) plane.x[i] = static_cast<float>((37 * i) % 50);
  const int bands[] = {2, 1};
  matrixarray2 set;
  set.decompose(plane, 2, bands, true, 0);
  set.writeCont(file("cont", "c.cont"));
  rgb.writeFrgb(file("frgb", "rgb.frgb"));
  rgba.writeFrgb(file("frgb", "rgba.frgb"));
  return 0;
}
