// Writes the seed corpus of the fuzz targets of the program's own files with the system's own
// writers:  program_file_seeds <folder>  makes <folder>/<target>/ with a few small files each.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/noiseprofile.h"
#include "app/settings/program.h"
#include "app/settings/settings.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/random.h"
#include "resize/ifs.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "worker/joblines.h"

namespace {

void writeBytes(const std::string& path, const void* data, std::size_t size) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

std::vector<char> readBytes(const std::string& path) {
  std::vector<char> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// The codec target's input: one byte naming the file (0 .bmp, 1 .tif), then the file.
void writeCodecSeed(const std::string& path, char kind, const std::string& imagePath) {
  std::vector<char> bytes = readBytes(imagePath);
  bytes.insert(bytes.begin(), kind);
  writeBytes(path, bytes.data(), bytes.size());
  std::filesystem::remove(imagePath);
}

matrix smoothPlane(int w, int h) {
  matrix p(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p.z[y][x] = static_cast<float>(100 + 40 * ((x + 2 * y) % 7) + 3 * x);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: program_file_seeds <corpus folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  for (const char* t : {"ifs", "net", "dat", "ini", "viq", "prfl", "kernel", "jobline", "codec"})
    fs::create_directories(root / t);
  auto file = [&](const char* target, const std::string& name) { return (root / target / name).string(); };
  SeedRandom();

  // An IFS model of one channel and one of three.
  const matrix plane = smoothPlane(24, 16);
  ifscoding grey[4] = {{2, 0, 2, 0.5f, 0.5f, 1.3f}, {}, {}, {}};
  ifsmodel model;
  model.setParameters(grey, kSpaceYcbcr).encode(plane, plane, plane, 0).write(file("ifs", "grey.IFS"));
  ifscoding colour[4] = {{4, 1, 2, 0.5f, 0.5f, 1.3f}, {4, 0, 2, 0.5f, 0.5f, 1.3f}, {4, 0, 3, 0.5f, 0.5f, 1.3f},
                         {4, 0, 3, 0.5f, 0.5f, 1.3f}};
  ifsmodel model3;
  model3.setParameters(colour, kSpaceYcbcr).encode(plane, plane, plane, 0).write(file("ifs", "colour.IFS"));

  // Nets of the two factors, and their training data.
  int sizes8[16] = {4};
  neuralnet net;
  net.create(8, sizes8, 4, 0, 0.3f).writeNet(file("net", "n8.net"), true);
  int sizes24[16] = {3, 16};
  net.create(24, sizes24, 4, 0, 0.3f).writeNet(file("net", "n24.net"), true);
  matrix big = smoothPlane(20, 20), bigger = smoothPlane(36, 36);
  trainingset set;
  set.createFromImage(big, 8, 4, 1).write(file("dat", "n8.dat"), true);
  set.createFromImage(bigger, 49, 16, 2).write(file("dat", "n49.dat"), true);

  // The settings record, a program file and a noise profile, each with its defaults.
  auto record = std::make_unique<settings>();
  writeBytes(file("ini", "viq.ini"), record.get(), settings::kSize);
  auto prog = std::make_unique<program>();
  prog->setDefaults();
  prog->writeFile(file("viq", "default.VIQ"));
  noiseprofile profile;
  profile.setDefaults();
  profile.write(file("prfl", "default.PRFL"));

  // A kernel text.
  matrix kernel(3, 3);
  for (int i = 0; i < 9; i++) kernel.x[i] = static_cast<float>(i % 4) * 0.25f;
  kernel.writeText(file("kernel", "k.txt"), true, "%f");

  // One line of every mode that carries values.
  PseudoLadValues v;
  v.factor = 2;
  v.reduction = 3;
  v.innerIterations = 2;
  v.outerIterations = 1;
  v.threads = 4;
  HysteresisLevelValues h;
  h.outputName = "TEMP1.FDIB";
  h.completion = true;
  FarbmanLevelValues fb;
  fb.outputName = "VIQ2.FDIB";
  fb.epsilon = 0.00001f;
  const std::vector<std::vector<std::string>> lines = {
      JobArguments(1, v), JobArguments(h), JobArguments(fb), JobArguments(TrainingValues{}),
      JobArguments(NetEnlargementValues{}), JobArguments(TrainingDataValues{0, 2, 48, 4, 1}), JobArguments(12)};
  for (std::size_t i = 0; i < lines.size(); i++) {
    const std::string text = JobLineText(lines[i]);
    writeBytes(file("jobline", "line" + std::to_string(i)), text.data(), text.size());
  }

  // Images for the Qt codec: a PNG read as ".bmp" (the format comes from the content), a TIFF.
  layer rgb(7, 5, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < rgb.count; k++) rgb.planes[c].x[k] = static_cast<float>((31 * k + 77 * c) % 256);
  WritePngImage(rgb, file("codec", "image.png"), 8, 6);
  writeCodecSeed(file("codec", "png"), 0, file("codec", "image.png"));
  WriteTiffImage(rgb, file("codec", "image.tif"), 8);
  writeCodecSeed(file("codec", "tiff"), 1, file("codec", "image.tif"));
  // A 2 x 2 BMP of 24 bits.
  const unsigned char bmp[] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0,
                               0,   0,   1,  0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0};
  std::vector<unsigned char> bmpSeed{0};
  bmpSeed.insert(bmpSeed.end(), bmp, bmp + sizeof bmp);
  writeBytes(file("codec", "bmp"), bmpSeed.data(), bmpSeed.size());
  return 0;
}
