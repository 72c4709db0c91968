// JPEG files through the IJG interface of libjpeg(-turbo).
//
// The library reports fatal errors through error_exit, which by default ends the program: ours
// jumps back to the routine that started the work, which then returns true. Warnings are not
// printed; a file whose coded data ends before its image does is taken as unreadable, whether
// the file itself ends or a scan's data stops at a marker (the library would go on and leave the
// missing rows grey).

#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "numeric/progress.h"
#include "platform/core/files.h"

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }

// A premature end of the data (of the file, or of a scan at a marker) fails the work at once.
void emitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  c->err->num_warnings++;
  if (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER) errorExit(c);
}

void outputMessage(j_common_ptr) {}

void installErrors(JpegErrors& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = errorExit;
  e.pub.emit_message = emitMessage;
  e.pub.output_message = outputMessage;
}

const char* jpegColorName(int space) {
  static const char* const names[] = {"space unspecified", "monochrome", "RGB", "YCbCr (YUV)", "CMYK", "YCbCrK"};
  return space >= 0 && space < 6 ? names[space] : "unknown";
}

// The most pixels a byte of a JPEG file can code, with room to spare: a block of 8 x 8 pixels
// needs at least one bit (as the codec's check of a file's bytes takes it).
constexpr long long kPixelsPerByte = 4096;

// A header that announces more pixels than the file could code is refused before anything of
// the image's size is allocated.
bool implausibleSize(std::FILE* f, long long w, long long h) {
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return w * h > static_cast<long long>(st.st_size) * kPixelsPerByte;
}

struct HeaderResult {
  int width, height, components, colorSpace;
};

// Reads the header and the output dimensions of the library's default settings. The jump
// target lives here, in a frame that holds no object with a destructor.
bool readHeader(std::FILE* f, HeaderResult& out) {
  jpeg_decompress_struct cinfo;
  JpegErrors err;
  installErrors(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_calc_output_dimensions(&cinfo);
  if (implausibleSize(f, cinfo.output_width, cinfo.output_height)) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  out = {static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
         cinfo.output_components, static_cast<int>(cinfo.jpeg_color_space)};
  jpeg_destroy_decompress(&cinfo);
  return false;
}

bool decode(std::FILE* f, std::uint8_t* topRow, int w, int h) {
  jpeg_decompress_struct cinfo;
  JpegErrors err;
  installErrors(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // B, G, R straight from the library: the same bytes as RGB with bytes 0 and 2 exchanged.
  cinfo.out_color_space = JCS_EXT_BGR;
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_calc_output_dimensions(&cinfo);
  if (static_cast<int>(cinfo.output_width) != w || static_cast<int>(cinfo.output_height) != h ||
      cinfo.output_components != 3 || implausibleSize(f, w, h)) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = Bgr24Stride(w);
  std::uint8_t* row = topRow;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&cinfo, rows, 1);
    row -= stride;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return false;
}

bool encode(std::FILE* f, const std::uint8_t* topRow, int w, int h, int quality, int colorSpace,
            std::uint8_t* buffer) {
  jpeg_compress_struct cinfo;
  JpegErrors err;
  installErrors(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return true;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_colorspace(&cinfo, static_cast<J_COLOR_SPACE>(colorSpace));
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = Bgr24Stride(w);
  const std::uint8_t* row = topRow;
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < w; x++) {
      buffer[3 * x] = row[3 * x + 2];
      buffer[3 * x + 1] = row[3 * x + 1];
      buffer[3 * x + 2] = row[3 * x];
    }
    JSAMPROW rows[1] = {buffer};
    jpeg_write_scanlines(&cinfo, rows, 1);
    row -= stride;
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return false;
}

}  // namespace

bool ReadJpegInfo(const std::string& path, imagefileinfo* info) {
  info->clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;
  HeaderResult h{};
  bool failed = readHeader(f, h);
  std::fclose(f);
  if (failed) return true;
  info->width = h.width;
  info->height = h.height;
  info->channels = h.components;
  info->bitsPerChannel = 8;
  info->colorType = h.colorSpace;
  info->text = FormatText("\nWidth = %d, Height = %d\nNumber of Channels = %d, Bits per Channel = %d\nColor Type = %d  (%s)",
                          h.width, h.height, h.components, 8, h.colorSpace, jpegColorName(h.colorSpace));
  return false;
}

bool ReadJpegBitmap(const std::string& path, std::uint8_t* topRow, int blockWidth, int blockHeight) {
  if (!topRow || blockWidth <= 0 || blockHeight <= 0) return true;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;
  bool failed = decode(f, topRow, blockWidth, blockHeight);
  std::fclose(f);
  return failed;
}

bool WriteJpegImage(const std::string& path, const std::uint8_t* topRow, int width, int height, int quality,
                    int colorSpace, std::string* reason) {
  if (!topRow || width <= 0 || height <= 0) return true;
  std::vector<std::uint8_t> buffer(3 * static_cast<std::size_t>(width));
  const platform::SaveResult saved = platform::writeFileAtomically(path, [&](std::FILE* f) {
    return !encode(f, topRow, width, height, quality, colorSpace, buffer.data());
  });
  if (reason) *reason = saved.reason();
  return !saved;
}
