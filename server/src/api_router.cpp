/*
 * Picks the handler for a REST request from its path and method. The fixed paths and the prefix
 * are settled first, then the body of a POST, then the path's segments. A handler's reply, ready
 * or still pending, goes back to the caller unchanged as an ApiOutcome.
 */
#include "api_router.h"

#include "json_input.h"

#include <QStringList>

namespace halvoren::cloud {

ApiOutcome ApiRouter::route(const ApiRequest& request) {
  const QString& path = request.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  if (path == "/ws") return apiError(426, "upgrade_required");
  if (path == "/healthz") return _site.health();
  if (!path.startsWith("/api/v1/")) return apiError(404, "not_found");

  // Bodies are read only on the calls that take one; each must be a JSON object.
  JsonInput body;
  // Runs before the path is matched, so a POST with broken JSON to an unknown path under the
  // prefix gets 400, not 404.
  if (post) {
    if (request.body.size() > kMaxBodyBytes) return apiError(413, "body_too_large");
    if (!request.body.trimmed().isEmpty()) {
      body = parseJsonObject(request.body);
      if (!body.ok()) return apiError(400, body.error);
    }
  }
  // For a known path called with another method; a path that matches nothing falls through to the
  // 404 at the end.
  const ApiReply wrongMethod = apiError(405, "method_not_allowed");

  // "/api/v1/devices/42/password" gives "devices", "42", "password". A trailing slash adds an
  // empty part, so "devices/" has two and ends as 404.
  const QStringList parts = path.mid(8).split('/');  // after "/api/v1/"
  const QString first = parts.value(0);
  if (first == "auth" && parts.size() == 2) {
    const QString what = parts[1];
    if (what == "register") return post ? _auth.registerAccount(body.object, request.address) : wrongMethod;
    if (what == "login") return post ? _auth.login(body.object, request.address) : wrongMethod;
    if (what == "me") return get ? ApiOutcome(_auth.me(request)) : wrongMethod;
    if (what == "logout") return post ? ApiOutcome(_auth.logout(request)) : wrongMethod;
  } else if (first == "devices") {
    if (parts.size() == 1) {
      if (post) return _devices.create(request, body.object);
      if (get) return _devices.list(request);
      return wrongMethod;
    }
    // "devices//password" also has three parts; the empty check keeps a blank id from the handler.
    if (parts.size() == 3 && parts[2] == "password" && !parts[1].isEmpty()) {
      return post ? _devices.resetPassword(request, parts[1], body.object) : wrongMethod;
    }
  } else if (first == "sessions") {
    if (parts.size() == 1) return post ? _sessions.start(request, body.object) : wrongMethod;
    if (parts.size() == 3 && parts[2] == "end" && !parts[1].isEmpty()) {
      return post ? ApiOutcome(_sessions.end(request, parts[1], body.object)) : wrongMethod;
    }
  } else if (first == "runtime" && parts.size() == 1) {
    return get ? ApiOutcome(_sessions.runtime(request)) : wrongMethod;
  } else if (path == "/api/v1/site/app/update") {
    return get ? ApiOutcome(_site.update(request)) : wrongMethod;
  }
  return apiError(404, "not_found");
}

}  // namespace halvoren::cloud
