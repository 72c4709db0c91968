#include "image/png_idat.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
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
// dictionary cannot reproduce, so that after a cut such rows may compress a few percent worse
// to the group's end (so it was with a picture of one colour at level 3).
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
// the next segment may follow it as it is: a segment may hold stored blocks, whose data must
// start on a byte boundary of the stream.
struct Segment {
  std::vector<std::uint8_t> data;
};

// A piece, deflated on its own unless its rows are nearly all zeros once filtered.
struct Slot {
  Segment segment;
  bool deflated = false;
  // Its deflated size, or for a piece not deflated an estimate of it (sizeGuess).
  std::size_t bytes = 0;
  // A piece that deflated small keeps its filtered data (the dictionary, then its rows) for the
  // group it may join.
  std::vector<std::uint8_t> filtered;
  std::size_t dictionary = 0;
  uLong adler = 1;  // of its filtered rows
  std::size_t inputBytes = 0;
  bool ready = false;
};

// Consecutive pieces that go in the stream as one segment: one piece as it was deflated, or
// pieces deflated (again) together.
struct Group {
  int first = 0, end = 0;
  bool merged = false;  // deflated as a group: several pieces, or one not deflated on its own
  bool done = false;    // merged: its segment is made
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

// A raw deflate stream with a dictionary, its output growing as needed.
class Deflater {
 public:
  Deflater(int level, const std::uint8_t* dict, std::size_t dictBytes, std::size_t inputBytes) {
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, kMemLevel, kStrategy) != Z_OK) throw std::bad_alloc();
    open_ = true;
    if (dictBytes && deflateSetDictionary(&z_, dict, static_cast<uInt>(dictBytes)) != Z_OK) throw std::bad_alloc();
    out_.data.resize(deflateBound(&z_, static_cast<uLong>(inputBytes)) + 64);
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

  // The data deflated so far, ended on a byte boundary.
  Segment finish() {
    do step(Z_SYNC_FLUSH);
    while (z_.avail_out == 0);
    out_.data.resize(done_);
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

  // An empty last block (fixed codes: the final-block bit, the type 01 and the 7-bit end code,
  // all zeros: 03 00), then the check value, in the last chunk.
  bool end(uLong adler) {
    buf_.push_back(3);
    buf_.push_back(0);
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
    mergeQueued();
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

  bool groupReady(std::size_t g) const { return !groups_[g].merged || groups_[g].done; }

  // Waits until piece k may start without running more than `ahead_` pieces ahead of the first
  // one not yet in a group; meanwhile the thread deflates the groups waiting for it and writes
  // what is ready. (Counted from the groups, not from the pieces written: the last piece of a
  // group must be deflated before its first is written.)
  void waitForRoom(int k) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!failed_.load() && k >= grouped_ + ahead_) {
      if (!queue_.empty()) {
        hold.unlock();
        mergeQueued();
        hold.lock();
      } else if (!writing_ && written_ < groups_.size() && groupReady(written_)) {
        hold.unlock();
        writeReady();
        hold.lock();
      } else {
        changed_.wait(hold);
      }
    }
  }

  void piece(int k) {
    if (failed_.load()) return;
    try {
      waitForRoom(k);  // which may deflate a group
      if (failed_.load()) return;
      compress(k);
      mergeQueued();
      writeReady();
    } catch (...) {
      fail(ENOMEM);
      throw;
    }
  }

  // Puts the pieces whose sizes are known into groups, in order: a piece that deflated to at
  // least alone_ bytes stands alone; the others join their neighbours until a piece that stands
  // alone comes, or the group is large enough (above). The groups depend on the sizes only, and
  // so on the data alone. Under the lock.
  void groupPieces() {
    auto close = [&] {
      if (openCount_ == 0) return;
      Group g;
      g.first = openFirst_;
      g.end = openFirst_ + openCount_;
      g.merged = openCount_ > 1 || !slots_[static_cast<std::size_t>(openFirst_)].deflated;
      groups_.push_back(std::move(g));
      if (groups_.back().merged) queue_.push_back(groups_.size() - 1);
      openCount_ = 0;
      openBytes_ = 0;
      openInput_ = 0;
    };
    for (; grouped_ < pieces_ && slots_[static_cast<std::size_t>(grouped_)].ready; grouped_++) {
      const Slot& s = slots_[static_cast<std::size_t>(grouped_)];
      const std::size_t bytes = s.bytes;
      if (bytes >= alone_) {
        close();
        openFirst_ = grouped_;
        openCount_ = 1;
        close();
        continue;
      }
      if (openCount_ == 0) openFirst_ = grouped_;
      openCount_++;
      openBytes_ += bytes;
      openInput_ += s.inputBytes;
      const bool full = openBytes_ >= kGroupBytes && openBytes_ * kRunRatio >= openInput_;
      if (full || (level_ > 3 && openCount_ >= kGroupPieces)) close();
    }
    if (grouped_ == pieces_) close();
  }

