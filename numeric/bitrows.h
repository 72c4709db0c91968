#pragma once
// Bit-range helpers over blocks of 32-bit words, least significant bit first. The mask code
// works on whole words: a row of a mask starts at any bit, so rows are copied into word-aligned
// row buffers, combined there word by word, and copied back.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bitrows {

// 32 bits starting at bit pos; bits past the block (words long) read as 0.
inline std::uint32_t fetch(const std::uint32_t* w, std::size_t words, std::size_t pos) {
  std::size_t k = pos >> 5;
  unsigned s = pos & 31;
  std::uint32_t lo = k < words ? w[k] : 0;
  if (s == 0) return lo;
  std::uint32_t hi = k + 1 < words ? w[k + 1] : 0;
  return (lo >> s) | (hi << (32 - s));
}

// Writes the low n bits of v (1 <= n <= 32) at bit pos.
inline void store(std::uint32_t* w, std::size_t pos, std::uint32_t v, unsigned n) {
  std::size_t k = pos >> 5;
  unsigned s = pos & 31;
  std::uint32_t mask = n >= 32 ? ~0u : ((1u << n) - 1);
  v &= mask;
  w[k] = (w[k] & ~(mask << s)) | (v << s);
  if (s + n > 32) {
    unsigned done = 32 - s;
    std::uint32_t rest = mask >> done;
    w[k + 1] = (w[k + 1] & ~rest) | (v >> done);
  }
}

// Copies n bits from src (srcWords long) at srcPos to dst at dstPos; the ranges must not overlap.
inline void copyBits(std::uint32_t* dst, std::size_t dstPos, const std::uint32_t* src, std::size_t srcWords,
                     std::size_t srcPos, std::size_t n) {
  if ((dstPos & 31) == 0 && (srcPos & 31) == 0) {
    std::size_t whole = n >> 5;
    if (whole) std::memcpy(dst + (dstPos >> 5), src + (srcPos >> 5), whole * sizeof(std::uint32_t));
    dstPos += whole << 5;
    srcPos += whole << 5;
    n &= 31;
  }
  for (; n >= 32; n -= 32, dstPos += 32, srcPos += 32) store(dst, dstPos, fetch(src, srcWords, srcPos), 32);
  if (n) store(dst, dstPos, fetch(src, srcWords, srcPos), static_cast<unsigned>(n));
}

// Sets (value true) or clears n bits from bit pos.
inline void fillBits(std::uint32_t* w, std::size_t pos, std::size_t n, bool value) {
  std::uint32_t v = value ? ~0u : 0u;
  while (n > 0 && (pos & 31) != 0) {
    unsigned take = 32 - (pos & 31);
    if (take > n) take = static_cast<unsigned>(n);
    store(w, pos, v, take);
    pos += take;
    n -= take;
  }
  std::size_t whole = n >> 5;
  if (whole) std::memset(w + (pos >> 5), value ? 0xff : 0, whole * sizeof(std::uint32_t));
  pos += whole << 5;
  n &= 31;
  if (n) store(w, pos, v, static_cast<unsigned>(n));
}

// The number of set bits among n bits from bit pos.
inline long long countBits(const std::uint32_t* w, std::size_t words, std::size_t pos, std::size_t n) {
  long long c = 0;
  for (; n >= 32; n -= 32, pos += 32) c += std::popcount(fetch(w, words, pos));
  if (n) c += std::popcount(fetch(w, words, pos) & ((1u << n) - 1));
  return c;
}

// The offset (0 to n-1) of the first and last set bit among n bits from bit pos; false when
// none is set.
inline bool firstLastBit(const std::uint32_t* w, std::size_t words, std::size_t pos, std::size_t n, int& first,
                         int& last) {
  bool any = false;
  for (std::size_t off = 0; off < n; off += 32) {
    std::uint32_t v = fetch(w, words, pos + off);
    if (n - off < 32) v &= (1u << (n - off)) - 1;
    if (!v) continue;
    if (!any) first = static_cast<int>(off) + std::countr_zero(v);
    last = static_cast<int>(off) + 31 - std::countl_zero(v);
    any = true;
  }
  return any;
}

// The first index in [from, to) whose bit equals `want`, or `to` when there is none.
inline std::size_t findBit(const std::uint32_t* w, std::size_t words, std::size_t from, std::size_t to, bool want) {
  while (from < to) {
    std::uint32_t v = fetch(w, words, from);
    if (!want) v = ~v;
    std::size_t n = to - from;
    if (n < 32) v &= (1u << n) - 1;
    if (v) return from + static_cast<std::size_t>(std::countr_zero(v));
    if (n <= 32) break;
    from += 32;
  }
  return to;
}

// The last index in [lo, from] whose bit equals `want`, or lo - 1 when there is none.
inline long long findBitBack(const std::uint32_t* w, std::size_t words, long long from, long long lo, bool want) {
  while (from >= lo) {
    long long start = from - 31 > lo ? from - 31 : lo;
    unsigned n = static_cast<unsigned>(from - start + 1);
    std::uint32_t v = fetch(w, words, static_cast<std::size_t>(start));
    if (!want) v = ~v;
    if (n < 32) v &= (1u << n) - 1;
    if (v) return start + 31 - std::countl_zero(v);
    from = start - 1;
  }
  return lo - 1;
}

// ---- Word-aligned row buffers (width bits in rowWords(width) words; bits past width 0) ----

inline int rowWords(int width) { return (width + 31) >> 5; }

// Row with bit x = source bit x - 1 (the left neighbour); bit 0 reads 0.
inline void shiftUp1(std::uint32_t* dst, const std::uint32_t* src, int n) {
  std::uint32_t carry = 0;
  for (int k = 0; k < n; k++) {
    std::uint32_t v = src[k];
    dst[k] = (v << 1) | carry;
    carry = v >> 31;
  }
}

// Row with bit x = source bit x + 1 (the right neighbour); the last bit reads 0 when the source
// is 0 past its width.
inline void shiftDown1(std::uint32_t* dst, const std::uint32_t* src, int n) {
  for (int k = 0; k < n; k++) dst[k] = (src[k] >> 1) | (k + 1 < n ? src[k + 1] << 31 : 0);
}

// Clears the bits at and past `width` in the last word of a row buffer.
inline void trimRow(std::uint32_t* row, int width) {
  int n = rowWords(width);
  if (n && (width & 31)) row[n - 1] &= (1u << (width & 31)) - 1;
}

}  // namespace bitrows
