// Owning handles for libarchive objects, freed with the matching call on every path.
#pragma once

#include <memory>

#include <archive.h>
#include <archive_entry.h>

namespace varnello::pkgutil {

struct ArchiveReadDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct ArchiveEntryDeleter {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteDeleter>;
using ArchiveEntry = std::unique_ptr<archive_entry, ArchiveEntryDeleter>;

}  // namespace varnello::pkgutil
