// PNG files through libpng. At compression 1 to 9 libpng writes the signature and the header,
// and the image data is filtered and deflated on all threads by WritePngImageData (png_idat.h),
// in the same bytes whatever the number of threads; at compression 0 libpng writes the rows.
//
// libpng reports errors by jumping to the return point set on its read or write struct. The
// functions that set that point hold no object with a destructor (their buffers live in the
// caller's frame), so the jump skips nothing. Warnings are not printed.

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/imagefiles.h"
#include "image/colorspace.h"
#include "image/layer.h"
#include "image/layerpixels.h"
#include "image/packers.h"
#include "image/png_idat.h"
#include "image/rowbands.h"
#include "numeric/progress.h"
#include "platform/core/files.h"

namespace {

[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

const char* pngColorName(int type) {
  switch (type) {
    case 0: return "Gray";
    case 2: return "RGB";
    case 3: return "Palette";
    case 4: return "Gray with Alpha Channel";
    case 6: return "RGB with Alpha Channel";
    default: return "Unknown";
  }
}

// deflate never expands data by more than this factor: a file cannot code more raw bytes.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// ---- Writing ----

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// Plane row y as a row of the file in memory order: B, G, R(, A) bytes at depth 8 (libpng swaps
// them), native 16-bit R, G, B(, A) samples at depth 16.
void packRow(const layer& L, int depth, bool alpha, int y, std::uint8_t* out) {
  const int w = L.width, base = y * w;
  const float *r = L.planes[0].x + base, *g = L.planes[1].x + base, *b = L.planes[2].x + base;
  for (int x = 0; x < w; x++) {
    if (depth == 8 && !alpha) {
      color3 c = LayerPixelToRgb(L, base + x);
      PackBgr8(out + 3 * x, c.x, c.y, c.z);
    } else if (depth == 8) {
      PackBgra8(out + 4 * x, r[x], g[x], b[x], L.planes[3].x[base + x]);
    } else if (!alpha) {
      color3 c = LayerPixelToRgb(L, base + x);
      std::uint16_t v[3];
      PackRgb16(v, c.x, c.y, c.z);
      std::memcpy(out + 6 * x, v, sizeof v);
    } else {
      std::uint16_t v[4];
      PackRgba16(v, r[x], g[x], b[x], L.planes[3].x[base + x]);
      std::memcpy(out + 8 * x, v, sizeof v);
    }
  }
}

// Plane row y as a row of the file in the file's byte order: R, G, B(, A) bytes at depth 8,
// big-endian 16-bit samples at depth 16.
void packFileRow(const layer& L, int depth, bool alpha, int y, std::uint8_t* out) {
  const int w = L.width, base = y * w;
  const float *r = L.planes[0].x + base, *g = L.planes[1].x + base, *b = L.planes[2].x + base;
  const float* a = alpha ? L.planes[3].x + base : nullptr;
  if (depth == 8) {
    const int step = alpha ? 4 : 3;
    for (int x = 0; x < w; x++, out += step) {
      std::uint8_t v[4];
      if (alpha) {
        PackBgra8(v, r[x], g[x], b[x], a[x]);
        out[3] = v[3];
      } else {
        color3 c = LayerPixelToRgb(L, base + x);
        PackBgr8(v, c.x, c.y, c.z);
      }
      out[0] = v[2], out[1] = v[1], out[2] = v[0];
    }
    return;
  }
  const int samples = alpha ? 4 : 3;
  for (int x = 0; x < w; x++, out += 2 * samples) {
    std::uint16_t v[4];
    if (alpha) {
      PackRgba16(v, r[x], g[x], b[x], a[x]);
    } else {
      color3 c = LayerPixelToRgb(L, base + x);
      PackRgb16(v, c.x, c.y, c.z);
    }
    for (int k = 0; k < samples; k++) {
      out[2 * k] = static_cast<std::uint8_t>(v[k] >> 8);
      out[2 * k + 1] = static_cast<std::uint8_t>(v[k]);
    }
  }
}

// True when libpng reported an error. At compression 1 to 9 only the signature and the header
// are written here (the image data follows from WritePngImageData); at 0 the whole file.
bool writeBody(WriteState& s, RowBands* bands, std::FILE* f, const layer& L, int depth, int compression) {
  if (setjmp(png_jmpbuf(s.png))) return true;
  const bool alpha = SpaceOf(L.flags) == kSpaceRgba;
  const int w = L.width, h = L.height;
  png_init_io(s.png, f);
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s.png, compression);
  png_write_info(s.png, s.info);
  if (!bands) return false;
  if (depth == 8) {
    png_set_bgr(s.png);  // B, G, R(, A) in memory, R, G, B(, A) in the file
  } else {
    png_set_swap(s.png);  // 16-bit samples held little-endian in memory
  }
  // File row r (top first) is plane row h-1-r; the rows of a band are packed on all threads
  // (the packing's temporaries end before libpng is called again, so a jump skips none).
  for (int first = 0; first < h;) {
    const int n = bands->pack(first, 40.0 * w, [&](int r, std::uint8_t* out) { packRow(L, depth, alpha, h - 1 - r, out); });
    for (int i = 0; i < n; i++) png_write_row(s.png, bands->row(i));
    first += n;
  }
  png_write_end(s.png, s.info);
  return false;
}

// ---- Reading ----

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  rgb8vector row8;
  rgba8vector row8a;
  rgb16vector row16;
  rgba16vector row16a;
};

