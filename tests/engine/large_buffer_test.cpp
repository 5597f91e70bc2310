// The buffer that holds a downloaded archive whole: every byte in order across the steps in which
// its memory is made ready and past the reservation, a failure that leaves it as it was, moves,
// its memory back to the system when it ends, also while a thread is still making it ready.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/large_buffer.hpp"

namespace nuvo::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A byte that depends on its offset, so a piece written to the wrong place shows.
std::uint8_t pattern(std::size_t offset) {
  return static_cast<std::uint8_t>(offset * 31 + (offset >> 13));
}

std::vector<std::uint8_t> piece_at(std::size_t offset, std::size_t size) {
  std::vector<std::uint8_t> piece(size);
  for (std::size_t i = 0; i < size; ++i) piece[i] = pattern(offset + i);
  return piece;
}

// The first offset whose byte is not the pattern's, or the size when all are.
std::size_t first_wrong_byte(const LargeBuffer& buffer) {
  for (std::size_t i = 0; i < buffer.size(); ++i)
    if (buffer.data()[i] != pattern(i)) return i;
  return buffer.size();
}

std::uint64_t anonymous_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8));
  return 0;
}

TEST(LargeBufferTest, KeepsEveryByteInOrderAcrossTheReadyStepsAndPastTheReservation) {
  const struct {
    std::size_t capacity, piece, total;
  } cases[] = {
      {0, 1000, 5000},                                        // grows from the least reservation
      {10 * kMiB, 16 * 1024, 10 * kMiB},                      // fills it exactly
      {40 * kMiB, kMiB + 7, 40 * kMiB},                       // across a step, pieces off the pages
      {kMiB, 300 * 1024, 3 * LargeBuffer::kPopulateStep + 5},  // grows several times
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.piece << " " << c.total);
    auto buffer = LargeBuffer::reserve(c.capacity);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(buffer->empty());
    EXPECT_GE(buffer->capacity(), c.capacity);
    for (std::size_t offset = 0; offset < c.total; offset += c.piece) {
      const auto piece = piece_at(offset, std::min(c.piece, c.total - offset));
      ASSERT_TRUE(buffer->append(piece)) << offset;
    }
    EXPECT_TRUE(buffer->append({}));
    ASSERT_EQ(buffer->size(), c.total);
    EXPECT_EQ(buffer->bytes().size(), c.total);
    EXPECT_EQ(first_wrong_byte(*buffer), c.total);
  }
}

TEST(LargeBufferTest, MovesTakeTheBytesAndLeaveAnEmptyBufferThatTakesNothing) {
  auto first = LargeBuffer::reserve(kMiB);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->append(piece_at(0, 3000)));
  LargeBuffer moved(std::move(*first));
  EXPECT_EQ(moved.size(), 3000u);
  EXPECT_EQ(first_wrong_byte(moved), 3000u);
  EXPECT_TRUE(first->empty());
  EXPECT_FALSE(first->append(piece_at(0, 1)));

  auto other = LargeBuffer::reserve(kMiB);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->append(piece_at(0, 10)));
  *other = std::move(moved);
  EXPECT_EQ(other->size(), 3000u);
  EXPECT_EQ(first_wrong_byte(*other), 3000u);
  ASSERT_TRUE(other->append(piece_at(3000, 500)));
  EXPECT_EQ(first_wrong_byte(*other), 3500u);
}

TEST(LargeBufferTest, AReservationBeyondTheAddressSpaceIsRefused) {
  EXPECT_FALSE(LargeBuffer::reserve(std::size_t{1} << 62));
  EXPECT_FALSE(LargeBuffer::reserve(static_cast<std::size_t>(-1)));
}

// What was written is resident, and none of it stays once the buffer ends.
TEST(LargeBufferTest, ItsMemoryGoesBackToTheSystemWhenItEnds) {
  constexpr std::size_t kSize = 64 * kMiB;
  const auto piece = piece_at(0, kMiB);
  const std::uint64_t before = anonymous_resident_kib();
  {
    auto buffer = LargeBuffer::reserve(kSize);
    ASSERT_TRUE(buffer);
    for (std::size_t offset = 0; offset < kSize; offset += kMiB) ASSERT_TRUE(buffer->append(piece));
    EXPECT_GE(anonymous_resident_kib(), before + (kSize >> 10) - 1024);
  }
  EXPECT_LE(anonymous_resident_kib(), before + 4096);
}

// A large reservation is made ready by a thread of its own while the writer goes on: the buffer
// may end, move or grow at any moment of that, and its bytes and memory come out right.
TEST(LargeBufferTest, EndsMovesAndGrowsWhileItsMemoryIsStillBeingMadeReady) {
  constexpr std::size_t kSize = 256 * kMiB;
  const std::uint64_t before = anonymous_resident_kib();
  for (int round = 0; round < 3; ++round) {
    auto dropped = LargeBuffer::reserve(kSize);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->append(piece_at(0, 100)));
  }
  EXPECT_LE(anonymous_resident_kib(), before + 4096);

  auto first = LargeBuffer::reserve(kSize);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->append(piece_at(0, 5000)));
  LargeBuffer moved(std::move(*first));
  LargeBuffer target = std::move(*LargeBuffer::reserve(kSize));
  target = std::move(moved);
  // Written well past the reservation, in pieces that run ahead of the thread and then past it.
  constexpr std::size_t kPiece = 3 * kMiB + 11;
  for (std::size_t offset = 5000; offset < kSize + 20 * kMiB; offset += kPiece)
    ASSERT_TRUE(target.append(piece_at(offset, kPiece))) << offset;
  EXPECT_EQ(first_wrong_byte(target), target.size());
}

// Growing past the reservation when the address space has no room for it: false, and the buffer
// keeps what it had and still takes what fits. In a process of its own whose address space is
// capped.
[[noreturn]] void grow_under_a_capped_address_space() {
  // A piece too big for what is left; its pages are never touched, as nothing of it is copied.
  constexpr std::size_t kBig = 256 * kMiB;
  void* region = ::mmap(nullptr, kBig, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) std::_Exit(1);
  const std::span<const std::uint8_t> big(static_cast<const std::uint8_t*>(region), kBig);
  auto buffer = LargeBuffer::reserve(kMiB);
  if (!buffer || !buffer->append(piece_at(0, 1000))) std::_Exit(2);
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t used_kib = 0;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) used_kib = std::stoull(line.substr(7));
  const rlim_t cap = (used_kib << 10) + 64 * kMiB;
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  if (buffer->append(big)) std::_Exit(4);
  if (buffer->size() != 1000 || first_wrong_byte(*buffer) != 1000) std::_Exit(5);
  if (!buffer->append(piece_at(1000, 2 * kMiB))) std::_Exit(6);
  std::_Exit(first_wrong_byte(*buffer) == 1000 + 2 * kMiB ? 0 : 7);
}

TEST(LargeBufferTest, GrowingWithoutRoomFailsAndKeepsWhatItHad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(grow_under_a_capped_address_space(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nuvo::platform
