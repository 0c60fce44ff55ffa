#include <windows.h>

#include <cstddef>

#include "launcher/http/blocks.h"

namespace bare::http::blocks {

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

// Committed whole when it is taken, as the system commits all that it gives: so no more pages
// are committed than the block asked for (its address range is reserved in larger steps, which
// costs no memory). Released whole, the pages and the address range go back.
void* map_pages(std::size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool unmap_pages(void* block, std::size_t) noexcept { return ::VirtualFree(block, 0, MEM_RELEASE) != 0; }

}  // namespace bare::http::blocks
