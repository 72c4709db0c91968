// The heavy filters beside peers, on a noisy 1000 x 700 RGB photo-like image (shading, edges,
// texture, Gaussian noise of sigma 10 on 0..255):
// - NL means of the three float planes together (filter parameter 8, 5 x 5 patches, 41 x 41
//   search) beside OpenCV's fastNlMeansDenoisingColored (h = hColor = 8, the same window and
//   search) on the same pixels as 8-bit BGR, which it turns into Lab and denoises as L and ab
//   apart in integers;
// - the bilateral filter of the three float planes (11 x 11 square, 121 taps, Gaussian range
//   weight, spread 2.5, no spatial weight) beside OpenCV's bilateralFilter of the same planes
//   with d = 13, the disc of 113 taps nearest in count (d = 11 would be 81), and a spatial
//   sigma so wide that its spatial weights are flat as ours;
// - PCA noise reduction (bases and noise learned with one pass of Create PCA Matrices, untimed;
//   the reduction alone, the default settings): no peer, ours on all threads against one;
// - Tschumperle regularisation at the default settings (70 steps, tensor every step, sigma 5)
//   beside skimage's denoise_tv_chambolle at its defaults (run by filters_tv_peer.py on the
//   same pixels scaled to 0..1): another algorithm (total variation), and one without threads,
//   so only the one-thread row is like for like.
// Both sides use all processor threads, and then one thread each.
//
// Usage: filters_peers [repetitions [rows]] (from the source root, for the python peer); rows
// picks some of the rows by their first letters: n(l means), b(ilateral), p(ca), t(schumperle).

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/peers/peer_timing.h"
#include "filters/filters.h"
#include "filters/nlmeans.h"
#include "image/layer.h"
#include "numeric/dmatrixarray.h"
#include "numeric/parallel.h"
#include "numeric/simd.h"

namespace {

constexpr int kWidth = 1000, kHeight = 700;

layer noisyPhoto() {
  layer L(kWidth, kHeight, kSpaceRgb | 7);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 10);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        double v = 90 + 40 * std::sin(0.004 * x * (c + 1) + 0.006 * y) + 0.05 * y;
        if ((x - 620) * (x - 620) + (y - 330) * (y - 330) < 150 * 150) v += 60 - 20 * c;  // a disc
        if (x < 300 && y > 420) v += 25 * std::sin(0.35 * x) * std::sin(0.3 * y);         // texture
        if (x > 800) v -= 50;                                                                // an edge
        L.planes[c].z[y][x] = static_cast<float>(std::clamp(v + noise(rng), 0.0, 255.0));
      }
  return L;
}

// The layer as 8-bit BGR (OpenCV's colour order).
cv::Mat toBgr8(const layer& L) {
  cv::Mat m(kHeight, kWidth, CV_8UC3);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++)
      for (int c = 0; c < 3; c++)
        m.at<cv::Vec3b>(y, x)[2 - c] = static_cast<unsigned char>(std::lround(std::clamp(L.planes[c].z[y][x], 0.0f, 255.0f)));
  return m;
}

// The layer scaled to 0..1 as the python peer reads it: a raw file of height x width x 3 floats.
std::string writePeerPixels(const layer& L) {
  const std::string file = "/tmp/filters_peers_photo.f32";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++)
      for (int c = 0; c < 3; c++) {
        const float v = L.planes[c].z[y][x] / 255.0f;
        std::fwrite(&v, sizeof v, 1, f);
      }
  std::fclose(f);
  return file;
}

