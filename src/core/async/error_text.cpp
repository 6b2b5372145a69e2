#include "core/async/error_text.h"

#include <stdexcept>

namespace halvoren {

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown_error");
  }
}

}  // namespace halvoren
