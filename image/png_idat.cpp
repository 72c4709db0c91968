#include "image/png_idat.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "numeric/parallel.h"
#include "numeric/simd.h"
#include "platform/core/files.h"

namespace {

// Filtered bytes of one piece: large enough that the end of a deflate block at each cut costs
// little beside a photo's hundred kilobytes of output (pictures that deflate much smaller are
// deflated again in groups, below), small enough to share the work of a picture of a few
// megapixels among eight threads many times over.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
// deflate's window: the dictionary of each piece.
constexpr std::size_t kWindow = 32768;
// The zlib stream as libpng makes it: a 32 KiB window, memory level 8 and the strategy libpng
// takes for filtered rows.
constexpr int kMemLevel = 8;
constexpr int kStrategy = Z_FILTERED;
// Pieces a thread may run ahead of the first one whose deflated size is not yet known.
constexpr int kAheadPerThread = 3;
// Pieces that deflate very well are deflated again together, so that a picture that
// compresses very well does not pay for the end of a block and a new block's start (its code
// tables, and the rows it takes to find its best matches again) every few hundred bytes of
// output. A piece that deflates to 1/kAloneRatio of its filtered bytes or more stands alone; the
// others gather until their output reaches kGroupBytes (unless they shrink the rows more than
// kRunRatio times: a picture nearly all of one colour) or, at levels 4 to 9, the group holds
// kGroupPieces pieces. At levels 1 to 3 (deflate's fast matching) a group is not cut by its
// count: those levels leave the positions inside long matches out of their hash chains, which a
// dictionary cannot reproduce.
constexpr std::size_t kAloneRatio = 16;
constexpr std::size_t kRunRatio = 128;
constexpr std::size_t kGroupBytes = std::size_t{64} << 10;
constexpr int kGroupPieces = 32;

std::atomic<std::size_t> pieceBytesSetting{0};

enum : unsigned { kNone = 1, kSub = 2, kUp = 4, kAvg = 8, kPaeth = 16 };

// A filtered byte's weight in the choice of filter: its distance from zero as a signed byte.
inline std::size_t weight(std::uint8_t v) {
  const int s = static_cast<std::int8_t>(v);
  return static_cast<std::size_t>(s < 0 ? -s : s);
}

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = b - c, q = a - c;
  const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// How many bytes a filter computes between looks at whether its sum already exceeds the best:
// a filter that is worse stops there (it cannot be taken, so the choice stays libpng's).
constexpr std::size_t kLookEvery = 256;

// The bytes [from, n) of a filter: d[i] = raw[i] - predict(i), summed by weight, stopping once
// the sum exceeds `limit`. Plain loops.
template <class Predict>
std::size_t filterPlain(const std::uint8_t* raw, std::uint8_t* d, std::size_t from, std::size_t n, std::size_t sum,
                        std::size_t limit, Predict predict) {
  for (std::size_t i = from; i < n;) {
    const std::size_t stop = std::min(n, i + kLookEvery);
    for (; i < stop; i++) sum += weight(d[i] = static_cast<std::uint8_t>(raw[i] - predict(i)));
    if (sum > limit) break;
  }
  return sum;
}

#if VIQ_HAVE_SSE2
inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The weights of 16 filtered bytes, added to the two 64-bit lanes of acc.
inline __m128i addWeights(__m128i acc, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(zero, d)), zero));
}

inline std::size_t lanes(__m128i acc) {
  return static_cast<std::size_t>(_mm_cvtsi128_si64(acc)) + static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}

// Paeth's predictor of 16 bytes: a left, b up, c up-left, in 16-bit lanes.
inline __m128i paethHalf(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c), r = _mm_add_epi16(p, q);
  const __m128i pa = _mm_max_epi16(p, _mm_sub_epi16(zero, p));
  const __m128i pb = _mm_max_epi16(q, _mm_sub_epi16(zero, q));
  const __m128i pc = _mm_max_epi16(r, _mm_sub_epi16(zero, r));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i useC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
  return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}

inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = paethHalf(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i hi = paethHalf(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  return _mm_packus_epi16(lo, hi);
}

// filterPlain's work 16 bytes at a time (the last few bytes plain); predict16(i) gives the
// predictions of bytes i to i + 15, predict(i) of byte i.
template <class Predict16, class Predict>
std::size_t filterSse2(const std::uint8_t* raw, std::uint8_t* d, std::size_t from, std::size_t n, std::size_t sum,
                       std::size_t limit, Predict16 predict16, Predict predict) {
  std::size_t i = from;
  while (i + 16 <= n) {
    __m128i acc = _mm_setzero_si128();
    const std::size_t stop = std::min(n - 15, i + kLookEvery);
    for (; i < stop; i += 16) {
      const __m128i v = _mm_sub_epi8(load(raw + i), predict16(i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
      acc = addWeights(acc, v);
    }
    sum += lanes(acc);
    if (sum > limit) return sum;
  }
  return filterPlain(raw, d, i, n, sum, limit, predict);
}
#endif

// Filters rows as libpng does with all filters enabled: None's sum from the row as it is, then
// Sub, Up, Average and Paeth, each taken when its sum is smaller than the best so far. The row
// above the first is zeros. libpng drops the filters that look up for a picture of one row, and
// those that look left for a picture one pixel wide.
class RowFilter {
 public:
  RowFilter(int width, int rows, std::size_t rowBytes, int bpp)
      : n_(rowBytes), bpp_(static_cast<std::size_t>(bpp)), a_(rowBytes), b_(rowBytes), zeros_(rowBytes, 0) {
    filters_ = kNone | kSub | kUp | kAvg | kPaeth;
    if (rows == 1) filters_ &= ~(kUp | kAvg | kPaeth);
    if (width == 1) filters_ &= ~(kSub | kAvg | kPaeth);
  }

  // The filter type byte and the filtered row (rowBytes + 1 bytes at out); prev null for the
  // first row.
  void filter(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out, bool simd) {
    if (!prev) prev = zeros_.data();
    const std::size_t n = n_, bpp = bpp_;
    const std::uint8_t* best = raw;
    std::uint8_t type = 0;
    if (filters_ != kNone) {
      std::size_t mins = 0;
      for (std::size_t i = 0; i < n; i++) mins += weight(raw[i]);
      std::uint8_t* tryRow = a_.data();
      std::uint8_t* spare = b_.data();
      auto consider = [&](std::uint8_t t, std::size_t sum) {
        if (sum < mins) {
          mins = sum;
          best = tryRow;
          type = t;
          std::swap(tryRow, spare);
        }
      };
      // The first pixel's bytes plain (they have no left neighbour), then the rest.
      auto run = [&](std::size_t sum, auto predict16, auto predict) {
#if VIQ_HAVE_SSE2
        if (simd) return filterSse2(raw, tryRow, bpp, n, sum, mins, predict16, predict);
#endif
        return filterPlain(raw, tryRow, bpp, n, sum, mins, predict);
      };
      // Left and up-left of byte i (i >= bpp).
      auto left = [&](std::size_t i) { return raw + (i - bpp); };
      auto upLeft = [&](std::size_t i) { return prev + (i - bpp); };
      if (filters_ & kSub) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < bpp; i++) sum += weight(tryRow[i] = raw[i]);
        consider(1, run(
                        sum,
                        [&](std::size_t i) {
#if VIQ_HAVE_SSE2
                          return load(left(i));
#else
                          return i;
#endif
                        },
                        [&](std::size_t i) { return *left(i); }));
      }
      if (filters_ & kUp) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < bpp; i++) sum += weight(tryRow[i] = static_cast<std::uint8_t>(raw[i] - prev[i]));
        consider(2, run(
                        sum,
                        [&](std::size_t i) {
#if VIQ_HAVE_SSE2
                          return load(prev + i);
#else
                          return i;
#endif
                        },
                        [&](std::size_t i) { return prev[i]; }));
      }
      if (filters_ & kAvg) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < bpp; i++) sum += weight(tryRow[i] = static_cast<std::uint8_t>(raw[i] - (prev[i] >> 1)));
        consider(3, run(
                        sum,
                        [&](std::size_t i) {
#if VIQ_HAVE_SSE2
                          // The floor of the mean: the rounded-up mean less the odd bit.
                          const __m128i a = load(left(i)), b = load(prev + i);
                          return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
#else
                          return i;
#endif
                        },
                        [&](std::size_t i) { return static_cast<std::uint8_t>((*left(i) + prev[i]) >> 1); }));
      }
      if (filters_ & kPaeth) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < bpp; i++) sum += weight(tryRow[i] = static_cast<std::uint8_t>(raw[i] - prev[i]));
        consider(4, run(
                        sum,
                        [&](std::size_t i) {
#if VIQ_HAVE_SSE2
                          return paeth16(load(left(i)), load(prev + i), load(upLeft(i)));
#else
                          return i;
#endif
                        },
                        [&](std::size_t i) { return paeth(*left(i), prev[i], *upLeft(i)); }));
      }
    }
    out[0] = type;
    std::memcpy(out + 1, best, n);
  }

 private:
  std::size_t n_, bpp_;
  unsigned filters_;
  std::vector<std::uint8_t> a_, b_, zeros_;
};

