#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace nuvo::platform {

namespace {

// The size of a huge page on x86-64 and arm64 with 4 KiB pages; a mapping placed on this
// boundary can be backed by them whole.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max() / 2;

// How long the readier leaves the memory-map lock alone after each step.
constexpr std::chrono::microseconds kPauseBetweenSteps{500};

// One call making [begin, end) ready for writing: 0, or the errno it failed with.
int populate(std::uint8_t* begin, std::size_t length) {
  return ::madvise(begin, length, MADV_POPULATE_WRITE) == 0 ? 0 : errno;
}

}  // namespace

// Makes the reservation ready, step by step from its start, as far as the writer allows, until
// it is done, a step fails or it is told to stop. The writer reads `ready` to skip what is done;
// whatever a failed step left, the writer finds out on its own when it gets there.
class LargeBuffer::Readier {
 public:
  Readier(std::uint8_t* data, std::size_t length, std::size_t allowed)
      : allowed_(allowed), thread_([this, data, length] { run(data, length); }) {}
  Readier(const Readier&) = delete;
  Readier& operator=(const Readier&) = delete;
  ~Readier() {
    stop_.store(true, std::memory_order_relaxed);
    // A new value wakes the thread if it waits for the writer.
    allowed_.store(std::numeric_limits<std::size_t>::max(), std::memory_order_release);
    allowed_.notify_one();
    thread_.join();
  }

  [[nodiscard]] std::size_t ready() const { return ready_.load(std::memory_order_acquire); }

  // Lets the thread make the memory ready up to `end`; only ever further.
  void allow(std::size_t end) {
    if (end <= allowed_.load(std::memory_order_relaxed)) return;
    allowed_.store(end, std::memory_order_release);
    allowed_.notify_one();
  }

 private:
  void run(std::uint8_t* data, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
      const std::size_t allowed = allowed_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_relaxed)) return;
      if (done >= allowed) {
        allowed_.wait(allowed, std::memory_order_acquire);
        continue;
      }
      const std::size_t step = std::min({kPopulateStep, length - done, allowed - done});
      if (populate(data + done, step) != 0) return;
      done += step;
      ready_.store(done, std::memory_order_release);
      // Each step holds the process's memory-map lock, and a thread that changes a mapping waits
      // for it, then holds up every thread behind it. The page's allocator on the main thread
      // does that in bursts while events flow: without a pause between steps the main thread
      // stalled for most of a 200 MB download, and the window with it.
      std::this_thread::sleep_for(kPauseBetweenSteps);
    }
  }

  std::atomic<std::size_t> ready_{0};
  std::atomic<std::size_t> allowed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::optional<LargeBuffer> LargeBuffer::reserve(std::size_t capacity) {
  if (capacity > kLargest) return std::nullopt;
  const std::size_t length = round_up(std::max<std::size_t>(capacity, 1), kHugePage);
  // One huge page more than needed, so that the part kept can start on a huge-page boundary.
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  auto* start = static_cast<std::uint8_t*>(mapped);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  auto* aligned = start + (round_up(address, kHugePage) - address);
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t tail =
      static_cast<std::size_t>(start + length + kHugePage - (aligned + length));
  if (tail != 0) ::munmap(aligned + length, tail);
  // A wish, not a need: where huge pages are off, or none are free, small ones serve.
  ::madvise(aligned, length, MADV_HUGEPAGE);
  LargeBuffer buffer(aligned, length);
  if (length >= kReadyAheadFrom) {
    try {
      buffer.readier_ = std::make_unique<Readier>(aligned, length, kReadyAhead);
    } catch (const std::system_error&) {
      // Without a thread to spare the writer makes the memory ready itself, as for a small one.
      buffer.readier_.reset();
    }
  }
  return buffer;
}

LargeBuffer::LargeBuffer(std::uint8_t* data, std::size_t mapped) : data_(data), mapped_(mapped) {}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      populated_(std::exchange(other.populated_, 0)),
      populate_unsupported_(other.populate_unsupported_),
      readier_(std::move(other.readier_)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    populated_ = std::exchange(other.populated_, 0);
    populate_unsupported_ = other.populate_unsupported_;
    readier_ = std::move(other.readier_);
  }
  return *this;
}

LargeBuffer::~LargeBuffer() { release(); }

std::size_t LargeBuffer::ready_end() const {
  return readier_ ? std::max(populated_, readier_->ready()) : populated_;
}

void LargeBuffer::stop_readier() {
  if (!readier_) return;
  populated_ = ready_end();
  readier_.reset();
}

void LargeBuffer::advance_readier() {
  // In whole steps, so the thread is woken once per step written rather than once per piece.
  if (readier_) readier_->allow(round_up(size_, kPopulateStep) + kReadyAhead);
}

void LargeBuffer::release() {
  stop_readier();
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = populated_ = 0;
}

bool LargeBuffer::populate_to(std::size_t end) {
  end = std::min(end, mapped_);
  populated_ = ready_end();
  if (populate_unsupported_ || end <= populated_) return true;
  const int error = populate(data_ + populated_, end - populated_);
  if (error == 0) {
    populated_ = end;
    return true;
  }
  // ENOMEM: the system has no memory for it, and a write would fare no better. Anything else
  // (a kernel older than 5.14 answers EINVAL): the pages come on first touch instead.
  if (error == ENOMEM) return false;
  populate_unsupported_ = true;
  return true;
}

bool LargeBuffer::append(std::span<const std::uint8_t> piece) {
  if (piece.empty()) return true;
  if (data_ == nullptr || piece.size() > kLargest - size_) return false;
  const std::size_t needed = size_ + piece.size();
  if (needed > mapped_) {
    // Longer than reserved: the mapping grows (and may move), at least doubling.
    const std::size_t length =
        round_up(std::max(needed, std::min(mapped_ * 2, kLargest)), kHugePage);
    stop_readier();
    void* moved = ::mremap(data_, mapped_, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(moved);
    mapped_ = length;
    ::madvise(data_, mapped_, MADV_HUGEPAGE);
  }
  if (needed > populated_ && !populate_to(round_up(needed, kHugePage))) return false;
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ = needed;
  advance_readier();
  return true;
}

}  // namespace nuvo::platform
