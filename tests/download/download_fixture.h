// What the download tests share: a loopback HTTPS server with a certificate authority of the
// test's own, manifests that point at it, and ways to look at the outcome of a download.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "download/https_test_server.h"
#include "download/test_certificates.h"
#include "manifest/bootstrap_failure.h"
#include "manifest/bootstrap_manifest.h"
#include "manifest/manifest_coding.h"
#include "support/manifest_fixture.h"
#include "support/temp_dir.h"

namespace varnello::testing {

// A valid manifest whose package is `url`, `payloadBytes` long, with an optional embedded prefix.
inline BootstrapManifest manifestFor(const std::string& url,
                                     std::int64_t payloadBytes,
                                     std::optional<std::int64_t> embeddedPackageBytes = {}) {
  auto json = validManifestJSON();
  json["payloadURL"] = url;
  json["payloadBytes"] = payloadBytes;
  if (embeddedPackageBytes) {
    json["embeddedPackageBytes"] = *embeddedPackageBytes;
  }
  return decodeManifest(json.dump());
}

// The progress reports of one download, as they arrived on its writer thread.
class ProgressLog {
 public:
  std::function<void(std::int64_t)> callback() {
    return [this](std::int64_t total) {
      std::lock_guard lock(mutex_);
      values_.push_back(total);
    };
  }
  std::vector<std::int64_t> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  bool any() const { return !values().empty(); }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> values_;
};

// The failure kind that `error` is at its top, or nothing when it is no BootstrapFailure.
inline std::optional<BootstrapFailure> failureOf(const std::exception_ptr& error) {
  if (!error) {
    return std::nullopt;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& thrown) {
    if (thrown.code().category() == bootstrapFailureCategory()) {
      return static_cast<BootstrapFailure>(thrown.code().value());
    }
  } catch (...) {
  }
  return std::nullopt;
}

// The first code of `category` in the chain of `error` and the errors nested under it.
inline std::optional<int> codeInChain(std::exception_ptr error,
                                      const std::error_category& category) {
  while (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
      if (const auto* system = dynamic_cast<const std::system_error*>(&thrown);
          system && system->code().category() == category) {
        return system->code().value();
      }
      const auto* nested = dynamic_cast<const std::nested_exception*>(&thrown);
      error = nested ? nested->nested_ptr() : nullptr;
    } catch (...) {
      error = nullptr;
    }
  }
  return std::nullopt;
}

// The names in `folder`, sorted.
inline std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A loopback HTTPS server whose certificate for 127.0.0.1 is signed by an authority of the
// test's own, whose certificate is in `authorityFile`.
class ServerFixture {
 public:
  ServerFixture() { authority.writeCertificate(authorityFile); }

  TempDir dir;
  TestAuthority authority;
  const std::filesystem::path authorityFile = dir / "authority.pem";
  ServerIdentity identity = authority.issue("IP:127.0.0.1");
  HttpsTestServer server{identity};
};

}  // namespace varnello::testing
