// An append-only list whose elements never move, found by number in
// constant time through a table small enough to stay in cache.
//
// Block b holds kFirstBlock << b elements, so the table has a few dozen
// entries however long the list grows, and a short list costs one small
// block. A std::deque keeps a pointer per 512 bytes of elements: at millions
// of elements that table itself misses the cache on every look-up, which is
// what a dictionary probe that compares against the element by number pays
// for.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "util/large_pages.h"

namespace quorvel::model {

template <class T>
class EntryList {
  static_assert(std::is_trivially_destructible_v<T>, "blocks are freed without running destructors");

 public:
  template <bool Const>
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;
    using List = std::conditional_t<Const, const EntryList, EntryList>;

    Iterator() = default;
    Iterator(List* list, size_t index) : list_(list), index_(index) {}
    // A mutable iterator converts to a const one.
    operator Iterator<true>() const { return Iterator<true>(list_, index_); }

    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    reference operator[](difference_type n) const { return (*list_)[index_ + static_cast<size_t>(n)]; }

    Iterator& operator++() {
      ++index_;
      Stepped();
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    Iterator& operator--() {
      --index_;
      return *this;
    }
    Iterator operator--(int) {
      Iterator old = *this;
      --index_;
      return old;
    }
    Iterator& operator+=(difference_type n) {
      index_ += static_cast<size_t>(n);
      return *this;
    }
    Iterator& operator-=(difference_type n) { return *this += -n; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    // A walk over adopted elements lets go of the pages it has read every
    // kDropEvery steps, so that walking a list far larger than memory keeps
    // only a stretch of it resident.
    void Stepped() {
      if (list_->adopted_ != nullptr && ++steps_ == kDropEvery) {
        steps_ = 0;
        if (list_->dropResident_) list_->dropResident_();
      }
    }

    List* list_ = nullptr;
    size_t index_ = 0;
    uint32_t steps_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  EntryList() = default;
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;
  ~EntryList() {
    for (size_t b = 0; b < blocks_.size(); ++b) FreeLarge(blocks_[b], BlockBytes(b));
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](size_t i) {
    if (adopted_ != nullptr) return adopted_[i];
    const size_t b = BlockOf(i);
    return blocks_[b][i - StartOf(b)];
  }
  const T& operator[](size_t i) const {
    if (adopted_ != nullptr) return adopted_[i];
    const size_t b = BlockOf(i);
    return blocks_[b][i - StartOf(b)];
  }

  void push_back(const T& value) {
    if (adopted_ != nullptr) Materialize();
    const size_t b = BlockOf(size_);
    if (blocks_[b] == nullptr) {
      // Raw storage: pages of a big block are only touched as it fills, and
      // blocks of 2 MiB and more are backed by huge pages, only up to the
      // expected size when there is one.
      blocks_[b] = static_cast<T*>(AllocateLarge(BlockBytes(b), expected_ == 0));
      if (expected_ != 0) AdviseExpected(b);
    }
    new (&blocks_[b][size_ - StartOf(b)]) T(value);
    ++size_;
  }

  // The number of elements the list should reach, as the caller judges it
  // (0: no judgement). Blocks made from then on are backed by huge pages
  // only up to there: a huge page is backed whole at its first touch, so the
  // one where a list stops would otherwise hold up to 2 MiB of nothing. Past
  // it the list grows on small pages. Blocks made already keep theirs.
  void ExpectSize(size_t n) { expected_ = n; }

  // Empties the list but keeps its blocks, so that refilling it takes no
  // fresh memory until it outgrows its past.
  void Truncate() {
    if (adopted_ != nullptr) Unadopt();
    size_ = 0;
  }

  // The list becomes the `n` elements at `data`, in place of its own: a
  // read-only mapping of elements written out, which the caller keeps valid
  // and unchanged while the list has them. The elements are read, never
  // written; appending copies them into blocks of the list's own first.
  // Walks call `dropResident` (when given) every kDropEvery steps to let go
  // of the pages they have read (FileMapping::DropResident).
  void Adopt(T* data, size_t n, std::function<void()> dropResident) {
    Truncate();
    adopted_ = data;
    size_ = n;
    dropResident_ = std::move(dropResident);
  }
  bool adopted() const { return adopted_ != nullptr; }
  // Copies adopted elements into blocks of the list's own, which may then
  // be written; nothing when none are adopted.
  void Own() {
    if (adopted_ != nullptr) Materialize();
  }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

 private:
  static constexpr size_t kFirstBlock = 64;
  // Block b starts at element kFirstBlock * (2^b - 1).
  static size_t BlockOf(size_t i) { return static_cast<size_t>(std::bit_width(i / kFirstBlock + 1)) - 1; }
  static size_t StartOf(size_t b) { return kFirstBlock * ((size_t{1} << b) - 1); }
  static size_t BlockBytes(size_t b) { return sizeof(T) * (kFirstBlock << b); }

  // Huge pages for the part of block b below the expected size.
  void AdviseExpected(size_t b) {
    if (BlockBytes(b) < kHugePageBytes || expected_ <= StartOf(b)) return;
    AdviseHugePages(blocks_[b], std::min(BlockBytes(b), sizeof(T) * (expected_ - StartOf(b))));
  }

  static constexpr uint32_t kDropEvery = 1 << 16;

  void Unadopt() {
    adopted_ = nullptr;
    dropResident_ = nullptr;
    size_ = 0;
  }
  // Copies the adopted elements into the list's own blocks.
  void Materialize() {
    T* from = adopted_;
    const size_t n = size_;
    Unadopt();
    for (size_t i = 0; i < n; ++i) push_back(from[i]);
  }

  T* adopted_ = nullptr;
  std::function<void()> dropResident_;
  // 40 blocks hold far more elements than a 32-bit entry number can name.
  std::array<T*, 40> blocks_{};
  size_t size_ = 0;
  size_t expected_ = 0;
};

}  // namespace quorvel::model
