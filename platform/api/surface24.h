#pragma once
// A 24-bit display surface in the layout of a device-independent bitmap: B, G, R bytes, rows
// bottom-up (row 0, the bottom row of the picture, at the lowest address), each row padded to a
// multiple of 4 bytes. The Qt layer shows it without a copy.

#include <cstddef>
#include <cstdint>

namespace platform {

class Surface24 {
 public:
  Surface24() = default;
  ~Surface24() { destroy(); }
  Surface24(const Surface24&) = delete;
  Surface24& operator=(const Surface24&) = delete;
  Surface24(Surface24&& o) noexcept { swap(o); }
  Surface24& operator=(Surface24&& o) noexcept {
    if (this != &o) {
      destroy();
      swap(o);
    }
    return *this;
  }

  // Allocates a width x height surface (contents undefined). False when it cannot be had (no
  // memory, absurd size); the surface is then null. Sizes of 0 give a null surface.
  bool create(int width, int height);
  void destroy();

  bool isNull() const { return bits_ == nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  std::size_t byteCount() const { return static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_); }
  std::uint8_t* bits() { return bits_; }
  const std::uint8_t* bits() const { return bits_; }
  // Row i counted from the bottom.
  std::uint8_t* row(int i) { return bits_ + static_cast<std::size_t>(i) * static_cast<std::size_t>(stride_); }
  const std::uint8_t* row(int i) const {
    return bits_ + static_cast<std::size_t>(i) * static_cast<std::size_t>(stride_);
  }
  // The top row, as a device-independent bitmap section hands it out.
  std::uint8_t* topRow() { return height_ > 0 ? row(height_ - 1) : bits_; }

  static int strideFor(int width) { return (width * 3 + 3) & ~3; }

  // Tests: surfaces of more than `bytes` bytes fail to be created (0: no limit).
  static void setAllocationLimit(std::size_t bytes);

 private:
  void swap(Surface24& o) noexcept;
  std::uint8_t* bits_ = nullptr;
  int width_ = 0, height_ = 0, stride_ = 0;
};

}  // namespace platform
