// The IFS model: partition geometry, the parameter arrays and the model file.

#include <bit>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "image/bitmap24.h"
#include "image/colorspace.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/core/files.h"
#include "resize/ifs.h"

// Derives the block geometry of an IFS model from a plane size and range size, sizes the parameter
// arrays to match, and moves those arrays to and from a binary file. Geometry always comes first:
// a channel's setup fixes how many partitions, blocks and terms exist, and writing, reading and
// checking all loop over those counts. Loading therefore tests the header against the file length,
// sets the channels up from it, fills the arrays, checks their values, and only then replaces the
// model.
static_assert(std::endian::native == std::endian::little, "the model file is little-endian");

namespace {

// The four arrays of one term, base term (t = 0) first.
struct termarrays {
  float* scale;
  float* offset;
  std::uint8_t* isometry;
  int* domain;
};

// Term t above 0 lives at index t - 1 of the correction arrays, so callers can loop t from 0 to
// corrections inclusive. The pointers are borrowed and hold only until the partition's arrays are
// allocated again.
termarrays termOf(const ifspartition& p, int t) {
  if (t == 0)
    return {p.scale.data, p.offset.data, p.isometry.data, p.domain.data};
  return {p.scaleTerms[t - 1].data, p.offsetTerms[t - 1].data, p.isometryTerms[t - 1].data,
          p.domainTerms[t - 1].data};
}

// Gives the smallest multiple of c not below v: for v = 10 and c = 4, 13 / 4 = 3 and 3 * 4 = 12,
// while 12 stays 12. The sum is taken in 64 bits so that it cannot overflow near the int limit; c
// must not be 0.
int roundUp(int v, int c) { return static_cast<int>((static_cast<long long>(v) + c - 1) / c * c); }

}  // namespace

// ---- floatvectorarray ---------------------------------------------------------------------------

floatvectorarray& floatvectorarray::allocate(int n) {
  newItems(n);
  return *this;
}

floatvectorarray& floatvectorarray::resize(int k, int n) {
  resizeItems(n);
  // Only items of the wrong length, or without a buffer they need, are allocated; the others are
  // left alone.
  for (int i = 0; i < count; i++)
    if (items[i].count != k || (k > 0 && !items[i].data)) items[i].allocate(k);
  return *this;
}

// ---- ifspartition -------------------------------------------------------------------------------

ifspartition& ifspartition::setup(int w, int h, int c, float maxMult, int d, int E) {
  // Sizes below 1 leave an empty partition, which also keeps the divisions by c below away from
  // zero.
  if (w < 1 || h < 1 || c < 1) return reset();
  width = w;
  height = h;
  count = w * h;
  rangeSize = c;
  ratio = d;
  maxMultiplier = maxMult;
  paddedWidth = roundUp(w, c);
  paddedHeight = roundUp(h, c);
  paddedCount = paddedWidth * paddedHeight;
  domainSize = c * d;
  // A domain may start at any pixel, not just on block borders. With c = 4, ratio 2 and a padded
  // width of 12, the domain is 8 wide and fits at columns 0 to 4, which is 12 - 8 + 1 = 5
  // positions.
  domainColumns = paddedWidth - domainSize + 1;
  domainRows = paddedHeight - domainSize + 1;
  // A plane smaller than one domain block has no domain position.
  domainCount = domainColumns > 0 && domainRows > 0 ? domainColumns * domainRows : 0;
  blockColumns = paddedWidth / c;
  blockRows = paddedHeight / c;
  blockCount = blockColumns * blockRows;
  const int N = blockCount;
  if (scale.count != N || !scale.data) scale.allocate(N);
  if (offset.count != N || !offset.data) offset.allocate(N);
  isometry.resize(N);
  domain.resize(N);
  corrections = E > 0 ? E : 0;
  if (corrections > 0) {
    scaleTerms.resize(N, corrections);
    offsetTerms.resize(N, corrections);
    isometryTerms.resize(N, corrections);
    domainTerms.resize(N, corrections);
  } else {
    scaleTerms.allocate(0);
    offsetTerms.allocate(0);
    isometryTerms.allocate(0);
    domainTerms.allocate(0);
  }
  return *this;
}

