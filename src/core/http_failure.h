#pragma once

#include "core/async/http_request.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace halvoren {

// What a failed cloud call raises: the failure kind, the response when the server answered
// (status and raw body), and a message that may be empty.
struct HttpFailure : std::runtime_error {
  HttpFailure(HttpFailureKind kind, std::optional<HttpResponse> response, QString message)
      : std::runtime_error(message.isEmpty() ? std::string("http_failure") : message.toStdString()),
        kind(kind),
        response(std::move(response)),
        message(std::move(message)) {}

  HttpFailureKind kind;
  std::optional<HttpResponse> response;
  QString message;
};

}  // namespace halvoren
