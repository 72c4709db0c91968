// Training sets: samples made from images, the .dat file (written, read in order or shuffled,
// appended to), and cropping of training images to a multiple of the enlargement factor.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/random.h"
#include "numeric/sort.h"
#include "platform/core/files.h"
#include "resize/nets_shared.h"
#include "resize/trainingset.h"

namespace {

// Turns an image into training samples and moves sample sets between memory and a .dat file, which
// holds three 32-bit words (sample count, inputs, targets) and then the inputs and targets of each
// sample as floats. The two sample readers check those words in readHeader before they allocate,
// so a damaged count is refused before memory is claimed for it. A set is written whole through
// the atomic file writer, and appending copies the old samples into a new file first. A file that
// cannot be opened, read or written ends in kProblemOpeningFile. The cropping at the end makes
// image sides divisible by the enlargement factor, which the sampling needs.
constexpr std::size_t kHeaderBytes = 12;

// The bytes of one sample in the file.
std::uint64_t sampleBytes(int Nin, int Ny) { return 4 * (static_cast<std::uint64_t>(Nin) + Ny); }

// Owns the handle, so that the throws below still close the file; copying is deleted because two
// owners would close it twice.
struct File {
  std::FILE* f = nullptr;
  File(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {}
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

// Reads the three header words and checks them against the bytes that follow: counts are not
// negative, samples have inputs and targets, and the file holds every sample it announces.
void readHeader(std::FILE* f, std::int32_t header[3]) {
  if (!platform::readAll(f, header, 3 * sizeof(std::int32_t))) throw kProblemOpeningFile;
  const std::int32_t n = header[0], nin = header[1], ny = header[2];
  // An empty set may announce zero inputs and targets, but samples without either are refused.
  if (n < 0 || nin < 0 || ny < 0 || (n > 0 && (nin == 0 || ny == 0))) throw kProblemOpeningFile;
  // Dividing the remaining bytes avoids a product that could overflow. With 8 inputs and 4 targets
  // a sample takes 48 bytes, so 100 remaining bytes admit at most 2 samples. The max with 1
  // prevents a division by zero for an empty set.
  if (auto left = platform::bytesLeft(f))
    if (static_cast<std::uint64_t>(n) > *left / std::max<std::uint64_t>(sampleBytes(nin, ny), 1))
      throw kProblemOpeningFile;
}

// Reads straight into the matrices, which must already hold at least Nin and Ny elements. The
// order, inputs then targets, has to match writeSamples.
bool readSample(std::FILE* f, matrix& input, int Nin, matrix& target, int Ny) {
  return platform::readAll(f, input.x, sizeof(float) * static_cast<std::size_t>(Nin)) &&
         platform::readAll(f, target.x, sizeof(float) * static_cast<std::size_t>(Ny));
}

bool writeSamples(std::FILE* f, const trainingset& set) {
  for (int i = 0; i < set.N; i++)
    if (!WriteFloatsPadded(f, set.inputs[i], set.Nin) || !WriteFloatsPadded(f, set.targets[i], set.Ny))
      return false;
  return true;
}

}  // namespace

// ---- Storage ------------------------------------------------------------------------------------------

trainingset& trainingset::clear() {
  N = Nin = Ny = 0;
  inputs.clear();
  targets.clear();
  return *this;
}

trainingset& trainingset::allocate(int n, int nin, int ny) {
  // A set that already has this shape keeps its old sample values, so the caller must overwrite
  // them.
  if (n == N && nin == Nin && ny == Ny) return *this;
  clear();
  if (n < 0 || nin < 0 || ny < 0) throw std::bad_alloc();
  try {
    inputs.allocate(n);
    targets.allocate(n);
    // Sixteen targets form a 4 x 4 block and up to four a 2 x 2 block; other counts form one row.
    // One target still gets 2 x 2, because createFromImage copies a whole turned block into it.
    const int tm = ny == 16 ? 4 : ny <= 4 ? 2 : ny;
    const int tn = ny == 16 ? 4 : ny <= 4 ? 2 : 1;
    for (int i = 0; i < n; i++) {
      inputs[i].dim(nin, 1);
      targets[i].dim(tm, tn);
    }
  } catch (...) {
    clear();
    throw;
  }
  // The counts are set last, so that they never announce samples whose allocation failed.
  N = n;
  Nin = nin;
  Ny = ny;
  return *this;
}

// ---- Samples from an image ------------------------------------------------------------------------

trainingset& trainingset::createFromImage(matrix& P, int nin, int ny, int shrinkType) {
  clear();
  const int e = ny == 16 ? 4 : 2;
  // This crops the caller's image itself, so that each pixel of S stands for a full e x e block of
  // P.
  P.cropToMultiple(e);
  matrix S(P.m / e, P.n / e);
  if (S.mn) {
    matrix kernel;
    kernel.makeShrinkKernel(e, shrinkType, 0, 0);
    S.downsampleWithKernel(P, kernel);
  }
  const int ws = S.m, hs = S.n;
  const int r = NetWindowRadius(nin);
  const bool laidOut = r > 0 && ((ny >= 1 && ny <= 4) || ny == 16);
  // Positions keep 3 pixels away from each edge of S, whatever the window size, and each gives 8
  // samples. A 10 x 8 S gives 8 x 4 x 2 = 64. The count is 64-bit so that the limit can be tested
  // before it is narrowed.
  const long long count = laidOut ? 8LL * std::max(0, ws - 6) * std::max(0, hs - 6) : 0;
  if (count > std::numeric_limits<int>::max()) throw std::bad_alloc();
  allocate(static_cast<int>(count), nin, ny);
  if (N == 0) return *this;

  const NetInputKind kind = NetInputKindOf(nin);
  const int side = 2 * r + 1;
  matrix W(side, side), turnedW, B(e, e), turnedB;
  for (int y = 3; y <= hs - 4; y++)
    for (int x = 3; x <= ws - 4; x++) {
      const float c = S.z[y][x];
      for (int a = 0; a < side; a++)
        for (int b = 0; b < side; b++) W.z[a][b] = NetWindowValue(kind, S.z[y - r + a][x - r + b], c);
      // The targets are the differences of the block's pixels from the centre pixel c, scaled; the
      // enlarger adds c back to the net's output.
      for (int i = 0; i < e; i++)
        for (int j = 0; j < e; j++) B.z[i][j] = (P.z[e * y + i][e * x + j] - c) * kNetPixelScale;
      // Each position owns 8 consecutive slots. With ws = 10, position x = 4, y = 4 starts at (1 x
      // 4 + 1) x 8 = 40.
      const int first = ((y - 3) * (ws - 6) + (x - 3)) * 8;
      // Window and block are turned by the same t, so that the inputs still match their targets.
      for (int t = 0; t < 8; t++) {
        matrix& input = inputs[first + t];
        if (nin == 49) input.dim(7, 7);
        turnedW.orient(W, t);
        LayOutNetInputs(turnedW.x, nin, input.x);
        turnedB.orient(B, t);
        std::memcpy(targets[first + t].x, turnedB.x, sizeof(float) * static_cast<std::size_t>(e * e));
      }
    }
  return *this;
}

// ---- The .dat file -------------------------------------------------------------------------------------

const trainingset& trainingset::write(const std::string& name, bool fullPath) const {
  bool ok = platform::writeFileAtomically(ProgramPath(name, fullPath), [&](std::FILE* f) {
    const std::int32_t header[3] = {N, Nin, Ny};
    return platform::writeAll(f, header, sizeof header) && writeSamples(f, *this);
  });
  if (!ok) throw kProblemOpeningFile;
  return *this;
}

trainingset& trainingset::read(const std::string& name, bool fullPath) {
  File file(ProgramPath(name, fullPath), "rb");
  if (!file.f) throw kProblemOpeningFile;
  std::int32_t header[3];
  readHeader(file.f, header);
  // Reading into a local set leaves this one unchanged when the file turns out short.
  trainingset set;
  set.allocate(header[0], header[1], header[2]);
  for (int i = 0; i < set.N; i++)
    if (!readSample(file.f, set.inputs[i], set.Nin, set.targets[i], set.Ny)) throw kProblemOpeningFile;
  N = set.N;
  Nin = set.Nin;
  Ny = set.Ny;
  inputs.swap(set.inputs);
  targets.swap(set.targets);
  return *this;
}

trainingset& trainingset::readShuffled(const std::string& name, bool fullPath) {
  // Unlike read, this frees the old samples first, so a failure leaves the set empty.
  clear();
  File file(ProgramPath(name, fullPath), "rb");
  if (!file.f) throw kProblemOpeningFile;
  std::int32_t header[3];
  readHeader(file.f, header);
  const int n = header[0];
  std::vector<int> idx(static_cast<std::size_t>(n));
  {
    // Sorting random keys gives a random permutation; the keys are freed before the samples are
    // allocated.
    matrix keys(n, 1);
    keys.fillFrom(RandomUniform);
    SortIndexByFloat(idx.data(), keys.x, n);
  }
  allocate(n, header[1], header[2]);
  for (int i = 0; i < n; i++) {
    // The file is read front to back and only the destination is shuffled: with idx = {2, 0, 1}
    // the first sample goes to slot 2.
    const int k = idx[static_cast<std::size_t>(i)];
    if (!readSample(file.f, inputs[k], Nin, targets[k], Ny)) {
      clear();
      throw kProblemOpeningFile;
    }
  }
  return *this;
}

const trainingset& trainingset::append(const std::string& name, bool fullPath) const {
  // The file is rewritten whole under a temporary name (its samples, then these), so that a
  // failure part-way leaves the old file as it was.
  const std::string path = ProgramPath(name, fullPath);
  File in(path, "rb");
  if (!in.f) throw kProblemOpeningFile;
  std::int32_t header[3];
  readHeader(in.f, header);
  // An empty set fits a file of any shape; otherwise both shapes must agree, even when the file
  // has no samples.
  if (N > 0 && (header[1] != Nin || header[2] != Ny)) throw kProblemOpeningFile;
  if (static_cast<long long>(header[0]) + N > std::numeric_limits<std::int32_t>::max())
    throw kProblemOpeningFile;
  // Only the announced samples are copied, so bytes after them do not end up between the old
  // samples and the new.
  const std::uint64_t oldBytes = static_cast<std::uint64_t>(header[0]) * sampleBytes(header[1], header[2]);
  bool ok = platform::writeFileAtomically(path, [&](std::FILE* out) {
    const std::int32_t sum[3] = {header[0] + N, header[1], header[2]};
    if (!platform::writeAll(out, sum, sizeof sum)) return false;
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t left = oldBytes; left > 0;) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (!platform::readAll(in.f, buffer.data(), k) || !platform::writeAll(out, buffer.data(), k))
        return false;
      left -= k;
    }
    return writeSamples(out, *this);
  });
  if (!ok) throw kProblemOpeningFile;
  return *this;
}

