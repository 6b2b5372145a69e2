#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <exception>

namespace halvoren::cloud_reply {

// The reply must be a JSON object; MalformedReplyError otherwise.
QJsonObject requireObject(const QJsonValue& reply, const char* what = "reply");

// True only when "ok" is JSON true.
bool isOk(const QJsonObject& reply);

// The reply's "error" code as text, or `fallback` when it has none.
QString errorCode(const QJsonObject& reply, const QString& fallback);

// Fails with CloudError(errorCode) unless the reply's "ok" is true.
void requireOk(const QJsonObject& reply, const QString& fallback);

// An array of objects under `key` (missing or null counts as empty); MalformedReplyError when
// the value or one of its elements has another type.
QList<QJsonObject> objectList(const QJsonObject& parent, const QString& key);

// The service's failure code behind an error ("bad_device_password", "not_logged_in"): the code
// of a CloudError, or the "error" member of a failed reply's body. Empty when there is none, or
// when the text is not shaped as a code (lower-case snake case): a worded message is no code.
QString failureCode(const std::exception_ptr& error);

}  // namespace halvoren::cloud_reply
