// Fixed-capacity containers for the solver's per-tick state: they live inline in their owner and
// never allocate.
#pragma once

#include <array>
#include <cstddef>

namespace korvane::body {

// A ring of at most N values, oldest first. Pushing onto a full ring drops the oldest value; the
// solver's rings are sized above what their spacing and age rules can hold, so that never happens
// in use.
template <class T, size_t N>
class FixedRing {
 public:
  static constexpr size_t kCapacity = N;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const T& front() const { return items_[head_]; }
  const T& back() const { return items_[wrap(head_ + size_ - 1)]; }
  const T& operator[](size_t i) const { return items_[wrap(head_ + i)]; }

  void push_back(const T& v) {
    if (size_ == N) pop_front();
    items_[wrap(head_ + size_)] = v;
    ++size_;
  }
  void pop_front() {
    head_ = wrap(head_ + 1);
    --size_;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  static size_t wrap(size_t i) { return i % N; }
  std::array<T, N> items_{};
  size_t head_ = 0;
  size_t size_ = 0;
};

// A list of at most N values in insertion order.
template <class T, size_t N>
class InlineList {
 public:
  void push_back(const T& v) {
    if (size_ < N) items_[size_++] = v;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t i) const { return items_[i]; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }

 private:
  std::array<T, N> items_{};
  size_t size_ = 0;
};

}  // namespace korvane::body
