/*
 * Manages the single aligned pixel block that a surface owns. create() frees the old block before
 * any check, so a failed call loses the previous picture too. Moves swap with an empty surface,
 * which leaves the source null.
 */
#include "platform/api/surface24.h"

#include <atomic>
#include <limits>
#include <new>
#include <utility>

namespace platform {

namespace {
std::atomic<std::size_t> allocationLimit{0};
// Allocation and release must both pass this same alignment.
constexpr std::align_val_t kAlignment{64};
}  // namespace

void Surface24::setAllocationLimit(std::size_t bytes) { allocationLimit.store(bytes); }

bool Surface24::create(int width, int height) {
  destroy();
  if (width <= 0 || height <= 0) return false;
  // A row must fit an int and the whole block a size_t.
  if (width > (std::numeric_limits<int>::max() - 3) / 3) return false;
  // Width 5 needs 15 bytes, padded to 16; the check above keeps the sum width * 3 + 3 within int.
  int stride = strideFor(width);
  std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  std::size_t limit = allocationLimit.load();
  if (limit != 0 && bytes > limit) return false;
  auto* p = static_cast<std::uint8_t*>(::operator new(bytes, kAlignment, std::nothrow));
  if (!p) return false;
  bits_ = p;
  width_ = width;
  height_ = height;
  stride_ = stride;
  return true;
}

void Surface24::destroy() {
  if (bits_) ::operator delete(bits_, kAlignment);
  bits_ = nullptr;
  width_ = height_ = stride_ = 0;
}

void Surface24::swap(Surface24& o) noexcept {
  std::swap(bits_, o.bits_);
  std::swap(width_, o.width_);
  std::swap(height_, o.height_);
  std::swap(stride_, o.stride_);
}

}  // namespace platform
