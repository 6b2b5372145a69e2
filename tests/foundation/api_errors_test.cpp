/*
 * Pins the sentence ApiErrors::friendly gives a user for a failure. HTTP failures run through a
 * table: failure() builds the error, and one parameterised test passes it to friendly both as an
 * exception_ptr and as a plain reference, expecting the same wording. The separate tests below
 * cover what the table cannot hold: ordinary exceptions, failures of the local stores, and values
 * that carry no message. The expected texts are exact, so a change of wording has to be made here
 * too.
 */
#include "wording/api_errors.h"
#include "core/http_failure.h"
#include "core/local_prefs.h"
#include "core/secret_store.h"
#include "wording/store_wording.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace halvoren {
namespace {

// Builds one table row's error from as little as its kind. A body counts only together with a
// status, since without one no response is attached and the body is dropped.
HttpFailure failure(HttpFailureKind kind, std::optional<int> status = {}, QByteArray body = {},
                    QString message = {}) {
  std::optional<HttpResponse> response;
  // An absent response is different from an empty one: failure(K::BadResponse) leaves the optional
  // unset and is worded with "HTTP -", while failure(K::BadResponse, 401) carries a response with
  // an empty body.
  if (status) response = HttpResponse{*status, std::move(body), {}, {}};
  return HttpFailure(kind, std::move(response), std::move(message));
}

// The error is held by value, so a row stays valid for as long as the test framework keeps the
// parameter. The expected text is compared as UTF-8 bytes.
struct ErrorCase {
  const char* name;
  HttpFailure error;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ApiErrorsHttpTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ApiErrorsHttpTest, Wording) {
  const ErrorCase& c = GetParam();
  // The rows get numbers, not names, in the generated test names, so the streamed name is what
  // identifies a failing one.
  EXPECT_EQ(ApiErrors::friendly(std::make_exception_ptr(c.error)).toStdString(), c.expected) << c.name;
  // The same failure seen through a plain reference is worded the same way.
  const std::exception& asBase = c.error;
  // The static type is now std::exception, so the HTTP details can only be reached through the
  // object's dynamic type. Copying asBase into an exception_ptr instead would slice them off.
  EXPECT_EQ(ApiErrors::friendly(asBase).toStdString(), c.expected) << c.name;
}

using K = HttpFailureKind;

// Rows run from the most specific source to the least: body code, status, kind, message. For
// example, null_code_409 has no usable code, so status 409 picks the conflict sentence;
// array_body_500 has neither a code nor a sentence for its status, so the BadResponse kind
// supplies the text with 500 filled in.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiErrorsHttpTest,
    ::testing::Values(
        // The body's error code wins over the status.
        ErrorCase{"body_user_disabled_on_401", failure(K::BadResponse, 401, R"({"error":"user_disabled"})"),
                  "账号已被禁用"},
        ErrorCase{"body_invalid_credentials",
                  failure(K::BadResponse, 400, R"({"error":"invalid_credentials"})"), "邮箱或密码错误"},
        ErrorCase{"body_email_registered",
                  failure(K::BadResponse, 409, R"({"error":"email_already_registered"})"),
                  "该邮箱已注册，请直接登录"},
        ErrorCase{"body_code_with_session_label",
                  failure(K::BadResponse, 404, R"({"error":"device_not_found"})"), "未找到该识别码"},
        // A code nobody worded never reaches the user as it is.
        ErrorCase{"body_code_without_label", failure(K::BadResponse, 400, R"({"error":"quota_exceeded"})"),
                  "请求未被接受（HTTP 400）"},
        ErrorCase{"body_numeric_code", failure(K::BadResponse, 400, R"({"error":42})"),
                  "请求未被接受（HTTP 400）"},
        ErrorCase{"body_short_password", failure(K::BadResponse, 400, R"({"error":"invalid_password"})"),
                  "密码长度不符合要求：账号密码至少 6 位"},
        ErrorCase{"body_invalid_email", failure(K::BadResponse, 400, R"({"error":"invalid_email"})"),
                  "邮箱格式不正确"},
        // An empty, null or missing code falls through to the status and then the kind.
        ErrorCase{"empty_code_401", failure(K::BadResponse, 401, R"({"error":""})"), "邮箱或密码错误"},
        ErrorCase{"null_code_409", failure(K::BadResponse, 409, R"({"error":null})"), "请求冲突，请稍后重试"},
        ErrorCase{"empty_body_401", failure(K::BadResponse, 401), "邮箱或密码错误"},
        ErrorCase{"status_429", failure(K::BadResponse, 429, "slow down"), "请求过于频繁，请稍后再试"},
        ErrorCase{"array_body_500", failure(K::BadResponse, 500, R"(["error"])"), "HTTP 500 服务器响应异常"},
        ErrorCase{"no_error_field_500", failure(K::BadResponse, 500, R"({"message":"boom"})"),
                  "HTTP 500 服务器响应异常"},
        ErrorCase{"bad_response_without_response", failure(K::BadResponse), "HTTP - 服务器响应异常"},
        ErrorCase{"connect_timeout", failure(K::ConnectionTimeout), "连接超时，请检查网络后重试"},
        ErrorCase{"send_timeout", failure(K::SendTimeout), "连接超时，请检查网络后重试"},
        ErrorCase{"receive_timeout", failure(K::ReceiveTimeout), "连接超时，请检查网络后重试"},
        ErrorCase{"bad_certificate", failure(K::BadCertificate),
                  "HTTPS 证书校验失败，请检查系统时间或网络代理"},
        ErrorCase{"cancelled", failure(K::Cancelled), "请求已取消"},
        ErrorCase{"connection_error", failure(K::ConnectionError), "无法连接服务器，请检查网络或 API 地址"},
        // Unknown kind: by message, DNS first even when a certificate is mentioned too.
        ErrorCase{"unknown_dns_and_cert",
                  failure(K::Unknown, {}, {}, "Failed host lookup: api (CERTIFICATE_VERIFY_FAILED)"),
                  "无法解析服务器域名，请检查 DNS / 网络"},
        ErrorCase{"unknown_name_not_known", failure(K::Unknown, {}, {}, "Name or service not known"),
                  "无法解析服务器域名，请检查 DNS / 网络"},
        ErrorCase{"unknown_handshake", failure(K::Unknown, {}, {}, "HandshakeException: bad"),
                  "HTTPS 握手失败，请检查系统时间或代理/杀软"},
        ErrorCase{"unknown_lowercase_certificate_is_not_matched", failure(K::Unknown, {}, {}, "certificate"),
                  "网络请求失败：certificate"},
        ErrorCase{"unknown_other_message", failure(K::Unknown, {}, {}, "socket closed"),
                  "网络请求失败：socket closed"},
        ErrorCase{"unknown_empty_message", failure(K::Unknown), "网络请求失败：请检查网络与防火墙"}));

