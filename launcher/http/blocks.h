#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

// The memory of a request's buffers. A buffer grows with what its head brings, by doubling as
// usual; past what is kept between requests, each block comes straight from the system at the
// size asked for, and goes straight back when it is freed. So a head that has sent a few
// kilobytes holds about that much, however long it waits, and a burst of large heads leaves
// nothing behind in the allocator's pools.
namespace bare::http {

// What a buffer of a request's may keep between requests; a larger block is one of its own.
inline constexpr std::size_t kKeptBufferBytes = 8192;

namespace blocks {

// Pages from the system for at least `bytes`, readable and writable; std::bad_alloc when the
// system refuses.
void* take(std::size_t bytes);
// Gives back to the system what take(bytes) returned. Should the system refuse, the block stays
// held, and counted, for good.
void give(void* block, std::size_t bytes) noexcept;
// The bytes of the whole process's blocks that the system has given and not had back.
std::size_t held() noexcept;

// The system's side, by platform: whole pages, each block mapped and unmapped on its own.
std::size_t page_size() noexcept;
void* map_pages(std::size_t bytes) noexcept;  // nullptr when the system refuses
bool unmap_pages(void* block, std::size_t bytes) noexcept;  // false when the system refuses

}  // namespace blocks

template <class T>
class BufferAllocator {
 public:
  using value_type = T;

  BufferAllocator() = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes <= kKeptBufferBytes) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(blocks::take(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes <= kKeptBufferBytes) {
      ::operator delete(p);
    } else {
      blocks::give(p, bytes);
    }
  }

  template <class U>
  bool operator==(const BufferAllocator<U>&) const noexcept {
    return true;
  }
};

// The text and list types of a request's buffers.
using Text = std::basic_string<char, std::char_traits<char>, BufferAllocator<char>>;
template <class T>
using Buffer = std::vector<T, BufferAllocator<T>>;

// The bytes of the block that a buffer holds: a text asks for room for its terminating null too.
template <class B>
std::size_t block_bytes(const B& buffer) {
  const std::size_t elements = buffer.capacity() + (std::is_same_v<B, Text> ? 1 : 0);
  return elements * sizeof(typename B::value_type);
}

// Lets a buffer go when it has grown beyond what is kept: a large head's blocks go back to the
// system once it has been dealt with, not when the buffer is next used.
template <class B>
void let_go_if_grown(B& buffer) {
  if (block_bytes(buffer) > kKeptBufferBytes) B().swap(buffer);
}

}  // namespace bare::http
