// The binary chunk frame of the transfer channel, as the receiver decodes it.
#include "services/session/file_chunk_codec.h"

#include <cstdint>
#include <cstdlib>

using halvoren::FileChunkCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray frame(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<FileChunkCodec::Chunk> chunk = FileChunkCodec::decode(frame);
  if (!chunk) return 0;
  // Whatever was accepted must survive a round trip with its payload and index intact (the id
  // may come back with invalid UTF-8 replaced).
  const std::optional<FileChunkCodec::Chunk> again =
      FileChunkCodec::decode(FileChunkCodec::encode(chunk->payload, chunk->id, chunk->index));
  if (!again || again->payload != chunk->payload || again->index != chunk->index) std::abort();
  return 0;
}
