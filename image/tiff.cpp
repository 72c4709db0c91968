// TIFF files through libtiff, read and written by scanlines.
//
// Every file is opened with a cap on single allocations and with silent error and warning
// handlers (libtiff would print to stderr); a file whose rows cannot be those of the layout
// the reader expects is refused before the image is allocated.

#include <fcntl.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "image/layerpixels.h"
#include "image/packers.h"
#include "image/rowbands.h"
#include "numeric/raster_orientation.h"
#include "platform/core/files.h"

namespace {

int silentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The cap on one allocation of libtiff: far above any row or strip of a real image.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t(1) << 30;

class TiffFile {
 public:
  TiffFile(const std::string& path, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, silentHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, silentHandler, nullptr);
    tif_ = TIFFOpenExt(path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
  }
  ~TiffFile() { close(); }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  // TIFFClose; false when the file could not be flushed.
  bool close() {
    if (!tif_) return true;
    bool ok = TIFFFlush(tif_) == 1 || TIFFGetMode(tif_) == O_RDONLY;
    TIFFClose(tif_);
    tif_ = nullptr;
    return ok;
  }
  TIFF* get() const { return tif_; }
  explicit operator bool() const { return tif_ != nullptr; }

 private:
  TIFF* tif_ = nullptr;
};

template <class T>
T field(TIFF* tif, ttag_t tag) {
  T v{};
  TIFFGetFieldDefaulted(tif, tag, &v);
  return v;
}

}  // namespace

namespace {

// The layout of a TIFF as the readers see it: sizes and samples, and the bytes of one row of
// 3 samples per pixel. The samples are unsigned integers, or floats at 32 bits.
struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, compression = 0, planar = 0, format = 0;
  std::uint16_t orientation = 1;  // how the stored rows show the picture (1: top row first)
  bool tiled = false;
  std::size_t rowBytes = 0;

  // The size of the upright picture.
  int uprightWidth() const { return static_cast<int>(rasterorientation::swapsAxes(orientation) ? height : width); }
  int uprightHeight() const { return static_cast<int>(rasterorientation::swapsAxes(orientation) ? width : height); }
  // Where the pixels of stored row r go in the upright picture.
  rasterorientation::RowPlacement place(std::uint32_t r) const {
    return rasterorientation::placeRow(orientation, static_cast<int>(width), static_cast<int>(height),
                                       static_cast<int>(r));
  }
};

// False for files the readers refuse: no pixels, not 3 samples per pixel, samples of another
// size or kind (signed integers, 16-bit floats), or pixels the file cannot hold.
bool ReadTiffLayout(TIFF* tif, const std::string& path, TiffLayout& t) {
  t.width = field<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH);
  t.height = field<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH);
  t.bits = field<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE);
  t.samples = field<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
  t.compression = field<std::uint16_t>(tif, TIFFTAG_COMPRESSION);
  t.planar = field<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG);
  t.format = field<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT);
  t.orientation = field<std::uint16_t>(tif, TIFFTAG_ORIENTATION);
  t.tiled = TIFFIsTiled(tif) != 0;
  if (t.width == 0 || t.height == 0 || t.width > INT32_MAX / 4 || t.height > INT32_MAX / 4) return false;
  if (t.samples != 3 || (t.planar != PLANARCONFIG_CONTIG && t.planar != PLANARCONFIG_SEPARATE)) return false;
  if (t.bits != 8 && t.bits != 16 && t.bits != 32) return false;
  if (t.format != SAMPLEFORMAT_UINT && !(t.bits == 32 && t.format == SAMPLEFORMAT_IEEEFP)) return false;
  std::uint64_t rowBytes = 0, imageBytes = 0;
  if (__builtin_mul_overflow(std::uint64_t(3) * (t.bits / 8), std::uint64_t(t.width), &rowBytes) ||
      __builtin_mul_overflow(rowBytes, std::uint64_t(t.height), &imageBytes))
    return false;
  t.rowBytes = static_cast<std::size_t>(rowBytes);
  // The pixels must fit the file: exactly for uncompressed files, within the largest ratio
  // of the codecs for compressed ones.
  auto size = platform::fileSize(path);
  std::uint64_t ratio = t.compression == COMPRESSION_NONE ? 1 : 4096;
  return size && imageBytes <= *size * ratio;
}

