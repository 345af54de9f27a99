// A small app bundle on disk, a test signing identity for it, and the requirement the installer
// writes, for the code-signing tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "signing/test_identity.h"
#include "support/files.h"

namespace varnello::testing {

inline constexpr std::string_view kOrganisation = "Varnello Test";

// The identity folder `folder`, filled by createTestIdentity for `team`.
inline std::filesystem::path madeIdentity(const std::filesystem::path& folder,
                                          std::string_view team) {
  signing::createTestIdentity(folder, team, kOrganisation);
  return folder;
}

// An application identity whose leaf, described by `leaf`, is issued by the root of the identity
// folder `folder`, with that root as its chain.
inline signing::SigningIdentity identityUnderRootOf(const std::filesystem::path& folder,
                                                    const signing::LeafRequest& leaf) {
  auto root = signing::loadSigningIdentity(folder / signing::kRootCertificateFile,
                                           folder / signing::kRootKeyFile, {});
  auto issued = signing::issueLeafCertificate(
      {.certificate = signing::X509Handle(X509_dup(root.certificate.get())),
       .privateKey = std::move(root.privateKey)},
      leaf);
  signing::SigningIdentity identity{.certificate = std::move(issued.certificate),
                                    .privateKey = std::move(issued.privateKey),
                                    .chain = {}};
  identity.chain.push_back(std::move(root.certificate));
  return identity;
}

// An application leaf for `team`, with the application marker unless `marked` is false.
inline signing::LeafRequest applicationLeaf(std::string_view team, bool marked = true) {
  return {.commonName = signing::applicationCommonName(kOrganisation, team),
          .organisationalUnit = std::string(team),
          .organisation = std::string(kOrganisation),
          .markerOid =
              marked ? std::optional<std::string>(signing::kApplicationMarkerOid) : std::nullopt};
}

// An app bundle with a property list, an executable, resources, a link inside the bundle, a
// nested bundle and a file name that holds a blank and a line break.
inline void writeBundle(const std::filesystem::path& bundle,
                        std::string_view identifier,
                        std::string_view version = "2.4.1",
                        std::string_view build = "2410") {
  namespace fs = std::filesystem;
  writeFile(bundle / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>" +
                std::string(identifier) + "</string><key>CFBundleShortVersionString</key><string>" +
                std::string(version) + "</string><key>CFBundleVersion</key><string>" +
                std::string(build) +
                "</string><key>CFBundleExecutable</key><string>Varnello</string>"
                "</dict></plist>\n");
  writeFile(bundle / "Contents/MacOS/Varnello", "#!/bin/sh\necho Varnello\n");
  fs::permissions(bundle / "Contents/MacOS/Varnello", fs::perms(0755));
  writeFile(bundle / "Contents/Resources/strings.txt", "hello");
  writeFile(bundle / "Contents/Resources/odd name\nwith a break", "odd");
  fs::create_symlink("../MacOS/Varnello", bundle / "Contents/Resources/current");
  writeFile(bundle / "Contents/Frameworks/Helper.framework/Contents/Info.plist", "<plist/>");
  writeFile(bundle / "Contents/Frameworks/Helper.framework/Contents/Resources/data.bin",
            std::string(100000, '\x01'));
}

// The requirement the installer checks an installed app against; pinned when `cdhash` is given.
inline std::string installerRequirement(std::string_view identifier,
                                        std::string_view team,
                                        std::string_view cdhash = {}) {
  std::string requirement = "identifier \"" + std::string(identifier) +
                            "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
                            std::string(team) +
                            "\" and certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
  if (!cdhash.empty()) {
    requirement += " and cdhash H\"" + std::string(cdhash) + "\"";
  }
  return requirement;
}

}  // namespace varnello::testing
