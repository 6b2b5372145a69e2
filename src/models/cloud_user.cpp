/*
 * Reads the account record from JSON; a missing or null e-mail becomes empty text.
 */
#include "models/cloud_user.h"

#include "models/json_text.h"

namespace halvoren {

CloudUser CloudUser::fromJson(const QJsonObject& user) {
  return CloudUser{jsonTextOr(user.value(QStringLiteral("email")))};
}

}  // namespace halvoren