// One timed run of the python peer after its own warm-up run, in ms (it prints "min median");
// 0 when it could not run.
double pythonPeerOnce(const std::string& file) {
  const std::string command = "/usr/bin/python3 bench/peers/filters_tv_peer.py " + file + " " + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + " 1";
  double ms = 0, median = 0;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf", &ms, &median) != 2) ms = 0;
    pclose(p);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  useSimd = ProcessorHasSse2();  // the program's Use SIMD setting, on
  const int reps = peers::repetitions(argc, argv, 3);
  const std::string rows = argc > 2 ? argv[2] : "nbpt";
  auto wanted = [&](char row) { return rows.find(row) != std::string::npos; };
  const int all = ParallelThreads();
  cv::setNumThreads(all);
  const layer photo = noisyPhoto();
  layer L;
  auto fresh = [&](int threads) {
    return [&L, &photo, threads] {
      SetParallelThreads(threads);
      L = photo;
    };
  };

  char title[200];
  std::snprintf(title, sizeof title, "Heavy filters on a noisy %d x %d RGB image (%d repetitions; ours: %d threads, OpenCV: %d)",
                kWidth, kHeight, reps, all, cv::getNumThreads());
  peers::printHeader(title);
  char row[200];

  // NL means.
  const cv::Mat bgr = toBgr8(photo);
  cv::Mat denoised;
  for (int threads : {all, 1}) {
    if (!wanted('n')) break;
    std::snprintf(row, sizeof row, "NL means 5 x 5 / 41 x 41, h 8, float RGB, vs fastNlMeansDenoisingColored (8-bit Lab), %s",
                  threads == 1 ? "1 thread each" : "all threads each");
    peers::compare(row,
                   {fresh(threads), [&] { NlMeansColour(L.planes[0], L.planes[1], L.planes[2], nullptr, 8, 20, 2, false, WeightExp, false); }},
                   {[threads] { cv::setNumThreads(threads); }, [&] { cv::fastNlMeansDenoisingColored(bgr, denoised, 8, 8, 5, 41); }},
                   reps);
  }

  // Bilateral filter: our weight exp(-(d / 2.5)^2) is OpenCV's exp(-d^2 / (2 sigmaColor^2)) with
  // sigmaColor = 2.5 / sqrt(2); OpenCV's window is the disc of diameter 13 (113 taps against our
  // 121), and with a spatial sigma of 10^4 its spatial weights are 1 to six digits, as ours.
  std::vector<cv::Mat> planes(3), filtered(3);
  for (int c = 0; c < 3; c++) planes[static_cast<std::size_t>(c)] = cv::Mat(kHeight, kWidth, CV_32F, const_cast<float*>(photo.planes[c].x));
  for (int threads : {all, 1}) {
    if (!wanted('b')) break;
    std::snprintf(row, sizeof row, "bilateral 11 x 11 (121 taps), 3 float planes, vs bilateralFilter d 13 (113 taps), %s",
                  threads == 1 ? "1 thread each" : "all threads each");
    peers::compare(row,
                   {fresh(threads), [&] { for (int c = 0; c < 3; c++) L.planes[c].bilateralFilter(2.5f, 1, 11, WeightGaussian, nullptr); }},
                   {[threads] { cv::setNumThreads(threads); },
                    [&] {
                      for (std::size_t c = 0; c < 3; c++) cv::bilateralFilter(planes[c], filtered[c], 13, 2.5 / std::sqrt(2.0), 1e4);
                    }},
                   reps);
  }

  // PCA noise reduction, the default settings: 7 x 7 patches, 6 levels, multipliers 2.2, 3, 3.
  float multipliers[3] = {2.2f, 3, 3}, gains[12] = {}, classThresholds[3] = {0, 0, 0};
  std::uint8_t sizes[3] = {7, 7, 7}, levels[3] = {6, 6, 6}, types[3] = {1, 1, 1}, soft[3] = {0, 0, 0};
  dmatrixarray2 bases;
  dmatrixarray3 noise;
  if (wanted('p')) {
    layer learn = photo;
    learn.createPcaMatrices(1, 20, 20, 200, 150, bases, noise, multipliers, gains, sizes, levels, types, 0, false);
  }
  auto pca = [&] { L.pcaNoiseReduction(bases, noise, multipliers, gains, classThresholds, soft, types, 0, false); };
  std::snprintf(row, sizeof row, "PCA noise reduction, no peer: ours all threads vs ours 1 thread");
  if (wanted('p')) peers::compare(row, {fresh(all), pca}, {fresh(1), pca}, reps);

  // Tschumperle regularisation beside skimage's total variation denoising (python, no threads):
  // only the one-thread row is like for like. The two alternate as in the other rows.
  if (wanted('t')) {
    const std::string file = writePeerPixels(photo);
    const peers::Side tschumperle{nullptr, [&] { L.tschumperleRegularize(70, 5, 0.5f, 0.5f, 1, 1, 1, 1, nullptr); }};
    for (int threads : {all, 1}) {
      fresh(threads)();
      peers::timeOnce(tschumperle);  // warm-up
      std::vector<double> ours, peer;
      for (int r = 0; r < reps; r++) {
        if (const double ms = pythonPeerOnce(file); ms > 0) peer.push_back(ms);
        fresh(threads)();
        ours.push_back(peers::timeOnce(tschumperle));
      }
      const peers::Times o = peers::summarise(ours), t = peers::summarise(peer);
      if (t.median > 0)
        std::printf("| Tschumperle defaults vs skimage denoise_tv_chambolle defaults (another algorithm), %s | %.1f / %.1f | %.1f / %.1f | %.2f | %.2f |\n",
                    threads == 1 ? "1 thread each" : "ours all threads, skimage 1 (it has no threads)", o.min, o.median, t.min,
                    t.median, o.median / t.median, o.min / t.min);
      else
        std::printf("| Tschumperle defaults, ours %s (skimage peer not run) | %.1f / %.1f | - | - | - |\n",
                    threads == 1 ? "1 thread" : "all threads", o.min, o.median);
      std::fflush(stdout);
    }
    std::remove(file.c_str());
  }
  SetParallelThreads(0);
  return 0;
}
