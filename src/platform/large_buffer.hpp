// A byte buffer for one large download held whole in memory (an engine or plugin archive): a
// mapping of its own, so that its pages go back to the system the moment it ends, backed by huge
// pages where the system gives them and made ready ahead of the writes.
//
//   auto buffer = platform::LargeBuffer::reserve(length);   // nullopt: no room for it
//   if (!buffer->append(piece)) { ... out of memory ... }
//   std::span<const std::uint8_t> bytes = buffer->bytes();
//
// Why not a reserved std::vector: its pages are touched for the first time one by one as the
// body is copied in, and on a virtual machine each first touch of a small page costs an exit to
// the host; filling 200 MB that way took several times as long as the network transfer itself.
// Here the memory comes in 2 MiB pages when the system backs the mapping with them, made ready
// in steps of kPopulateStep. A large reservation is made ready by a thread of its own running
// ahead of the writes, so the writer (the download) does not wait for the kernel to clear pages
// it has not reached yet; it runs at most kReadyAhead past the bytes written, so a reply that
// announces gigabytes and sends little costs little memory. Each step is one call, kept small and
// followed by a pause, because the call holds the process's memory-map lock, which every other
// thread's mapping changes wait for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace nuvo::platform {

class LargeBuffer {
 public:
  // How much memory one call makes ready.
  static constexpr std::size_t kPopulateStep = std::size_t{2} << 20;
  // From this reservation on, a thread of its own makes the memory ready ahead of the writes.
  static constexpr std::size_t kReadyAheadFrom = std::size_t{16} << 20;
  // How far past the bytes written that thread makes the memory ready.
  static constexpr std::size_t kReadyAhead = std::size_t{32} << 20;

  // An empty buffer with room for `capacity` bytes reserved (address space only), or nullopt
  // when the address space cannot take it.
  [[nodiscard]] static std::optional<LargeBuffer> reserve(std::size_t capacity);

  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  // Copies `piece` to the end, growing the reservation when it is full. False, with the buffer
  // as it was, when the memory for it cannot be had.
  [[nodiscard]] bool append(std::span<const std::uint8_t> piece);

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  [[nodiscard]] const std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::size_t capacity() const { return mapped_; }

 private:
  class Readier;

  LargeBuffer(std::uint8_t* data, std::size_t mapped);
  // Makes the memory up to `end` (at most mapped_) ready for writing; false when the system has
  // none for it.
  bool populate_to(std::size_t end);
  // How far the memory is known to be ready, by this writer's calls or the readier's.
  [[nodiscard]] std::size_t ready_end() const;
  // Ends the readier's work and waits for it: before the mapping moves or goes.
  void stop_readier();
  // Lets the readier go on to kReadyAhead past the bytes written.
  void advance_readier();
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
  std::size_t populated_ = 0;
  // The system does not know how to make memory ready ahead: pages come on first touch.
  bool populate_unsupported_ = false;
  std::unique_ptr<Readier> readier_;
};

}  // namespace nuvo::platform
