#pragma once

#include "services/session/file_chunk_codec.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace halvoren::fuzz {

// One message a peer might send on a session channel. Raw bytes reach the parsers as they are;
// the shaped kinds put the fuzzer's bytes into the fields of a well-formed message, so the
// states behind the first checks (a file being received, a chunk in sequence) are reached.
struct PeerMessage {
  bool binary = false;
  QByteArray bytes;
};

inline QString fuzzText(FuzzedDataProvider& in, size_t maxBytes = 64) {
  return QString::fromStdString(in.ConsumeRandomLengthString(maxBytes));
}

inline QJsonValue fuzzScalar(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return fuzzText(in);
    case 1:
      return double(in.ConsumeIntegral<int64_t>());
    case 2:
      return in.ConsumeFloatingPoint<double>();
    case 3:
      return in.ConsumeBool();
    default:
      return QJsonValue();
  }
}

// Few ids, so the messages of one input keep meeting the same transfer.
inline QString fuzzTransferId(FuzzedDataProvider& in) {
  static const char* const ids[] = {"1-0", "2-1", "a_b", "", "../x", "id with space"};
  return QString::fromLatin1(ids[in.ConsumeIntegralInRange<size_t>(0, std::size(ids) - 1)]);
}

inline PeerMessage nextPeerMessage(FuzzedDataProvider& in, const QStringList& types) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:  // raw text
      return {false, QByteArray::fromStdString(in.ConsumeRandomLengthString(1024))};
    case 1:  // raw binary
      return {true, QByteArray::fromStdString(in.ConsumeRandomLengthString(1024))};
    case 2: {  // a chunk frame of a known transfer
      const QString id = fuzzTransferId(in);
      const auto index = in.ConsumeIntegralInRange<quint64>(0, 80);
      const QByteArray payload = QByteArray::fromStdString(in.ConsumeRandomLengthString(512));
      return {true, FileChunkCodec::encode(payload, id, index)};
    }
    default: {  // a message of a known type with fuzzed fields
      QJsonObject message;
      message.insert(QStringLiteral("type"),
                     types.value(in.ConsumeIntegralInRange<int>(0, int(types.size()) - 1)));
      message.insert(QStringLiteral("id"), fuzzTransferId(in));
      static const char* const fields[] = {
          "name",    "size",     "index", "sha256", "error",      "data",   "resumeFrom", "resumeIndex",
          "text",    "allowed",  "x",     "y",      "keyCode",    "down",   "button",     "delta",
          "visible", "sourceId", "mime",  "on",     "selectedId", "sources"};
      const int count = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < count; ++i)
        message.insert(
            QString::fromLatin1(fields[in.ConsumeIntegralInRange<size_t>(0, std::size(fields) - 1)]),
            fuzzScalar(in));
      return {false, QJsonDocument(message).toJson(QJsonDocument::Compact)};
    }
  }
}

}  // namespace halvoren::fuzz