// Reads the pixels as rows of R, G, B samples, top row first, in bands of rows as the file's
// strips or tiles hold them; `take(r, row)` receives file row r. Contiguous strips, separate
// planes and tiles (either way) are read. False when the file cannot be read.
bool ReadTiffRows(TIFF* tif, const TiffLayout& t, const std::function<void(std::uint32_t, const std::uint8_t*)>& take) {
  const std::size_t sampleBytes = t.bits / 8;
  const bool separate = t.planar == PLANARCONFIG_SEPARATE;
  const std::size_t pixelBytes = sampleBytes * (separate ? 1 : 3);
  if (!t.tiled && !separate) {
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0 || static_cast<std::uint64_t>(scanline) < t.rowBytes) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(scanline));
    for (std::uint32_t r = 0; r < t.height; r++) {
      if (TIFFReadScanline(tif, buf.data(), r, 0) < 0) return false;
      take(r, buf.data());
    }
    return true;
  }
  // A block is a tile, or a strip of one plane as wide as the image.
  std::uint32_t blockW = t.width, blockH = 0;
  tmsize_t blockSize = 0;
  if (t.tiled) {
    blockW = field<std::uint32_t>(tif, TIFFTAG_TILEWIDTH);
    blockH = field<std::uint32_t>(tif, TIFFTAG_TILELENGTH);
    blockSize = TIFFTileSize(tif);
  } else {
    blockH = std::min(field<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP), t.height);
    blockSize = TIFFStripSize(tif);
  }
  std::uint64_t blockBytes = 0, bandBytes = 0;
  if (blockW == 0 || blockH == 0 || blockSize <= 0 ||
      __builtin_mul_overflow(std::uint64_t(blockW) * blockH, std::uint64_t(pixelBytes), &blockBytes) ||
      static_cast<std::uint64_t>(blockSize) < blockBytes ||
      __builtin_mul_overflow(std::uint64_t(t.rowBytes), std::uint64_t(std::min(blockH, t.height)), &bandBytes) ||
      bandBytes > (std::uint64_t(1) << 31))
    return false;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(blockSize)), band(static_cast<std::size_t>(bandBytes));
  for (std::uint32_t y0 = 0; y0 < t.height; y0 += blockH) {
    const std::uint32_t rows = std::min(blockH, t.height - y0);
    for (std::uint32_t x0 = 0; x0 < t.width; x0 += blockW) {
      const std::uint32_t cols = std::min(blockW, t.width - x0);
      for (std::uint16_t s = 0; s < (separate ? 3 : 1); s++) {
        const tmsize_t got = t.tiled ? TIFFReadTile(tif, block.data(), x0, y0, 0, s)
                                     : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, s), block.data(), blockSize);
        if (got < 0) return false;
        for (std::uint32_t r = 0; r < rows; r++) {
          const std::uint8_t* from = block.data() + (std::size_t(r) * blockW) * pixelBytes;
          std::uint8_t* to = band.data() + r * t.rowBytes + std::size_t(x0) * 3 * sampleBytes;
          if (!separate) {
            std::memcpy(to, from, std::size_t(cols) * pixelBytes);
          } else {
            for (std::uint32_t c = 0; c < cols; c++)
              std::memcpy(to + (std::size_t(c) * 3 + s) * sampleBytes, from + std::size_t(c) * sampleBytes, sampleBytes);
          }
        }
      }
    }
    for (std::uint32_t r = 0; r < rows; r++) take(y0 + r, band.data() + r * t.rowBytes);
  }
  return true;
}

// 32-bit unsigned samples scale as 16-bit ones do: the largest sample is 255.
constexpr double kUint32Divisor = 16843009.0;

}  // namespace

bool ReadTiffBitmap(const DisplayImageCreator& createDisplayImage, const std::string& path) {
  TiffFile tif(path, "r");
  if (!tif) return true;
  TiffLayout t;
  if (!ReadTiffLayout(tif.get(), path, t) || t.compression != COMPRESSION_NONE || t.tiled ||
      t.planar != PLANARCONFIG_CONTIG)
    return true;
  const tmsize_t scanline = TIFFScanlineSize(tif.get());
  if (scanline <= 0 || static_cast<std::uint64_t>(scanline) < t.rowBytes) return true;
  const int w = static_cast<int>(t.width), W = t.uprightWidth(), H = t.uprightHeight();
  std::uint8_t* top = createDisplayImage(W, H);
  if (!top) return true;
  bitmap24 bmp(top, W, H);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(scanline));
  // File rows are read in their order (sequential access); each pixel goes where the file's
  // orientation shows it (bitmap rows count from the bottom).
  for (std::uint32_t r = 0; r < t.height; r++) {
    if (TIFFReadScanline(tif.get(), buf.data(), r, 0) < 0) return true;
    const rasterorientation::RowPlacement p = t.place(r);
    auto at = [&](int c) { return bmp.rows[H - 1 - (p.y + c * p.dy)] + 3 * (p.x + c * p.dx); };
    if (t.bits == 8) {
      const std::uint8_t* s = buf.data();
      for (int x = 0; x < w; x++, s += 3) {
        std::uint8_t* out = at(x);
        out[0] = s[2];
        out[1] = s[1];
        out[2] = s[0];
      }
    } else if (t.bits == 16) {
      const auto* s = reinterpret_cast<const std::uint16_t*>(buf.data());
      for (int x = 0; x < w; x++, s += 3) Rgb16ToBgr8(at(x), s);
    } else if (t.format == SAMPLEFORMAT_UINT) {
      // The high byte of each sample, as for 16 bits.
      std::uint32_t px[3];
      for (int x = 0; x < w; x++) {
        std::memcpy(px, buf.data() + 12 * static_cast<std::size_t>(x), sizeof px);
        std::uint8_t* out = at(x);
        out[0] = static_cast<std::uint8_t>(px[2] >> 24);
        out[1] = static_cast<std::uint8_t>(px[1] >> 24);
        out[2] = static_cast<std::uint8_t>(px[0] >> 24);
      }
    } else {
      float px[3];
      for (int x = 0; x < w; x++) {
        std::memcpy(px, buf.data() + 12 * static_cast<std::size_t>(x), sizeof px);
        PackBgr8(at(x), px[0], px[1], px[2]);
      }
    }
  }
  return false;
}

