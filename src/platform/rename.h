// The two atomic renames that put an app bundle into place: one that trades two items in a single
// step, so the destination is never missing during a replacement, and one that never replaces
// anything that appeared at the destination meanwhile.
#pragma once

#include <filesystem>

namespace varnello::platform {

enum class RenameMode {
  // Both items must exist; `from` and `to` trade places in one step.
  swap,
  // Nothing may exist at `to`; an item there is never replaced.
  exclusive,
};

// Renames `from` onto `to` in one atomic step of the file system; both lie on one volume. On
// failure both places are as they were, and a POSIX-domain std::system_error carries errno (EIO
// when errno holds no error code), with no underlying error: ENOENT when a swap finds nothing at
// `to`, EEXIST when an exclusive rename finds something there. Blocks briefly; any thread.
void renameAtomically(const std::filesystem::path& from,
                      const std::filesystem::path& to,
                      RenameMode mode);

// The same for the item `fromName` in the folder open at the descriptor `fromFolder` and the
// place `toName` in the folder open at `toFolder`: the rename acts on those very folders, however
// their paths may lead elsewhere.
void renameAtomically(int fromFolder,
                      const std::filesystem::path& fromName,
                      int toFolder,
                      const std::filesystem::path& toName,
                      RenameMode mode);

}  // namespace varnello::platform
