// The image codec of the Qt build: Qt's image readers and writers for BMP and the other formats
// Qt knows, and libtiff for TIFF files (Qt's base installation reads none): any TIFF that
// libtiff can decode is read as RGB(A), and TIFF is written 8-bit RGB with LZW compression. BMP,
// PPM, ICO and CUR files are written by the program's own writers (image/), straight from the
// surface: Qt's icon writer leaves the padding of each mask row as it finds it in memory.
// Qt's readers return a partly filled picture without an error for many files cut short, and
// allocate what a header claims: a file is read into memory and its bytes checked first
// (imagebytes.h), and Qt decodes it from there. A JPEG's scans are also decoded once by libjpeg
// (at an eighth of the size), because a scan cut short with an end marker after it has whole
// segments, and Qt's reader fills the rows it lacks with grey.

#include "platform/qt/codec.h"

#include <png.h>
#include <tiffio.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/imagefiles.h"
#include "numeric/parallel_rows.h"
#include "numeric/raster_orientation.h"
#include "platform/api/codec.h"
#include "platform/api/surface24.h"
#include "platform/core/files.h"
#include "platform/core/folder.h"
#include "platform/qt/imagebytes.h"

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace platform {

namespace {

// The codes a failed load or save reports, in the style of the platform's result codes.
constexpr unsigned kCodeFail = 0x80004005u;
constexpr unsigned kCodeOutOfMemory = 0x8007000Eu;
constexpr unsigned kCodeFileNotFound = 0x80070002u;
constexpr unsigned kCodeBase = 0x80040000u;  // + the reader's or writer's own error number

constexpr const char* kTextCutShort = "The file ends before its image data does.";
constexpr const char* kTextTooLarge = "The image's size does not fit the file.";
constexpr int kMaxIconSide = 256;
constexpr const char* kTextIconTooLarge = "ICO and CUR images can be at most 256 x 256 pixels.";

// Images whose pixels would need more than this are refused before anything is allocated.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t(1) << 31;

// A failed save's text, with its reason when there is one ("No space left on device").
std::string failureText(const SaveResult& failed) { return withReason("The file cannot be written.", failed.reason()); }

bool isTiff(const std::string& ext) { return ext == "tif" || ext == "tiff"; }

// The depth that a BMP file's header gives: bytes 24-25 in the old 12-byte information header,
// bytes 28-29 in the others; 0 when it cannot be read.
int bmpDepth(const QByteArray& file) {
  const auto* h = reinterpret_cast<const unsigned char*>(file.constData());
  if (file.size() < 18 || h[0] != 'B' || h[1] != 'M') return 0;
  const bool old = (h[14] | h[15] << 8 | h[16] << 16 | static_cast<unsigned>(h[17]) << 24) == 12;
  const int at = old ? 24 : 28;
  return file.size() >= at + 2 ? h[at] | (h[at + 1] << 8) : 0;
}

// Copies a 32-bit Qt image (0xffRRGGBB pixels) into a new bottom-up B, G, R surface.
CodecStatus fromQImage(const QImage& img, Surface24& out) {
  if (!out.create(img.width(), img.height())) return {false, kCodeOutOfMemory, "Out of memory."};
  const int w = img.width(), h = img.height();
  ParallelRows(0, h, 4.0 * w, [&](long i0, long i1) {
    for (int i = static_cast<int>(i0); i < i1; ++i) {
      const auto* src = reinterpret_cast<const QRgb*>(img.constScanLine(h - 1 - i));
      std::uint8_t* dst = out.row(i);
      for (int j = 0; j < w; ++j) {
        dst[3 * j] = static_cast<std::uint8_t>(qBlue(src[j]));
        dst[3 * j + 1] = static_cast<std::uint8_t>(qGreen(src[j]));
        dst[3 * j + 2] = static_cast<std::uint8_t>(qRed(src[j]));
      }
    }
  });
  return {};
}

struct ScanErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  volatile bool endsEarly;
};

[[noreturn]] void scanFailed(j_common_ptr c) { std::longjmp(reinterpret_cast<ScanErrors*>(c->err)->jump, 1); }

void scanWarning(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  if (c->err->msg_code != JWRN_HIT_MARKER && c->err->msg_code != JWRN_JPEG_EOF) return;
  reinterpret_cast<ScanErrors*>(c->err)->endsEarly = true;
  scanFailed(c);
}

void noOutput(j_common_ptr) {}

// Whether a scan of the JPEG in `bytes` ends before the picture does: libjpeg decodes every scan
// at an eighth of the size (all of the coded data, little of the rest), and a premature end of a
// scan's data or of the file ends the pass. Another failure gives no verdict: Qt's reader, with
// the same library, reports its own. The pass may use twice the memory that Qt's reader may
// allocate for a picture (a progressive file keeps its coefficients, up to 6 bytes a pixel, where
// the picture takes 4); beyond that the library fails. The frame holds no object with a
// destructor, for the jump.
bool jpegScanEndsEarly(const QByteArray& bytes) {
  jpeg_decompress_struct cinfo;
  ScanErrors err;
  jpeg_std_error(&err.pub);
  err.pub.error_exit = scanFailed;
  err.pub.emit_message = scanWarning;
  err.pub.output_message = noOutput;
  err.endsEarly = false;
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.endsEarly;
  }
  jpeg_create_decompress(&cinfo);
  const long limit = 2L * QImageReader::allocationLimit() << 20;
  if (limit > 0) cinfo.mem->max_memory_to_use = limit;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
  jpeg_destroy_decompress(&cinfo);
  return false;
}

