// FITS images through CFITSIO: three planes (R, G, B) of width x height, the first row of each
// plane being the bottom row of the picture, in any of CFITSIO's integer or float sample types.
// Samples pass through the scaler of their type (color4::scaleTo..., clampRgb) on writing and
// are divided by the matching factor on reading.

#include <fitsio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/imagefiles.h"
#include "image/layerpixels.h"
#include "numeric/progress.h"
#include "platform/core/files.h"

// The zero offset (BZERO) and scale (BSCALE) of the current image unit; CFITSIO's status
// convention: nothing when the status is already positive, NOT_IMAGE when the unit is no image.
int GetFitsImageScaling(fitsfile* fptr, double* scale, double* zero, int* status) {
  if (*status > 0) return *status;
  int type = 0;
  if (fits_get_hdu_type(fptr, &type, status) > 0) return *status;
  if (type != IMAGE_HDU) return *status = NOT_IMAGE;
  *scale = 1;
  *zero = 0;
  int s = 0;
  if (fits_read_key_dbl(fptr, "BSCALE", scale, nullptr, &s) > 0) *scale = 1;
  s = 0;
  if (fits_read_key_dbl(fptr, "BZERO", zero, nullptr, &s) > 0) *zero = 0;
  fits_clear_errmsg();
  return *status;
}

namespace {

// The texts of the last FITS call.
std::string& fitsMessage() {
  static thread_local std::string text;
  return text;
}

const char* fail(const char* format, int status, imagefileinfo* info = nullptr) {
  fitsMessage() = FormatText(format, status);
  fits_clear_errmsg();
  if (info) info->message = fitsMessage().c_str();
  return fitsMessage().c_str();
}

struct SampleType {
  int code;
  const char* name;
  double divisor;
};

// The sample type of an image from its BITPIX and zero offset.
SampleType sampleType(int bitpix, double zero) {
  switch (bitpix) {
    case BYTE_IMG: return {BYTE_IMG, "8 bit unsigned integer", 1};
    case SHORT_IMG:
      return zero != 0 ? SampleType{USHORT_IMG, "16 bit unsigned integer", 257}
                       : SampleType{SHORT_IMG, "16 bit signed integer", 128.4980392};
    case LONG_IMG:
      return zero != 0 ? SampleType{ULONG_IMG, "32 bit unsigned integer", 16843009}
                       : SampleType{LONG_IMG, "32 bit signed integer", 842288.8117647059};
    case LONGLONG_IMG: return {LONGLONG_IMG, "64 bit signed integer", 1};
    case FLOAT_IMG: return {FLOAT_IMG, "32 bit floating point", 1};
    case DOUBLE_IMG: return {DOUBLE_IMG, "64 bit floating point", 1};
    default: return {bitpix, "Unknown bit depth", 1};
  }
}

const char* compressionName(int type) {
  switch (type) {
    case 0: return "None";
    case RICE_1: return "Rice";
    case GZIP_1: return "GZIP";
    case GZIP_2: return "GZIP 2";
    case PLIO_1: return "PLIO";
    case HCOMPRESS_1: return "HCOMPRESS";
    case BZIP2_1: return "BZIP2";
    default: return "Unknown";
  }
}

const char* compressionSuffix(int choice) {
  switch (choice) {
    case 1: return "[compress]";
    case 2: return "[compressGZIP]";
    case 3: return "[compressRice]";
    case 4: return "[compressPLIO]";
    default: return "";
  }
}

// Tile compression codes no more than this many raw bytes per file byte.
constexpr std::uint64_t kMaxCompressionRatio = 4096;

}  // namespace