ifspartition& ifspartition::reset() {
  *this = ifspartition();
  return *this;
}

// Stores term after term, each as all scales, all offsets, all isometries, then all domains. That
// is 4 + 4 + 1 + 4 = 13 bytes per block and term, the figure headerFits counts with; a change here
// must be made there and in read too.
bool ifspartition::write(std::FILE* f) const {
  const std::size_t N = static_cast<std::size_t>(blockCount);
  for (int t = 0; t <= corrections; t++) {
    termarrays a = termOf(*this, t);
    if (!platform::writeAll(f, a.scale, N * 4) || !platform::writeAll(f, a.offset, N * 4) ||
        !platform::writeAll(f, a.isometry, N) || !platform::writeAll(f, a.domain, N * 4))
      return false;
  }
  return true;
}

// Needs setup beforehand, since the counts and the destination buffers come from it. The values
// are taken as stored; parametersValid judges them afterwards.
bool ifspartition::read(std::FILE* f) {
  const std::size_t N = static_cast<std::size_t>(blockCount);
  for (int t = 0; t <= corrections; t++) {
    termarrays a = termOf(*this, t);
    if (!platform::readAll(f, a.scale, N * 4) || !platform::readAll(f, a.offset, N * 4) ||
        !platform::readAll(f, a.isometry, N) || !platform::readAll(f, a.domain, N * 4))
      return false;
  }
  return true;
}

bool ifspartition::parametersValid() const {
  for (int t = 0; t <= corrections; t++) {
    termarrays a = termOf(*this, t);
    for (int i = 0; i < blockCount; i++) {
      if (a.isometry[i] > 7 || a.domain[i] < 0) return false;
      // The encoder leaves domain 0 with scale 0 for a block it found no match for. That pair is
      // accepted even when the partition has no domain position at all, where every index would
      // otherwise be out of range.
      if (a.domain[i] >= domainCount && !(a.domain[i] == 0 && a.scale[i] == 0)) return false;
    }
  }
  return true;
}

const ifspartition& ifspartition::getDomain(matrix& out, int p) const { return getDomainScaled(out, p, 1); }

// Only the position is multiplied by K; the copied square keeps the side domainSize. With 5 domain
// columns, p = 17 is row 3, column 2, so K = 2 copies from row 6, column 4 of the image. The image
// must be set and domainColumns positive.
const ifspartition& ifspartition::getDomainScaled(matrix& out, int p, int K) const {
  const int s = domainSize;
  out.dim(s, s);
  const int row = p / domainColumns * K, column = p % domainColumns * K;
  for (int y = 0; y < s; y++) std::memcpy(out.z[y], image->z[row + y] + column, sizeof(float) * s);
  return *this;
}

// Blocks are numbered row by row: with 3 block columns and c = 4, block 7 goes to row 8, column 4.
// The output needs the padded size, as the last blocks can reach past the plane itself.
const ifspartition& ifspartition::putBlock(const matrix& block, int i, matrix& out) const {
  const int c = rangeSize;
  const int row = i / blockColumns * c, column = i % blockColumns * c;
  for (int y = 0; y < c; y++) std::memcpy(out.z[row + y] + column, block.z[y], sizeof(float) * c);
  return *this;
}

ifspartitionarray& ifspartitionarray::allocate(int n) {
  newItems(n);
  return *this;
}

// ---- ifschannel ---------------------------------------------------------------------------------

