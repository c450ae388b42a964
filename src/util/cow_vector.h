// CowVector: a list whose copies share one buffer until one of them is
// changed (copy on write). For a large list that a record copies whole and
// rarely changes afterwards: a report copying a column's hundreds of
// thousands of validation items holds them once.
//
// Reading goes through the const members (or get()); changing goes through
// Edit(), which first gives this copy a buffer of its own when the buffer is
// shared. References from Edit() stay valid until this object is copied
// from or assigned to. Copies may be read from several threads; a copy
// being edited is, like a std::vector, for one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

template <class T>
class CowVector {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  CowVector() = default;
  CowVector(std::vector<T> items)  // NOLINT: implicit, like the list it holds
      : data_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}

  const std::vector<T>& get() const { return data_ ? *data_ : Empty(); }

  std::vector<T>& Edit() {
    if (!data_) {
      data_ = std::make_shared<std::vector<T>>();
    } else if (data_.use_count() > 1) {
      data_ = std::make_shared<std::vector<T>>(*data_);
    }
    return *data_;
  }

  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  size_type size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const T& operator[](size_type i) const { return get()[i]; }
  const T& front() const { return get().front(); }
  const T& back() const { return get().back(); }

 private:
  static const std::vector<T>& Empty() {
    static const auto* const kEmpty = new std::vector<T>();
    return *kEmpty;
  }

  std::shared_ptr<std::vector<T>> data_;
};

}  // namespace quorvel
