#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace halvoren {

// The cloud's answer to a session start: the session id and the ICE servers the viewer
// should use, passed on as received.
struct SessionStartResult {
  QString sessionId;
  QList<QJsonObject> iceServers;
};

}  // namespace halvoren
