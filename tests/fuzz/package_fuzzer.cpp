// The package reader on an arbitrary file: the layout read from the file's end, then the
// expansion of the archive region into a fresh private folder. The layout is the one the trailer
// records, exactly when it fits; the expansion reads nothing but the archive region, fails only
// with the errors it names and then leaves nothing behind, keeps what it places to folders, files
// and symbolic links, and never writes outside its folder: next to the folder lies a bait folder
// that a followed link could lead an entry into, and it stays empty. It keeps to its limits,
// small ones here so that inputs reach them: no more items and file bytes than they allow, no
// file with a hole, and no link that leads out of the folder.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkgutil/package_error.h"
#include "pkgutil/package_expansion.h"
#include "pkgutil/package_file.h"
#include "pkgutil/package_layout.h"
#include "platform/error_domains.h"

namespace {

namespace fs = std::filesystem;
namespace pkgutil = varnello::pkgutil;

// A package of this size still holds a small bundle, and each input stays fast.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

constexpr pkgutil::ExpansionLimits kLimits{.items = 256, .fileBytes = 1 << 20};

[[noreturn]] void fault() {
  __builtin_trap();
}

// The private folder of the whole run, removed when it ends: the package file, the bait folder
// and one expansion folder at a time.
struct Workspace {
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "varnello-package-fuzzer.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fault();
    }
    root = pattern;
    fs::create_directory(bait());
  }
  ~Workspace() { fs::remove_all(root); }

  fs::path package() const { return root / "input.pkg"; }
  fs::path bait() const { return root / "bait"; }

  fs::path root;
};

// The layout that the trailer records, straight from the package's description: the magic, then
// A big-endian, with A and the signature between fitting the file.
bool fitsLayout(std::string_view bytes) {
  if (bytes.size() < pkgutil::kTrailerBytes) {
    return false;
  }
  const auto trailer = bytes.substr(bytes.size() - pkgutil::kTrailerBytes);
  if (!trailer.starts_with(std::string_view(pkgutil::kTrailerMagic.data(), 8))) {
    return false;
  }
  std::uint64_t archive = 0;
  for (const char c : trailer.substr(8)) {
    archive = (archive << 8) | static_cast<unsigned char>(c);
  }
  const std::uint64_t room = bytes.size() - pkgutil::kTrailerBytes;
  return archive <= room && room - archive <= pkgutil::kMaximumSignatureBytes;
}

void checkLayout(const pkgutil::PackageLayout& layout, std::string_view bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (layout.archiveBytes < 0 || layout.signatureBytes < 0 ||
      layout.signatureBytes > pkgutil::kMaximumSignatureBytes ||
      layout.archiveBytes + layout.signatureBytes + pkgutil::kTrailerBytes != size ||
      std::memcmp(layout.trailer.data(), bytes.data() + size - pkgutil::kTrailerBytes,
                  layout.trailer.size()) != 0 ||
      pkgutil::makeTrailer(layout.archiveBytes) != layout.trailer) {
    fault();
  }
}

// The errors the reader and the expansion name: a file that is no package, an archive that does
// not read, an entry refused, and a failed file-system call. The input file itself always reads,
// and the destination is always new.
bool isExpected(const std::system_error& error) {
  using pkgutil::PackageError;
  const auto code = error.code();
  return code == PackageError::notAPackage || code == PackageError::malformedArchive ||
         code == PackageError::unsafeEntry || code == PackageError::exceedsLimits ||
         code.category() == varnello::platform::posixDomain();
}

// Whether the regular file at `path` (of `status`) has a hole anywhere before its end. A file
// that the archive made unreadable to its owner is opened once its owner may read it, and then
// gets its mode back: unlike root, the owner is refused otherwise.
bool hasHole(const fs::path& path, const struct stat& status) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && ::chmod(path.c_str(), (status.st_mode & 07777) | S_IRUSR) == 0) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (::chmod(path.c_str(), status.st_mode & 07777) != 0) {
      fault();
    }
  }
  if (fd < 0) {
    fault();
  }
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  ::close(fd);
  return hole >= 0 && hole < status.st_size;
}

// What a successful expansion holds: folders that their owner can enter and change, files
// without set-user-ID, set-group-ID or sticky bits and without holes, neither writable by their
// group or others, and symbolic links that
// lead to a place inside it; nothing else, and no more than the limits allow.
void checkExpansion(const fs::path& expansion) {
  std::int64_t items = 0;
  std::int64_t fileBytes = 0;
  const auto root = fs::canonical(expansion);
  for (auto item = fs::recursive_directory_iterator(expansion);
       item != fs::recursive_directory_iterator(); ++item) {
    ++items;
    struct stat status {};
    if (::lstat(item->path().c_str(), &status) != 0) {
      fault();
    }
    bool sound = false;
    // No folder or file that another account may write, none with a set-ID or sticky bit.
    const bool ownerOnly = (status.st_mode & (07000 | S_IWGRP | S_IWOTH)) == 0;
    if (S_ISDIR(status.st_mode)) {
      sound = ownerOnly && (status.st_mode & S_IRWXU) == S_IRWXU;
    } else if (S_ISREG(status.st_mode)) {
      fileBytes += status.st_size;
      sound = ownerOnly && !hasHole(item->path(), status);
    } else if (S_ISLNK(status.st_mode)) {
      // Where the link leads, as far as that exists, must be the folder or lie below it.
      std::error_code error;
      const auto target = fs::weakly_canonical(item->path(), error);
      const auto [end, at] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
      sound = !error && end == root.end();
    }
    if (!sound) {
      fault();
    }
  }
  if (items > kLimits.items || fileBytes > kLimits.fileBytes) {
    fault();
  }
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Expands the package's archive into `destination`, checking that only its archive region is
// read. Returns whether it expanded.
bool expanded(const Workspace& workspace, std::string_view bytes, const fs::path& destination) {
  try {
    auto file = pkgutil::PackageFile::open(workspace.package());
    const auto& layout = file.layout();
    checkLayout(layout, bytes);
    pkgutil::expandArchive(
        [&](std::int64_t offset, std::span<std::byte> buffer) {
          const auto got = file.readArchive(offset, buffer);
          if (offset < 0 || offset + static_cast<std::int64_t>(got) > layout.archiveBytes ||
              std::memcmp(buffer.data(), bytes.data() + offset, got) != 0) {
            fault();
          }
          return got;
        },
        destination, kLimits);
    return true;
  } catch (const std::system_error& error) {
    // The trailer refuses exactly the files whose trailer does not fit.
    if (!isExpected(error) ||
        (error.code() == pkgutil::PackageError::notAPackage) == fitsLayout(bytes)) {
      fault();
    }
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) {
    return 0;
  }
  static const Workspace workspace;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!std::ofstream(workspace.package(), std::ios::binary | std::ios::trunc)
           .write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    fault();
  }
  std::string pattern = (workspace.root / "run.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fault();
  }
  const fs::path run = pattern;
  const bool done = expanded(workspace, bytes, run / "expanded");
  if (done) {
    checkExpansion(run / "expanded");
  }
  // Nothing left behind after a failure; nothing but the expansion and the input anywhere else.
  const auto expected = done ? std::set<std::string>{"expanded"} : std::set<std::string>{};
  if (namesIn(run) != expected ||
      namesIn(workspace.root) != std::set<std::string>{"bait", "input.pkg", run.filename()} ||
      !fs::is_empty(workspace.bait()) || contentsOf(workspace.package()) != bytes) {
    fault();
  }
  fs::remove_all(run);
  return 0;
}
