// Saving a photo-like 8-bit RGB picture as PNG at compression 9 (the default of the PNG page),
// 6000 x 4000 and 3000 x 2000: WritePngImage (rows filtered as libpng does, deflated in pieces
// on all threads) beside the one-stream libpng save of the same rows (libpng's png_write_row at
// level 9 with its default filters, through the same save helper), PIL at level 9 and libvips
// (vips_pngsave at compression 9, its default of no filtering), all in one run. Then the same
// two of ours and libpng's again while as many spinning processes as the pool has threads keep
// every processor busy. Last, 6000 x 4000 BMP and PPM saves from the display surface beside
// PIL's (and libvips' PPM).
//
// Pictures that deflate very well (`flat`): a constant 6000 x 4000 picture and one of diagonal
// stripes, saved at levels 1, 3, 6 and 9 by ours and by libpng in one stream, times and sizes
// side by side; and the sizes of tall narrow ones (40 x 60000, constant and a vertical gradient)
// at every level.
//
// The file sizes are printed beside the times; the load average before each table. PIL runs in
// a python3 that has it (/usr/bin/python3 first), timed inside python (no start-up).
//
// Usage: png_save_peers [repetitions [png | bmp | flat]]   (png, bmp or flat: only those tables)

#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/peers/peer_timing.h"
#include "bench/scratch_folder.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "numeric/parallel.h"
#include "numeric/simd.h"
#include "platform/core/files.h"

namespace {

// A photograph's parts: a smooth sky with faint grain over the upper third (where deflate at
// level 9 searches long chains of near matches), shaded ground with coarser grain below.
layer makePicture(int w, int h) {
  layer a(w, h, kSpaceRgb | 7);
  std::mt19937 rng(3);
  std::normal_distribution<float> grain(0, 3), faint(0, 0.7f);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const bool sky = y > 2 * h / 3;  // plane rows count from the bottom
      const float base = sky ? 150 + 40.0f * (y - 2 * h / 3) / h + 10 * std::sin(x * 0.0007f)
                             : 128 + 60 * std::sin(x * 0.004f) * std::cos(y * 0.006f) + 30 * std::sin((x + y) * 0.02f);
      for (int c = 0; c < 3; c++) {
        const float v = base + 20 * c * std::cos(x * 0.001f * (c + 1)) + (sky ? faint(rng) : grain(rng));
        a.planes[c].x[y * w + x] = std::round(std::fmin(255, std::fmax(0, v)));
      }
    }
  return a;
}

// Flat pictures: all of one colour, diagonal stripes 24 pixels wide, or a vertical gradient.
layer makeFlatPicture(const std::string& kind, int w, int h) {
  layer a(w, h, kSpaceRgb | 7);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float rgb[3] = {40, 120, 200};
      if (kind == "stripes") {
        const bool light = (x + y) / 24 % 2 != 0;
        rgb[0] = light ? 230 : 30, rgb[1] = light ? 200 : 60, rgb[2] = light ? 90 : 120;
      } else if (kind == "gradient") {
        rgb[0] = std::floor(255.0f * y / h), rgb[1] = std::floor(128.0f * y / h), rgb[2] = 200;
      }
      for (int c = 0; c < 3; c++) a.planes[c].x[y * w + x] = rgb[c];
    }
  return a;
}

// The picture's rows top first, R, G, B: what the peers are given.
std::vector<unsigned char> rgbRows(const layer& L) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(L.count) * 3);
  for (int y = 0; y < L.height; y++)
    for (int x = 0; x < L.width; x++)
      for (int c = 0; c < 3; c++)
        rgb[(static_cast<std::size_t>(y) * L.width + x) * 3 + c] =
            static_cast<unsigned char>(L.planes[c].x[(L.height - 1 - y) * L.width + x]);
  return rgb;
}

// The display surface: bottom-up B, G, R rows padded to 4 bytes.
std::vector<unsigned char> surfaceRows(const std::vector<unsigned char>& rgb, int w, int h, std::size_t stride) {
  std::vector<unsigned char> s(stride * h, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) s[stride * (h - 1 - y) + 3 * x + c] = rgb[(static_cast<std::size_t>(y) * w + x) * 3 + 2 - c];
  return s;
}

