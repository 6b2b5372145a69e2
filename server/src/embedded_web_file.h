#pragma once

#include <cstddef>
#include <span>

namespace halvoren::cloud {

// One file of the browser viewer as the build compiled it into the service. The build names
// every file but the page itself after a hash of its content, so those can be cached for good.
struct EmbeddedWebFile {
  const char* path;  // the request path: "/" for the page, "/assets/…" for the rest
  const char* contentType;
  const char* etag;  // quoted, as it goes into the header
  bool immutable;    // the path changes whenever the content does
  const unsigned char* data;
  std::size_t size;
  // The gzip form, or none (size 0) where compressing does not pay (fonts, images).
  const unsigned char* gzipData;
  std::size_t gzipSize;
};

// What the build embedded; empty when the viewer was not built.
std::span<const EmbeddedWebFile> embeddedWebFiles();

}  // namespace halvoren::cloud
