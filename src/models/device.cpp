/*
 * Builds a registry entry from JSON, turning missing or null fields into empty text and numeric
 * ids into decimal text.
 */
#include "models/device.h"

#include "models/json_text.h"

namespace halvoren {

Device Device::fromJson(const QJsonObject& device) {
  return Device{jsonTextOr(device.value(QStringLiteral("id"))),
                jsonTextOr(device.value(QStringLiteral("device_code"))),
                jsonTextOr(device.value(QStringLiteral("name")))};
}

}  // namespace halvoren