struct PngCheck {
  const QByteArray* bytes;
  std::size_t at;
  char failure[160];  // libpng's text of the error that ended the pass
};

[[noreturn]] void pngCheckFailed(png_structp png, png_const_charp text) {
  auto* check = static_cast<PngCheck*>(png_get_error_ptr(png));
  std::snprintf(check->failure, sizeof check->failure, "%s", text);
  png_longjmp(png, 1);
}

void pngCheckWarning(png_structp, png_const_charp) {}

void pngCheckRead(png_structp png, png_bytep out, std::size_t count) {
  auto* check = static_cast<PngCheck*>(png_get_io_ptr(png));
  if (count > static_cast<std::size_t>(check->bytes->size()) - check->at) png_error(png, "Read Error");
  std::memcpy(out, check->bytes->constData() + check->at, count);
  check->at += count;
}

// Why libpng cannot decode the PNG in `bytes`, in its own words; empty when it can. The pass
// goes through the same library as Qt's reader, silently: every chunk, every row of every pass
// of an interlaced file, the chunks after the image data. The frame holds no object with a
// destructor, for the jump.
std::string pngDecodeFailure(const QByteArray& bytes) {
  PngCheck check{&bytes, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &check, pngCheckFailed, pngCheckWarning);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  png_bytep volatile row = nullptr;  // set after the jump point
  if (setjmp(png_jmpbuf(png))) {
    png_free(png, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return check.failure;
  }
  if (!info) png_error(png, "out of memory");
  png_set_read_fn(png, &check, pngCheckRead);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  png_read_end(png, nullptr);
  png_free(png, row);
  png_destroy_read_struct(&png, &info, nullptr);
  return {};
}

// Refuses a file whose bytes cannot hold the picture its header announces (see imagebytes.h);
// for a format not checked there, the size Qt's reader takes from the header must at least be
// codable in the file's bytes.
CodecStatus checkBytes(const QByteArray& format, const QByteArray& bytes, QImageReader& reader) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const auto size = static_cast<std::uint64_t>(bytes.size());
  ImageBytes verdict = checkImageBytes(format.toStdString(), data, size);
  // Qt's PNG reader has libpng print its errors from the header on (its size included): a PNG
  // goes to it only when libpng has decoded all of it here, after the checks of its bytes.
  if (format == "png" && verdict != ImageBytes::CutShort && verdict != ImageBytes::TooLarge) {
    if (std::string failure = pngDecodeFailure(bytes); !failure.empty())
      return {false, kCodeFail, "The PNG image data cannot be decoded: " + failure + "."};
  }
  if (verdict == ImageBytes::Unchecked) {
    const QSize claimed = reader.size();
    if (claimed.isValid() && !plausiblePixels(claimed.width(), claimed.height(), size)) verdict = ImageBytes::TooLarge;
  }
  if (verdict == ImageBytes::Whole && format == "jpeg" && jpegScanEndsEarly(bytes)) verdict = ImageBytes::CutShort;
  if (verdict == ImageBytes::CutShort) return {false, kCodeFail, kTextCutShort};
  if (verdict == ImageBytes::TooLarge) return {false, kCodeFail, kTextTooLarge};
  return {};
}

