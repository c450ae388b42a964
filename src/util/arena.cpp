#include "util/arena.h"

namespace quorvel {

ByteArena& ByteArena::operator=(ByteArena&& other) noexcept {
  if (this == &other) return *this;
  block_size_ = other.block_size_;
  blocks_ = std::move(other.blocks_);
  used_ = other.used_;
  outsize_ = std::move(other.outsize_);
  next_ = other.next_;
  left_ = other.left_;
  other.blocks_.clear();
  other.outsize_.clear();
  other.used_ = 0;
  other.next_ = nullptr;
  other.left_ = 0;
  return *this;
}

char* ByteArena::AllocateSlow(size_t bytes) {
  if (bytes > block_size_ / 4) {
    outsize_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    return outsize_.back().get();
  }
  if (used_ == blocks_.size()) {
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(block_size_), block_size_});
  }
  Block& block = blocks_[used_++];
  next_ = block.bytes.get() + bytes;
  left_ = block.size - bytes;
  return block.bytes.get();
}

void ByteArena::Reset() {
  outsize_.clear();
  used_ = 0;
  next_ = nullptr;
  left_ = 0;
}

void ByteArena::Clear() {
  Reset();
  blocks_.clear();
}

}  // namespace quorvel