  // Deflates the groups waiting to be merged, each as one segment after the 32 KiB before it.
  void mergeQueued() {
    for (;;) {
      std::size_t g;
      int first, end;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (failed_.load() || queue_.empty()) return;
        g = queue_.front();
        queue_.pop_front();
        first = groups_[g].first;
        end = groups_[g].end;
      }
      // The slots of the group stay as they are until the group is written.
      std::size_t inputBytes = 0;
      for (int k = first; k < end; k++) inputBytes += slots_[static_cast<std::size_t>(k)].inputBytes;
      const Slot& head = slots_[static_cast<std::size_t>(first)];
      Deflater d(level_, head.filtered.data(), head.dictionary, inputBytes);
      for (int k = first; k < end; k++) {
        const Slot& s = slots_[static_cast<std::size_t>(k)];
        d.feed(s.filtered.data() + s.dictionary, s.inputBytes);
      }
      Segment segment = d.finish();
      {
        std::lock_guard<std::mutex> hold(lock_);
        groups_[g].segment = std::move(segment);
        groups_[g].done = true;
      }
      changed_.notify_all();
      writeReady();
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
    slot.bytes = sizeGuess(buf.filtered.data(), dictionary, input, inputBytes);
    if (slot.bytes >= alone_) {
      Deflater d(level_, buf.filtered.data(), dictionary, inputBytes);
      d.feed(input, inputBytes);
      slot.segment = d.finish();
      slot.deflated = true;
      slot.bytes = slot.segment.data.size();
    }
    if (slot.bytes < alone_) {
      slot.filtered.assign(buf.filtered.begin(), buf.filtered.begin() + static_cast<long>(buf.filteredUsed));
      slot.dictionary = dictionary;
    }
    slot.ready = true;
    {
      std::lock_guard<std::mutex> hold(lock_);
      slots_[static_cast<std::size_t>(k)] = std::move(slot);
      // The next piece takes the buffers over unless it has started already.
      if (!last && !started_[static_cast<std::size_t>(k + 1)])
        handoff_[static_cast<std::size_t>(k)] = std::make_unique<Buffers>(std::move(buf));
      groupPieces();
    }
    changed_.notify_all();
  }

  // How small a piece's rows will deflate, where that is cheap to tell, else alone_: rows of
  // which nearly all filtered bytes are zeros (a picture of one colour) take about a byte for
  // each of the others and one for each 258 bytes (the longest match); rows of which many are
  // zeros take what the fastest level makes of them (quick beside the slower levels), or about
  // half that at the levels that look for longer matches (4 to 9; so it was on screenshots). A piece guessed small is
  // deflated once, in its group, and not on its own first.
  std::size_t sizeGuess(const std::uint8_t* dict, std::size_t dictBytes, const std::uint8_t* in, std::size_t bytes) {
    const std::size_t others = bytes - zeros(in, bytes, useSimd);
    const std::size_t flat = others + bytes / 258;
    if (flat < alone_ / 4) return flat;
    if (level_ == 1 || others > bytes / 2) return alone_;
    Deflater d(1, dict, dictBytes, bytes);
    d.feed(in, bytes);
    const std::size_t fast = d.finish().data.size();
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
      Segment segment = g.merged ? std::move(g.segment) : std::move(slots_[static_cast<std::size_t>(first)].segment);
      hold.unlock();
      for (int k = first; k < end; k++) {
        const Slot& s = slots_[static_cast<std::size_t>(k)];
        adler_ = k == 0 ? s.adler : adler32_combine(adler_, s.adler, static_cast<z_off_t>(s.inputBytes));
      }
      const bool ok = out_.append(segment);
      const int error = errno;
      segment = Segment();
      hold.lock();
      for (int k = first; k < end; k++) {
        Slot& s = slots_[static_cast<std::size_t>(k)];
        s.segment = Segment();
        std::vector<std::uint8_t>().swap(s.filtered);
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
  std::size_t alone_ = 0;
  uLong adler_ = 1;
  StreamWriter out_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Buffers>> handoff_;
  std::vector<char> started_;
  // Grouping: the first piece not yet in a closed group, and the group being gathered.
  int grouped_ = 0, openFirst_ = 0, openCount_ = 0;
  std::size_t openBytes_ = 0, openInput_ = 0;
  std::vector<Group> groups_;
  std::deque<std::size_t> queue_;  // merged groups not yet being deflated
  std::size_t written_ = 0;        // groups written
  int writtenBase_ = 0;            // pieces written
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
