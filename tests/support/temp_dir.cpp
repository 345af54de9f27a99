/*
 * Creates a uniquely named folder and, at the end, opens up its subfolders before deleting the
 * tree.
 */
#include "support/temp_dir.h"

#include <string>
#include <system_error>

#include <stdlib.h>

#include "support/files.h"

namespace varnello::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  // mkdtemp replaces the six X in place, so the string must be writable.
  std::string pattern = (parent / "varnello-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave items of another account's and read-only folders behind; make them removable
  // first.
  takeBackFromAnotherAccount(path_);
  // Each folder gets its permissions before increment descends into it, so an unreadable one can
  // still be walked.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links; without the second test, a link would change the mode of a
    // folder outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace varnello::testing
