#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "launcher/http/blocks.h"

namespace bare::http::blocks {

std::size_t page_size() noexcept {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// A private mapping of its own: the system counts it whole against its commit at once, so it is
// only ever as large as the block asked for.
void* map_pages(std::size_t bytes) noexcept {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

// Refused when the block lies amid others that the system keeps as one mapping, and splitting
// that would take the process past its count of mappings.
bool unmap_pages(void* block, std::size_t bytes) noexcept { return ::munmap(block, bytes) == 0; }

}  // namespace bare::http::blocks
