#pragma once

#include "api_types.h"
#include "release_catalog.h"

namespace halvoren::cloud {

// /healthz and /api/v1/site/*: what anyone may ask without signing in.
class SiteHandler {
 public:
  explicit SiteHandler(const QString& releasesFile) : _releases(releasesFile) {}

  ApiReply health() const;
  ApiReply update(const ApiRequest& request);

 private:
  ReleaseCatalog _releases;
};

}  // namespace halvoren::cloud
