#pragma once

#include "embedded_web_file.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvoren::cloud {

// An answer for a static file, ready to be written by the network layer.
struct WebAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // points into the embedded data; empty for 304
};

// The browser viewer's files, served at the site's root beside the API. Everything the page
// needs ships with it, so the policy lets the page reach nothing but its own origin.
class WebAssets {
 public:
  explicit WebAssets(std::span<const EmbeddedWebFile> files);

  // The answer for a GET of `path`, or none when no file has that path (the API's own 404
  // then applies). `acceptEncoding` and `ifNoneMatch` are the request's raw header values.
  std::optional<WebAnswer> answer(std::string_view path, std::string_view acceptEncoding,
                                  std::string_view ifNoneMatch) const;

  std::size_t fileCount() const { return _files.size(); }

  static const char* const kContentSecurityPolicy;

 private:
  std::span<const EmbeddedWebFile> _files;
};

}  // namespace halvoren::cloud