// Fills info and the layer; true when libpng reported an error or the file cannot be used.
bool readBody(ReadState& s, std::FILE* f, layer& L, imagefileinfo* fi) {
  if (setjmp(png_jmpbuf(s.png))) return true;
  png_init_io(s.png, f);
  png_read_info(s.png, s.info);
  png_uint_32 pw = 0, ph = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &pw, &ph, &depth, &type, &interlace, nullptr, nullptr);
  fi->width = static_cast<int>(pw);
  fi->height = static_cast<int>(ph);
  fi->channels = png_get_channels(s.png, s.info);
  fi->bitsPerChannel = depth;
  fi->colorType = type;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s.png);
  if (interlace != PNG_INTERLACE_NONE) fi->message = "Interlaced PNG format not supported!";
  fi->text = FormatText("\nUsed %s to load file.\nWidth = %d, Height = %d\nNumber of Channels = %d, Bits per Channel = %d\n"
                        "Color Type = %d  (%s), (%s)",
                        "FDIB", fi->width, fi->height, fi->channels, fi->bitsPerChannel, fi->colorType,
                        pngColorName(type), interlace != PNG_INTERLACE_NONE ? "Interlaced" : "Not Interlaced");
  if (fi->message) return false;

  // The raw rows must be codable by the file before the layer is sized to them.
  const std::uint64_t raw = static_cast<std::uint64_t>(ph) * (png_get_rowbytes(s.png, s.info) + 1);
  auto size = platform::bytesLeft(f);
  const std::uint64_t fileBytes = static_cast<std::uint64_t>(std::ftell(f)) + (size ? *size : 0);
  if (raw > fileBytes * kMaxDeflateRatio || static_cast<std::uint64_t>(pw) * ph > INT32_MAX) return true;

  if (depth == 16) png_set_swap(s.png);
  png_read_update_info(s.png, s.info);
  const int channels = png_get_channels(s.png, s.info);
  const int w = static_cast<int>(pw), h = static_cast<int>(ph);
  const bool sixteen = png_get_bit_depth(s.png, s.info) == 16;
  if (channels == 3) {
    if (SpaceOf(L.flags) == kSpaceRgba || L.channels == 0)
      L.reformat(w, h, kSpaceRgb | 7);
    else if (L.width != w || L.height != h)
      L.reformat(w, h, L.flags);
    if (!sixteen) {
      png_set_bgr(s.png);
      s.row8.dim(w);
    } else {
      s.row16.dim(w);
    }
  } else if (channels == 4) {
    if (SpaceOf(L.flags) != kSpaceRgba || L.width != w || L.height != h) L.reformat(w, h, kSpaceRgba | 15);
    if (!sixteen) s.row8a.dim(w); else s.row16a.dim(w);
  } else {
    return true;
  }
  // A layer in RGB takes the values as they are: whole rows go straight into the planes.
  const bool plainRgb = channels == 3 && L.channels == 3 && L.fromRgb3 == colorconv::rgbFromRgb;
  for (int y = h - 1; y >= 0; y--) {
    const int base = y * w;
    if (channels == 3) {
      png_bytep row = sixteen ? reinterpret_cast<png_bytep>(s.row16.x) : s.row8.x;
      png_read_row(s.png, row, nullptr);
      if (plainRgb) {
        float* r = L.planes[0].x + base;
        float* g = L.planes[1].x + base;
        float* b = L.planes[2].x + base;
        if (sixteen) {
          for (int x = 0; x < w; x++) {
            const color3 c = color3::fromRgb16(s.row16.at(x));
            r[x] = c.x, g[x] = c.y, b[x] = c.z;
          }
        } else {
          const std::uint8_t* p = s.row8.at(0);  // B, G, R
          for (int x = 0; x < w; x++, p += 3) r[x] = p[2], g[x] = p[1], b[x] = p[0];
        }
        continue;
      }
      for (int x = 0; x < w; x++) {
        color3 rgb;
        if (sixteen) {
          rgb = color3::fromRgb16(s.row16.at(x));
        } else {
          const std::uint8_t* p = s.row8.at(x);
          rgb = {static_cast<float>(p[2]), static_cast<float>(p[1]), static_cast<float>(p[0])};
        }
        LayerPixelFromRgb(L, base + x, rgb);
      }
    } else {
      png_bytep row = sixteen ? reinterpret_cast<png_bytep>(s.row16a.x) : s.row8a.x;
      png_read_row(s.png, row, nullptr);
      for (int x = 0; x < w; x++) {
        float v[4];
        if (sixteen) {
          Rgba16ToFloats(v, s.row16a.at(x));
        } else {
          const std::uint8_t* p = s.row8a.at(x);  // R, G, B, A as stored
          for (int k = 0; k < 4; k++) v[k] = p[k];
        }
        for (int k = 0; k < 4; k++) L.planes[k].x[base + x] = v[k];
      }
    }
  }
  png_read_end(s.png, nullptr);
  return false;
}

}  // namespace

