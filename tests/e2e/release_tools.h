// The maker's side of a release, done with the project's own tools exactly as a maker would: the
// release tool (sign-app, package, release, bundle) and copies of the built target app
// with a build number and a resource of their own. Every call blocks until its tool has ended and
// throws std::runtime_error with the tool's diagnosis when it fails. Main test thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::e2e {

// The files that `release` writes into its output folder.
struct Release {
  std::filesystem::path folder;
  std::filesystem::path manifest;               // Payload.json
  std::optional<std::filesystem::path> prefix;  // PackageBase.bin
  std::filesystem::path published;              // the file to publish at the manifest's URL
};

class ReleaseTools {
 public:
  // `logs` receives the output of every tool run; `environment` is the tools' environment.
  ReleaseTools(std::filesystem::path logs, std::vector<std::string> environment);

  // Signs the app bundle in place; returns its cdhash.
  std::string signApp(const std::filesystem::path& identity, const std::filesystem::path& app);
  // Builds and signs a package holding the app.
  void package(const std::filesystem::path& identity,
               const std::filesystem::path& app,
               const std::filesystem::path& package);
  // Builds a package holding the app signed by the installer identity in `identity` without the
  // tool, which refuses an identity the installer would refuse: a package made elsewhere.
  static void packageElsewhere(const std::filesystem::path& identity,
                               const std::filesystem::path& app,
                               const std::filesystem::path& package);
  // Makes a release of `package` published at `url`, carrying `embedded` leading bytes.
  Release release(const std::filesystem::path& package,
                  const std::string& url,
                  std::optional<std::int64_t> embedded,
                  const std::filesystem::path& folder);
  // Lays out an installer bundle, the staged build's, with the release (which the tool checks
  // first); returns the bundle.
  std::filesystem::path bundle(const Release& release, const std::filesystem::path& folder);

  // Runs the release tool with `arguments`; its standard output.
  std::string run(const std::vector<std::string>& arguments);

 private:
  std::filesystem::path logs_;
  std::vector<std::string> environment_;
  int runs_ = 0;
};

// A signing identity made at build time whose root the staged utilities trust: "pinned" (the
// build's team) or "foreign" (another team).
std::filesystem::path trustedIdentity(const std::string& name);

// The utility that the staged installer bundle carries for the build's tool path `configured`
// (the same path when that names a system tool).
std::filesystem::path stagedUtility(std::string_view configured);

// A copy of the built target app at `destination` (a "Varnello.app" folder), unsigned, with
// CFBundleVersion `build` and a resource "Payload.bin" of `resourceBytes` bytes that depend on
// `seed`.
void copyTargetApp(const std::filesystem::path& destination,
                   const std::string& build,
                   std::size_t resourceBytes,
                   std::uint32_t seed);

// Replaces the manifest and the prefix inside the installer bundle `bundle` with `manifest` and
// `prefix` (none: the bundle carries no prefix), as a bundle put together by hand could carry a
// release that the release tool refuses to bundle.
void plantRelease(const std::filesystem::path& bundle,
                  const std::filesystem::path& manifest,
                  const std::optional<std::filesystem::path>& prefix);

// The value of `key` in the bundle's Contents/Info.plist, or nothing.
std::optional<std::string> infoPlistValue(const std::filesystem::path& bundle,
                                          const std::string& key);

}  // namespace varnello::e2e
