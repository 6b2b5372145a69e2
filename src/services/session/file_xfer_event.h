#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace halvoren {

// One file-transfer or clipboard notice for the screens. Only `kind` is always set.
struct FileXferEvent {
  QString kind;
  std::optional<QString> name;
  std::optional<int> percent;
  std::optional<QString> speed;
  std::optional<QString> path;
  std::optional<QString> error;
};

}  // namespace halvoren

Q_DECLARE_METATYPE(halvoren::FileXferEvent)
