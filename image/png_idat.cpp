#include "image/png_idat.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "numeric/parallel.h"
#include "numeric/simd.h"
#include "platform/core/files.h"

namespace {

// Filtered bytes of one piece: large enough that the end of a deflate block and the flush at
// each cut cost little (a few bytes in a hundred kilobytes), small enough to share the work of
// a picture of a few megapixels among eight threads many times over.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
// deflate's window: the dictionary of each piece.
constexpr std::size_t kWindow = 32768;
// The zlib stream as libpng makes it: a 32 KiB window, memory level 8 and the strategy libpng
// takes for filtered rows.
constexpr int kMemLevel = 8;
constexpr int kStrategy = Z_FILTERED;
// Pieces a thread may run ahead of the one written last.
constexpr int kAheadPerThread = 3;
// The largest IDAT chunk written: a chunk's length must stay below 2^31.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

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

// A compressed piece waiting to be written.
struct Slot {
  std::vector<std::uint8_t> data;
  uLong adler = 1;
  std::size_t inputBytes = 0;
  bool ready = false;
};

struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

class IdatWriter {
 public:
  IdatWriter(std::FILE* f, int width, int rows, int bpp, int level, const PngPackRow& pack)
      : f_(f),
        width_(width),
        rows_(rows),
        bpp_(bpp),
        level_(level),
        pack_(pack),
        rowBytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp)),
        lineBytes_(rowBytes_ + 1) {
    const std::size_t piece = pieceBytesSetting.load() ? pieceBytesSetting.load() : kPieceBytes;
    pieceRows_ = static_cast<int>(std::clamp<std::size_t>(piece / lineBytes_, 1, static_cast<std::size_t>(rows)));
    dictionaryRows_ = static_cast<int>((kWindow + lineBytes_ - 1) / lineBytes_);
    pieces_ = (rows + pieceRows_ - 1) / pieceRows_;
    ahead_ = kAheadPerThread * std::max(1, ParallelThreads());
    slots_.resize(static_cast<std::size_t>(pieces_));
    handoff_.resize(static_cast<std::size_t>(pieces_));
    started_.assign(static_cast<std::size_t>(pieces_), 0);
  }

  bool run() {
    caller_ = std::this_thread::get_id();
    ParallelFor(
        0, pieces_, 1,
        [&](long b, long e) {
          for (long k = b; k < e; k++) piece(static_cast<int>(k));
        },
        [&](long) {
          writeReady();
          return !failed_.load();
        });
    writeReady();
    if (failed_.load()) {
      errno = error_;
      return false;
    }
    return true;
  }

 private:
  // The zlib header (no dictionary) with the level bits that zlib itself puts there.
  std::uint8_t header(int i) const {
    const unsigned flags = level_ < 2 ? 0 : level_ < 6 ? 1 : level_ == 6 ? 2 : 3;
    unsigned h = (0x78u << 8) | (flags << 6);
    h += 31 - h % 31;
    return static_cast<std::uint8_t>(i == 0 ? h >> 8 : h & 0xff);
  }

  void fail(int error) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!failed_.load()) error_ = error;
      failed_.store(true);
    }
    changed_.notify_all();
  }

  // Waits until piece k may run without leaving more than `ahead_` pieces unwritten; the calling
  // thread writes the finished ones meanwhile.
  void waitForRoom(int k) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!failed_.load() && k >= written_ + ahead_) {
      if (std::this_thread::get_id() == caller_) {
        if (!slots_[static_cast<std::size_t>(written_)].ready) {
          changed_.wait(hold);
          continue;
        }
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
    waitForRoom(k);
    if (failed_.load()) return;
    try {
      compress(k);
    } catch (...) {
      fail(ENOMEM);
      throw;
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
    deflatePiece(buf.filtered.data(), dictionary, input, inputBytes, last, slot.data);
    slot.ready = true;
    {
      std::lock_guard<std::mutex> hold(lock_);
      slots_[static_cast<std::size_t>(k)] = std::move(slot);
      // The next piece takes the buffers over unless it has started already.
      if (!last && !started_[static_cast<std::size_t>(k + 1)])
        handoff_[static_cast<std::size_t>(k)] = std::make_unique<Buffers>(std::move(buf));
    }
    changed_.notify_all();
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

  // A raw deflate of the piece after its dictionary, ended on a byte boundary (or, the last
  // piece, ending the stream).
  void deflatePiece(const std::uint8_t* dict, std::size_t dictBytes, const std::uint8_t* in, std::size_t inBytes,
                    bool last, std::vector<std::uint8_t>& out) {
    DeflateStream s;
    if (deflateInit2(&s.z, level_, Z_DEFLATED, -15, kMemLevel, kStrategy) != Z_OK) throw std::bad_alloc();
    s.open = true;
    if (dictBytes && deflateSetDictionary(&s.z, dict, static_cast<uInt>(dictBytes)) != Z_OK) throw std::bad_alloc();
    out.resize(deflateBound(&s.z, static_cast<uLong>(inBytes)) + 64);
    s.z.next_in = const_cast<Bytef*>(in);
    std::size_t left = inBytes;
    std::size_t done = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      const uInt chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      s.z.avail_in = chunk;
      const int finalFlush = chunk == left ? flush : Z_NO_FLUSH;
      s.z.next_out = out.data() + done;
      s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - done, 1u << 30));
      const uInt outBefore = s.z.avail_out;
      const int r = deflate(&s.z, finalFlush);
      if (r == Z_STREAM_ERROR) throw std::bad_alloc();
      done += outBefore - s.z.avail_out;
      left -= chunk - s.z.avail_in;
      if (finalFlush != Z_NO_FLUSH && left == 0 && (last ? r == Z_STREAM_END : s.z.avail_out > 0)) break;
      if (s.z.avail_out == 0 && done == out.size()) out.resize(out.size() + out.size() / 2 + 1024);
    }
    out.resize(done);
  }

  bool writeChunk(const std::uint8_t* prefix, std::size_t prefixBytes, const std::uint8_t* data, std::size_t bytes,
                  const std::uint8_t* suffix, std::size_t suffixBytes) {
    const std::size_t length = prefixBytes + bytes + suffixBytes;
    std::uint8_t head[8] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 'I', 'D', 'A', 'T'};
    uLong crc = crc32_z(0, head + 4, 4);
    crc = crc32_z(crc, prefix, prefixBytes);
    crc = crc32_z(crc, data, bytes);
    crc = crc32_z(crc, suffix, suffixBytes);
    const std::uint8_t tail[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                  static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
    return platform::writeAll(f_, head, 8) && (!prefixBytes || platform::writeAll(f_, prefix, prefixBytes)) &&
           (!bytes || platform::writeAll(f_, data, bytes)) && (!suffixBytes || platform::writeAll(f_, suffix, suffixBytes)) &&
           platform::writeAll(f_, tail, 4);
  }

  // The calling thread: writes the finished pieces that are next in order.
  void writeReady() {
    for (;;) {
      Slot slot;
      int k;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (failed_.load() || written_ >= pieces_ || !slots_[static_cast<std::size_t>(written_)].ready) return;
        k = written_;
        slot = std::move(slots_[static_cast<std::size_t>(k)]);
      }
      adler_ = k == 0 ? slot.adler : adler32_combine(adler_, slot.adler, static_cast<z_off_t>(slot.inputBytes));
      const std::uint8_t head[2] = {header(0), header(1)};
      const std::uint8_t check[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                     static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
      const bool last = k == pieces_ - 1;
      // Normally one chunk a piece; a piece larger than a chunk may be goes in several.
      bool ok = true;
      std::size_t at = 0;
      do {
        const std::size_t n = std::min(kMaxChunk, slot.data.size() - at);
        const bool first = at == 0, end = at + n == slot.data.size();
        ok = writeChunk(head, first && k == 0 ? 2 : 0, slot.data.data() + at, n, check, end && last ? 4 : 0);
        at += n;
      } while (ok && at < slot.data.size());
      if (!ok) {
        fail(errno);
        return;
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        written_ = k + 1;
      }
      changed_.notify_all();
    }
  }

  std::FILE* f_;
  const int width_, rows_, bpp_, level_;
  const PngPackRow& pack_;
  const std::size_t rowBytes_, lineBytes_;
  int pieceRows_ = 1, dictionaryRows_ = 1, pieces_ = 0, ahead_ = 1;
  std::thread::id caller_;
  uLong adler_ = 1;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Buffers>> handoff_;
  std::vector<char> started_;
  int written_ = 0;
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
