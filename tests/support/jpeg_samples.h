#pragma once
// JPEG files coded with libjpeg here, in the forms writers make (baseline, progressive, with
// restart markers, with bytes after the end, with fill bytes before markers), and the damage done
// to them: a scan cut short with the end marker after it, a frame header that claims another
// size. The tests of the .jpg reader and of the codec share them. Qt-free.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace viqtest {

using JpegBytes = std::vector<unsigned char>;

// A JPEG with fill bytes (0xFF) before markers, which the standard allows before any marker: two
// before the first segment after the start, one before the end-of-image marker that follows the
// coded data.
inline JpegBytes withFillBytes(JpegBytes jpeg) {
  if (jpeg.size() < 4 || jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9) return jpeg;
  jpeg.insert(jpeg.end() - 2, 0xFF);
  jpeg.insert(jpeg.begin() + 2, {0xFF, 0xFF});
  return jpeg;
}

// How a file is coded: progressive scans, a restart marker after every `restartRows` rows of
// blocks (0: none), fill bytes before markers, bytes left after the end-of-image marker.
struct JpegForm {
  const char* what;
  bool progressive = false;
  int restartRows = 0;
  bool fillBytes = false;
  int trailingBytes = 0;
};

inline std::vector<JpegForm> jpegForms() {
  return {{"baseline"},
          {"progressive", true},
          {"restart markers", false, 1},
          {"fill bytes before markers", false, 0, true},
          {"bytes after the end", false, 0, false, 37}};
}

// w x h pixels of colour(x, y) (0xRRGGBB, y counted from the top) coded as `form` says.
template <class Colour>
JpegBytes encodeJpeg(int w, int h, Colour colour, int quality, const JpegForm& form = {"baseline"}) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (form.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = form.restartRows;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(3 * static_cast<std::size_t>(w));
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = colour(x, y);
      row[3 * x] = static_cast<JSAMPLE>(v >> 16), row[3 * x + 1] = static_cast<JSAMPLE>(v >> 8), row[3 * x + 2] = static_cast<JSAMPLE>(v);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  JpegBytes bytes(out, out + size);
  std::free(out);
  if (form.fillBytes) bytes = withFillBytes(bytes);
  for (int i = 0; i < form.trailingBytes; ++i) bytes.push_back(static_cast<unsigned char>(i * 53 + 1));
  return bytes;
}

// Where the coded data of each scan begins and ends (the end is the next marker other than a
// restart marker), walking the segments from the start of the file.
inline std::vector<std::pair<std::size_t, std::size_t>> jpegScans(const JpegBytes& b) {
  std::vector<std::pair<std::size_t, std::size_t>> scans;
  std::size_t pos = 2;
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    while (pos + 4 < b.size() && b[pos + 1] == 0xFF) ++pos;  // fill bytes
    const unsigned marker = b[pos + 1];
    if (marker == 0xD9) break;
    const std::size_t segmentEnd = pos + 2 + (b[pos + 2] << 8 | b[pos + 3]);
    pos = segmentEnd;
    if (marker != 0xDA) continue;
    while (pos + 1 < b.size() && !(b[pos] == 0xFF && b[pos + 1] != 0 && (b[pos + 1] < 0xD0 || b[pos + 1] > 0xD7))) ++pos;
    scans.emplace_back(segmentEnd, pos);
  }
  return scans;
}

// The file cut in the middle of the coded data of its longest scan, the end-of-image marker
// after the cut: whole in its segments, short of the data its picture needs.
inline JpegBytes scanCutWithEnd(const JpegBytes& b) {
  std::pair<std::size_t, std::size_t> longest{0, 0};
  for (const auto& s : jpegScans(b))
    if (s.second - s.first > longest.second - longest.first) longest = s;
  std::size_t cut = (longest.first + longest.second) / 2;
  while (cut > longest.first && b[cut - 1] == 0xFF) --cut;  // not between 0xFF and the byte it needs
  JpegBytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cut));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The file with its frame header claiming width x height.
inline JpegBytes withFrameSize(JpegBytes b, unsigned width, unsigned height) {
  for (std::size_t pos = 2; pos + 9 < b.size() && b[pos] == 0xFF; pos += 2 + (b[pos + 2] << 8 | b[pos + 3])) {
    while (pos + 9 < b.size() && b[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (b[pos + 1] == 0xC0 || b[pos + 1] == 0xC2) {
      b[pos + 5] = static_cast<unsigned char>(height >> 8), b[pos + 6] = static_cast<unsigned char>(height);
      b[pos + 7] = static_cast<unsigned char>(width >> 8), b[pos + 8] = static_cast<unsigned char>(width);
      break;
    }
  }
  return b;
}

}  // namespace viqtest