// The raw (packed) rows and the filtered rows a piece works in. A piece that finds the buffers
// of the piece before it finished takes them over, with the last raw row and the last 32 KiB of
// filtered data in them, and so packs and filters no row twice (always so on one thread).
struct Buffers {
  std::vector<std::uint8_t> raw, filtered;
  std::size_t rawUsed = 0, filteredUsed = 0;
};

// Deflated data that ends on a byte boundary after an empty stored block (a sync flush), so that
// the next segment may follow it as it is (a segment may hold stored blocks, whose data must
// start on a byte boundary of the stream); the stream's last segment ends with its last block.
struct Segment {
  std::vector<std::uint8_t> data;
};

// The index of the first byte of p[from, n) that is not zero, or n.
std::size_t nextNonZero(const std::uint8_t* p, std::size_t from, std::size_t n) {
  std::size_t i = from;
  for (; i < n && (i & 7); i++)
    if (p[i]) return i;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (v) break;
  }
  for (; i < n; i++)
    if (p[i]) return i;
  return n;
}

// Filtered data kept for a group until it is deflated: as it is, or where nearly all of it is
// zeros (rows of one colour, or of a slow gradient) as its stretches of other bytes, each after
// its offset and length, so that such a piece of 256 KiB keeps a few KiB.
class Kept {
 public:
  void keep(const std::uint8_t* p, std::size_t n, bool sparse) {
    size_ = n;
    sparse_ = sparse;
    if (!sparse) {
      bytes_.assign(p, p + n);
      return;
    }
    bytes_.clear();
    for (std::size_t i = nextNonZero(p, 0, n); i < n; i = nextNonZero(p, i, n)) {
      // A stretch ends at the first 8 zeros after it: a gap left out is as long as a header.
      std::size_t end = i + 1;
      for (std::size_t j = end; j < n && j - end < 8; j++)
        if (p[j]) end = j + 1;
      const std::uint32_t head[2] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end - i)};
      const auto* h = reinterpret_cast<const std::uint8_t*>(head);
      bytes_.insert(bytes_.end(), h, h + sizeof head);
      bytes_.insert(bytes_.end(), p + i, p + end);
      i = end;
    }
    bytes_.shrink_to_fit();
  }

  // The data: in place, or spread out into `scratch`.
  const std::uint8_t* data(std::vector<std::uint8_t>& scratch) const {
    if (!sparse_) return bytes_.data();
    scratch.assign(size_, 0);
    for (std::size_t at = 0; at < bytes_.size();) {
      std::uint32_t head[2];
      std::memcpy(head, bytes_.data() + at, sizeof head);
      at += sizeof head;
      std::memcpy(scratch.data() + head[0], bytes_.data() + at, head[1]);
      at += head[1];
    }
    return scratch.data();
  }

  std::size_t memory() const { return bytes_.capacity(); }
  void release() { std::vector<std::uint8_t>().swap(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
  bool sparse_ = false;
};

// A piece, deflated on its own unless its rows are nearly all zeros once filtered.
struct Slot {
  Segment segment;
  bool deflated = false;
  // Its deflated size, or for a piece not deflated an estimate of it (sizeGuess).
  std::size_t bytes = 0;
  // Its rows are nearly all zeros once filtered.
  bool flat = false;
  // A piece that deflated small keeps its filtered data (the dictionary, then its rows) for the
  // group it may join.
  Kept kept;
  std::size_t dictionary = 0;
  uLong adler = 1;  // of its filtered rows
  std::size_t inputBytes = 0;
  bool ready = false;
};

// A raw deflate stream with a dictionary, its output growing as needed from `firstOutput` bytes
// (0: deflate's bound for `inputBytes`).
class Deflater {
 public:
  Deflater(int level, const std::uint8_t* dict, std::size_t dictBytes, std::size_t inputBytes, std::size_t firstOutput = 0) {
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, kMemLevel, kStrategy) != Z_OK) throw std::bad_alloc();
    open_ = true;
    if (dictBytes && deflateSetDictionary(&z_, dict, static_cast<uInt>(dictBytes)) != Z_OK) throw std::bad_alloc();
    out_.data.resize((firstOutput ? firstOutput : deflateBound(&z_, static_cast<uLong>(inputBytes))) + 64);
  }
  ~Deflater() {
    if (open_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void feed(const std::uint8_t* in, std::size_t bytes) {
    while (bytes) {
      const uInt chunk = static_cast<uInt>(std::min<std::size_t>(bytes, kMaxCall));
      z_.next_in = const_cast<Bytef*>(in);
      z_.avail_in = chunk;
      while (z_.avail_in) step(Z_NO_FLUSH);
      in += chunk;
      bytes -= chunk;
    }
  }

  // The data deflated so far, ended on a byte boundary; or for the stream's last data, ended
  // with the last block.
  Segment finish(bool last) {
    if (last) {
      while (step(Z_FINISH) != Z_STREAM_END) {
      }
    } else {
      do step(Z_SYNC_FLUSH);
      while (z_.avail_out == 0);
    }
    out_.data.resize(done_);
    out_.data.shrink_to_fit();
    return std::move(out_);
  }

 private:
  // One call of deflate, with at least 64 bytes of room for its output.
  int step(int flush) {
    if (out_.data.size() - done_ < 64) out_.data.resize(out_.data.size() + out_.data.size() / 2 + 4096);
    z_.next_out = out_.data.data() + done_;
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out_.data.size() - done_, kMaxCall));
    const uInt before = z_.avail_out;
    const int r = deflate(&z_, flush);
    if (r == Z_STREAM_ERROR) throw std::bad_alloc();
    done_ += before - z_.avail_out;
    return r;
  }

  static constexpr std::size_t kMaxCall = std::size_t{1} << 30;
  z_stream z_{};
  bool open_ = false;
  Segment out_;
  std::size_t done_ = 0;
};

