// TGA files: uncompressed true colour (image type 2) of 24 or 48 bits per pixel, or 32 or 64
// with alpha; rows bottom first, samples B, G, R(, A), little-endian. Problems are shown in
// message boxes.

#include <cstdio>
#include <cstring>
#include <vector>

#include "image/imagefiles.h"
#include "image/layerpixels.h"
#include "image/packers.h"
#include "image/rowbands.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/core/files.h"
#include "image/bitmap24.h"

namespace {

// Reads the low byte first whatever the machine's byte order: the bytes 0x34 0x12 give 0x1234 =
// 4660. No alignment is needed, so p may point at an odd offset.
unsigned u16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Bits above the low 16 are dropped, so a caller has to check its range first, as WriteTgaImage
// does for the width and height.
void putU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

// Returns true on failure. The fields are assigned only once all 18 bytes have been read, so t is
// untouched when the file cannot be opened or is too short.
bool readTgaHeader(tgaheader& t, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;
  unsigned char b[18];
  bool ok = platform::readAll(f, b, sizeof b);
  std::fclose(f);
  if (!ok) return true;
  t.IdLength = b[0];
  t.HasColorMap = b[1];
  t.ImageType = b[2];
  t.FirstColorMapIndex = u16(b + 3);
  t.ColorMapLength = u16(b + 5);
  t.ColorMapBitsPerPixel = b[7];
  t.X0 = u16(b + 8);
  t.Y0 = u16(b + 10);
  t.W = u16(b + 12);
  t.H = u16(b + 14);
  t.BitsPerPixel = b[16];
  t.Alpha = b[17];
  return false;
}

// Fills text even when show is false, because ReadTgaImage appends it to its error messages.
void describeTgaHeader(const tgaheader& t, std::string& text, bool show) {
  text = FormatText(
      "TGA Header:\nIdLength = %u\nHasColorMap = %u\nImageType = %u\nFirstColorMapIndex = %u\nColorMapLength = %u\n"
      "ColorMapBitsPerPixel = %u\nX0 = %u\nY0 = %u\nW = %u\nH = %u\nBitsPerPixel = %u\nAlpha = %u",
      t.IdLength, t.HasColorMap, t.ImageType, t.FirstColorMapIndex, t.ColorMapLength, t.ColorMapBitsPerPixel, t.X0,
      t.Y0, t.W, t.H, t.BitsPerPixel, t.Alpha);
  if (show) ShowMessage(text);
}

// Every check comes before the reformat, so a refused file leaves the layer as it was. The header
// is read through its own file handle; the pixels are read through a second one.
void ReadTgaImage(layer& image, const std::string& path, bool showHeader) {
  tgaheader t;
  if (readTgaHeader(t, path)) {
    ShowMessage(kProblemOpeningFile);
    return;
  }
  std::string text;
  describeTgaHeader(t, text, showHeader);
  if (t.ImageType != 2) {
    ShowMessage("Only ImageType = 2 supported!\n\n" + text);
    return;
  }
  const unsigned bpp = t.BitsPerPixel;
  // The depth alone decides whether there is a fourth sample; 32 and 64 bits are then accepted
  // with any nonzero Alpha byte.
  const bool alpha = bpp == 32 || bpp == 64;
  if (!(bpp == 24 || bpp == 48 || (alpha && t.Alpha != 0))) {
    ShowMessage("Cannot read because\nBitsPerPixel must be:\n24 or 48 with Alpha = 0\nor\n32 or 64 with Alpha > 0\n\n" +
                text);
    return;
  }
  // The rows must all be in the file before the layer is sized to them.
  const int w = static_cast<int>(t.W), h = static_cast<int>(t.H);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * (bpp / 8);
  // The product is taken in 64 bits because 65535 x 65535 pixels of 8 bytes pass 4 GiB. A 100 x 50
  // file of 24 bits without an id field needs 18 + 300 * 50 = 15018 bytes; a longer file is
  // accepted.
  auto size = platform::fileSize(path);
  if (w == 0 || h == 0 || !size || *size < 18 + t.IdLength + rowBytes * static_cast<std::uint64_t>(h)) {
    ShowMessage(kProblemOpeningFile);
    return;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // The pixel rows start after the 18 header bytes and the id field of IdLength bytes.
  if (!f || std::fseek(f, 18 + static_cast<long>(t.IdLength), SEEK_SET) != 0) {
    if (f) std::fclose(f);
    ShowMessage(kProblemOpeningFile);
    return;
  }
  // f is a plain handle that nothing closes by itself, so it is closed here before an exception
  // from the reformat goes on.
  try {
    // Without alpha, a layer that has channels keeps its own colour space and the pixels are
    // converted into it; an empty one becomes RGB. With alpha the layer must be RGBA, and it is
    // reformatted only when its space or size differs.
    if (!alpha)
      image.reformat(w, h, image.channels == 0 ? kSpaceRgb | 7 : image.flags);
    else if (SpaceOf(image.flags) != kSpaceRgba || image.width != w || image.height != h)
      image.reformat(w, h, kSpaceRgba | 15);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::vector<unsigned char> row(rowBytes);
  for (int r = 0; r < h; r++) {
    // A failed read ends the loop without a message; the rows converted so far stay in the layer.
    if (!platform::readAll(f, row.data(), rowBytes)) break;
    // There is no flip, as file and planes both start at the bottom: with w = 100, file row 2
    // fills the indices 200 to 299.
    const int base = r * w;
    const unsigned char* p = row.data();
    for (int x = 0; x < w; x++) {
      const int k = base + x;
      if (bpp == 24) {
        LayerPixelFromRgb(image, k, color3{static_cast<float>(p[2]), static_cast<float>(p[1]), static_cast<float>(p[0])});
        p += 3;
      } else if (bpp == 48) {
        // 65535 / 257 = 255, so 16-bit samples land on the same 0 to 255 scale as 8-bit ones.
        LayerPixelFromRgb(image, k, color3{u16(p + 4) / 257.0f, u16(p + 2) / 257.0f, u16(p) / 257.0f});
        p += 6;
      } else if (bpp == 32) {
        float v[4];
        Bgra8ToFloats(v, p);
        for (int c = 0; c < 4; c++) image.planes[c].x[k] = v[c];
        p += 4;
      } else {
        // The layer is RGBA here, so samples go to the planes without conversion; blue comes first
        // in the file and belongs in plane 2.
        image.planes[2].x[k] = u16(p) / 257.0f;
        image.planes[1].x[k] = u16(p + 2) / 257.0f;
        image.planes[0].x[k] = u16(p + 4) / 257.0f;
        image.planes[3].x[k] = u16(p + 6) / 257.0f;
        p += 8;
      }
    }
  }
  std::fclose(f);
}

// Returns true on failure, after a message, and false once the file is saved.
bool WriteTgaImage(const layer& image, const std::string& path, int bitsPerSample) {
  const bool rgba = SpaceOf(image.flags) == kSpaceRgba;
  const int w = image.width, h = image.height;
  // The header stores width and height in 16 bits each, hence the limit of 65535.
  if (w > 65535 || h > 65535 || (image.count > 0 && image.channels != 3 && image.channels != 4) ||
      !image.planesFit()) {
    ShowMessage(kProblemOpeningFileForWriting);
    return true;
  }
  // The header has one byte for the depth. RGBA at 16 bits per sample gives 64, RGB at 8 gives 24.
  const unsigned bpp = static_cast<unsigned>((rgba ? 4 : 3) * bitsPerSample) & 0xff;
  unsigned char header[18] = {};
  header[2] = 2;
  putU16(header + 12, static_cast<unsigned>(w));
  putU16(header + 14, static_cast<unsigned>(h));
  header[16] = static_cast<unsigned char>(bpp);
  // ReadTgaImage accepts 32 and 64 bits only when this byte is nonzero.
  header[17] = rgba ? 8 : 0;
  // Depths 32 and 64 require RGBA because their packing reads planes[3].
  const bool pixels = bpp == 24 || bpp == 48 || (rgba && (bpp == 32 || bpp == 64));
  // Here true means success, the reverse of the enclosing function's result.
  const auto write = [&](std::FILE* f) {
    if (!platform::writeAll(f, header, sizeof header)) return false;
    if (!pixels) return true;  // any other depth: the header alone
    // The file's rows from the bottom up, as the planes hold them; bands packed on all threads.
    RowBands bands(h, static_cast<std::size_t>(w) * (bpp / 8));
    // The first callback runs on several threads at once, so it writes only to its own row and to
    // locals. The second runs in file order and stops the save when it returns false.
    return bands.writeAll(
        40.0 * w,
        [&](int r, std::uint8_t* p) {
          for (int x = 0; x < w; x++) {
            const int k = r * w + x;
            if (bpp == 24) {
              color3 c = LayerPixelToRgb(image, k);
              PackBgr8(p, c.x, c.y, c.z);
              p += 3;
            } else if (bpp == 48) {
              color3 c = LayerPixelToRgb(image, k);
              std::uint16_t s[3];
              PackRgb16(s, c.x, c.y, c.z);
              // The samples are packed as R, G, B but stored as B, G, R, so s[2] goes first.
              putU16(p, s[2]), putU16(p + 2, s[1]), putU16(p + 4, s[0]);
              p += 6;
            } else if (bpp == 32) {
              PackBgra8(p, image.planes[0].x[k], image.planes[1].x[k], image.planes[2].x[k], image.planes[3].x[k]);
              p += 4;
            } else {
              std::uint16_t s[4];
              PackRgba16(s, image.planes[0].x[k], image.planes[1].x[k], image.planes[2].x[k], image.planes[3].x[k]);
              putU16(p, s[2]), putU16(p + 2, s[1]), putU16(p + 4, s[0]), putU16(p + 6, s[3]);
              p += 8;
            }
          }
        },
        [&](int, std::uint8_t* row) { return platform::writeAll(f, row, static_cast<std::size_t>(w) * (bpp / 8)); });
  };
  // Flushing inside the callback makes a write error that only shows up when the buffer is emptied
  // count as a failed save.
  const platform::SaveResult saved =
      platform::writeFileAtomically(path, [&](std::FILE* f) { return write(f) && std::fflush(f) == 0; });
  if (!saved) ShowMessage(platform::withReason(kProblemOpeningFileForWriting, saved.reason()));
  return !saved;
}