ifschannel& ifschannel::setup(int w, int h, int c, float maxMult, int d, int E) {
  reset();
  if (c < 1 || w < 1 || h < 1) return *this;
  width = w;
  height = h;
  count = w * h;
  // There are as many partitions as the range size, because encoding shifts the plane diagonally
  // by j for partition j, and c shifts cover every offset within a block. All share one geometry,
  // so partition 0 supplies the padded sizes below.
  partitionCount = c;
  corrections = E > 0 ? E : 0;
  ratio = d;
  partitions.allocate(c);
  for (int j = 0; j < c; j++) partitions[j].setup(w, h, c, maxMult, d, E);
  paddedWidth = partitions[0].paddedWidth;
  paddedHeight = partitions[0].paddedHeight;
  paddedCount = partitions[0].paddedCount;
  return *this;
}

ifschannel& ifschannel::reset() {
  *this = ifschannel();
  return *this;
}

bool ifschannel::write(std::FILE* f) const {
  for (int j = 0; j < partitions.count; j++)
    if (!partitions[j].write(f)) return false;
  return true;
}

bool ifschannel::read(std::FILE* f) {
  for (int j = 0; j < partitions.count; j++)
    if (!partitions[j].read(f)) return false;
  return true;
}

// One step per block of each partition: a padded 12 x 12 plane with c = 4 has 9 blocks in each of
// 4 partitions, giving 36.
long long ifschannel::stepsPerIteration() const {
  return partitions.count > 0 ? static_cast<long long>(partitions.count) * partitions[0].blockCount : 0;
}

// ---- ifsmodel -----------------------------------------------------------------------------------

ifsmodel& ifsmodel::setParameters(const ifscoding* coding, unsigned code) {
  // Channel 0 must be present; for the others a range size of 0 means the channel is absent, and
  // its remaining parameters are not checked. Values are stored even when they fail, so callers
  // have to look at valid.
  bool ok = coding[0].rangeSize >= 1;
  for (int k = 0; k < 4; k++) {
    const ifscoding& c = coding[k];
    rangeSize[k] = c.rangeSize;
    corrections[k] = c.corrections;
    ratio[k] = c.ratio;
    poolFraction[k] = c.poolFraction;
    windowFraction[k] = c.windowFraction;
    maxMultiplier[k] = c.maxMultiplier;
    if (c.rangeSize < 0 || c.rangeSize > kIfsMaxRangeSize) ok = false;
    if (c.rangeSize > 0 && (c.corrections < 0 || (c.ratio != 2 && c.ratio != 3))) ok = false;
  }
  colorSpace = static_cast<int>(code);
  valid = ok;
  return *this;
}

ifscoding ifsmodel::coding(int k) const {
  return {rangeSize[k], corrections[k], ratio[k], poolFraction[k], windowFraction[k], maxMultiplier[k]};
}

const ifsmodel& ifsmodel::write(const std::string& path) const {
  ifsfileheader h{};
  h.colorSpace = colorSpace;
  h.paddedWidth = paddedWidth;
  h.paddedHeight = paddedHeight;
  h.paddedCount = paddedCount;
  h.width = width;
  h.height = height;
  h.count = count;
  for (int k = 0; k < 4; k++) {
    h.rangeSize[k] = rangeSize[k];
    h.corrections[k] = corrections[k];
    h.ratio[k] = ratio[k];
    h.poolFraction[k] = poolFraction[k];
    h.windowFraction[k] = windowFraction[k];
    h.maxMultiplier[k] = maxMultiplier[k];
  }
  const platform::SaveResult saved = platform::writeFileAtomically(path, [&](std::FILE* f) {
    // The header goes out as its bytes in memory, so the layout of ifsfileheader is itself the
    // file format.
    if (!platform::writeAll(f, &h, sizeof h)) return false;
    // Absent channels take no bytes. The reader stays in step because setup with range size 0
    // leaves such a channel without partitions.
    for (int k = 0; k < 4; k++)
      if (rangeSize[k] > 0 && !channels[k].write(f)) return false;
    return true;
  });
  if (!saved) throw LastingText(platform::withReason(kProblemOpeningFileForWriting, saved.reason()));
  return *this;
}

