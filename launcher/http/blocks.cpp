/*
 * Maps whole pages for large request buffers and unmaps them, keeping a process-wide count of held
 * bytes; give must get the size take was asked for, since both round it up alike.
 */
#include "launcher/http/blocks.h"

#include <atomic>

namespace bare::http::blocks {
namespace {

std::atomic<std::size_t> held_bytes{0};

std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  // With 4096-byte pages, 5000 bytes round up to 8192.
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* take(std::size_t bytes) {
  const std::size_t size = whole_pages(bytes);
  // A size near the largest wraps round to a smaller one here, and is refused as a failed
  // allocation.
  if (size < bytes) throw std::bad_alloc();
  void* block = map_pages(size);
  if (block == nullptr) throw std::bad_alloc();
  held_bytes.fetch_add(size, std::memory_order_relaxed);
  return block;
}

void give(void* block, std::size_t bytes) noexcept {
  const std::size_t size = whole_pages(bytes);
  if (unmap_pages(block, size)) held_bytes.fetch_sub(size, std::memory_order_relaxed);
}

std::size_t held() noexcept { return held_bytes.load(std::memory_order_relaxed); }

}  // namespace bare::http::blocks