// ---- The float layer ----

bool ReadTiffImage(layer& image, const std::string& path) {
  TiffFile tif(path, "r");
  if (!tif) return true;
  TiffLayout t;
  if (!ReadTiffLayout(tif.get(), path, t) || t.bits == 8) return true;
  const int w = static_cast<int>(t.width), W = t.uprightWidth(), H = t.uprightHeight();
  image.reformat(W, H, image.channels == 0 ? kSpaceRgb | 7 : image.flags);
  // Each pixel of file row r goes where the file's orientation shows it (plane rows count from
  // the bottom): stored pixel x is at first + x * step.
  return !ReadTiffRows(tif.get(), t, [&](std::uint32_t r, const std::uint8_t* row) {
    const rasterorientation::RowPlacement p = t.place(r);
    const int first = (H - 1 - p.y) * W + p.x, step = p.dx - p.dy * W;
    if (t.bits == 16) {
      const auto* s = reinterpret_cast<const std::uint16_t*>(row);
      for (int x = 0; x < w; x++, s += 3) LayerPixelFromRgb(image, first + x * step, color3::fromRgb16(s));
    } else if (t.format == SAMPLEFORMAT_UINT) {
      std::uint32_t s[3];
      for (int x = 0; x < w; x++) {
        std::memcpy(s, row + 12 * static_cast<std::size_t>(x), 12);
        LayerPixelFromRgb(image, first + x * step,
                          color3{static_cast<float>(s[0] / kUint32Divisor), static_cast<float>(s[1] / kUint32Divisor),
                                 static_cast<float>(s[2] / kUint32Divisor)});
      }
    } else {
      color3 c;
      for (int x = 0; x < w; x++) {
        std::memcpy(&c, row + 12 * static_cast<std::size_t>(x), 12);
        LayerPixelFromRgb(image, first + x * step, c);
      }
    }
  });
}

bool WriteTiffImage(const layer& image, const std::string& path, int bitsPerSample, std::string* reason) {
  if (image.count == 0 || (image.channels != 3 && image.channels != 4) || !image.planesFit()) return true;
  const int bits = bitsPerSample == 32 || bitsPerSample == 16 ? bitsPerSample : 8;
  const int w = image.width, h = image.height;
  const platform::SaveResult saved = platform::writeFileAtomicallyByName(path, [&](const std::string& temp) {
    TiffFile tif(temp, "w");
    if (!tif) return false;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 1));
    if (bits == 32) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    // File row r (top first) is plane row h-1-r; its samples are R, G, B.
    RowBands bands(h, static_cast<std::size_t>(w) * 3 * (bits / 8));
    const bool ok = bands.writeAll(
        40.0 * w,
        [&](int r, std::uint8_t* out) {
          const int base = (h - 1 - r) * w;
          if (bits == 32) {
            for (int x = 0; x < w; x++, out += 12) {
              color3 c = LayerPixelToRgb(image, base + x);
              const float f[3] = {c.x, c.y, c.z};
              std::memcpy(out, f, sizeof f);
            }
          } else if (bits == 16) {
            for (int x = 0; x < w; x++, out += 6) {
              color3 c = LayerPixelToRgb(image, base + x);
              std::uint16_t s[3];
              PackRgb16(s, c.x, c.y, c.z);
              std::memcpy(out, s, sizeof s);
            }
          } else {
            for (int x = 0; x < w; x++, out += 3) {
              color3 c = LayerPixelToRgb(image, base + x);
              PackBgr8(out, c.x, c.y, c.z);
              std::swap(out[0], out[2]);
            }
          }
        },
        [&](int r, std::uint8_t* row) { return TIFFWriteScanline(t, row, static_cast<std::uint32_t>(r), 0) == 1; });
    return tif.close() && ok;
  });
  if (reason) *reason = saved.reason();
  return !saved;
}
