#include "web_assets.h"

#include <algorithm>
#include <cctype>

namespace halvoren::cloud {

namespace {

// Whether a list header (Accept-Encoding) names `token` with a quality above zero.
bool acceptsToken(std::string_view header, std::string_view token) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    std::string_view name = item.substr(0, semicolon);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    const bool same = name.size() == token.size() &&
                      std::equal(name.begin(), name.end(), token.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == b;
                      });
    if (!same) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view params = item.substr(semicolon + 1);
    params.remove_prefix(std::min(params.find_first_not_of(' '), params.size()));
    // "q=0", "q=0.0", "q=0.000" refuse the coding; any other weight accepts it.
    if (params.starts_with("q=")) {
      const std::string_view q = params.substr(2);
      return q.find_first_not_of("0. ") != std::string_view::npos;
    }
    return true;
  }
  return false;
}

// If-None-Match is a list of entity tags, or "*".
bool matchesEtag(std::string_view header, std::string_view etag) {
  if (header.empty()) return false;
  if (header.find('*') != std::string_view::npos) return true;
  return header.find(etag) != std::string_view::npos;
}

}  // namespace

// Scripts, styles and fonts from the page's own origin only, no inline code, the API and /ws on
// the same origin, video from the peer connection (a MediaStream needs no source), pictures the
// page draws itself (blob:, data:) and nothing framing the page.
const char* const WebAssets::kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

WebAssets::WebAssets(std::span<const EmbeddedWebFile> files) : _files(files) {}

std::optional<WebAnswer> WebAssets::answer(std::string_view path, std::string_view acceptEncoding,
                                           std::string_view ifNoneMatch) const {
  if (path == "/index.html") path = "/";
  const auto it =
      std::find_if(_files.begin(), _files.end(), [path](const EmbeddedWebFile& f) { return path == f.path; });
  if (it == _files.end()) return std::nullopt;
  const EmbeddedWebFile& file = *it;

  WebAnswer out;
  auto& h = out.headers;
  h.emplace_back("ETag", file.etag);
  // Hashed names never change content; the page itself is checked every time, so a new build
  // reaches browsers on their next load.
  h.emplace_back("Cache-Control", file.immutable ? "public, max-age=31536000, immutable" : "no-cache");
  if (file.gzipSize > 0) h.emplace_back("Vary", "Accept-Encoding");
  h.emplace_back("X-Content-Type-Options", "nosniff");
  h.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  h.emplace_back("Referrer-Policy", "no-referrer");
  h.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  if (matchesEtag(ifNoneMatch, file.etag)) {
    out.status = 304;
    return out;
  }
  h.emplace_back("Content-Type", file.contentType);
  if (file.gzipSize > 0 && acceptsToken(acceptEncoding, "gzip")) {
    h.emplace_back("Content-Encoding", "gzip");
    out.body = std::string_view(reinterpret_cast<const char*>(file.gzipData), file.gzipSize);
  } else {
    out.body = std::string_view(reinterpret_cast<const char*>(file.data), file.size);
  }
  return out;
}

}  // namespace halvoren::cloud
