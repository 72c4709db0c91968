// Writes the seeds of the codec fuzz target:  codec_seeds <folder>  makes <folder>/codec/ with
// every form the codec reads, whole, cut to half its length and cut to its first 100 bytes, and
// small files whose headers claim huge pictures. Each seed is one byte naming the file (0 .bmp,
// 1 .tif), then the file.

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/image_samples.h"
#include "tests/support/jpeg_samples.h"

namespace {

using viqtest::Bytes;

// The length is a ceiling, not a promise: the smaller of it and the file's size is written, so a
// 60-byte file asked for 100 bytes gives a seed of 61, counting the leading kind byte.
void writeSeed(const std::filesystem::path& folder, const std::string& name, unsigned char kind, const Bytes& file,
               std::size_t length) {
  if (std::FILE* f = std::fopen((folder / name).c_str(), "wb")) {
    std::fputc(kind, f);
    std::fwrite(file.data(), 1, std::min(length, file.size()), f);
    std::fclose(f);
  }
}

// Draws the sample picture in 32-bit RGB, converts it to the requested pixel format and lets Qt's
// writer for the named kind encode it into memory. The conversion decides which variant of a file
// type comes out, as with the 24-bit and 32-bit BMP samples.
Bytes encoded(QImage::Format format, const char* kind) {
  QImage img(viqtest::kSampleWidth, viqtest::kSampleHeight, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, 0xFF000000u | viqtest::sampleColour(x, y));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  img.convertToFormat(format).save(&buffer, kind);
  return Bytes(data.begin(), data.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: codec_seeds <corpus folder>\n");
    return 2;
  }
  QCoreApplication app(argc, argv);  // lets Qt find its image-format plugins
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "codec";
  // Creates missing parents too and accepts a folder that already exists. It has to come before
  // the first writeSeed, because fopen does not create folders.
  std::filesystem::create_directories(folder);
  // Encoded once and used twice below: as the icon sample itself and as the source of the cursor
  // sample.
  const Bytes icon = encoded(QImage::Format_ARGB32, "ICO");
  // The name becomes the seed's file name, so it must be unique: a repeated one would overwrite
  // the earlier seed. The kind is 1 for the TIFF samples, which are read under a .tif name, and 0
  // for the rest, whose format Qt finds from the content.
  const struct {
    const char* name;
    unsigned char kind;
    Bytes file;
  } samples[] = {
      {"bmp24", 0, encoded(QImage::Format_RGB888, "BMP")},
      {"bmp32", 0, encoded(QImage::Format_ARGB32, "BMP")},
      {"bitfields", 0, viqtest::bitfieldsBitmap()},
      {"bmp-old-header", 0, viqtest::os2Bitmap()},
      {"rle8", 0, viqtest::runLengthBitmap(false)},
      {"rle4", 0, viqtest::runLengthBitmap(true)},
      {"ppm", 0, encoded(QImage::Format_RGB32, "PPM")},
      {"pgm", 0, encoded(QImage::Format_Grayscale8, "PGM")},
      {"pbm", 0, encoded(QImage::Format_Mono, "PBM")},
      {"ppm-text", 0, viqtest::textAnymap('3')},
      {"pgm-text", 0, viqtest::textAnymap('2')},
      {"pbm-text", 0, viqtest::textAnymap('1')},
      {"xbm", 0, encoded(QImage::Format_Mono, "XBM")},
      {"xpm", 0, encoded(QImage::Format_RGB32, "XPM")},
      {"ico", 0, icon},
      {"cur", 0, viqtest::cursorFromIcon(icon)},
      {"ico32-no-mask", 0, viqtest::maskless32BitIcon()},
      {"gif", 0, viqtest::gifFile(viqtest::kSampleWidth, viqtest::kSampleHeight, viqtest::kSampleWidth * viqtest::kSampleHeight)},
      {"qt-png", 0, encoded(QImage::Format_RGB32, "PNG")},
      {"jpeg", 0, encoded(QImage::Format_RGB32, "JPG")},
      {"jpeg-progressive", 0, viqtest::encodeJpeg(viqtest::kSampleWidth, viqtest::kSampleHeight, viqtest::sampleColour, 80, {"", true})},
      {"jpeg-restarts", 0, viqtest::encodeJpeg(viqtest::kSampleWidth, viqtest::kSampleHeight, viqtest::sampleColour, 80, {"", false, 1})},
      {"jpeg-fill-bytes", 0, viqtest::withFillBytes(encoded(QImage::Format_RGB32, "JPG"))},
      {"jpeg-scan-cut", 0, viqtest::scanCutWithEnd(encoded(QImage::Format_RGB32, "JPG"))},
      {"tiff-directory-first", 1, viqtest::tiffDirectoryFirst(COMPRESSION_NONE)},
      {"tiff-lzw-directory-first", 1, viqtest::tiffDirectoryFirst(COMPRESSION_LZW)},
  };
  for (const auto& s : samples) {
    writeSeed(folder, s.name, s.kind, s.file, s.file.size());
    // Integer division rounds down, so a 101-byte file is cut to 50 bytes. The two cuts end at
    // different places: this one moves with the file's size, the next stays near the start of a
    // large file.
    writeSeed(folder, std::string(s.name) + "-half", s.kind, s.file, s.file.size() / 2);
    writeSeed(folder, std::string(s.name) + "-100", s.kind, s.file, 100);
  }
  int n = 0;
  for (const viqtest::OverclaimingFile& f : viqtest::overclaimingFiles()) {
    // The increment comes before the conversion, so the names run claim1, claim2 and so on. These
    // files are written whole only, without shortened copies.
    writeSeed(folder, "claim" + std::to_string(++n), 0, f.bytes, f.bytes.size());
  }
  return 0;
}
