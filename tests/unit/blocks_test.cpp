// The blocks of a request's buffers: those beyond what is kept come from the system at the size
// asked for and go back to it whole.
#include "launcher/http/blocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace bare::http {
namespace {

// Whether the page that holds `p` is part of the process's address space.
bool mapped(const void* p) {
#ifdef _WIN32
  MEMORY_BASIC_INFORMATION info{};
  return ::VirtualQuery(p, &info, sizeof info) != 0 && info.State != MEM_FREE;
#else
  const auto page = reinterpret_cast<std::uintptr_t>(p) / blocks::page_size() * blocks::page_size();
  unsigned char resident = 0;
  // Fails with ENOMEM for an address that nothing maps.
  return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0;
#endif
}

TEST(BufferBlocks, LargeOnesComeFromTheSystemAtTheSizeAskedAndGoBackWhole) {
  const std::size_t page = blocks::page_size();
  for (const std::size_t bytes : {std::size_t{kKeptBufferBytes + 1}, std::size_t{9'213}, std::size_t{16'384},
                                  std::size_t{1'052'673}, std::size_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    BufferAllocator<char> allocator;
    const std::size_t before = blocks::held();
    char* block = allocator.allocate(bytes);
    const std::size_t taken = blocks::held() - before;
    EXPECT_GE(taken, bytes);
    EXPECT_LT(taken, bytes + page) << "a block far larger than was asked for";
    std::memset(block, 'x', bytes);
    EXPECT_TRUE(mapped(block + bytes - 1));
    allocator.deallocate(block, bytes);
    EXPECT_EQ(blocks::held(), before);
    EXPECT_FALSE(mapped(block)) << "not given back to the system";
    EXPECT_FALSE(mapped(block + bytes - 1)) << "given back in part";
  }
}

TEST(BufferBlocks, SmallOnesComeFromTheHeap) {
  BufferAllocator<std::uint64_t> allocator;
  const std::size_t before = blocks::held();
  std::uint64_t* kept = allocator.allocate(kKeptBufferBytes / sizeof(std::uint64_t));
  EXPECT_EQ(blocks::held(), before);
  allocator.deallocate(kept, kKeptBufferBytes / sizeof(std::uint64_t));
  // A list is measured in bytes, not elements.
  std::uint64_t* own = allocator.allocate(kKeptBufferBytes / sizeof(std::uint64_t) + 1);
  EXPECT_GT(blocks::held(), before);
  allocator.deallocate(own, kKeptBufferBytes / sizeof(std::uint64_t) + 1);
  EXPECT_EQ(blocks::held(), before);
}

// A buffer grows by doubling, block by block, and gives each outgrown block back at once.
TEST(BufferBlocks, AGrowingTextHoldsOneBlockAtATime) {
  const std::size_t before = blocks::held();
  {
    Text text;
    while (text.size() < 1'000'000) {
      text.append(1000, 't');
      ASSERT_LE(blocks::held() - before, 2 * text.size() + blocks::page_size()) << text.size() << " bytes";
    }
  }
  EXPECT_EQ(blocks::held(), before);
}

}  // namespace
}  // namespace bare::http
