#pragma once

#include <QJsonObject>
#include <QString>

namespace halvoren {

// The signed-in account. Only the e-mail is read; other fields of the user object are ignored.
struct CloudUser {
  QString email;

  static CloudUser fromJson(const QJsonObject& user);
  bool operator==(const CloudUser&) const = default;
};

// What a successful sign-in or registration returns.
struct SignInResult {
  QString token;
  CloudUser user;
};

}  // namespace halvoren