TEST(ApiErrorsOtherTest, NonHttpErrorsShowTheirMessageWithoutTheFirstExceptionPrefix) {
  EXPECT_EQ(ApiErrors::friendly(std::make_exception_ptr(std::runtime_error("login_failed"))), "login_failed");
  EXPECT_EQ(ApiErrors::friendly(std::make_exception_ptr(std::runtime_error("Exception: sha256_mismatch"))),
            "sha256_mismatch");
  // Only the leading prefix goes; the second "Exception: " belongs to the message and stays.
  EXPECT_EQ(ApiErrors::friendly(std::runtime_error("Exception: a Exception: b")), "a Exception: b");
  // Text beyond ASCII must survive the conversion from the exception's bytes to a QString.
  EXPECT_EQ(ApiErrors::friendly(std::make_exception_ptr(std::runtime_error("设备离线"))), "设备离线");
}

TEST(ApiErrorsOtherTest, StoreFailuresAreWordedByTheirKindNeverByTheirText) {
  using Reason = SecretStoreUnavailable::Reason;
  EXPECT_EQ(ApiErrors::friendly(
                std::make_exception_ptr(SecretStoreUnavailable("keyring locked; x", Reason::locked))),
            StoreWording::keyringLocked());
  // With no reason passed, the general credentials sentence is expected, and the file path in the
  // message must not show through.
  EXPECT_EQ(ApiErrors::friendly(SecretStoreUnavailable("cannot write /x/secrets.json: No space")),
            StoreWording::credentialsFailed());
  EXPECT_EQ(ApiErrors::friendly(PreferencesStoreError("cannot write /x/preferences.ini")),
            StoreWording::preferencesFailed());
}

TEST(ApiErrorsOtherTest, ValuesWithoutTextStillGetASentence) {
  // A thrown int is no std::exception, so there is no what() to read. The empty pointer below is a
  // separate case, because rethrowing a null exception_ptr is undefined behaviour.
  EXPECT_FALSE(ApiErrors::friendly(std::make_exception_ptr(42)).isEmpty());
  EXPECT_FALSE(ApiErrors::friendly(std::exception_ptr()).isEmpty());
}

}  // namespace
}  // namespace halvoren
