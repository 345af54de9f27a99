// An application bundle: a folder "Name.app" with Contents/MacOS/<executable>, Contents/Info.plist
// and Contents/Resources/. Resource lookups only read the disk; nothing here writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnello::platform {

class Bundle {
 public:
  // A bundle rooted at `root`. Resources are looked up in Contents/Resources when the folder has
  // one, otherwise in the folder itself.
  explicit Bundle(std::filesystem::path root);

  // The bundle of the running executable: the folder around Contents/MacOS when the executable
  // sits there, otherwise the executable's own folder.
  static Bundle main();

  const std::filesystem::path& bundlePath() const noexcept { return root_; }
  const std::filesystem::path& resourcePath() const noexcept { return resources_; }

  // The path of the resource `name`.`extension`, or nothing when no such file exists.
  std::optional<std::filesystem::path> urlForResource(std::string_view name,
                                                      std::string_view extension) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path resources_;
};

}  // namespace varnello::platform
