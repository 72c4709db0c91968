#pragma once
// The two layouts of the small owning containers:
//
//   countedvector<T>: {int count; T* data}, one plain block of count elements (no per-element
//     construction beyond T's own default).
//   countedarray<T>: {int count; T* items}, one array allocation of count items, each built by
//     its empty constructor and destroyed before the block is freed.
//
// Both own their block; copies are deep, moves take the block. A negative or absurd count
// raises std::bad_alloc without touching the container.

#include <cstddef>
#include <new>
#include <utility>

template <class T>
class countedvector {
 public:
  int count = 0;
  T* data = nullptr;

  countedvector() = default;
  countedvector(const countedvector& source) { copyFrom(source); }
  countedvector(countedvector&& source) noexcept : count(source.count), data(source.data) {
    source.count = 0;
    source.data = nullptr;
  }
  ~countedvector() { freeBlock(); }

  countedvector& operator=(const countedvector& source) {
    if (this != &source) {
      countedvector copy(source);
      swap(copy);
    }
    return *this;
  }
  countedvector& operator=(countedvector&& source) noexcept {
    if (this != &source) {
      freeBlock();
      std::swap(count, source.count);
      std::swap(data, source.data);
    }
    return *this;
  }

  T& operator[](int i) { return data[i]; }
  const T& operator[](int i) const { return data[i]; }

  void swap(countedvector& other) noexcept {
    std::swap(count, other.count);
    std::swap(data, other.data);
  }

 protected:
  // Count 0, block freed.
  void freeBlock() {
    delete[] data;
    data = nullptr;
    count = 0;
  }
  // Nothing when the count is already n with a block; otherwise a new block of n elements
  // (none for n = 0).
  void resizeBlock(int n) {
    if (n == count && data) return;
    newBlock(n);
  }
  // Always a new block of n elements in place of the old one. The old block is freed first
  // (large blocks are not held twice); a failed allocation leaves the vector empty.
  void newBlock(int n) {
    if (n < 0) throw std::bad_alloc();
    freeBlock();
    if (n > 0) data = new T[static_cast<std::size_t>(n)];
    count = n;
  }

 private:
  void copyFrom(const countedvector& source) {
    if (source.count <= 0 || !source.data) return;
    data = new T[static_cast<std::size_t>(source.count)];
    count = source.count;
    for (int i = 0; i < count; i++) data[i] = source.data[i];
  }
};

template <class T>
class countedarray {
 public:
  int count = 0;
  T* items = nullptr;

  countedarray() = default;
  countedarray(const countedarray& source) {
    if (source.count <= 0 || !source.items) return;
    T* block = new T[static_cast<std::size_t>(source.count)];
    try {
      for (int i = 0; i < source.count; i++) block[i] = source.items[i];
    } catch (...) {
      delete[] block;
      throw;
    }
    items = block;
    count = source.count;
  }
  countedarray(countedarray&& source) noexcept : count(source.count), items(source.items) {
    source.count = 0;
    source.items = nullptr;
  }
  ~countedarray() { releaseItems(); }

  countedarray& operator=(const countedarray& source) {
    if (this != &source) {
      countedarray copy(source);
      swap(copy);
    }
    return *this;
  }
  countedarray& operator=(countedarray&& source) noexcept {
    if (this != &source) {
      releaseItems();
      std::swap(count, source.count);
      std::swap(items, source.items);
    }
    return *this;
  }

  T& operator[](int i) { return items[i]; }
  const T& operator[](int i) const { return items[i]; }

  void swap(countedarray& other) noexcept {
    std::swap(count, other.count);
    std::swap(items, other.items);
  }

 protected:
  // Count 0, every item destroyed and the block freed.
  void releaseItems() {
    delete[] items;
    items = nullptr;
    count = 0;
  }
  // A new block of n empty items in place of the old one (none for n = 0). The old items are
  // released first; a failed allocation leaves the array empty.
  void newItems(int n) {
    if (n < 0) throw std::bad_alloc();
    releaseItems();
    if (n > 0) items = new T[static_cast<std::size_t>(n)];
    count = n;
  }
  // Nothing when the count is already n with items; otherwise n new empty items.
  void resizeItems(int n) {
    if (n == count && items) return;
    newItems(n);
  }
};
