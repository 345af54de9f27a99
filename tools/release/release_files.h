// The files of a release, as `release` writes them into its output folder and `check` and
// `bundle` read them:
//
//   Payload.json     the manifest that the installer bundle carries
//   PackageBase.bin  the first embeddedPackageBytes bytes of the package (only with --embedded)
//   Published.bin    the file to publish at payloadURL: the rest of the package after the
//                    embedded bytes, or the whole package without --embedded
#pragma once

#include <string_view>

namespace varnello::release {

inline constexpr std::string_view kManifestFile = "Payload.json";
inline constexpr std::string_view kPrefixFile = "PackageBase.bin";
inline constexpr std::string_view kPublishedFile = "Published.bin";

}  // namespace varnello::release
