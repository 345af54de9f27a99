#include "pkgutil/package_expansion.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codesign/link_target.h"
#include "pkgutil/archive_handles.h"
#include "pkgutil/archive_locale.h"
#include "pkgutil/package_error.h"
#include "pkgutil/package_file.h"
#include "platform/file_errors.h"
#include "platform/file_manager.h"
#include "platform/unique_fd.h"

namespace varnello::pkgutil {
namespace {

constexpr std::size_t kChunkBytes = 1024 * 1024;
// Without set-user-ID, set-group-ID and sticky bits, whatever the archive says.
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
// Folders that the archive does not list but its entries need.
constexpr mode_t kImpliedFolderMode = 0755;

using Components = std::vector<std::string>;

[[noreturn]] void refuse(std::string_view entry, std::string_view why) {
  throwPackageError(PackageError::unsafeEntry,
                    "\"" + std::string(entry) + "\" " + std::string(why));
}

// The components of an entry's path below the destination; "" and "." components are dropped.
Components componentsOf(std::string_view name) {
  if (name.starts_with('/')) {
    refuse(name, "has an absolute path");
  }
  Components components;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto component = name.substr(start, end - start);
    if (component == "..") {
      refuse(name, "leads out of the destination");
    }
    if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    start = end + 1;
  }
  return components;
}

// Hands the archive reader its bytes and keeps what the source threw, since nothing may be thrown
// through libarchive.
struct ReadContext {
  const ArchivePieces* source;
  std::exception_ptr error;
};

la_ssize_t readBlock(archive* handle, void* data, const void** block) {
  auto& context = *static_cast<ReadContext*>(data);
  try {
    // libarchive is done with the last block when it asks for the next one.
    const auto piece = (*context.source)();
    *block = piece.data();
    return static_cast<la_ssize_t>(piece.size());
  } catch (...) {
    context.error = std::current_exception();
    archive_set_error(handle, EIO, "package could not be read");
    return -1;
  }
}

class Expansion {
 public:
  Expansion(archive* reader, ReadContext& context, int root, const ExpansionLimits& limits)
      : reader_(reader), context_(context), root_(root), limits_(limits) {}