// Consecutive pieces that go in the stream as one segment: one piece as it was deflated, or
// pieces deflated (again) together, fed to their deflater in order as they come.
struct Group {
  int first = 0, end = 0;
  bool closed = false;  // no further piece joins it
  bool merged = false;  // closed: deflated as a group (several pieces, or one not deflated on its own)
  int fed = 0;          // the pieces before this one are in the deflater
  bool busy = false;    // a thread feeds or ends the deflater
  bool done = false;    // merged: its segment is made
  std::unique_ptr<Deflater> deflater;
  Segment segment;
};

// The bytes of p[0, n) that are zero.
std::size_t zeros(const std::uint8_t* p, std::size_t n, bool simd) {
  std::size_t count = 0, i = 0;
#if VIQ_HAVE_SSE2
  if (simd) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(p + i), zero)));
      count += static_cast<std::size_t>(std::popcount(mask));
    }
  }
#endif
  for (; i < n; i++) count += p[i] == 0;
  return count;
}

// The zlib stream as the segments are joined, written in IDAT chunks of kChunk bytes (the last
// one shorter): the cut between chunks depends only on the stream.
class StreamWriter {
 public:
  StreamWriter(std::FILE* f, std::uint8_t header0, std::uint8_t header1) : f_(f), buf_{header0, header1} {}

