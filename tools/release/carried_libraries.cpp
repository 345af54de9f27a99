#include "release/carried_libraries.h"

#include <fstream>

namespace varnello::release {

std::string carriedLibraryVersions(const std::filesystem::path& bundle) {
  constexpr std::string_view kVersions = "# versions: ";
  std::ifstream listing(bundle / "Contents" / "Frameworks" / "carried-libraries.txt");
  std::string line;
  // The versions come in the listing's header, before the first library.
  while (std::getline(listing, line) && line.starts_with("#")) {
    if (line.starts_with(kVersions)) {
      return line.substr(kVersions.size());
    }
  }
  return {};
}

std::string carriedLibrariesLine(const std::filesystem::path& bundle) {
  const auto versions = carriedLibraryVersions(bundle);
  if (versions.empty()) {
    return {};
  }
  return "carried libraries: " + versions +
         " (their fixes reach users with a bundle laid out on an updated build machine)";
}

}  // namespace varnello::release
