#include "ui/app/auth_refresh.h"

#include "services/cloud/auth_user_notifier.h"

namespace halvoren::ui {

AuthRefresh::AuthRefresh(AuthUserNotifier& user, QObject* parent)
    : QObject(parent), _signedIn(user.state().has_value()) {
  connect(&user, &AuthUserNotifier::stateChanged, this, [this](const std::optional<CloudUser>& next) {
    if (next.has_value() == _signedIn) return;
    _signedIn = next.has_value();
    emit changed();
  });
}

}  // namespace halvoren::ui
