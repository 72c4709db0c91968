// TIFF files through libtiff, read and written by scanlines.
//
// Every file is opened with a cap on single allocations and with silent error and warning
// handlers (libtiff would print to stderr); a file whose rows cannot be those of the layout
// the reader expects is refused before the image is allocated.

#include <fcntl.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "image/layerpixels.h"
#include "image/packers.h"
#include "numeric/containers.h"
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

// The layout of a TIFF as the readers see it: sizes, samples and a row buffer that holds at
// least one whole row of 3 samples. `usable` is false for files the readers refuse.
struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, compression = 0, planar = 0;
  tmsize_t scanline = 0;
};

bool ReadTiffLayout(TIFF* tif, const std::string& path, TiffLayout& t) {
  t.width = field<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH);
  t.height = field<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH);
  t.bits = field<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE);
  t.samples = field<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
  t.compression = field<std::uint16_t>(tif, TIFFTAG_COMPRESSION);
  t.planar = field<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG);
  if (t.width == 0 || t.height == 0 || t.width > INT32_MAX / 4 || t.height > INT32_MAX / 4) return false;
  if (t.samples != 3 || t.planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif)) return false;
  if (t.bits != 8 && t.bits != 16 && t.bits != 32) return false;
  t.scanline = TIFFScanlineSize(tif);
  std::uint64_t rowBytes = 3ull * t.width * (t.bits / 8);
  if (t.scanline <= 0 || static_cast<std::uint64_t>(t.scanline) < rowBytes) return false;
  // The pixels must fit the file: exactly for uncompressed files, within the largest ratio
  // of the codecs for compressed ones.
  auto size = platform::fileSize(path);
  std::uint64_t ratio = t.compression == COMPRESSION_NONE ? 1 : 4096;
  return size && rowBytes * t.height <= *size * ratio;
}

bool ReadTiffBitmap(const DisplayImageCreator& createDisplayImage, const std::string& path) {
  TiffFile tif(path, "r");
  if (!tif) return true;
  TiffLayout t;
  if (!ReadTiffLayout(tif.get(), path, t) || t.compression != COMPRESSION_NONE) return true;
  const int w = static_cast<int>(t.width), h = static_cast<int>(t.height);
  std::uint8_t* top = createDisplayImage(w, h);
  if (!top) return true;
  bitmap24 bmp(top, w, h);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(t.scanline));
  // File rows are read top to bottom (sequential access); file row r is bitmap row h-1-r.
  for (int r = 0; r < h; r++) {
    if (TIFFReadScanline(tif.get(), buf.data(), static_cast<std::uint32_t>(r), 0) < 0) return true;
    std::uint8_t* out = bmp.rows[h - 1 - r];
    if (t.bits == 8) {
      const std::uint8_t* s = buf.data();
      for (int x = 0; x < w; x++, s += 3, out += 3) {
        out[0] = s[2];
        out[1] = s[1];
        out[2] = s[0];
      }
    } else if (t.bits == 16) {
      const auto* s = reinterpret_cast<const std::uint16_t*>(buf.data());
      for (int x = 0; x < w; x++, s += 3, out += 3) Rgb16ToBgr8(out, s);
    } else {
      float px[3];
      for (int x = 0; x < w; x++, out += 3) {
        std::memcpy(px, buf.data() + 12 * static_cast<std::size_t>(x), sizeof px);
        PackBgr8(out, px[0], px[1], px[2]);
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
  const int w = static_cast<int>(t.width), h = static_cast<int>(t.height);
  image.reformat(w, h, image.channels == 0 ? kSpaceRgb | 7 : image.flags);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(t.scanline));
  // File row r (top first) is plane row h-1-r; the rows are read in file order.
  for (int r = 0; r < h; r++) {
    if (TIFFReadScanline(tif.get(), buf.data(), static_cast<std::uint32_t>(r), 0) < 0) return true;
    const int base = (h - 1 - r) * w;
    if (t.bits == 16) {
      const auto* s = reinterpret_cast<const std::uint16_t*>(buf.data());
      for (int x = 0; x < w; x++, s += 3) LayerPixelFromRgb(image, base + x, color3::fromRgb16(s));
    } else {
      color3 c;
      for (int x = 0; x < w; x++) {
        std::memcpy(&c, buf.data() + 12 * static_cast<std::size_t>(x), 12);
        LayerPixelFromRgb(image, base + x, c);
      }
    }
  }
  return false;
}

bool WriteTiffImage(const layer& image, const std::string& path, int bitsPerSample) {
  if (image.count == 0 || (image.channels != 3 && image.channels != 4)) return true;
  const int bits = bitsPerSample == 32 || bitsPerSample == 16 ? bitsPerSample : 8;
  const int w = image.width, h = image.height;
  return !platform::writeFileAtomicallyByName(path, [&](const std::string& temp) {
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
    vec3array row32;
    rgb16vector row16;
    rgb8vector row8;
    void* row;
    if (bits == 32) {
      row32.allocate(w);
      row = row32.data;
    } else if (bits == 16) {
      row16.dim(w);
      row = row16.x;
    } else {
      row8.dim(w);
      row = row8.x;
    }
    bool ok = true;
    // File row r (top first) is plane row h-1-r.
    for (int r = 0; ok && r < h; r++) {
      const int base = (h - 1 - r) * w;
      for (int x = 0; x < w; x++) {
        color3 c = LayerPixelToRgb(image, base + x);
        if (bits == 32) {
          row32.data[x] = c;
        } else if (bits == 16) {
          PackRgb16(row16.at(x), c.x, c.y, c.z);
        } else {
          std::uint8_t* p = row8.at(x);
          PackBgr8(p, c.x, c.y, c.z);
          std::swap(p[0], p[2]);  // R, G, B in the file
        }
      }
      ok = TIFFWriteScanline(t, row, static_cast<std::uint32_t>(r), 0) == 1;
    }
    return tif.close() && ok;
  });
}