const char* WritePngImage(const layer& image, const std::string& path, int bitDepth, int compression) {
  if (bitDepth != 8 && bitDepth != 16) return "Bit Depth Must be 8 or 16!";
  if (compression < 0 || compression > 9) return "Compression Must be Between 0 and 9!";
  if (image.count == 0 || (image.channels != 3 && image.channels != 4) || !image.planesFit())
    return "Unspecified Problem!";
  const char* message = nullptr;
  const platform::SaveResult written = platform::writeFileAtomically(path, [&](std::FILE* f) {
    // A try in a place that ran out of room is followed by one in the next place: its failure is
    // not this one's.
    message = nullptr;
    WriteState s;
    // The linked library's own version text: libpng refuses to start for another one.
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!s.png) {
      message = "Problem Creating PNG Write Struct!";
      return false;
    }
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
      png_destroy_write_struct(&s.png, nullptr);
      message = "Problem Creating PNG Info Struct!";
      return false;
    }
    const bool alpha = SpaceOf(image.flags) == kSpaceRgba;
    const int pixelBytes = (alpha ? 4 : 3) * (bitDepth / 8);
    bool failed;
    if (compression == 0) {
      // Stored blocks: libpng writes the rows.
      RowBands bands(image.height, static_cast<std::size_t>(image.width) * pixelBytes);
      failed = writeBody(s, &bands, f, image, bitDepth, compression);
    } else {
      // libpng writes the signature and the header; the rows are filtered and compressed on all
      // threads, and the end chunk follows them.
      failed = writeBody(s, nullptr, f, image, bitDepth, compression);
      const int h = image.height;
      try {
        failed = failed || !WritePngImageData(f, image.width, h, pixelBytes, compression, [&](int r, std::uint8_t* out) {
          packFileRow(image, bitDepth, alpha, h - 1 - r, out);
        });
      } catch (...) {
        png_destroy_write_struct(&s.png, &s.info);
        throw;
      }
      static const std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
      failed = failed || !platform::writeAll(f, kEnd, sizeof kEnd);
    }
    png_destroy_write_struct(&s.png, &s.info);
    // The data is on the disk before the file replaces the old one, so that a write the system
    // refuses (a full disk) tells its reason here; the reason of libpng's own errors is its
    // failed write, or none.
    failed = failed || std::fflush(f) != 0 || std::ferror(f) || ::fsync(::fileno(f)) != 0;
    if (failed) message = LastingText(platform::withReason("Unspecified Problem!", errno != 0 ? std::strerror(errno) : ""));
    return !failed;
  });
  if (written) return nullptr;
  if (message) return message;
  // The content was made whole but a disk failed to take it (a file written in place, because of
  // its hard links, on a full disk, past a size limit or with an I/O error): the reason a direct
  // write would give.
  if (written.diskFailed()) return LastingText(platform::withReason("Unspecified Problem!", written.reason()));
  // No file to write (a missing folder, one that may not be written, a read-only disk), no
  // replacing the destination with it (a folder of that name), or an in-place save refused for
  // want of a place for the copy of the old bytes, which failed on no disk whatever its error.
  return LastingText(platform::withReason("Problem Opening File!", written.reason()));
}

void ReadPngImage(layer& image, const std::string& path, imagefileinfo* info) {
  info->clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    info->message = "Problem Opening File!";
    return;
  }
  ReadState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!s.png) {
    std::fclose(f);
    info->message = "Problem with PNG Pointer!";
    return;
  }
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    png_destroy_read_struct(&s.png, nullptr, nullptr);
    std::fclose(f);
    info->message = "Problem with Info Pointer!";
    return;
  }
  bool failed;
  try {
    failed = readBody(s, f, image, info);
  } catch (...) {
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    std::fclose(f);
    throw;
  }
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  std::fclose(f);
  if (failed) info->message = "Unspecified Problem!";
}
