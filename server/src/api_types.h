#pragma once

#include "core/async/task.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <variant>

namespace halvoren::cloud {

// One REST call as the handlers see it, whatever carried it in.
struct ApiRequest {
  QString method;  // "GET", "POST", ...
  QString path;
  QUrlQuery query;
  QByteArray authorization;  // the raw Authorization header value
  QByteArray body;
  QString address;  // the caller's address, one key per host
};

struct ApiReply {
  int status = 200;
  QJsonObject body;
};

// Most calls are answered at once; those that check or make a password hash finish later.
using ApiOutcome = std::variant<ApiReply, Task<ApiReply>>;

inline ApiReply apiError(int status, const QString& code) {
  return ApiReply{status, QJsonObject{{"ok", false}, {"error", code}}};
}

// The bearer token of a request, or "" when there is none.
QString bearerToken(const QByteArray& authorization);

}  // namespace halvoren::cloud
