#include "services/session/file_chunk_codec.h"

#include <QtEndian>

namespace halvoren {

QByteArray FileChunkCodec::header(const QString& id, quint64 index) {
  const QByteArray idBytes = id.toUtf8().left(maxIdBytes);
  QByteArray frame;
  frame.reserve(headerBytes + idBytes.size());
  frame.append('H').append('V').append(char(1)).append(char(1));
  char indexBytes[4];
  qToBigEndian<quint32>(quint32(index & 0xffffffffu), indexBytes);
  frame.append(indexBytes, 4);
  frame.append(char(quint8(idBytes.size())));
  frame.append(idBytes);
  return frame;
}

QByteArray FileChunkCodec::encode(const QByteArray& payload, const QString& id, quint64 index) {
  QByteArray frame = header(id, index);
  frame.append(payload);
  return frame;
}

std::optional<FileChunkCodec::Chunk> FileChunkCodec::decode(const QByteArray& frame) {
  // The extra byte makes 10 the shortest accepted frame, so bytes[8], the id length, is there to
  // read. A frame with neither id nor payload has only 9 bytes and is refused.
  if (frame.size() < headerBytes + 1) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uchar*>(frame.constData());
  if (bytes[0] != 0x48 || bytes[1] != 0x56 || bytes[2] != 1 || bytes[3] != 1) return std::nullopt;
  const int idLength = bytes[8];
  if (frame.size() < headerBytes + idLength) return std::nullopt;
  Chunk chunk;
  chunk.index = qFromBigEndian<quint32>(bytes + 4);
  chunk.id = QString::fromUtf8(frame.constData() + headerBytes, idLength);
  chunk.payload = frame.mid(headerBytes + idLength);
  return chunk;
}

}  // namespace halvoren