  void run() {
    while (true) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader_, &entry);
      if (status == ARCHIVE_EOF) {
        break;
      }
      check(status);
      place(entry);
    }
    confineLinks();
    settleFolderModes();
  }

 private:
  // ARCHIVE_WARN counts as failure too: a package is read exactly or not at all.
  void check(int status) const {
    if (status == ARCHIVE_OK) {
      return;
    }
    if (context_.error) {
      std::rethrow_exception(context_.error);
    }
    const char* why = archive_error_string(reader_);
    throwPackageError(PackageError::malformedArchive, why ? why : "unreadable archive");
  }

  void place(archive_entry* entry) {
    const char* rawName = archive_entry_pathname_utf8(entry);
    if (rawName == nullptr) {
      throwPackageError(PackageError::malformedArchive, "entry without a readable name");
    }
    const std::string name = rawName;
    auto components = componentsOf(name);
    const auto type = archive_entry_filetype(entry);
    // The release tool never packages an item that another account could change, so a package
    // holding one was made otherwise. A hard link shares the mode of the file it names.
    if ((type == AE_IFDIR || type == AE_IFREG) && archive_entry_hardlink_utf8(entry) == nullptr &&
        (archive_entry_perm(entry) & kWritableByOthers) != 0) {
      refuse(name, "is writable by group or others");
    }
    if (components.empty()) {
      // The destination itself: it exists already, with the expansion's own mode.
      if (type == AE_IFDIR && archive_entry_hardlink_utf8(entry) == nullptr) {
        return;
      }
      refuse(name, "would replace the destination");
    }
    const std::string leaf = components.back();
    components.pop_back();
    const auto parent = openFolder(components, true, name);
    countItem();

    if (const char* target = archive_entry_hardlink_utf8(entry)) {
      placeHardLink(parent.get(), leaf, target, name);
    } else if (type == AE_IFDIR) {
      placeFolder(parent.get(), leaf, name);
      components.push_back(leaf);
      folderModes_[components] = (archive_entry_perm(entry) & kPermissionBits) | S_IRWXU;
    } else if (type == AE_IFREG) {
      placeFile(parent.get(), leaf, entry, name);
    } else if (type == AE_IFLNK) {
      const char* linkTarget = archive_entry_symlink_utf8(entry);
      if (linkTarget == nullptr) {
        throwPackageError(PackageError::malformedArchive, "link without a readable target");
      }
      if (::symlinkat(linkTarget, parent.get(), leaf.c_str()) != 0) {
        failedCreation(errno, name);
      }
      links_.push_back({.folder = std::move(components), .target = linkTarget, .entry = name});
    } else {
      refuse(name, "is neither a folder, a file nor a symbolic link");
    }
  }

  // The folder at `components` below the root, opened without following any link; missing
  // folders are created when `create` is set.
  platform::UniqueFd openFolder(const Components& components, bool create, std::string_view entry) {
    platform::UniqueFd folder(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (!folder) {
      platform::throwPosixError(errno, "fcntl");
    }
    Components walked;
    for (const auto& component : components) {
      walked.push_back(component);
      if (create && ::mkdirat(folder.get(), component.c_str(), S_IRWXU) == 0) {
        countItem();
        folderModes_.try_emplace(walked, kImpliedFolderMode);
      } else if (create && errno != EEXIST) {
        platform::throwPosixError(errno, "mkdirat");
      }
      platform::UniqueFd next(::openat(folder.get(), component.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        if (errno == ELOOP || errno == ENOTDIR) {
          refuse(entry, "passes through a symbolic link or a file");
        }
        if (errno == ENOENT && !create) {
          refuse(entry, "refers to an item that the package does not hold");
        }
        platform::throwPosixError(errno, "openat");
      }
      folder = std::move(next);
    }
    return folder;
  }

  [[noreturn]] static void failedCreation(int err, std::string_view entry) {
    if (err == EEXIST) {
      refuse(entry, "would replace an earlier entry");
    }
    platform::throwPosixError(err, "creating a package entry");
  }

  static void placeFolder(int parent, const std::string& leaf, std::string_view entry) {
    if (::mkdirat(parent, leaf.c_str(), S_IRWXU) == 0) {
      return;
    }
    if (errno != EEXIST) {
      // A full disk, say, which is no fault of the package.
      failedCreation(errno, entry);
    }
    struct stat existing {};
    // A folder that an earlier entry implied or listed may be listed again; nothing else.
    if (::fstatat(parent, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(existing.st_mode)) {
      failedCreation(EEXIST, entry);
    }
  }

  void placeFile(int parent, const std::string& leaf, archive_entry* entry, std::string_view name) {
    // Packages are written without holes, so a file's declared size is exactly the bytes that
    // it writes, and the limit can be judged before the first of them.
    if (archive_entry_sparse_count(entry) > 0) {
      refuse(name, "is a sparse file");
    }
    const std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (size < 0 || size > limits_.fileBytes - fileBytes_) {
      throwPackageError(PackageError::exceedsLimits, "\"" + std::string(name) + "\" exceeds the " +
                                                         std::to_string(limits_.fileBytes) +
                                                         " bytes the package may expand to");
    }
    fileBytes_ += size;
    platform::UniqueFd file(::openat(parent, leaf.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     S_IRUSR | S_IWUSR));
    if (!file) {
      failedCreation(errno, name);
    }
    reserveRoom(file.get(), std::min(size, limits_.reservedBytes));
    std::int64_t end = 0;
    while (true) {
      const void* block = nullptr;
      std::size_t bytes = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader_, &block, &bytes, &offset);
      if (status == ARCHIVE_EOF) {
        break;
      }
      check(status);
      // libarchive hands the bytes by the extents of a sparse map that the archive carries, also
      // for an entry that it reports as not sparse (a map in GNU's format 1.0 that reaches past
      // the declared size): blocks must follow each other without a hole, within the size.
      if (offset != end || static_cast<std::int64_t>(bytes) > size - end) {
        refuse(name, "is a sparse file or longer than it says");
      }
      writeAll(file.get(), static_cast<const char*>(block), bytes, offset);
      end += static_cast<std::int64_t>(bytes);
    }
    // Such a map may also end before the declared size.
    if (end != size) {
      refuse(name, "is shorter than it says");
    }
    if (::fchmod(file.get(), archive_entry_perm(entry) & kPermissionBits) != 0) {
      platform::throwPosixError(errno, "fchmod");
    }
    if (archive_entry_mtime_is_set(entry)) {
      const timespec times[2] = {
          {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
          {.tv_sec = archive_entry_mtime(entry), .tv_nsec = archive_entry_mtime_nsec(entry)}};
      if (::futimens(file.get(), times) != 0) {
        platform::throwPosixError(errno, "futimens");
      }
    }
  }

  // Allocates the disk blocks of the first `size` bytes of a file before they arrive, which spares
  // the file system allocating them write by write (a quarter of the time that writing a large
  // file into the cache takes). The file's size still grows only with what is written, so a file
  // that turns out shorter than it says reads as it did. A hint only: without room or support the
  // writes go on as before and report a full disk themselves.
  static void reserveRoom(int fd, std::int64_t size) noexcept {
    if (size > 0) {
      (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    }
  }

  static void writeAll(int fd, const char* bytes, std::size_t size, std::int64_t offset) {
    while (size > 0) {
      const auto wrote = ::pwrite(fd, bytes, size, offset);
      if (wrote < 0) {
        if (errno == EINTR) {
          continue;
        }
        platform::throwPosixError(errno, "pwrite");
      }
      bytes += wrote;
      size -= static_cast<std::size_t>(wrote);
      offset += wrote;
    }
  }

  void placeHardLink(int parent,
                     const std::string& leaf,
                     std::string_view target,
                     std::string_view entry) {
    auto components = componentsOf(target);
    if (components.empty()) {
      refuse(entry, "links to the destination");
    }
    const std::string targetLeaf = components.back();
    components.pop_back();
    const auto targetFolder = openFolder(components, false, entry);
    struct stat existing {};
    if (::fstatat(targetFolder.get(), targetLeaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(existing.st_mode)) {
      refuse(entry, "links to something that is not a file of the package");
    }
    if (::linkat(targetFolder.get(), targetLeaf.c_str(), parent, leaf.c_str(), 0) != 0) {
      failedCreation(errno, entry);
    }
  }

  void countItem() {
    if (++items_ > limits_.items) {
      throwPackageError(PackageError::exceedsLimits,
                        "the package holds more than " + std::to_string(limits_.items) + " items");
    }
  }

  // Every link must lead to a place inside the destination, judged once the whole tree is there:
  // a later entry can change where an earlier link leads (a folder on its way replaced by a link).
  // Nothing here followed a link, but whoever uses the expansion may.
  void confineLinks() const {
    for (const auto& link : links_) {
      if (!codesign::linkStaysInside(root_, link.folder, link.target)) {
        refuse(link.entry, "is a link that leads out of the destination");
      }
    }
  }

  // Folder modes are set last, deepest first, so that a folder without write permission for its
  // owner could still be filled. Each is reached again without following links.
  void settleFolderModes() {
    std::vector<std::pair<Components, mode_t>> folders(folderModes_.begin(), folderModes_.end());
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [components, mode] : folders) {
      const auto folder = openFolder(components, false, "folder");
      if (::fchmod(folder.get(), mode) != 0) {
        platform::throwPosixError(errno, "fchmod");
      }
    }
  }

  archive* reader_;
  ReadContext& context_;
  int root_;
  ExpansionLimits limits_;
  std::int64_t items_ = 0;
  std::int64_t fileBytes_ = 0;
  std::map<Components, mode_t> folderModes_;
  struct Link {
    Components folder;
    std::string target;
    std::string entry;
  };
  std::vector<Link> links_;
};

ArchiveReader openReader(ReadContext& context) {
  ArchiveReader reader(archive_read_new());
  if (!reader) {
    throw std::bad_alloc();
  }
  // Only the package's own format; zstd must be libarchive's own code (ARCHIVE_WARN would mean an
  // external program), so no other program ever runs.
  if (archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
      archive_read_support_filter_zstd(reader.get()) != ARCHIVE_OK ||
      archive_read_open(reader.get(), &context, nullptr, readBlock, nullptr) != ARCHIVE_OK) {
    if (context.error) {
      std::rethrow_exception(context.error);
    }
    const char* why = archive_error_string(reader.get());
    throwPackageError(PackageError::malformedArchive, why ? why : "unreadable archive");
  }
  return reader;
}

}  // namespace

ExpansionLimits expansionLimitsFor(std::int64_t archiveBytes) noexcept {
  const auto scaled = archiveBytes > INT64_MAX / kMaximumExpansionFactor
                          ? INT64_MAX
                          : archiveBytes * kMaximumExpansionFactor;
  return {.items = kMaximumExpansionItems,
          .fileBytes = std::max(scaled, kMinimumExpansionFileBytes),
          .reservedBytes = std::max<std::int64_t>(archiveBytes, 0)};
}

void expandArchive(const ArchiveBytes& source,
                   const std::filesystem::path& destination,
                   const ExpansionLimits& limits) {
  // Not cleared first: the reader only sees the bytes that the source has just filled in.
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kChunkBytes);
  std::int64_t offset = 0;
  expandArchive(ArchivePieces([&]() -> std::span<const std::byte> {
                  const auto got = source(offset, std::span(buffer.get(), kChunkBytes));
                  offset += static_cast<std::int64_t>(got);
                  return {buffer.get(), got};
                }),
                destination, limits);
}

void expandArchive(const ArchivePieces& source,
                   const std::filesystem::path& destination,
                   const ExpansionLimits& limits) {
  if (::mkdir(destination.c_str(), S_IRWXU) != 0) {
    if (errno == EEXIST) {
      throwPackageError(PackageError::destinationExists, destination.string() + " exists");
    }
    platform::throwPosixError(errno, "mkdir");
  }
  try {
    platform::UniqueFd root(
        ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
      platform::throwPosixError(errno, "open");
    }
    const ArchiveLocale utf8;
    ReadContext context{.source = &source};
    const auto reader = openReader(context);
    Expansion(reader.get(), context, root.get(), limits).run();
    if (::fchmod(root.get(), kImpliedFolderMode) != 0) {
      platform::throwPosixError(errno, "fchmod");
    }
  } catch (...) {
    platform::FileManager::removeItem(destination);
    throw;
  }
}

void expandPackage(const std::filesystem::path& package, const std::filesystem::path& destination) {
  const auto file = PackageFile::open(package);
  // Read ahead, so that reading the package overlaps with decompressing and writing the app.
  const auto archive = file.archiveStream();
  expandArchive(ArchivePieces([&archive] { return archive->nextPiece(); }), destination,
                expansionLimitsFor(file.layout().archiveBytes));
}

}  // namespace varnello::pkgutil
