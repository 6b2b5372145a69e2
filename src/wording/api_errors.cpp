/*
 * Words a caught exception as one sentence for the user. The exception_ptr form unwraps the error
 * and passes it to the form that tests its concrete type. HTTP failures go from the most specific
 * evidence to the least: the error code in the body, then the status, then the failure kind, then
 * the message text. Codes without a sentence here are looked up in SessionLabels, so the two
 * tables work together.
 */
#include "wording/api_errors.h"

#include "core/http_failure.h"
#include "core/local_prefs.h"
#include "core/secret_store.h"
#include "services/cloud/cloud_error.h"
#include "wording/session_labels.h"
#include "wording/store_wording.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

namespace halvoren {

namespace {

// The "error" member of a JSON object body as text; empty when absent, null or unreadable.
QString bodyErrorCode(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  // Unparsable input yields a null document, which is no object either, so both cases end here.
  if (!doc.isObject()) return {};
  const QJsonValue v = doc.object().value(QStringLiteral("error"));
  switch (v.type()) {
    case QJsonValue::String:
      return v.toString();
    case QJsonValue::Double:
      // Goes through QVariant because QJsonValue::toString() gives an empty string for a number;
      // 42 becomes "42".
      return v.toVariant().toString();
    case QJsonValue::Bool:
      return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    // Null and a missing member, which reads as Undefined, both land here and count as no code.
    default:
      return {};
  }
}

QString fromHttpFailure(const HttpFailure& f) {
  if (f.response) {
    const QString code = bodyErrorCode(f.response->body);
    // The codes tested here win over SessionLabels; matching is exact and case-sensitive.
    if (code == QLatin1String("invalid_credentials")) return QStringLiteral("邮箱或密码错误");
    if (code == QLatin1String("email_already_registered")) return QStringLiteral("该邮箱已注册，请直接登录");
    if (code == QLatin1String("user_disabled")) return QStringLiteral("账号已被禁用");
    // The service's rules for what it is sent, said as rules.
    if (code == QLatin1String("invalid_password"))
      return QStringLiteral("密码长度不符合要求：账号密码至少 6 位");
    if (code == QLatin1String("invalid_email")) return QStringLiteral("邮箱格式不正确");
    if (code == QLatin1String("invalid_name")) return QStringLiteral("名称过长");
    if (code == QLatin1String("invalid_request")) return QStringLiteral("请求内容不完整，请检查后重试");
    if (code == QLatin1String("server_busy")) return QStringLiteral("服务器繁忙，请稍后再试");
    if (!code.isEmpty()) {
      // failReason() hands back a code it does not know, so an equal result means "no label".
      // "rate_limited" gets its label, while an unknown code with status 422 gives "请求未被接受（HTTP
      // 422）".
      const QString label = SessionLabels::failReason(code);
      // A code nobody worded is the service's own word for it, not the user's.
      if (label != code) return label;
      return QStringLiteral("请求未被接受（HTTP %1）").arg(f.response->status);
    }

    // Reached only when the body gave no code. A bare 401 is read as wrong credentials, whereas a
    // 401 carrying "unauthorized" has already returned the label for an expired login. Other
    // statuses fall through to the failure kind.
    switch (f.response->status) {
      case 401:
        return QStringLiteral("邮箱或密码错误");
      case 409:
        return QStringLiteral("请求冲突，请稍后重试");
      case 429:
        return QStringLiteral("请求过于频繁，请稍后再试");
      default:
        break;
    }
  }

  switch (f.kind) {
    case HttpFailureKind::ConnectionTimeout:
    case HttpFailureKind::SendTimeout:
    case HttpFailureKind::ReceiveTimeout:
      return QStringLiteral("连接超时，请检查网络后重试");
    case HttpFailureKind::BadCertificate:
      return QStringLiteral("HTTPS 证书校验失败，请检查系统时间或网络代理");
    case HttpFailureKind::BadResponse:
      // A status of 500 reads "HTTP 500 服务器响应异常"; "-" takes the number's place when there is no
      // response.
      return QStringLiteral("HTTP ") +
             (f.response ? QString::number(f.response->status) : QStringLiteral("-")) +
             QStringLiteral(" 服务器响应异常");
    case HttpFailureKind::Cancelled:
      return QStringLiteral("请求已取消");
    case HttpFailureKind::ConnectionError:
      return QStringLiteral("无法连接服务器，请检查网络或 API 地址");
    // These kinds say nothing about the cause, so the message is searched instead.
    case HttpFailureKind::None:
    case HttpFailureKind::Unknown:
      break;
  }

  const QString& m = f.message;
  if (m.contains(QLatin1String("Failed host lookup")) ||
      m.contains(QLatin1String("Name or service not known")))
    return QStringLiteral("无法解析服务器域名，请检查 DNS / 网络");
  if (m.contains(QLatin1String("CERTIFICATE")) || m.contains(QLatin1String("HandshakeException")))
    return QStringLiteral("HTTPS 握手失败，请检查系统时间或代理/杀软");
  // The raw message is shown after the prefix, with a general hint in its place when it is empty.
  return QStringLiteral("网络请求失败：") + (m.isEmpty() ? QStringLiteral("请检查网络与防火墙") : m);
}

}  // namespace

QString ApiErrors::friendly(const std::exception& error) {
  // Only this one code is worded here; a CloudError with another code goes on to the tests below.
  // The sentence equals AppWording::lanConnectFailed() but is written out separately, so changing
  // one does not change the other.
  if (const auto* cloud = dynamic_cast<const CloudError*>(&error);
      cloud && cloud->code == QLatin1String("lan_connect_failed"))
    return QStringLiteral("无法连接到局域网设备");
  if (const auto* http = dynamic_cast<const HttpFailure*>(&error)) return fromHttpFailure(*http);
  if (const auto* store = dynamic_cast<const SecretStoreUnavailable*>(&error))
    return store->reason == SecretStoreUnavailable::Reason::locked ? StoreWording::keyringLocked()
                                                                   : StoreWording::credentialsFailed();
  if (dynamic_cast<const PreferencesStoreError*>(&error)) return StoreWording::preferencesFailed();
  QString text = QString::fromUtf8(error.what());
  const qsizetype at = text.indexOf(QLatin1String("Exception: "));
  // The marker is 11 characters long, trailing space included: "Exception: disk full" becomes
  // "disk full". Only the first occurrence is removed.
  if (at >= 0) text.remove(at, 11);
  return text;
}

QString ApiErrors::friendly(const std::exception_ptr& error) {
  // Anything that is not a std::exception carries no text of its own.
  if (!error) return QStringLiteral("未知错误");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Caught by reference, so the object keeps its concrete type and the dynamic_casts in the
    // other overload can recognise it.
    return friendly(e);
  } catch (...) {
    return QStringLiteral("未知错误");
  }
}

}  // namespace halvoren