namespace {

// The blocks of one partition of a w x h plane with range size c.
long long blocksOf(long long w, long long h, long long c) { return ((w + c - 1) / c) * ((h + c - 1) / c); }

// True when the header describes a model whose data take exactly `length` bytes after it.
bool headerFits(const ifsfileheader& h, unsigned long long length) {
  if (h.width < 1 || h.height < 1 || static_cast<long long>(h.width) * h.height > INT_MAX) return false;
  const ColorSpaceInfo* space = FindColorSpace(static_cast<unsigned>(h.colorSpace));
  if (!space || space->channels != 3) return false;
  if (h.rangeSize[0] < 1) return false;
  // The correction count comes from the file and can be close to INT_MAX, so the product could
  // pass 64 bits and wrap round to a matching length.
  unsigned __int128 bytes = 0;
  for (int k = 0; k < 4; k++) {
    const long long c = h.rangeSize[k];
    if (c < 0 || c > kIfsMaxRangeSize) return false;
    if (c == 0) continue;
    if (h.corrections[k] < 0 || (h.ratio[k] != 2 && h.ratio[k] != 3)) return false;
    const long long pw = (h.width + c - 1) / c * c, ph = (h.height + c - 1) / c * c;
    // Padding can push the area over the int limit even when width times height is within it.
    if (pw * ph > INT_MAX) return false;
    // Partitions times terms times blocks times 13 bytes: a 10 x 6 plane with c = 4 and one
    // correction has 3 * 2 = 6 blocks, so 4 * 2 * 6 * 13 = 624 bytes.
    bytes += static_cast<unsigned __int128>(c) * (1 + static_cast<unsigned long long>(h.corrections[k])) *
             static_cast<unsigned long long>(blocksOf(h.width, h.height, c)) * 13u;
  }
  // Equality turns away both truncated files and files with extra bytes, before read allocates any
  // arrays.
  return bytes == length;
}

// Closes the file on every way out of read, including the throws.
struct fileCloser {
  std::FILE* f;
  ~fileCloser() {
    if (f) std::fclose(f);
  }
};

}  // namespace

ifsmodel& ifsmodel::read(const std::string& path) {
  fileCloser file{std::fopen(path.c_str(), "rb")};
  if (!file.f) throw kProblemOpeningFileForWriting;
  ifsfileheader h{};
  std::optional<std::uint64_t> left = platform::bytesLeft(file.f);
  // The order matters: the length is taken before the header is consumed, and the size test comes
  // before the subtraction, which is unsigned and would wrap for a shorter file.
  if (!left || *left < sizeof h || !platform::readAll(file.f, &h, sizeof h) || !headerFits(h, *left - sizeof h))
    throw kProblemOpeningFile;
  // Everything is loaded into a local model, so a throw part of the way leaves this one unchanged.
  ifsmodel m;
  ifscoding coding[4];
  for (int k = 0; k < 4; k++)
    coding[k] = {h.rangeSize[k], h.corrections[k], h.ratio[k], h.poolFraction[k], h.windowFraction[k],
                 h.maxMultiplier[k]};
  m.setParameters(coding, static_cast<unsigned>(h.colorSpace));
  m.paddedWidth = h.paddedWidth;
  m.paddedHeight = h.paddedHeight;
  m.paddedCount = h.paddedCount;
  m.width = h.width;
  m.height = h.height;
  m.count = h.count;
  for (int k = 0; k < 4; k++) {
    m.channels[k].setup(h.width, h.height, h.rangeSize[k], h.maxMultiplier[k], h.ratio[k], h.corrections[k]);
    if (!m.channels[k].read(file.f)) throw kProblemOpeningFile;
    // Domain indices are later turned into image positions, so they are checked before the model
    // is handed over.
    for (int j = 0; j < m.channels[k].partitions.count; j++)
      if (!m.channels[k].partitions[j].parametersValid()) throw kProblemOpeningFile;
  }
  *this = std::move(m);
  return *this;
}
