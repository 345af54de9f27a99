#include "release/installer_bundle.h"

#include <memory>
#include <string>
#include <system_error>
#include <type_traits>

#include <plist/plist.h>

#include "build_identity.h"
#include "platform/file_manager.h"
#include "release/file_copy.h"
#include "release/manifest_file.h"
#include "release/release_files.h"

namespace varnello::release {
namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

std::int64_t sizeOf(const std::filesystem::path& path) {
  return platform::FileManager::attributesOfItem(path).size;
}

std::string infoPlistFor(const std::string& executable) {
  const PlistHandle root(plist_new_dict());
  const auto set = [&](const char* key, const std::string& value) {
    plist_dict_set_item(root.get(), key, plist_new_string(value.c_str()));
  };
  set("CFBundleIdentifier", std::string(build::kTargetBundleIdentifier) + ".installer");
  set("CFBundleName", "Install Varnello Basic");
  set("CFBundleExecutable", executable);
  set("CFBundlePackageType", "APPL");
  set("CFBundleShortVersionString", "1.0.0");
  set("CFBundleVersion", "1.0.0");
  set("LSMinimumSystemVersion", "14.0");
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

// The bundle around `executable` when it sits at X.app/Contents/MacOS/<executable>.
std::optional<std::filesystem::path> enclosingBundle(const std::filesystem::path& executable) {
  const auto macos = executable.parent_path();
  const auto contents = macos.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
      contents.parent_path().extension() == ".app") {
    return contents.parent_path();
  }
  return std::nullopt;
}

void layOut(const BundleRequest& request, const std::filesystem::path& bundle) {
  namespace fs = std::filesystem;
  const auto contents = bundle / "Contents";
  const auto resources = contents / "Resources";
  const auto executable = request.installer.filename();
  fs::create_directories(contents / "MacOS");
  fs::create_directories(resources);
  copyRange(request.installer, 0, sizeOf(request.installer), contents / "MacOS" / executable);
  fs::permissions(contents / "MacOS" / executable, fs::perms(0755));

  if (const auto source = enclosingBundle(fs::absolute(request.installer))) {
    fs::copy_file(*source / "Contents" / "Info.plist", contents / "Info.plist");
    const auto from = *source / "Contents" / "Resources";
    if (fs::is_directory(from)) {
      for (const auto& item : fs::directory_iterator(from)) {
        const auto name = item.path().filename();
        if (name != kManifestFile && name != kPrefixFile) {
          fs::copy(item.path(), resources / name,
                   fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
      }
    }
  } else {
    writeNewFile(contents / "Info.plist", infoPlistFor(executable.string()));
  }
  copyRange(request.manifest, 0, sizeOf(request.manifest), resources / kManifestFile);
  if (request.prefix) {
    copyRange(*request.prefix, 0, sizeOf(*request.prefix), resources / kPrefixFile);
  }
}

}  // namespace

std::filesystem::path layOutInstallerBundle(const BundleRequest& request) {
  requireMatchingPrefix(loadInstallerManifest(request.manifest), request.prefix);
  platform::FileManager::createDirectory(request.outputFolder, 0755, true);
  const auto bundle = request.outputFolder / kInstallerBundleName;
  // Claims the name: an existing bundle is never written into.
  platform::FileManager::createDirectory(bundle, 0755, false);
  try {
    layOut(request, bundle);
  } catch (...) {
    platform::FileManager::removeItem(bundle);
    throw;
  }
  return bundle;
}

}  // namespace varnello::release
