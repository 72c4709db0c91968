// Makes the shipped enlargement nets from photographs with the system's own training code, and
// measures how well nets and the other enlargers restore photographs reduced as the nets expect.
//
//   viq_netmaker train <out.net> key=value ... <photo.jpg> ...
//     factor=2|4 shrink=<kernel type> inputs=<Nin> layers=<n,n,...> hidden=<code> last=<code>
//     scale=<weight scale> passes=<n> nu0=<rate> nuf=<rate> cost=<0..3> order=<0..2>
//     clip=<c> momentum=<m> prescale=<p> crop=<side> crops=<per photo>
//   Each photo is first reduced by p (block means); the luminance of its `crops` most detailed
//   square crops becomes the training set (trainingset::createFromImage with the shrink kernel,
//   written and appended to a .dat file, then read back shuffled after SeedRandom); the net is
//   created after SeedRandom and trained by neuralnet::train. Equal arguments give the same net
//   bit for bit.
//
//   viq_netmaker quality prescale=<p> crop=<side> crops=<n> <net.net>:<shrink> ... -- <photo.jpg> ...
//   For each net, the `crops` most detailed crops of each photo (reduced by p first) are reduced
//   by the net's factor with the shrink kernel and enlarged again by the net (single, averaged,
//   luminance path), by Keys bicubic (a = -0.5), by Lanczos-3 and by Pseudo-LAD with its default
//   settings; prints the mean PSNR in dB over the crops (RGB, values clamped to 0..255, a margin
//   of 8 pixels left out) as a table row.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/colorspace.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/random.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"

namespace {

// The photo as an RGB layer; false when it cannot be read.
bool readPhoto(const std::string& path, layer& image) {
  imagefileinfo info;
  if (ReadJpegInfo(path, &info) || info.width <= 0 || info.height <= 0) return false;
  const int w = info.width, h = info.height;
  const std::size_t stride = 3 * static_cast<std::size_t>(w) + (4 - (3 * w) % 4) % 4;
  std::vector<std::uint8_t> block(stride * static_cast<std::size_t>(h));
  std::uint8_t* top = block.data() + stride * static_cast<std::size_t>(h - 1);
  if (ReadJpegBitmap(path, top, w, h)) return false;
  image.reformat(w, h, kSpaceRgb | 7);
  for (int y = 0; y < h; y++) {
    const std::uint8_t* row = top - stride * static_cast<std::size_t>(y);
    for (int x = 0; x < w; x++) {
      image.planes[0].z[y][x] = row[3 * x + 2];
      image.planes[1].z[y][x] = row[3 * x + 1];
      image.planes[2].z[y][x] = row[3 * x];
    }
  }
  return true;
}

matrix cropOf(const matrix& p, int x0, int y0, int side) {
  matrix c(side, side);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) c.z[y][x] = p.z[y0 + y][x0 + x];
  return c;
}

layer cropOf(const layer& image, int x0, int y0, int side) {
  layer c(side, side, kSpaceRgb | 7);
  for (int k = 0; k < 3; k++) c.planes[k] = cropOf(image.planes[k], x0, y0, side);
  c.syncViews();
  return c;
}

// The photo reduced by `prescale` (block means); the camera's softness and the JPEG noise of a
// large photo go, fine detail stays.
layer prescaled(const layer& photo, int prescale) {
  if (prescale <= 1) return photo;
  layer small(photo.width / prescale, photo.height / prescale, kSpaceRgb | 7);
  for (int k = 0; k < 3; k++) {
    const matrix& p = photo.planes[k];
    matrix cut(small.width * prescale, small.height * prescale);
    for (int y = 0; y < cut.n; y++)
      for (int x = 0; x < cut.m; x++) cut.z[y][x] = p.z[y][x];
    small.planes[k].boxDownsample(cut);
  }
  small.syncViews();
  return small;
}

