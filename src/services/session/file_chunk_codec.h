#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace halvoren {

// One binary chunk frame of the transfer channel: "HV", 1, 1, the chunk index (32-bit
// big-endian), the id's length in one byte, the id (UTF-8), then the payload.
class FileChunkCodec {
 public:
  struct Chunk {
    QByteArray payload;
    QString id;
    quint32 index = 0;
  };

  static constexpr int headerBytes = 9;
  static constexpr int maxIdBytes = 255;

  // Ids longer than 255 UTF-8 bytes are cut to their first 255 bytes.
  static QByteArray encode(const QByteArray& payload, const QString& id, quint64 index);
  // The frame's bytes before the payload, for a writer that reads the payload in after them.
  static QByteArray header(const QString& id, quint64 index);
  // Nothing for a frame that is too short, has the wrong magic or claims a longer id than it
  // holds.
  static std::optional<Chunk> decode(const QByteArray& frame);
};

}  // namespace halvoren
