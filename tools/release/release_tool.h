// The maker's release tool, one executable with subcommands (each answers --help):
//
//   varnello-release identity --team TEAM --organisation ORG [--foreign-team] DIR
//       Creates a test signing identity in DIR, which must not hold one: a root (root.pem, also
//       the trust-anchor file to configure) and the Developer ID Application and Installer
//       leaves for TEAM. Refuses a team this build would refuse. Demos and tests only.
//   varnello-release sign-app SIGNER APP
//       Signs the app bundle APP; prints its cdhash. Refuses an Info.plist that lacks what the
//       installer reads (app_info.h).
//   varnello-release package SIGNER APP PKG
//       Writes the package PKG holding APP, signed; refuses an app or an installer identity the
//       installer would refuse.
//   varnello-release release --url URL [--embedded N] PKG OUTDIR
//       Writes OUTDIR/Payload.json, OUTDIR/PackageBase.bin (the first N bytes, only when N > 0)
//       and OUTDIR/Published.bin (the file to publish at URL); prints the manifest.
//   varnello-release check --manifest FILE [--prefix FILE] [--ca-file PEM]
//                          [--package-utility PATH] [--codesign-utility PATH]
//       Downloads the published file from the manifest's URL and checks it as the installer
//       will, the app inside included; says which rule failed.
//   varnello-release bundle RELEASE OUTDIR
//       Checks the release folder RELEASE offline as the installer will check what it downloads,
//       then lays out OUTDIR/Install <display name>.app: this build's installer bundle (with the
//       utilities it carries) and the release's manifest and prefix; names the download
//       authorities that installer trusts besides the system's, when the build compiled any in.
//   varnello-release help [SUBCOMMAND] | --help | --version
//
// SIGNER is --identity DIR (a test identity folder) or --certificate PEM --key PEM [--chain PEM].
// Exit status: 0 done, 1 failed (one line on standard error, "varnello-release SUBCOMMAND: why"),
// 2 wrong command line (one line on standard error).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::release {

struct ToolPaths {
  // The package utility and the code-signing utility of this build's installer, which `package`
  // and `bundle` run and `check` runs unless --package-utility and --codesign-utility say
  // otherwise.
  std::filesystem::path packageUtility;
  std::filesystem::path codeSigningUtility;
  // The download's extra certificate authorities (PEM text compiled into this build), which
  // `check` trusts besides the system's unless --ca-file says otherwise; empty: none. Static
  // storage.
  std::string_view downloadAuthorities;
  // The installer bundle of this build, which `bundle` lays out again with a release.
  std::filesystem::path installerBundle;
  // The proxy helper that this build's installer runs, which `check` runs to find the proxy as
  // the installer does.
  std::filesystem::path proxyHelper;
};

// Runs the tool with `arguments` (without the program name) and returns its exit status. `check`
// and `package` write a progress line to `progress` when it is not null (a terminal). Blocks.
int runReleaseTool(const std::vector<std::string>& arguments,
                   const ToolPaths& paths,
                   std::ostream& out,
                   std::ostream& err,
                   std::ostream* progress);

}  // namespace varnello::release
