#pragma once

#include <QDebug>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace halvoren {

// Where the native runner registers platform backends. Each contract (input injection,
// capture, credentials…) may have several candidates in order of preference; create() tries
// them in that order and logs which one it chose.
class PluginRegistry {
 public:
  template <class Contract>
  using Factory = std::function<std::unique_ptr<Contract>()>;

  template <class Contract>
  void add(QString name, Factory<Contract> factory) {
    auto& list = _entries[std::type_index(typeid(Contract))];
    // Type-erased as a raw pointer; create<Contract>() casts back to the same type.
    list.push_back(Entry{std::move(name), [f = std::move(factory)]() -> void* { return f().release(); }});
  }

  // The first candidate whose factory yields a backend; nullptr when none does.
  template <class Contract>
  std::unique_ptr<Contract> create(const char* tag) const {
    auto it = _entries.find(std::type_index(typeid(Contract)));
    if (it == _entries.end()) {
      qDebug().noquote() << QStringLiteral("[%1] no backend registered").arg(QLatin1String(tag));
      return nullptr;
    }
    for (const auto& entry : it->second) {
      if (void* made = entry.make()) {
        qDebug().noquote() << QStringLiteral("[%1] backend: %2").arg(QLatin1String(tag), entry.name);
        return std::unique_ptr<Contract>(static_cast<Contract*>(made));
      }
      qDebug().noquote() << QStringLiteral("[%1] backend %2 unavailable").arg(QLatin1String(tag), entry.name);
    }
    return nullptr;
  }

  template <class Contract>
  std::vector<QString> names() const {
    std::vector<QString> out;
    auto it = _entries.find(std::type_index(typeid(Contract)));
    if (it != _entries.end())
      for (const auto& e : it->second) out.push_back(e.name);
    return out;
  }

 private:
  struct Entry {
    QString name;
    std::function<void*()> make;
  };

  std::map<std::type_index, std::vector<Entry>> _entries;
};

}  // namespace halvoren