void silenceTiff() {
  static bool done = false;
  if (done) return;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  done = true;
}

// Whether every strip or tile that the directory lists lies in the file's `length` bytes.
bool stripsInFile(TIFF* t, std::uint64_t length) {
  const bool tiled = TIFFIsTiled(t);
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  std::uint64_t* offsets = nullptr;
  std::uint64_t* sizes = nullptr;
  if (!TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) || !offsets || !sizes) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offsets[i] > length || sizes[i] > length - offsets[i]) return false;
  }
  return true;
}

CodecStatus loadTiff(const std::string& path, Surface24& out, int& bits) {
  silenceTiff();
  std::optional<std::uint64_t> length = fileSize(path);
  if (!length) return {false, kCodeFileNotFound, "The file cannot be opened."};
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return {false, kCodeFail, "The file is not a readable TIFF image."};
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 1, bps = 1, compression = COMPRESSION_NONE;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  std::uint64_t pixelBytes = std::uint64_t(w) * h * 4;
  // Uncompressed pixels must be in the file; compressed ones may expand a thousandfold at most.
  std::uint64_t stored = 0;
  bool overflow = __builtin_mul_overflow(std::uint64_t(w) * h, std::uint64_t(spp) * bps, &stored);
  bool plausible = !overflow && (compression == COMPRESSION_NONE || pixelBytes / 1024 <= *length);
  if (w == 0 || h == 0 || w > 1000000 || h > 1000000 || pixelBytes > kMaxPixelBytes || !plausible) {
    TIFFClose(t);
    return {false, kCodeFail, kTextTooLarge};
  }
  if ((compression == COMPRESSION_NONE && stored / 8 > *length) || !stripsInFile(t, *length)) {
    TIFFClose(t);
    return {false, kCodeFail, kTextCutShort};
  }
  bits = spp * 8;
  // libtiff's RGBA reader takes unsigned samples of up to 16 bits; it would read others wrongly.
  std::uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  if ((spp != 3 && spp != 4) || format != SAMPLEFORMAT_UINT || bps > 16) {
    TIFFClose(t);
    return {};
  }
  std::vector<std::uint32_t> raster;
  try {
    raster.resize(static_cast<std::size_t>(w) * h);
  } catch (const std::bad_alloc&) {
    TIFFClose(t);
    return {false, kCodeOutOfMemory, "Out of memory."};
  }
  // The alpha is dropped, so the colours are wanted as the file holds them: libtiff multiplies
  // them by an unassociated alpha, and leaves them alone when it takes the alpha as associated.
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount > 0 && extra &&
      extra[0] == EXTRASAMPLE_UNASSALPHA) {
    std::vector<std::uint16_t> kinds(extra, extra + extraCount);
    kinds[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, extraCount, kinds.data());
  }
  // The rows as stored (libtiff's RGBA reader would mirror them but not turn them), placed
  // below as the Orientation tag says; a strip that cannot be decoded fails the read (rather
  // than leaving its rows empty).
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  int ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1);
  TIFFClose(t);
  if (!ok) return {false, kCodeFail, "The TIFF image data cannot be decoded."};
  const bool turned = rasterorientation::swapsAxes(orientation);
  const int W = static_cast<int>(turned ? h : w), H = static_cast<int>(turned ? w : h);
  if (!out.create(W, H)) return {false, kCodeOutOfMemory, "Out of memory."};
  // Each stored row fills its own line of the picture: the rows on all threads.
  ParallelRows(0, h, 4.0 * w, [&](long r0, long r1) {
    for (long r = r0; r < r1; ++r) {
      const std::uint32_t* src = raster.data() + static_cast<std::size_t>(r) * w;
      const rasterorientation::RowPlacement p =
          rasterorientation::placeRow(orientation, static_cast<int>(w), static_cast<int>(h), static_cast<int>(r));
      for (std::uint32_t c = 0; c < w; ++c) {
        const int x = p.x + static_cast<int>(c) * p.dx, y = p.y + static_cast<int>(c) * p.dy;
        std::uint8_t* dst = out.row(H - 1 - y) + 3 * x;  // surface rows count from the bottom
        dst[0] = static_cast<std::uint8_t>(TIFFGetB(src[c]));
        dst[1] = static_cast<std::uint8_t>(TIFFGetG(src[c]));
        dst[2] = static_cast<std::uint8_t>(TIFFGetR(src[c]));
      }
    }
  });
  return {};
}

