#include "hash_jobs.h"

#include "core/async/completer.h"

#include <QThreadPool>

#include <optional>
#include <stdexcept>

namespace halvoren::cloud {

Task<QString> hashOffLoop(PasswordHasher hasher, QString password) {
  Completer<std::optional<QString>> done;
  QThreadPool::globalInstance()->start([hasher, password, done]() mutable {
    std::optional<QString> result;
    try {
      result = hasher.hash(password);
    } catch (const std::exception&) {
    }
    done.completeFromAnyThread(result);
  });
  const std::optional<QString> result = co_await done.wait();
  if (!result) throw std::runtime_error("password hashing failed");
  co_return *result;
}

Task<bool> verifyOffLoop(PasswordHasher hasher, QString storedHash, QString password) {
  Completer<bool> done;
  QThreadPool::globalInstance()->start([hasher, storedHash, password, done]() mutable {
    done.completeFromAnyThread(hasher.verify(storedHash, password));
  });
  co_return co_await done.wait();
}

Task<> burnOffLoop(PasswordHasher hasher, QString password) {
  Completer<> done;
  QThreadPool::globalInstance()->start([hasher, password, done]() mutable {
    hasher.burn(password);
    done.completeFromAnyThread();
  });
  co_await done.wait();
}

}  // namespace halvoren::cloud