// Returns the three words as stored, without the checks of readHeader; the outputs are set only
// once all three are read.
void ReadTrainingSetHeader(int& n, int& nin, int& ny, const std::string& name, bool fullPath) {
  File file(ProgramPath(name, fullPath), "rb");
  if (!file.f) throw kProblemOpeningFile;
  std::int32_t header[3];
  if (!platform::readAll(file.f, header, sizeof header)) throw kProblemOpeningFile;
  n = header[0];
  nin = header[1];
  ny = header[2];
}

// The name is built on the first call, and the reference stays valid until the program ends.
const std::string& ShuffledTrainingSetFile() {
  static const std::string name = OwnProgramFileName("temp.dat");
  return name;
}

void DescribeTrainingSetFile(std::string& text, const std::string& name, bool fullPath) {
  int n = 0, nin = 0, ny = 0;
  ReadTrainingSetHeader(n, nin, ny, name, fullPath);
  text = FormatText("Nin = %d, Ny = %d\n\nEpochs per pass = %d", nin, ny, n);
}

// ---- Cropping to a multiple ---------------------------------------------------------------------------

matrix& matrix::cropToMultiple(int k) {
  if (k < 1) return *this;
  const int w = m / k * k, h = n / k * k;
  if (w == m && h == n) return *this;
  matrix cropped(w, h);
  for (int y = 0; y < cropped.n; y++)
    std::memcpy(cropped.z[y], z[y], sizeof(float) * static_cast<std::size_t>(w));
  return swapWith(cropped);
}

// The pixels are kept in a full copy while reformat gives the layer its new size; planes that are
// empty before or after are skipped.
layer& layer::cropToMultiple(int k) {
  if (k < 1) return *this;
  const int w = width / k * k, h = height / k * k;
  if (w == width && h == height) return *this;
  layer copy(*this);
  reformat(w, h, flags);
  for (int i = 0; i < channels; i++)
    if (planes[i].mn && copy.planes[i].mn)
      for (int y = 0; y < h; y++)
        std::memcpy(planes[i].z[y], copy.planes[i].z[y], sizeof(float) * static_cast<std::size_t>(w));
  return *this;
}
