// Decodes the input as a chunked body and what follows it, the way a connection reads a body:
// whole, byte by byte and in pieces of random sizes, with a different limit on the body bytes of
// every read. Every reading must hand over the same body bytes, stop the same way at the same
// offset, and never ask for more once it knows nothing follows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/http/chunked.h"
#include "tests/fuzz/stream.h"

namespace bare::fuzz {
namespace {

using http::ChunkedDecoder;
using http::ChunkStatus;

std::string decode(std::string_view wire, Split split, Choices& choices) {
  Stream stream(wire, split, choices);
  ChunkedDecoder decoder;
  decoder.start();
  std::string bytes;
  http::ChunkFailure failure = http::ChunkFailure::kNone;
  const ChunkStatus status = read_to_stop(decoder, stream, bytes, [&](ChunkStatus s) {
    failure = decoder.failure();
    BARE_FUZZ_CHECK((s == ChunkStatus::kFailed) == (failure != http::ChunkFailure::kNone));
  });
  // Asking again after the stop leaves the failure as it was.
  BARE_FUZZ_CHECK(decoder.failure() == failure);
  std::string out;
  put(out, "status", static_cast<std::int64_t>(status));
  put(out, "failure", static_cast<std::int64_t>(failure));
  put(out, "data", bytes);
  // Where the body ended decides where the next request begins.
  if (status == ChunkStatus::kEnd) put(out, "at", static_cast<std::int64_t>(stream.taken()));
  return out;
}

}  // namespace
}  // namespace bare::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  bare::fuzz::check_every_split(wire, 2, bare::fuzz::decode);
  return 0;
}
