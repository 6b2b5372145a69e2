#include "ui/features/update/update_failure.h"

#include "core/async/async_errors.h"
#include "core/http_failure.h"
#include "ui/features/update/update_wording.h"

#include <QFileInfo>

namespace halvoren {

UpdateFailure UpdateFailure::classify(const std::exception_ptr& error, const QString& downloadedFile) {
  UpdateFailure out;
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure& e) {
    if (e.kind == HttpFailureKind::Cancelled) {
      out.quiet = true;
    } else {
      out.errorText = UpdateWording::downloadFailed();
    }
    return out;
  } catch (const CancelledError&) {
    out.quiet = true;
    return out;
  } catch (const std::exception& e) {
    if (!downloadedFile.isEmpty() && QFileInfo(downloadedFile).isFile()) {
      out.heldFile = downloadedFile;
      out.errorText = UpdateWording::installFailed();
    } else {
      const QString text = UpdateWording::failureText(e);
      out.errorText = text.contains(QStringLiteral("sha256")) ? UpdateWording::digestFailed()
                                                              : UpdateWording::updateFailed(text);
    }
    return out;
  } catch (...) {
    out.errorText = UpdateWording::updateFailed(QStringLiteral("unknown"));
    return out;
  }
}

}  // namespace halvoren
