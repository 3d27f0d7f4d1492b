// A fixed-capacity list for small per-tick results: lives inline in its owner and never allocates.
#pragma once

#include <array>
#include <cstddef>

namespace korvane::body {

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