// The top-left corners of the `count` square crops of the side with the most detail (mean
// squared Laplacian of the luminance) among the crops on a grid of half the side; ties keep the
// grid order (rows first), so the choice is fixed for a photo.
std::vector<std::pair<int, int>> detailedCrops(const matrix& luma, int side, int count) {
  struct Candidate {
    double detail;
    int x, y;
  };
  std::vector<Candidate> candidates;
  const int step = std::max(1, side / 2);
  for (int y = 0; y + side <= luma.n; y += step)
    for (int x = 0; x + side <= luma.m; x += step) {
      double sum = 0;
      for (int j = y + 1; j < y + side - 1; j++)
        for (int i = x + 1; i < x + side - 1; i++) {
          const double l = 4.0 * luma.z[j][i] - luma.z[j - 1][i] - luma.z[j + 1][i] - luma.z[j][i - 1] - luma.z[j][i + 1];
          sum += l * l;
        }
      candidates.push_back({sum, x, y});
    }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.detail > b.detail; });
  std::vector<std::pair<int, int>> corners;
  for (int k = 0; k < count && k < static_cast<int>(candidates.size()); k++)
    corners.emplace_back(candidates[k].x, candidates[k].y);
  return corners;
}

std::map<std::string, std::string> keyValues(int& i, int argc, char** argv) {
  std::map<std::string, std::string> kv;
  for (; i < argc; i++) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) break;
    kv[std::string(argv[i], static_cast<std::size_t>(eq - argv[i]))] = eq + 1;
  }
  return kv;
}

double number(const std::map<std::string, std::string>& kv, const char* key, double fallback) {
  auto it = kv.find(key);
  return it == kv.end() ? fallback : std::atof(it->second.c_str());
}

void printPass(int pass, int passes, float nu, float error, std::string&) {
  std::printf("  pass %d of %d  nu = %g  error = %.6e\n", pass + 1, passes, nu, error);
  std::fflush(stdout);
}

int train(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string out = argv[2];
  int i = 3;
  const auto kv = keyValues(i, argc, argv);
  const int factor = static_cast<int>(number(kv, "factor", 2));
  const int shrink = static_cast<int>(number(kv, "shrink", 0));
  const int Nin = static_cast<int>(number(kv, "inputs", 24));
  const int Ny = factor * factor;
  int sizes[neuralnet::kMaxLayers] = {};
  {
    auto it = kv.find("layers");
    std::string s = it == kv.end() ? "32" : it->second;
    int k = 0;
    for (char* p = s.data(); *p && k < neuralnet::kMaxLayers - 1; k++) {
      sizes[k] = static_cast<int>(std::strtol(p, &p, 10));
      if (*p == ',') p++;
    }
    sizes[k] = Ny;
  }
  const int crop = static_cast<int>(number(kv, "crop", 256)) / factor * factor;
  const int crops = std::max(1, static_cast<int>(number(kv, "crops", 1)));
  const int prescale = static_cast<int>(number(kv, "prescale", 1));

  const std::string data = out + ".dat";
  bool first = true;
  trainingset set;
  for (; i < argc; i++) {
    layer photo;
    if (!readPhoto(argv[i], photo)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    photo = prescaled(photo, prescale);
    photo.toColorSpace(kSpaceYcbcr | 7);
    const matrix& luma = photo.planes[0];
    const int side = std::min({crop, photo.width, photo.height}) / factor * factor;
    for (const auto& [x0, y0] : detailedCrops(luma, side, crops)) {
      matrix plane = cropOf(luma, x0, y0, side);
      set.createFromImage(plane, Nin, Ny, shrink);
      if (first) {
        set.write(data, true);
      } else {
        set.append(data, true);
      }
      first = false;
    }
  }
  SeedRandom();
  set.readShuffled(data, true);
  std::filesystem::remove(data);
  std::printf("%s: %d samples of %d inputs and %d targets\n", out.c_str(), set.N, set.Nin, set.Ny);

  neuralnet net;
  net.create(Nin, sizes, static_cast<int>(number(kv, "hidden", 13)), 0, static_cast<float>(number(kv, "scale", 0.2)));
  net.setActivation(static_cast<int>(number(kv, "last", 12)), net.layerCount - 1);
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  net.train(set, static_cast<int>(number(kv, "passes", 4)), static_cast<float>(number(kv, "nu0", 0.01)),
            static_cast<float>(number(kv, "nuf", 0.001)), printPass, text, static_cast<int>(number(kv, "cost", 0)),
            static_cast<int>(number(kv, "order", 1)), static_cast<float>(number(kv, "clip", 0)),
            static_cast<float>(number(kv, "momentum", 0)));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  net.writeNet(out, true);
  std::printf("%s: trained in %.0f s\n", out.c_str(), seconds);
  return 0;
}

// PSNR of a against the reference (RGB), clamped to 0..255, without a margin of 8 pixels.
double psnr(const layer& a, const layer& reference) {
  if (a.width != reference.width || a.height != reference.height) return 0;
  constexpr int margin = 8;
  double sum = 0;
  long long count = 0;
  for (int k = 0; k < 3; k++)
    for (int y = margin; y < a.height - margin; y++)
      for (int x = margin; x < a.width - margin; x++) {
        const double d = std::clamp(static_cast<double>(a.planes[k].z[y][x]), 0.0, 255.0) - reference.planes[k].z[y][x];
        sum += d * d;
        count++;
      }
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / std::max(sum, 1e-12));
}

