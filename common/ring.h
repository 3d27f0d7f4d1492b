// Double-ended queue for sample windows, oldest first, without allocation per sample.
//
// `Ring<T, N>` keeps up to N entries inline; pushing onto a full ring drops the oldest entry. Use it
// where a window is bounded by a count (the filter's six deltas, the ten latency measurements), or
// by spacing and age rules that bound its count (the body solver's histories, sized above it).
// `Ring<T>` (N = 0) keeps its entries in a heap buffer that doubles when full and never shrinks, so
// a window bounded by time (the latency speed rings, the contact window) allocates only while it
// grows to its largest size and never again once it has.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

namespace korvane {

template <class T, std::size_t N = 0>
class Ring {
 public:
  static constexpr bool kGrows = N == 0;

  // Reading iterator, oldest to newest.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const Ring* ring, std::size_t index) : ring_(ring), index_(index) {}
    const T& operator*() const { return (*ring_)[index_]; }
    const T* operator->() const { return &(*ring_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

   private:
    const Ring* ring_ = nullptr;
    std::size_t index_ = 0;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return buffer_.size(); }

  // i = 0 is the oldest entry; i must be below size().
  const T& operator[](std::size_t i) const { return buffer_[wrap(head_ + i)]; }
  T& operator[](std::size_t i) { return buffer_[wrap(head_ + i)]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // Appends as the newest entry. A full inline ring first drops its oldest entry; a growing ring
  // doubles its buffer.
  void push_back(const T& value) {
    if (size_ == capacity()) {
      if constexpr (kGrows) {
        grow();
      } else {
        pop_front();
      }
    }
    buffer_[wrap(head_ + size_)] = value;
    ++size_;
  }

  // Drops the oldest entry; the ring must not be empty.
  void pop_front() {
    head_ = wrap(head_ + 1);
    --size_;
  }

  // Empties the ring; a growing ring keeps its buffer.
  void clear() {
    head_ = 0;
    size_ = 0;
  }

  // Same entries in the same order (capacity and layout are not compared).
  friend bool operator==(const Ring& a, const Ring& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  // The growing buffer's size is a power of two (or zero).
  std::size_t wrap(std::size_t i) const {
    if constexpr (kGrows) {
      return capacity() == 0 ? 0 : i & (capacity() - 1);
    } else {
      return i % N;
    }
  }

  void grow() {
    std::vector<T> bigger(capacity() == 0 ? 16 : capacity() * 2);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    buffer_ = std::move(bigger);
    head_ = 0;
  }

  std::conditional_t<kGrows, std::vector<T>, std::array<T, N>> buffer_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace korvane
