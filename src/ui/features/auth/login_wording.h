#pragma once

#include <QString>

namespace halvoren {

// The sign-in and registration screen.
class LoginWording {
 public:
  static QString tagline() { return QStringLiteral("打洞优先的远程桌面"); }
  static QString nickname() { return QStringLiteral("昵称"); }
  static QString email() { return QStringLiteral("邮箱"); }
  static QString password() { return QStringLiteral("密码"); }
  static QString busy() { return QStringLiteral("请稍候…"); }
  static QString registerAction() { return QStringLiteral("注册"); }
  static QString loginAction() { return QStringLiteral("登录"); }
  static QString toLogin() { return QStringLiteral("已有账号？去登录"); }
  static QString toRegister() { return QStringLiteral("没有账号？注册"); }
  static QString apiFooter(const QString& apiBase) { return QStringLiteral("API：") + apiBase; }
};

}  // namespace halvoren