bool libpngOneStream(const std::string& path, const std::vector<unsigned char>& rgb, int w, int h, int level) {
  return platform::writeFileAtomically(path, [&](std::FILE* f) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    for (int y = 0; y < h; y++) png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * w * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  });
}

std::string python() {
  for (const char* p : {"/usr/bin/python3", "python3"})
    if (std::system((std::string(p) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) return p;
  return "";
}

// PIL's save of the raw rows, `reps` times, timed inside python: the times in ms (empty without
// PIL). With `sync` the file is also synced to the disk, as the save helper does with ours.
std::vector<double> pilTimes(const std::string& py, const std::string& folder, const std::string& raw, int w, int h,
                             const std::string& format, int reps, bool sync = false) {
  if (py.empty()) return {};
  const std::string script = folder + "pil_save.py";
  std::ofstream(script) << "import sys, time\nfrom PIL import Image\n"
                           "import os\n"
                           "w, h, raw, out, fmt, reps = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], "
                           "sys.argv[5], int(sys.argv[6])\n"
                           "sync = sys.argv[7] == '1'\n"
                           "im = Image.frombytes('RGB', (w, h), open(raw, 'rb').read())\n"
                           "for i in range(reps):\n"
                           "    t = time.perf_counter()\n"
                           "    if fmt == 'PNG':\n        im.save(out, 'PNG', compress_level=9)\n"
                           "    else:\n        im.save(out, fmt)\n"
                           "    if sync:\n"
                           "        fd = os.open(out, os.O_RDONLY); os.fsync(fd); os.close(fd)\n"
                           "    print((time.perf_counter() - t) * 1000)\n";
  const std::string out = folder + "pil." + format;
  const std::string command = py + " " + script + " " + std::to_string(w) + " " + std::to_string(h) + " " + raw + " " +
                              out + " " + format + " " + std::to_string(reps) + (sync ? " 1" : " 0");
  std::FILE* p = popen(command.c_str(), "r");
  std::vector<double> ms;
  double v;
  while (p && std::fscanf(p, "%lf", &v) == 1) ms.push_back(v);
  if (p) pclose(p);
  return ms;
}

double fileMb(const std::string& path) {
  std::error_code e;
  return static_cast<double>(std::filesystem::file_size(path, e)) / 1e6;
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

double timeMs(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void row(const char* work, const peers::Times& t, const peers::Times& ref, double mb) {
  std::printf("| %s | %.0f / %.0f | %.3f | %.3f | %.2f |\n", work, t.min, t.median, t.median / ref.median, t.min / ref.min,
              mb);
  std::fflush(stdout);
}

void header(const char* title, const std::string& load) {
  std::printf("\n%s (load average %s)\n", title, load.c_str());
  std::printf("| save | min / median ms | ratio to one stream (median) | ratio (min) | file MB |\n|---|---|---|---|---|\n");
  std::fflush(stdout);
}

// Spinning processes, one per thread of the pool, for the life of the object.
struct BusyProcessors {
  std::vector<pid_t> children;
  explicit BusyProcessors(int n) {
    for (int i = 0; i < n; i++) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) children.push_back(pid);
    }
  }
  ~BusyProcessors() {
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
  }
};

void pngSizes(const ScratchFolder& scratch, const std::string& py, int w, int h, int reps) {
  const layer L = makePicture(w, h);
  const std::vector<unsigned char> rgb = rgbRows(L);
  const std::string raw = scratch.path + "picture.rgb", ours = scratch.path + "ours.png", one = scratch.path + "one.png",
                    vipsFile = scratch.path + "vips.png";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), static_cast<long>(rgb.size()));
  auto saveOurs = [&] {
    if (WritePngImage(L, ours, 8, 9)) std::abort();
  };
  auto saveOne = [&] {
    if (!libpngOneStream(one, rgb, w, h, 9)) std::abort();
  };
  auto saveVips = [&] {
    VipsImage* in = vips_image_new_from_memory(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    if (vips_pngsave(in, vipsFile.c_str(), "compression", 9, nullptr)) vips_error_exit("pngsave");
    g_object_unref(in);
  };
  char title[160];
  std::snprintf(title, sizeof title, "PNG save of %d x %d 8-bit RGB at compression 9, %d thread(s) in the pool, %d repetitions",
                w, h, ParallelThreads(), reps);
  header(title, loadAverage());
  std::vector<double> a, b, c, v;
  for (int r = 0; r < reps; r++) {
    b.push_back(timeMs(saveOne));
    a.push_back(timeMs(saveOurs));
    SetParallelThreads(1);
    c.push_back(timeMs(saveOurs));
    SetParallelThreads(0);
    v.push_back(timeMs(saveVips));
  }
  const peers::Times one1 = peers::summarise(b);
  row("libpng, one stream", one1, one1, fileMb(one));
  row("WritePngImage, all threads", peers::summarise(a), one1, fileMb(ours));
  row("WritePngImage, 1 thread", peers::summarise(c), one1, fileMb(ours));
  const std::vector<double> pil = pilTimes(py, scratch.path, raw, w, h, "PNG", reps);
  if (!pil.empty()) row("PIL, compress_level 9", peers::summarise(pil), one1, fileMb(scratch.path + "pil.PNG"));
  row("libvips pngsave, compression 9 (no filtering)", peers::summarise(v), one1, fileMb(vipsFile));
  std::printf("size of ours against one stream: %+.3f %%\n", 100 * (fileMb(ours) / fileMb(one) - 1));

  std::vector<double> busyOurs, busyOne;
  std::string loadThen;
  {
    BusyProcessors busy(ParallelThreads());
    for (int r = 0; r < reps; r++) {
      busyOne.push_back(timeMs(saveOne));
      busyOurs.push_back(timeMs(saveOurs));
    }
    loadThen = loadAverage();  // the spinners' share has had the runs' time to show
  }
  std::snprintf(title, sizeof title, "The same while %d spinning processes keep every processor busy", ParallelThreads());
  header(title, loadThen + " at the end");
  const peers::Times one2 = peers::summarise(busyOne);
  row("libpng, one stream", one2, one2, fileMb(one));
  row("WritePngImage, all threads", peers::summarise(busyOurs), one2, fileMb(ours));
}

void bmpPpm(const ScratchFolder& scratch, const std::string& py, int reps) {
  const int w = 6000, h = 4000;
  const std::size_t stride = (3 * static_cast<std::size_t>(w) + 3) & ~std::size_t{3};
  const std::vector<unsigned char> rgb = rgbRows(makePicture(w, h));
  const std::vector<unsigned char> surface = surfaceRows(rgb, w, h, stride);
  const std::string raw = scratch.path + "picture.rgb";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), static_cast<long>(rgb.size()));
  char title[160];
  std::snprintf(title, sizeof title, "BMP and PPM saves of %d x %d from the display surface, %d repetitions "
                "(ratios to PIL's save of the same format)", w, h, reps);
  std::printf("\n%s (load average %s)\n", title, loadAverage().c_str());
  std::printf("| save | min / median ms | ratio to PIL (median) | ratio (min) | file MB |\n|---|---|---|---|---|\n");
  for (const char* format : {"BMP", "PPM"}) {
    const bool bmp = format[0] == 'B';
    const std::string ours = scratch.path + "ours." + format;
    std::vector<double> t, v;
    for (int r = 0; r < reps; r++) {
      t.push_back(timeMs([&] {
        if (!(bmp ? WriteBmpImage : WritePpmImage)(ours, surface.data(), w, h, stride)) std::abort();
      }));
      if (!bmp) v.push_back(timeMs([&] {
        VipsImage* in = vips_image_new_from_memory(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
        if (vips_ppmsave(in, (scratch.path + "vips.ppm").c_str(), nullptr)) vips_error_exit("ppmsave");
        g_object_unref(in);
      }));
    }
    const std::vector<double> pil = pilTimes(py, scratch.path, raw, w, h, format, reps, true);
    const std::vector<double> pilNoSync = pilTimes(py, scratch.path, raw, w, h, format, reps);
    const peers::Times p = pil.empty() ? peers::summarise(t) : peers::summarise(pil);
    const std::string ourRow = std::string(bmp ? "WriteBmpImage" : "WritePpmImage") + " (the save helper syncs)";
    row(ourRow.c_str(), peers::summarise(t), p, fileMb(ours));
    if (!pil.empty()) {
      row((std::string("PIL ") + format + ", then fsync").c_str(), p, p, fileMb(scratch.path + "pil." + format));
      row((std::string("PIL ") + format + " (no fsync)").c_str(), peers::summarise(pilNoSync), p,
          fileMb(scratch.path + "pil." + format));
    }
    if (!bmp) row("libvips ppmsave (no fsync)", peers::summarise(v), p, fileMb(scratch.path + "vips.ppm"));
  }
}

