#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace nuvo::platform {

namespace {

// The size of a huge page on x86-64 and arm64 with 4 KiB pages; a mapping placed on this
// boundary can be backed by them whole.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max() / 2;

}  // namespace

std::optional<LargeBuffer> LargeBuffer::reserve(std::size_t capacity) {
  if (capacity > kLargest) return std::nullopt;
  const std::size_t length = round_up(std::max<std::size_t>(capacity, 1), kHugePage);
  // One huge page more than needed, so that the part kept can start on a huge-page boundary.
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  auto* start = static_cast<std::uint8_t*>(mapped);
  auto* aligned = reinterpret_cast<std::uint8_t*>(
      round_up(reinterpret_cast<std::uintptr_t>(start), kHugePage));
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t tail = static_cast<std::size_t>(start + length + kHugePage - (aligned + length));
  if (tail != 0) ::munmap(aligned + length, tail);
  // A wish, not a need: where huge pages are off, or none are free, small ones serve.
  ::madvise(aligned, length, MADV_HUGEPAGE);
  return LargeBuffer(aligned, length);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      populated_(std::exchange(other.populated_, 0)),
      populate_unsupported_(other.populate_unsupported_) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    populated_ = std::exchange(other.populated_, 0);
    populate_unsupported_ = other.populate_unsupported_;
  }
  return *this;
}

LargeBuffer::~LargeBuffer() { release(); }

void LargeBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = populated_ = 0;
}

bool LargeBuffer::populate_to(std::size_t end) {
  end = std::min(end, mapped_);
  if (populate_unsupported_ || end <= populated_) return true;
  if (::madvise(data_ + populated_, end - populated_, MADV_POPULATE_WRITE) == 0) {
    populated_ = end;
    return true;
  }
  // ENOMEM: the system has no memory for it, and a write would fare no better. Anything else
  // (a kernel older than 5.14 answers EINVAL): the pages come on first touch instead.
  if (errno == ENOMEM) return false;
  populate_unsupported_ = true;
  return true;
}

bool LargeBuffer::append(std::span<const std::uint8_t> piece) {
  if (piece.empty()) return true;
  if (data_ == nullptr || piece.size() > kLargest - size_) return false;
  const std::size_t needed = size_ + piece.size();
  if (needed > mapped_) {
    // Longer than reserved: the mapping grows (and may move), at least doubling.
    const std::size_t length = round_up(std::max(needed, std::min(mapped_ * 2, kLargest)), kHugePage);
    void* moved = ::mremap(data_, mapped_, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(moved);
    mapped_ = length;
    ::madvise(data_, mapped_, MADV_HUGEPAGE);
  }
  if (needed > populated_ && !populate_to(round_up(needed, kHugePage) + kPopulateStep)) return false;
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ = needed;
  return true;
}

}  // namespace nuvo::platform