const char* ReadFitsImage(layer& image, const std::string& path, imagefileinfo* info) {
  info->clear();
  fitsfile* fptr = nullptr;
  int status = 0;
  if (fits_open_file(&fptr, path.c_str(), READONLY, &status) > 0)
    return fail("Problem opening file, status code = %d", status, info);
  // Every later failure closes the file first.
  auto closeAndFail = [&](const char* format) {
    int s = status;
    int ignored = 0;
    fits_close_file(fptr, &ignored);
    return fail(format, s, info);
  };
  int bitpix = 0, naxis = 0, ctype = 0;
  long naxes[4] = {0, 0, 0, 0};
  if (fits_get_img_type(fptr, &bitpix, &status) > 0) return closeAndFail("Problem getting image type, status code = %d");
  if (fits_get_img_dim(fptr, &naxis, &status) > 0)
    return closeAndFail("Problem getting image dimensions, status code = %d");
  if (fits_get_img_size(fptr, 4, naxes, &status) > 0) return closeAndFail("Problem getting axes, status code = %d");
  if (fits_get_compression_type(fptr, &ctype, &status) > 0)
    return closeAndFail("Problem getting compression type, status code = %d");
  double scale = 1, zero = 0;
  GetFitsImageScaling(fptr, &scale, &zero, &status);
  const SampleType type = sampleType(bitpix, zero);
  const long w = naxes[0], h = naxes[1];
  info->text = FormatText("\nUsed FDIB to load FITS file.\nWidth = %d, Height = %d\nNumber of Channels = %d\nBits Depth = %s\n"
                          "Compression = %s",
                          static_cast<int>(naxes[0]), static_cast<int>(naxes[1]), static_cast<int>(naxes[2]), type.name,
                          compressionName(ctype));

  // Three planes of a size the file can hold, or the axes are refused before anything is sized.
  const int bytes = bitpix < 0 ? -bitpix / 8 : bitpix / 8;
  auto size = platform::fileSize(path);
  const std::uint64_t raw = static_cast<std::uint64_t>(w > 0 ? w : 0) * static_cast<std::uint64_t>(h > 0 ? h : 0) * 3 *
                            static_cast<std::uint64_t>(bytes > 0 ? bytes : 1);
  if (naxis < 3 || naxes[2] < 3 || w <= 0 || h <= 0 || w * h > INT32_MAX / 3 || !size ||
      raw > *size * (ctype != 0 ? kMaxCompressionRatio : 1)) {
    status = BAD_NAXES;
    return closeAndFail("Problem getting axes, status code = %d");
  }

  try {
    image.reformat(static_cast<int>(w), static_cast<int>(h), image.channels == 0 ? kSpaceRgb | 7 : image.flags);
  } catch (...) {
    int ignored = 0;
    fits_close_file(fptr, &ignored);
    throw;
  }
  const float s = static_cast<float>(1 / type.divisor);
  std::vector<float> rows(3 * static_cast<std::size_t>(w));
  const LONGLONG plane = static_cast<LONGLONG>(w) * h;
  for (long g = 0; g < h && status <= 0; g++) {
    for (int c = 0; c < 3; c++)
      fits_read_img(fptr, TFLOAT, g * w + 1 + c * plane, w, nullptr, rows.data() + c * w, nullptr, &status);
    const int base = static_cast<int>(g * w);
    for (long x = 0; x < w; x++)
      LayerPixelFromRgb(image, base + static_cast<int>(x), color3{rows[x] * s, rows[w + x] * s, rows[2 * w + x] * s});
  }
  if (fits_close_file(fptr, &status) > 0) return fail("Problem closing file, status code = %d", status, info);
  return nullptr;
}

const char* WriteFitsImage(const layer& image, const std::string& path, int sampleType, int compression) {
  const std::string temp = TemporaryPathBeside(path);
  fitsfile* fptr = nullptr;
  int status = 0;
  if (fits_create_file(&fptr, (temp + compressionSuffix(compression)).c_str(), &status) > 0) {
    std::remove(temp.c_str());
    return fail("Can't create file, status = %d", status);
  }
  auto closeAndFail = [&](const char* format) {
    int s = status;
    int ignored = 0;
    fits_close_file(fptr, &ignored);
    std::remove(temp.c_str());
    return fail(format, s);
  };
  long naxes[3] = {image.width, image.height, 3};
  if (image.count == 0 || (image.channels != 3 && image.channels != 4)) status = BAD_NAXES;
  if (status > 0 || fits_create_img(fptr, sampleType, 3, naxes, &status) > 0)
    return closeAndFail("Can't create image, status = %d");

  const int w = image.width, h = image.height;
  const LONGLONG plane = static_cast<LONGLONG>(w) * h;
  std::vector<float> rows(3 * static_cast<std::size_t>(w));
  for (int g = 0; g < h && status <= 0; g++) {
    for (int x = 0; x < w; x++) {
      color3 rgb = LayerPixelToRgb(image, g * w + x);
      color4 p{rgb.x, rgb.y, rgb.z, 0};
      switch (sampleType) {
        case SHORT_IMG: p.scaleToInt16(); break;
        case USHORT_IMG: p.scaleToUint16(); break;
        case LONG_IMG: p.scaleToInt32(); break;
        case ULONG_IMG: p.scaleToUint32(); break;
        case FLOAT_IMG: break;
        default: p.clampRgb(); break;
      }
      rows[x] = p.x;
      rows[w + x] = p.y;
      rows[2 * w + x] = p.z;
    }
    for (int c = 0; c < 3; c++)
      fits_write_img(fptr, TFLOAT, static_cast<LONGLONG>(g) * w + 1 + c * plane, w, rows.data() + c * w, &status);
  }
  if (status > 0) return closeAndFail("Can't close file, status = %d");
  if (fits_close_file(fptr, &status) > 0) {
    std::remove(temp.c_str());
    return fail("Can't close file, status = %d", status);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return fail("Can't create file, status = %d", FILE_NOT_CREATED);
  }
  return nullptr;
}