// Flat pictures at several levels: ours on all threads beside libpng's one stream, time and size.
void flatSaves(const ScratchFolder& scratch, int reps) {
  const std::string ours = scratch.path + "ours.png", one = scratch.path + "one.png";
  std::printf("\nFlat pictures, ours on %d thread(s) beside libpng in one stream, %d repetitions (load average %s)\n",
              ParallelThreads(), reps, loadAverage().c_str());
  std::printf("| picture | level | ours min / median ms | one stream min / median ms | time ratio (median) | "
              "size ratio |\n|---|---|---|---|---|---|\n");
  for (const char* kind : {"constant", "stripes"}) {
    const int w = 6000, h = 4000;
    const layer L = makeFlatPicture(kind, w, h);
    const std::vector<unsigned char> rgb = rgbRows(L);
    for (int level : {1, 3, 6, 9}) {
      std::vector<double> a, b;
      for (int r = 0; r < reps; r++) {
        b.push_back(timeMs([&] {
          if (!libpngOneStream(one, rgb, w, h, level)) std::abort();
        }));
        a.push_back(timeMs([&] {
          if (WritePngImage(L, ours, 8, level)) std::abort();
        }));
      }
      const peers::Times t = peers::summarise(a), o = peers::summarise(b);
      std::printf("| %s %d x %d | %d | %.0f / %.0f | %.0f / %.0f | %.3f | %.4f |\n", kind, w, h, level, t.min, t.median,
                  o.min, o.median, t.median / o.median, fileMb(ours) / fileMb(one));
      std::fflush(stdout);
    }
  }
  std::printf("\nTall narrow pictures: size of ours over one stream at levels 1 to 9\n| picture | 1 | 2 | 3 | 4 | 5 | 6 | "
              "7 | 8 | 9 |\n|---|---|---|---|---|---|---|---|---|---|\n");
  for (const char* kind : {"constant", "gradient"}) {
    const int w = 40, h = 60000;
    const layer L = makeFlatPicture(kind, w, h);
    const std::vector<unsigned char> rgb = rgbRows(L);
    std::printf("| %s %d x %d |", kind, w, h);
    for (int level = 1; level <= 9; level++) {
      if (WritePngImage(L, ours, 8, level) || !libpngOneStream(one, rgb, w, h, level)) std::abort();
      std::printf(" %.4f |", fileMb(ours) / fileMb(one));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit("init");
  useSimd = true;  // as the program sets it on a processor with SSE2
  vips_cache_set_max(0);
  const int reps = peers::repetitions(argc, argv, 1);
  ScratchFolder scratch;
  const std::string py = python();
  if (py.empty()) std::printf("PIL not found: its rows are left out\n");
  const std::string part = argc > 2 ? argv[2] : "";
  if (part == "flat" || part.empty()) flatSaves(scratch, std::max(reps, 3));
  if (part == "flat") {
    vips_shutdown();
    return 0;
  }
  if (part != "bmp") {
    pngSizes(scratch, py, 3000, 2000, reps);
    pngSizes(scratch, py, 6000, 4000, reps);
  }
  if (part != "png") bmpPpm(scratch, py, std::max(reps, 5));
  vips_shutdown();
  return 0;
}
