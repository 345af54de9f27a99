// The maker's release tool, one executable with subcommands:
//
//   varnello-release identity --team TEAM --organisation ORG DIR
//       Creates a test signing identity in DIR: a root (root.pem, also the trust-anchor file to
//       configure) and the Developer ID Application and Installer leaves for TEAM. Demos and
//       tests only.
//   varnello-release sign-app --identity DIR APP
//       Signs the app bundle APP with DIR's application identity; prints its cdhash.
//   varnello-release package --identity DIR APP PKG
//       Writes the package PKG holding APP as Payload/Applications/<bundle file name>, signed with
//       DIR's installer identity.
//   varnello-release release --url URL [--embedded N] PKG OUTDIR
//       Writes OUTDIR/Payload.json, OUTDIR/PackageBase.bin (the first N bytes, only with
//       --embedded) and OUTDIR/Published.bin (the file to publish at URL); prints the manifest.
//   varnello-release check --manifest FILE [--prefix FILE] [--ca-file PEM]
//                          [--package-utility PATH]
//       Downloads the published file from the manifest's URL and checks it as the installer
//       will; says which check failed. PATH defaults to the installer's package utility.
//   varnello-release bundle --manifest FILE [--prefix FILE] OUTDIR
//       Lays out OUTDIR/Install <display name>.app: this build's installer bundle with the
//       manifest and prefix.
//   varnello-release help
//
// Exit status: 0 done, 1 failed (one line on standard error saying why), 2 unknown command line
// (with the usage).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace varnello::release {

struct ToolPaths {
  // The package utility that `check` runs unless --package-utility says otherwise.
  std::filesystem::path packageUtility;
  // The installer bundle of this build, which `bundle` lays out again with a release.
  std::filesystem::path installerBundle;
};

// Runs the tool with `arguments` (without the program name) and returns its exit status. `check`
// writes a progress line to `progress` when it is not null. Blocks.
int runReleaseTool(const std::vector<std::string>& arguments,
                   const ToolPaths& paths,
                   std::ostream& out,
                   std::ostream& err,
                   std::ostream* progress);

}  // namespace varnello::release