layer reduced(const layer& image, int factor, int shrink) {
  matrix kernel;
  kernel.makeShrinkKernel(factor, shrink, 0, 0);
  layer small(image.width / factor, image.height / factor, kSpaceRgb | 7);
  for (int k = 0; k < 3; k++) small.planes[k].downsampleWithKernel(image.planes[k], kernel);
  small.syncViews();
  return small;
}

int quality(int argc, char** argv) {
  int i = 2;
  const auto kv = keyValues(i, argc, argv);
  const int cropSide = static_cast<int>(number(kv, "crop", 512));
  const int crops = std::max(1, static_cast<int>(number(kv, "crops", 1)));
  const int prescale = static_cast<int>(number(kv, "prescale", 1));
  std::vector<std::pair<std::string, int>> nets;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
    std::string s = argv[i];
    const auto colon = s.rfind(':');
    nets.emplace_back(s.substr(0, colon), std::atoi(s.substr(colon + 1).c_str()));
  }
  std::vector<layer> photos;
  for (i++; i < argc; i++) {
    layer photo;
    if (!readPhoto(argv[i], photo)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    photo = prescaled(photo, prescale);
    const int side = std::min({cropSide, photo.width, photo.height}) / 4 * 4;
    layer luma = photo;
    luma.toColorSpace(kSpaceYcbcr | 7);
    for (const auto& [x0, y0] : detailedCrops(luma.planes[0], side, crops)) photos.push_back(cropOf(photo, x0, y0, side));
  }
  // Pseudo-LAD keeps its planes in scratch files of the program folder.
  std::string scratch = (std::filesystem::temp_directory_path() / "viqnets-XXXXXX").string();
  if (!mkdtemp(scratch.data())) return 1;
  programFolder = scratch + "/";

  std::printf("| net | net | net, averaged | net, luminance path | bicubic (-0.5) | Lanczos-3 | Pseudo-LAD |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& [path, shrink] : nets) {
    neuralnet net;
    try {
      net.readNet(path, true);
    } catch (const char* text) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), text);
      return 1;
    }
    const int f = net.enlargementFactor();
    double sums[6] = {};
    for (const layer& photo : photos) {
      const layer small = reduced(photo, f, shrink);
      layer a = small, b = small, c = small, d = small, e = small, g = small;
      a.enlargeByNet(net);
      b.enlargeByNetAveraged(net);
      c.enlargeLumaByNet(net, false);
      d.resizeBicubic(-0.5f, f, f, 0, 0, false, false, false);
      e.resizeLanczos(3, f, f, 0, 0, false, false, false, false);
      g.enlargePseudoLad(f, shrink, 0.06f, 0.035f, 1, 1, 0.05f, 0.05f, 1, 1, 0.8f, 0.8f, 17, 6, 0.7f, 2.2f, 1, 5,
                         false, 25);
      const layer* results[] = {&a, &b, &c, &d, &e, &g};
      for (int k = 0; k < 6; k++) sums[k] += psnr(*results[k], photo);
    }
    const double n = static_cast<double>(photos.size());
    std::printf("| %s |", std::filesystem::path(path).filename().c_str());
    for (double s : sums) std::printf(" %.2f |", s / n);
    std::printf("\n");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(scratch);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "train") == 0) return train(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "quality") == 0) return quality(argc, argv);
  } catch (const char* text) {
    std::fprintf(stderr, "%s\n", text);
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s train <out.net> key=value... <photo.jpg>...\n"
               "       %s quality crop=<side> <net.net>:<shrink>... -- <photo.jpg>...\n",
               argv[0], argv[0]);
  return 2;
}