CodecStatus saveTiff(const std::string& path, const Surface24& s) {
  silenceTiff();
  const int w = s.width(), h = s.height();
  std::vector<std::uint8_t> line(3 * static_cast<std::size_t>(w));
  const SaveResult saved = writeFileAtomicallyByName(path, [&](const std::string& temp) {
    TIFF* t = TIFFOpen(temp.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    bool written = true;
    for (int y = 0; y < h && written; ++y) {
      const std::uint8_t* src = s.row(h - 1 - y);
      for (int j = 0; j < w; ++j) {
        line[3 * j] = src[3 * j + 2];
        line[3 * j + 1] = src[3 * j + 1];
        line[3 * j + 2] = src[3 * j];
      }
      written = TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    // TIFFClose reports nothing: the last strip and the directory are written by the flush.
    written = TIFFFlush(t) == 1 && written;
    TIFFClose(t);
    return written;
  });
  if (!saved) return {false, kCodeFail, failureText(saved)};
  return {};
}

class QtCodec : public ImageCodec {
 public:
  CodecStatus load(const std::string& path, Surface24& image, int& bits) override {
    image.destroy();
    bits = 0;
    std::string ext = lowerExtensionOf(path);
    if (isTiff(ext)) return loadTiff(path, image, bits);
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {false, kCodeFileNotFound, "File not found"};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return {false, kCodeFail, "The file cannot be read."};
    file.close();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    QImageReader reader(&buffer, format);
    if (CodecStatus refused = checkBytes(format, bytes, reader); !refused.ok) return refused;
    QImage img = reader.read();
    if (img.isNull()) return {false, kCodeBase + static_cast<unsigned>(reader.error()), reader.errorString().toStdString()};
    bits = format == "bmp" ? bmpDepth(bytes) : img.depth();
    if (img.format() == QImage::Format_RGB888 || img.format() == QImage::Format_BGR888) bits = 24;
    if (bits != 24 && bits != 32) return {};
    return fromQImage(img.convertToFormat(QImage::Format_RGB32), image);
  }

  CodecStatus save(const std::string& path, const Surface24& image) override {
    if (image.isNull()) return {false, kCodeFail, "There is no image to save."};
    std::string ext = lowerExtensionOf(path);
    if (isTiff(ext)) return saveTiff(path, image);
    const bool icon = ext == "ico" || ext == "cur";
    // An icon or a cursor holds at most 256 x 256 pixels.
    if (icon && (image.width() > kMaxIconSide || image.height() > kMaxIconSide)) return {false, kCodeFail, kTextIconTooLarge};
    if (ext == "bmp" || ext == "ppm" || icon) {
      // The surface's rows go to the file as they are (BMP), swapped to R, G, B (PPM) or widened
      // to B, G, R, 255 (ICO and CUR), without a copy of the picture.
      const std::size_t stride = static_cast<std::size_t>(image.stride());
      const auto write = ext == "bmp" ? WriteBmpImage : ext == "ppm" ? WritePpmImage : WriteIcoImage;
      const SaveResult saved = write(path, image.bits(), image.width(), image.height(), stride);
      if (!saved) return {false, kCodeFail, failureText(saved)};
      return {};
    }
    // The surface seen by Qt is upside down; the mirrored copy is the picture.
    QImage view(image.bits(), image.width(), image.height(), image.stride(), QImage::Format_BGR888);
    QImage upright = view.mirrored(false, true);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray::fromStdString(ext));
    if (!writer.write(upright)) {
      return {false, kCodeBase + static_cast<unsigned>(writer.error()), writer.errorString().toStdString()};
    }
    const SaveResult saved = writeFileAtomically(path, [&](std::FILE* f) {
      return writeAll(f, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    });
    if (!saved) return {false, kCodeFail, failureText(saved)};
    return {};
  }
};

QtCodec qtCodec;

}  // namespace

void installQtCodec() { setCodec(&qtCodec); }

}  // namespace platform