  bool append(const Segment& s) {
    buf_.insert(buf_.end(), s.data.begin(), s.data.end());
    std::size_t at = 0;
    for (; buf_.size() - at >= kChunk; at += kChunk)
      if (!writeChunk(buf_.data() + at, kChunk)) return false;
    if (at) buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(at));
    return true;
  }

  // The check value after the last segment (which ends with the last block), in the last chunk.
  bool end(uLong adler) {
    for (int s : {24, 16, 8, 0}) buf_.push_back(static_cast<std::uint8_t>(adler >> s));
    return writeChunk(buf_.data(), buf_.size());
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  bool writeChunk(const std::uint8_t* data, std::size_t bytes) {
    std::uint8_t head[8] = {static_cast<std::uint8_t>(bytes >> 24), static_cast<std::uint8_t>(bytes >> 16),
                            static_cast<std::uint8_t>(bytes >> 8), static_cast<std::uint8_t>(bytes), 'I', 'D', 'A', 'T'};
    const uLong crc = crc32_z(crc32_z(0, head + 4, 4), data, bytes);
    const std::uint8_t tail[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                  static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
    return platform::writeAll(f_, head, 8) && (!bytes || platform::writeAll(f_, data, bytes)) &&
           platform::writeAll(f_, tail, 4);
  }

  std::FILE* f_;
  std::vector<std::uint8_t> buf_;  // bytes not yet written
};

class IdatWriter {
 public:
  IdatWriter(std::FILE* f, int width, int rows, int bpp, int level, const PngPackRow& pack)
      : width_(width),
        rows_(rows),
        bpp_(bpp),
        level_(level),
        pack_(pack),
        rowBytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp)),
        lineBytes_(rowBytes_ + 1),
        out_(f, header(0), header(1)) {
    const std::size_t piece = pieceBytesSetting.load() ? pieceBytesSetting.load() : kPieceBytes;
    pieceRows_ = static_cast<int>(std::clamp<std::size_t>(piece / lineBytes_, 1, static_cast<std::size_t>(rows)));
    alone_ = lineBytes_ * static_cast<std::size_t>(pieceRows_) / kAloneRatio;
    dictionaryRows_ = static_cast<int>((kWindow + lineBytes_ - 1) / lineBytes_);
    pieces_ = (rows + pieceRows_ - 1) / pieceRows_;
    ahead_ = kAheadPerThread * std::max(1, ParallelThreads());
    kept_ = kKeptPerThread * static_cast<std::size_t>(ahead_) * lineBytes_ * static_cast<std::size_t>(pieceRows_);
    slots_.resize(static_cast<std::size_t>(pieces_));
    handoff_.resize(static_cast<std::size_t>(pieces_));
    started_.assign(static_cast<std::size_t>(pieces_), 0);
  }

  bool run() {
    ParallelFor(
        0, pieces_, 1,
        [&](long b, long e) {
          for (long k = b; k < e; k++) piece(static_cast<int>(k));
        },
        [&](long) {
          writeReady();
          return !failed_.load();
        });
    try {
      feedGroups();
    } catch (...) {
      fail(ENOMEM);
      throw;
    }
    writeReady();
    std::unique_lock<std::mutex> hold(lock_);
    if (!failed_.load() && written_ == groups_.size() && writtenBase_ == pieces_) {
      hold.unlock();
      if (out_.end(adler_)) return true;
      hold.lock();
      failLocked(errno);
    }
    errno = error_ ? error_ : EIO;
    return false;
  }

 private:
  // The held data that lets threads run further ahead: kKeptPerThread times the pieces they may
  // run ahead of the first piece not yet grouped. Pieces of flat pictures keep little (Kept), so
  // that the threads may run ahead to the groups after the one being deflated.
  static constexpr std::size_t kKeptPerThread = 4;

  // The zlib header (no dictionary) with the level bits that zlib itself puts there.
  std::uint8_t header(int i) const {
    const unsigned flags = level_ < 2 ? 0 : level_ < 6 ? 1 : level_ == 6 ? 2 : 3;
    unsigned h = (0x78u << 8) | (flags << 6);
    h += 31 - h % 31;
    return static_cast<std::uint8_t>(i == 0 ? h >> 8 : h & 0xff);
  }

  void failLocked(int error) {
    if (!failed_.load()) error_ = error;
    failed_.store(true);
    changed_.notify_all();
  }

  void fail(int error) {
    std::lock_guard<std::mutex> hold(lock_);
    failLocked(error);
  }

  bool groupReady(std::size_t g) const { return groups_[g].closed && (!groups_[g].merged || groups_[g].done); }

  // A group whose deflater has pieces to take or may be ended, and no thread at it. Under the lock.
  bool feedable(const Group& g) const {
    if (g.busy || g.done || (g.closed && !g.merged)) return false;
    // A single piece that was deflated on its own waits to see whether others join it.
    if (g.end - g.first < 2 && slots_[static_cast<std::size_t>(g.first)].deflated) return false;
    return g.fed < g.end || g.closed;
  }

  bool anyFeedable() const {
    for (std::size_t g = written_; g < groups_.size(); g++)
      if (feedable(groups_[g])) return true;
    return false;
  }

  // Piece k may start: the pieces before it have started, it is at most `ahead_` pieces ahead of
  // the first piece not yet grouped, and either as close to the first piece not yet written or
  // the data held (filtered rows waiting for their group's deflater, segments waiting for the
  // groups before them) is less than kept_. Under the lock.
  bool mayStart(int k) const {
    return k == admitted_ && k < grouped_ + ahead_ && (k < writtenBase_ + ahead_ || held_ < kept_);
  }

  // Waits until piece k may start; meanwhile the thread feeds the groups waiting for it and
  // writes what is ready.
  void waitForRoom(int k) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!failed_.load() && !mayStart(k)) {
      if (anyFeedable()) {
        // A piece at a time, so that the thread starts its own piece once it may.
        hold.unlock();
        feedGroups(1);
        hold.lock();
      } else if (!writing_ && written_ < groups_.size() && groupReady(written_)) {
        hold.unlock();
        writeReady();
        hold.lock();
      } else {
        changed_.wait(hold);
      }
    }
    admitted_ = k + 1;
    changed_.notify_all();
  }

  void piece(int k) {
    if (failed_.load()) return;
    try {
      waitForRoom(k);  // which may feed groups
      if (failed_.load()) return;
      compress(k);
      feedGroups();
      writeReady();
    } catch (...) {
      fail(ENOMEM);
      throw;
    }
  }

  void releaseKept(Slot& s) {
    held_ -= s.kept.memory();
    s.kept.release();
  }

  void releaseSegment(Slot& s) {
    held_ -= s.segment.data.capacity();
    s.segment = Segment();
  }

  // Puts the pieces whose sizes are known into groups, in order: a piece that deflated to at
  // least alone_ bytes stands alone; the others join their neighbours until a piece that stands
  // alone comes, or the group is large enough (above). The groups depend on the sizes only, and
  // so on the data alone. Under the lock.
  void groupPieces() {
    auto close = [&] {
      if (openCount_ == 0) return;
      Group& g = groups_.back();
      g.closed = true;
      Slot& head = slots_[static_cast<std::size_t>(g.first)];
      g.merged = openCount_ > 1 || !head.deflated;
      if (!g.merged) releaseKept(head);
      openCount_ = 0;
      openBytes_ = 0;
      openInput_ = 0;
    };
    for (; grouped_ < pieces_ && slots_[static_cast<std::size_t>(grouped_)].ready; grouped_++) {
      const Slot& s = slots_[static_cast<std::size_t>(grouped_)];
      const std::size_t bytes = s.bytes;
      if (bytes >= alone_) {
        close();
        Group g;
        g.first = g.fed = grouped_;
        g.end = grouped_ + 1;
        groups_.push_back(std::move(g));
        openCount_ = 1;
        close();
        continue;
      }
      if (openCount_ == 0) {
        Group g;
        g.first = g.fed = grouped_;
        g.end = grouped_;
        groups_.push_back(std::move(g));
      }
      groups_.back().end++;
      openCount_++;
      // The group will be deflated again: the pieces' own deflates are of no more use.
      if (openCount_ == 2) releaseSegment(slots_[static_cast<std::size_t>(grouped_ - 1)]);
      if (openCount_ >= 2) releaseSegment(slots_[static_cast<std::size_t>(grouped_)]);
      openBytes_ += bytes;
      openInput_ += s.inputBytes;
      const bool full = openBytes_ >= kGroupBytes && openBytes_ * kRunRatio >= openInput_;
      if (full || (level_ > 3 && openCount_ >= kGroupPieces)) close();
    }
    if (grouped_ == pieces_) close();
  }

  // Feeds the groups' deflaters with the pieces that have joined them, in order, and ends those
  // of closed groups, while any has work and no thread at it, or until `most` pieces are fed.
  void feedGroups(int most = INT_MAX) {
    std::vector<std::uint8_t> scratch;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (failed_.load()) return;
      std::size_t g = written_;
      while (g < groups_.size() && !feedable(groups_[g])) g++;
      if (g == groups_.size()) return;
      Group& group = groups_[g];  // a deque: it stays where it is while others are added
      group.busy = true;
      while (!failed_.load() && group.fed < group.end && most > 0) {
        const int from = group.fed, to = from + std::min(group.end - from, most);
        most -= to - from;
        hold.unlock();
        try {
          feed(group, from, to, scratch);
        } catch (...) {
          hold.lock();
          group.busy = false;
          throw;
        }
        hold.lock();
        for (int k = from; k < to; k++) releaseKept(slots_[static_cast<std::size_t>(k)]);
        group.fed = to;
        changed_.notify_all();
      }
      if (!failed_.load() && group.closed && group.fed == group.end) {
        const bool last = group.end == pieces_;
        hold.unlock();
        Segment segment;
        try {
          segment = group.deflater->finish(last);
        } catch (...) {
          hold.lock();
          group.busy = false;
          throw;
        }
        hold.lock();
        held_ += segment.data.capacity();
        group.segment = std::move(segment);
        group.deflater.reset();
        group.done = true;
      }
      group.busy = false;
      changed_.notify_all();
      if (group.done && g == written_) {
        hold.unlock();
        writeReady();
        hold.lock();
      }
      if (most <= 0) return;
    }
  }

  // Pieces [from, to) of a group into its deflater, made with the 32 KiB before its first piece.
  // The slots stay as they are while the group's thread reads them.
  void feed(Group& group, int from, int to, std::vector<std::uint8_t>& scratch) {
    for (int k = from; k < to; k++) {
      const Slot& s = slots_[static_cast<std::size_t>(k)];
      const std::uint8_t* data = s.kept.data(scratch);
      if (!group.deflater) {
        // The first output buffer: an estimate of the group's output from its first piece.
        group.deflater = std::make_unique<Deflater>(level_, data, s.dictionary, 0,
                                                    std::max<std::size_t>(s.bytes * 4, std::size_t{4096}));
      }
      group.deflater->feed(data + s.dictionary, s.inputBytes);
    }
  }

  void compress(int k) {
    const int first = k * pieceRows_, end = std::min(rows_, first + pieceRows_);
    const bool last = k == pieces_ - 1;
    Buffers buf;
    {
      std::lock_guard<std::mutex> hold(lock_);
      started_[static_cast<std::size_t>(k)] = 1;
      if (k > 0 && handoff_[static_cast<std::size_t>(k - 1)]) buf = std::move(*handoff_[static_cast<std::size_t>(k - 1)]);
      if (k > 0) handoff_[static_cast<std::size_t>(k - 1)].reset();
    }
    // buf.filtered ends up as `dictionary` bytes of the filtered data before the piece (at most
    // 32 KiB) followed by the piece's own filtered rows; buf.raw ends with the piece's raw rows.
    std::size_t dictionary;
    const std::uint8_t* prev;  // the raw row above the piece's first, or null
    const int rows = end - first;
    if (buf.rawUsed) {
      // The buffers of the piece before: its last raw row and 32 KiB of filtered data go first.
      dictionary = std::min(kWindow, buf.filteredUsed);
      std::memmove(buf.raw.data(), buf.raw.data() + buf.rawUsed - rowBytes_, rowBytes_);
      std::memmove(buf.filtered.data(), buf.filtered.data() + buf.filteredUsed - dictionary, dictionary);
      buf.raw.resize(rowBytes_ * static_cast<std::size_t>(rows + 1));
      buf.filtered.resize(dictionary + lineBytes_ * static_cast<std::size_t>(rows));
      for (int r = 0; r < rows; r++) pack_(first + r, buf.raw.data() + rowBytes_ * static_cast<std::size_t>(r + 1));
      prev = buf.raw.data();
      filterRows(buf.raw.data() + rowBytes_, prev, rows, buf.filtered.data() + dictionary);
      buf.rawUsed = buf.raw.size();
    } else {
      // The rows of the dictionary are packed and filtered again, with the raw row above them.
      const int dictFirst = std::max(0, first - dictionaryRows_);
      const int rawFirst = std::max(0, dictFirst - 1);
      const int rawRows = end - rawFirst, filteredRows = end - dictFirst;
      buf.raw.resize(rowBytes_ * static_cast<std::size_t>(rawRows));
      buf.filtered.resize(lineBytes_ * static_cast<std::size_t>(filteredRows));
      for (int r = rawFirst; r < end; r++) pack_(r, buf.raw.data() + rowBytes_ * static_cast<std::size_t>(r - rawFirst));
      prev = dictFirst > 0 ? buf.raw.data() : nullptr;
      filterRows(buf.raw.data() + rowBytes_ * static_cast<std::size_t>(dictFirst - rawFirst), prev, filteredRows,
                 buf.filtered.data());
      const std::size_t before = lineBytes_ * static_cast<std::size_t>(first - dictFirst);
      dictionary = std::min(kWindow, before);
      if (before > dictionary) {
        std::memmove(buf.filtered.data(), buf.filtered.data() + before - dictionary,
                     buf.filtered.size() - (before - dictionary));
        buf.filtered.resize(buf.filtered.size() - (before - dictionary));
      }
      buf.rawUsed = buf.raw.size();
    }
    buf.filteredUsed = buf.filtered.size();
    const std::uint8_t* input = buf.filtered.data() + dictionary;
    const std::size_t inputBytes = buf.filteredUsed - dictionary;

    Slot slot;
    slot.inputBytes = inputBytes;
    slot.adler = adler32_z(adler32_z(0, nullptr, 0), input, inputBytes);
    slot.bytes = sizeGuess(buf.filtered.data(), dictionary, input, inputBytes, slot.flat);
    if (slot.bytes >= alone_) {
      Deflater d(level_, buf.filtered.data(), dictionary, inputBytes);
      d.feed(input, inputBytes);
      slot.segment = d.finish(last);
      slot.deflated = true;
      slot.bytes = slot.segment.data.size();
    }
    if (slot.bytes < alone_) {
      slot.kept.keep(buf.filtered.data(), buf.filteredUsed, slot.flat);
      slot.dictionary = dictionary;
    }
    slot.ready = true;
    {
      std::lock_guard<std::mutex> hold(lock_);
      held_ += slot.kept.memory() + slot.segment.data.capacity();
      slots_[static_cast<std::size_t>(k)] = std::move(slot);
      // The next piece takes the buffers over unless it has started already.
      if (!last && !started_[static_cast<std::size_t>(k + 1)])
        handoff_[static_cast<std::size_t>(k)] = std::make_unique<Buffers>(std::move(buf));
      groupPieces();
    }
    changed_.notify_all();
  }

  // How small a piece's rows will deflate, where that is cheap to tell, else alone_: rows of
  // which nearly all filtered bytes are zeros (`flat`: a picture of one colour, a slow gradient)
  // take about a byte for each of the others and one for each 258 bytes (the longest match), the
  // rows' filter types left out (rows alike repeat them); rows of which many are zeros take what
  // the fastest level makes of them (quick beside the slower levels), or about half that at the
  // levels that look for longer matches (4 to 9; so it was on screenshots). A piece guessed
  // small is deflated once, in its group, and not on its own first.
  std::size_t sizeGuess(const std::uint8_t* dict, std::size_t dictBytes, const std::uint8_t* in, std::size_t bytes,
                        bool& flat) {
    std::size_t others = bytes - zeros(in, bytes, useSimd), types = 0;
    for (std::size_t i = 0; i < bytes; i += lineBytes_) types += in[i] != 0;
    others -= types;
    const std::size_t guess = others + bytes / 258;
    flat = guess < alone_ / 4;
    if (flat) return guess;
    if (level_ == 1 || others > bytes / 2) return alone_;
    Deflater d(1, dict, dictBytes, bytes);
    d.feed(in, bytes);
    const std::size_t fast = d.finish(false).data.size();
    return std::min(alone_, level_ <= 3 ? fast : fast / 2);
  }

  void filterRows(const std::uint8_t* raw, const std::uint8_t* prev, int rows, std::uint8_t* out) {
    RowFilter filter(width_, rows_, rowBytes_, bpp_);
    const bool simd = useSimd;
    for (int r = 0; r < rows; r++) {
      const std::uint8_t* row = raw + rowBytes_ * static_cast<std::size_t>(r);
      filter.filter(row, prev, out + lineBytes_ * static_cast<std::size_t>(r), simd);
      prev = row;
    }
  }

  // Writes the groups that are next in order and ready, on whichever thread calls it while no
  // other thread writes.
  void writeReady() {
    std::unique_lock<std::mutex> hold(lock_);
    if (writing_) return;
    writing_ = true;
    while (!failed_.load() && written_ < groups_.size() && groupReady(written_)) {
      Group& g = groups_[written_];
      const int first = g.first, end = g.end;
      const Segment& segment = g.merged ? g.segment : slots_[static_cast<std::size_t>(first)].segment;
      hold.unlock();
      for (int k = first; k < end; k++) {
        const Slot& s = slots_[static_cast<std::size_t>(k)];
        adler_ = k == 0 ? s.adler : adler32_combine(adler_, s.adler, static_cast<z_off_t>(s.inputBytes));
      }
      const bool ok = out_.append(segment);
      const int error = errno;
      hold.lock();
      if (g.merged) {
        held_ -= g.segment.data.capacity();
        g.segment = Segment();
      } else {
        releaseSegment(slots_[static_cast<std::size_t>(first)]);
      }
      if (!ok) {
        failLocked(error);
        break;
      }
      written_++;
      writtenBase_ = end;
      changed_.notify_all();
    }
    writing_ = false;
  }

  const int width_, rows_, bpp_, level_;
  const PngPackRow& pack_;
  const std::size_t rowBytes_, lineBytes_;
  int pieceRows_ = 1, dictionaryRows_ = 1, pieces_ = 0, ahead_ = 1;
  std::size_t alone_ = 0, kept_ = 0;
  uLong adler_ = 1;
  StreamWriter out_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Buffers>> handoff_;
  std::vector<char> started_;
  int admitted_ = 0;  // the pieces before it have started
  // Grouping: the first piece not yet in a closed group, and the group being gathered (the last
  // of groups_ while openCount_ > 0).
  int grouped_ = 0, openCount_ = 0;
  std::size_t openBytes_ = 0, openInput_ = 0;
  std::deque<Group> groups_;
  std::size_t held_ = 0;     // bytes of kept rows and of segments not yet written
  std::size_t written_ = 0;  // groups written
  int writtenBase_ = 0;      // pieces written
  bool writing_ = false;
  std::atomic<bool> failed_{false};
  int error_ = 0;
};

}  // namespace

bool WritePngImageData(std::FILE* f, int width, int rows, int bytesPerPixel, int level, const PngPackRow& pack) {
  if (rows <= 0 || width <= 0) return true;
  IdatWriter writer(f, width, rows, bytesPerPixel, level, pack);
  return writer.run();
}

void SetPngPieceBytes(std::size_t bytes) { pieceBytesSetting.store(bytes); }
