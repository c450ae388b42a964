#include "util/spill_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvel {
namespace {

// Pieces of every length up to three buffers, so that appends end before,
// on and past each buffer's end and some are larger than a buffer.
TEST(SpillFile, AppendsOfAnySizeReadBackWhole) {
  for (const size_t buffer : {size_t{0}, size_t{1}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer));
    Result<SpillFile> file = SpillFile::Create(buffer);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    std::string expected;
    for (size_t length = 0; length <= 3 * buffer + 3; ++length) {
      std::string piece(length, '\0');
      for (size_t i = 0; i < length; ++i) piece[i] = static_cast<char>('a' + (expected.size() + i) % 26);
      ASSERT_TRUE(file->Append(piece.data(), piece.size()).ok());
      expected += piece;
      EXPECT_EQ(file->size(), expected.size());
    }
    ASSERT_TRUE(file->Flush().ok());
    std::string back(expected.size(), '\0');
    ASSERT_TRUE(file->ReadAt(0, back.data(), back.size()).ok());
    EXPECT_EQ(back, expected);
  }
}

// Mappings of more than 2 MiB start on a 2 MiB boundary, where the kernel
// can map the file's large pages whole, at a reservation or not; what they
// show survives letting go of the pages read.
TEST(SpillFile, LargeMappingsStartOnTwoMebibyteBoundaries) {
  constexpr size_t kBytes = (size_t{5} << 20) + 123;
  Result<SpillFile> file = SpillFile::Create(size_t{2} << 20);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  std::string bytes(kBytes, '\0');
  for (size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(file->Append(bytes.data(), bytes.size()).ok());
  ASSERT_TRUE(file->Flush().ok());

  Result<FileMapping> plain = FileMapping::Map(*file, kBytes);
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  Result<AddressReservation> place = AddressReservation::Reserve(kBytes);
  ASSERT_TRUE(place.ok()) << place.error().Message();
  const char* reserved = place->data();
  Result<FileMapping> placed = FileMapping::MapAt(*file, kBytes, std::move(*place));
  ASSERT_TRUE(placed.ok()) << placed.error().Message();
  EXPECT_EQ(placed->data(), reserved);
  for (const FileMapping* m : {&*plain, &*placed}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->data()) % (size_t{2} << 20), 0u);
    EXPECT_TRUE(std::string(m->data(), kBytes) == bytes);
    m->DropResident();
    EXPECT_TRUE(std::string(m->data(), kBytes) == bytes);
  }
}

}  // namespace
}  // namespace quorvel
