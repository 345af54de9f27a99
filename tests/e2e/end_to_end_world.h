// Everything the end-to-end cases share, made once per suite run: the private home, nginx with
// the published releases, two signing identities (the pinned team and another
// one, both trusted by the tools inside the suite's namespace), the apps and packages made from
// the built target app, and one installer bundle per kind of release. Main test thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/nginx_server.h"
#include "e2e/private_home.h"
#include "e2e/release_tools.h"
#include "support/temp_dir.h"

namespace varnello::e2e {

// The build numbers of the apps the cases use.
inline constexpr const char* kReleaseBuild = "2026.1";
inline constexpr const char* kOlderBuild = "2025.1";
inline constexpr const char* kNewerBuild = "2027.1";

// The kinds of installer bundle, each with the release it carries and where that is served.
enum class Installer {
  release,      // the release, served at full speed
  slow,         // the release, served at 256 KiB/s
  missing,      // a URL that answers 404
  redirected,   // a URL that redirects to the release
  longer,       // the release followed by one more byte
  dropped,      // the connection drops after the first 256 KiB
  tampered,     // the published tail with one byte changed
  foreignTeam,  // a package signed by another team
  otherApp,     // a package whose app has another cdhash than the manifest says
  manyFiles,    // an app of thousands of small files, whose expansion takes a good part of a second
};

class EndToEndWorld {
 public:
  // Sets everything up. Throws std::runtime_error naming what failed.
  EndToEndWorld();
  ~EndToEndWorld();

  // Why the suite cannot run on this machine or in this build, or nothing. The suite runs inside
  // `run-isolated --trust AUTHORITY --display`: the namespace's display, session and accessibility
  // bus are in its environment, and the download trusts the server's authority.
  static std::optional<std::string> skipReason();

  const std::filesystem::path& scratch() const { return scratch_.path(); }
  PrivateHome& home() { return *home_; }
  NginxServer& nginx() { return *nginx_; }
  ReleaseTools& tools() { return *tools_; }

  std::filesystem::path bundle(Installer kind) const { return bundles_.at(kind); }
  // The URL path that the release of `kind` downloads.
  std::string urlPath(Installer kind) const { return urlPaths_.at(kind); }
  // Signed app bundles (each a Varnello.app) of the pinned team: the release, an older and a
  // newer build.
  const std::filesystem::path& releaseApp() const { return releaseApp_; }
  const std::filesystem::path& olderApp() const { return olderApp_; }
  const std::filesystem::path& newerApp() const { return newerApp_; }
  // A newer build whose executable needs a shared library that is nowhere to be found.
  const std::filesystem::path& unloadableApp() const { return unloadableApp_; }
  // The cdhash of the release's app, which its manifest pins.
  const std::string& releaseCDHash() const { return releaseCDHash_; }

  // The environment for a program on the namespace's display whose temporary folder is
  // `temporary`.
  std::vector<std::string> environment(const std::filesystem::path& temporary) const;

 private:
  void makeApps();
  void makeReleases();

  testing::TempDir scratch_;
  std::unique_ptr<PrivateHome> home_;
  std::unique_ptr<NginxServer> nginx_;
  std::unique_ptr<ReleaseTools> tools_;
  std::filesystem::path pinnedIdentity_;
  std::filesystem::path foreignIdentity_;
  std::filesystem::path releaseApp_;
  std::filesystem::path olderApp_;
  std::filesystem::path newerApp_;
  std::filesystem::path unloadableApp_;
  std::filesystem::path otherApp_;
  std::filesystem::path manyFilesApp_;
  std::string releaseCDHash_;
  std::map<Installer, std::filesystem::path> bundles_;
  std::map<Installer, std::string> urlPaths_;
};

}  // namespace varnello::e2e
