// Opening an 8-bit RGB PNG of 5120 x 2880 into the float layer (ReadPngImage) beside a minimal
// libpng reader that decodes the same file row by row into three fresh float planes. The file
// is made first: a smooth picture with fine grain, written by WritePngImage at compression 6,
// so that it deflates about as well as a photograph.
//
// Usage: png_peers [repetitions]

#include <png.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peers/peer_timing.h"
#include "image/imagefiles.h"
#include "image/layer.h"

namespace {

constexpr int kWidth = 5120, kHeight = 2880;

layer makePicture() {
  layer a(kWidth, kHeight, kSpaceRgb | 7);
  std::mt19937 rng(3);
  std::normal_distribution<float> grain(0, 3);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      const float base = 128 + 60 * std::sin(x * 0.004f) * std::cos(y * 0.006f) + 30 * std::sin((x + y) * 0.02f);
      for (int c = 0; c < 3; c++) {
        float v = base + 20 * c * std::cos(x * 0.001f * (c + 1)) + grain(rng);
        a.planes[c].x[y * kWidth + x] = std::round(std::fmin(255, std::fmax(0, v)));
      }
    }
  return a;
}

struct FreePlane {
  void operator()(float* p) const { std::free(p); }
};
using Plane = std::unique_ptr<float[], FreePlane>;

// The minimal reader: three planes from malloc (or, with huge, on 2 MiB pages as the layer's
// planes are), one row buffer, a direct conversion loop.
void readMinimal(const std::string& path, Plane planes[3], bool huge) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_init_io(png, f);
  png_read_info(png, info);
  const int w = static_cast<int>(png_get_image_width(png, info)), h = static_cast<int>(png_get_image_height(png, info));
  const std::size_t n = static_cast<std::size_t>(w) * h;
  for (int c = 0; c < 3; c++) {
    void* p = nullptr;
    if (huge) {
      if (posix_memalign(&p, std::size_t{2} << 20, n * sizeof(float))) std::abort();
      madvise(p, n * sizeof(float), MADV_HUGEPAGE);
    } else {
      p = std::malloc(n * sizeof(float));
    }
    planes[c].reset(static_cast<float*>(p));
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h; y++) {
    png_read_row(png, row.data(), nullptr);
    float* r = planes[0].get() + static_cast<std::size_t>(y) * w;
    float* g = planes[1].get() + static_cast<std::size_t>(y) * w;
    float* b = planes[2].get() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; x++) {
      r[x] = row[3 * x];
      g[x] = row[3 * x + 1];
      b[x] = row[3 * x + 2];
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = peers::repetitions(argc, argv, 7);
  std::string path = (std::filesystem::temp_directory_path() / "viq-png-peers-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) return 1;
  close(fd);
  if (const char* m = WritePngImage(makePicture(), path, 8, 6)) {
    std::fprintf(stderr, "%s\n", m);
    return 1;
  }
  std::printf("file: %.1f MB\n", static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  char title[120];
  std::snprintf(title, sizeof title, "PNG open of %d x %d 8-bit RGB (%d repetitions)", kWidth, kHeight, reps);
  peers::printHeader(title);
  layer L;
  imagefileinfo info;
  Plane planes[3];
  for (bool huge : {false, true}) {
    peers::compare(huge ? "ReadPngImage vs minimal libpng reader, its planes on huge pages"
                        : "ReadPngImage into the float layer vs minimal libpng reader",
                   {[&] { L = layer(); }, [&] { ReadPngImage(L, path, &info); }},
                   {[&] {
                      for (auto& p : planes) p.reset();
                    },
                    [&] { readMinimal(path, planes, huge); }},
                   reps);
  }
  std::filesystem::remove(path);
  return info.message ? 1 : 0;
}
