// The FDIB file, the mask file and the deletion of scratch files.
//
// Readers check the header against the file's length before anything is allocated or
// changed, so a truncated or corrupt file is refused with the layer as it was.

#include <cstdio>
#include <vector>

#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/core/files.h"

namespace {

// A read-only file that closes itself (also when reformatting runs out of memory).
class InFile {
 public:
  explicit InFile(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
  ~InFile() {
    if (f_) std::fclose(f_);
  }
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  std::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  bool read(void* p, std::size_t bytes) { return platform::readAll(f_, p, bytes); }
  // True when at least `bytes` bytes follow the current position.
  bool holds(std::uint64_t bytes) const {
    auto left = platform::bytesLeft(f_);
    return left && *left >= bytes;
  }

 private:
  std::FILE* f_;
};

std::uint64_t maskWordsFor(std::int64_t w, std::int64_t h) { return (static_cast<std::uint64_t>(w * h) + 31) / 32; }

// Plausible sizes of a layer: positive, and a pixel count an i32 can hold.
bool plausibleSize(std::int32_t w, std::int32_t h) {
  return w > 0 && h > 0 && static_cast<std::int64_t>(w) * h <= INT32_MAX;
}

}  // namespace

bool layer::writeFdib(const std::string& name, bool inFolder, platform::Durability durability,
                      std::string* reason) const {
  // Planes of different sizes would not match the header: nothing is written.
  if (!planesFit()) return true;
  // A selection of another size than the planes (an operation that failed after it changed
  // their size) is no selection of this image: the file is written without one.
  const std::int32_t maskWords = mask.words != 0 && mask.width == width && mask.height == height ? mask.words : 0;
  const platform::SaveResult saved = platform::writeFileAtomically(ProgramPath(name, !inFolder), [&](std::FILE* f) {
    std::int32_t header[4] = {width, height, static_cast<std::int32_t>(flags), maskWords};
    bool ok = platform::writeAll(f, header, sizeof header);
    for (int i = 0; ok && i < channels; i++)
      ok = platform::writeAll(f, planes[i].x, sizeof(float) * static_cast<std::size_t>(planes[i].mn));
    if (ok && maskWords != 0) ok = platform::writeAll(f, mask.bits, 4 * static_cast<std::size_t>(maskWords));
    return ok && std::fflush(f) == 0;
  }, durability);
  if (reason) *reason = saved.reason();
  return !saved;
}

bool layer::readFdib(const std::string& name, bool inFolder, bool* maskLeftOut) {
  if (maskLeftOut) *maskLeftOut = false;
  InFile f(ProgramPath(name, !inFolder));
  if (!f) return true;
  std::int32_t h[4];
  if (!f.read(h, sizeof h) || !plausibleSize(h[0], h[1]) || h[3] < 0) return true;
  const ColorSpaceInfo* space = FindColorSpace(static_cast<unsigned>(h[2]));
  if (!space) return true;
  const std::uint64_t pixels = static_cast<std::uint64_t>(h[0]) * static_cast<std::uint64_t>(h[1]);
  const std::uint64_t k = static_cast<std::uint64_t>(h[3]);
  // The two word counts a mask of this size is written with (dim's, and the sized
  // constructor's with its spare word).
  const bool maskFits = k == 0 || k == maskWordsFor(h[0], h[1]) || k == pixels / 32 + 1;
  const std::uint64_t words = k != 0 && maskFits ? maskWordsFor(h[0], h[1]) : 0;
  // A mask that does not fit is skipped, but the file must still be as long as it says.
  const std::uint64_t stored = maskFits ? words : k;
  if (!f.holds(4 * (pixels * static_cast<std::uint64_t>(space->channels) + stored))) return true;
  if (maskLeftOut) *maskLeftOut = !maskFits;

  reformat(h[0], h[1], static_cast<unsigned>(h[2]));
  freeMask();
  if (words != 0) mask.dim(width, height);
  bool ok = true;
  for (int i = 0; ok && i < channels; i++)
    ok = f.read(planes[i].x, sizeof(float) * static_cast<std::size_t>(planes[i].mn));
  if (ok && words != 0) ok = f.read(mask.bits, 4 * static_cast<std::size_t>(mask.pixelWords()));
  return !ok;
}

bool layer::addFdibFile(const std::string& name, bool inFolder) { return addOrSubtractFdibFile(name, inFolder, false); }

bool layer::subtractFdibFile(const std::string& name, bool inFolder) {
  return addOrSubtractFdibFile(name, inFolder, true);
}

bool layer::addOrSubtractFdibFile(const std::string& name, bool inFolder, bool subtract) {
  InFile f(ProgramPath(name, !inFolder));
  if (!f) return true;
  std::int32_t h[4];
  if (!f.read(h, sizeof h) || h[0] != width || h[1] != height) return true;
  // The file must hold as many planes as this layer uses.
  if (!f.holds(4 * static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(channels))) return true;
  std::vector<float> row(static_cast<std::size_t>(width));
  for (int i = 0; i < channels; i++)
    for (int j = 0; j < height; j++) {
      if (!f.read(row.data(), sizeof(float) * row.size())) return true;
      float* p = planes[i].z[j];
      if (subtract)
        for (int x = 0; x < width; x++) p[x] -= row[static_cast<std::size_t>(x)];
      else
        for (int x = 0; x < width; x++) p[x] += row[static_cast<std::size_t>(x)];
    }
  return false;
}

bool layer::writeMask(const std::string& name, bool inFolder) const {
  return !platform::writeFileAtomically(ProgramPath(name, !inFolder), [&](std::FILE* f) {
    std::int32_t header[3] = {mask.width, mask.height, mask.words};
    return platform::writeAll(f, header, sizeof header) &&
           (mask.words == 0 || platform::writeAll(f, mask.bits, 4 * static_cast<std::size_t>(mask.words)));
  });
}

bool layer::readMask(const std::string& name, bool inFolder) {
  InFile f(ProgramPath(name, !inFolder));
  if (!f) return true;
  std::int32_t h[3];
  if (!f.read(h, 8)) return true;
  if (h[0] != width || h[1] != height) {
    ShowMessage("Incompatible dimensions.\nMask Reading Aborted");
    return true;
  }
  if (!f.read(h + 2, 4) || h[2] < 0) return true;
  const std::uint64_t words = h[2] != 0 ? maskWordsFor(width, height) : 0;
  if (!f.holds(4 * words)) return true;
  freeMask();
  if (words == 0) return false;
  mask.dim(width, height);
  return !f.read(mask.bits, 4 * static_cast<std::size_t>(mask.pixelWords()));
}

void layer::deleteFdibFile(const std::string& name) { RemoveProgramFile(name); }

void layer::deleteFdibSeries(const std::string& base, int n) {
  for (int i = 0; i <= n; i++) deleteFdibFile(base + std::to_string(i) + ".fdib");
  deleteFdibFile(base + ".fdib");
}
