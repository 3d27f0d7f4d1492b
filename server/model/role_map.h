// Fixed-size containers keyed by TrackerRole: a map with a presence flag per role and a set.
//
// Both hold one slot per role (21) inline and never allocate, so the engine and the body solver can
// keep and rebuild them every tick. Iteration is in ascending role number, the order the solver's
// passes rely on; `for (auto [role, value] : map)` binds `value` to the stored value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <utility>

#include "common/quat.h"
#include "server/model/roles.h"

namespace korvane::model {

constexpr size_t role_index(TrackerRole r) { return static_cast<size_t>(r); }

template <class T>
class RoleMap {
 public:
  RoleMap() = default;
  RoleMap(std::initializer_list<std::pair<TrackerRole, T>> entries) {
    for (const auto& [role, value] : entries) set(role, value);
  }

  bool contains(TrackerRole r) const { return role_index(r) < kRoleCount && slots_[role_index(r)].has_value(); }
  // The value of `r`, or null when `r` has none.
  T* find(TrackerRole r) { return contains(r) ? &*slots_[role_index(r)] : nullptr; }
  const T* find(TrackerRole r) const { return contains(r) ? &*slots_[role_index(r)] : nullptr; }
  std::optional<T> get(TrackerRole r) const { return contains(r) ? slots_[role_index(r)] : std::nullopt; }
  // The value of the first of `roles` (in their order) that has one; null when none has.
  template <class Roles>
  const T* first_of(const Roles& roles) const {
    for (TrackerRole r : roles) {
      if (const T* v = find(r)) return v;
    }
    return nullptr;
  }
  const T* first_of(std::initializer_list<TrackerRole> roles) const { return first_of<>(roles); }
  // The value of `r`, created from T{} when missing.
  T& operator[](TrackerRole r) {
    auto& slot = slots_[role_index(r)];
    if (!slot) slot.emplace();
    return *slot;
  }
  void set(TrackerRole r, T value) { slots_[role_index(r)] = std::move(value); }
  void erase(TrackerRole r) {
    if (role_index(r) < kRoleCount) slots_[role_index(r)].reset();
  }
  void clear() {
    for (auto& s : slots_) s.reset();
  }
  size_t size() const {
    size_t n = 0;
    for (const auto& s : slots_) n += s.has_value();
    return n;
  }
  bool empty() const { return size() == 0; }

  template <class V>
  struct Entry {
    TrackerRole role;
    V& value;
  };

  template <class Slots, class V>
  class Iter {
   public:
    Iter(Slots* slots, size_t i) : slots_(slots), i_(i) { skip(); }
    Entry<V> operator*() const { return {static_cast<TrackerRole>(i_), *(*slots_)[i_]}; }
    Iter& operator++() {
      ++i_;
      skip();
      return *this;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }

   private:
    void skip() {
      while (i_ < kRoleCount && !(*slots_)[i_]) ++i_;
    }
    Slots* slots_;
    size_t i_;
  };

  using Slots = std::array<std::optional<T>, kRoleCount>;
  Iter<Slots, T> begin() { return {&slots_, 0}; }
  Iter<Slots, T> end() { return {&slots_, kRoleCount}; }
  Iter<const Slots, const T> begin() const { return {&slots_, 0}; }
  Iter<const Slots, const T> end() const { return {&slots_, kRoleCount}; }

  friend bool operator==(const RoleMap&, const RoleMap&) = default;

 private:
  Slots slots_{};
};

// A set of roles, iterated in ascending role number.
class RoleSet {
 public:
  RoleSet() = default;
  RoleSet(std::initializer_list<TrackerRole> roles) {
    for (TrackerRole r : roles) insert(r);
  }

  bool contains(TrackerRole r) const { return role_index(r) < kRoleCount && (bits_ >> role_index(r)) & 1u; }
  void insert(TrackerRole r) {
    if (role_index(r) < kRoleCount) bits_ |= 1u << role_index(r);
  }
  void erase(TrackerRole r) {
    if (role_index(r) < kRoleCount) bits_ &= ~(1u << role_index(r));
  }
  void clear() { bits_ = 0; }
  bool empty() const { return bits_ == 0; }
  size_t size() const { return static_cast<size_t>(__builtin_popcount(bits_)); }

  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TrackerRole;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TrackerRole;

    Iter() = default;
    Iter(uint32_t bits, size_t i) : bits_(bits), i_(i) { skip(); }
    TrackerRole operator*() const { return static_cast<TrackerRole>(i_); }
    Iter& operator++() {
      ++i_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }

   private:
    void skip() {
      while (i_ < kRoleCount && !((bits_ >> i_) & 1u)) ++i_;
    }
    uint32_t bits_ = 0;
    size_t i_ = kRoleCount;
  };
  Iter begin() const { return {bits_, 0}; }
  Iter end() const { return {bits_, kRoleCount}; }

  friend bool operator==(const RoleSet&, const RoleSet&) = default;

 private:
  uint32_t bits_ = 0;
};

// The calibrated rotation of each role for one tick: the engine builds it, the solver's passes read
// and change it in place.
using RoleRotations = RoleMap<Quat>;

}  // namespace korvane::model
