#pragma once

#include <QString>

#include <exception>

namespace halvoren {

// The message of a caught failure, for logs and for the bare codes services raise
// ("session_failed"); "unknown_error" for anything that is not a std::exception.
QString errorText(const std::exception_ptr& error);

}  // namespace halvoren
