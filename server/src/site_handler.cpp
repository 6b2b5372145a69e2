/*
 * Answers the health probe with a fixed body, and checks an update query's parameters before
 * asking the release catalog.
 */
#include "site_handler.h"

namespace halvoren::cloud {

ApiReply SiteHandler::health() const {
  return ApiReply{200, QJsonObject{{"ok", true}}};
}

ApiReply SiteHandler::update(const ApiRequest& request) {
  const QString platform = request.query.queryItemValue("platform", QUrl::FullyDecoded);
  const QString current = request.query.queryItemValue("current", QUrl::FullyDecoded);
  const QString locale = request.query.queryItemValue("locale", QUrl::FullyDecoded);
  // An absent parameter reads as empty, which only platform may not be.
  if (platform.isEmpty() || platform.size() > 32 || current.size() > 64 || locale.size() > 32) {
    return apiError(400, "invalid_request");
  }
  const std::optional<QJsonObject> d = _releases.describe(platform, current, locale);
  // Having no release is an ordinary answer, hence 200 with ok false.
  if (!d) return ApiReply{200, QJsonObject{{"ok", false}, {"error", "no_release"}}};
  return ApiReply{200, *d};
}

}  // namespace halvoren::cloud
