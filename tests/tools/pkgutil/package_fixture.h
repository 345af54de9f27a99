// Packages for the package-utility tests: an app bundle on disk, the tests' identities, and raw
// archives with whatever entries a test needs, hostile ones included.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "manifest/bootstrap_manifest.h"
#include "manifest/manifest_coding.h"
#include "pkgutil/archive_handles.h"
#include "pkgutil/package_writer.h"
#include "platform/file_manager.h"
#include "signing/test_identity.h"
#include "support/files.h"
#include "support/manifest_fixture.h"
#include "verify/file_digest.h"

namespace varnello::testing {

// The identity made at build time, whose root the test package utility trusts.
inline std::filesystem::path trustedIdentity() {
  return VARNELLO_TEST_IDENTITY;
}
// The package utility that trusts trustedIdentity()'s root, and the production one.
inline std::filesystem::path trustingPackageUtility() {
  return VARNELLO_TEST_PACKAGE_UTILITY;
}
inline std::filesystem::path productionPackageUtility() {
  return VARNELLO_PACKAGE_UTILITY_BINARY;
}

// An app bundle with an executable, a file larger than one read chunk, a name beyond ASCII, a
// set-user-ID file, a private file and a link inside the bundle.
inline void writeApp(const std::filesystem::path& app) {
  namespace fs = std::filesystem;
  writeFile(app / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.varnello.basic</string>"
            "<key>CFBundleShortVersionString</key><string>1.0</string>"
            "<key>CFBundleVersion</key><string>1.0.0</string></dict></plist>\n");
  writeFile(app / "Contents/MacOS/Varnello", "#!/bin/sh\necho Varnello\n");
  fs::permissions(app / "Contents/MacOS/Varnello", fs::perms(0755));
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<char>((i * 7919) >> 5);
  }
  writeFile(app / "Contents/Resources/large.bin", large);
  writeFile(app / "Contents/Resources/r\xC3\xA9sum\xC3\xA9.txt", "caf\xC3\xA9");
  writeFile(app / "Contents/Resources/helper", "helper");
  fs::permissions(app / "Contents/Resources/helper", fs::perms(04755));
  writeFile(app / "Contents/Resources/private", "private");
  fs::permissions(app / "Contents/Resources/private", fs::perms(0600));
  fs::create_symlink("../MacOS/Varnello", app / "Contents/Resources/current");
}

// A valid manifest for exactly the package at `package`: its size and its digest.
inline BootstrapManifest manifestFor(const std::filesystem::path& package) {
  auto manifest = decodeManifest(validManifestJSON().dump());
  manifest.payloadBytes = platform::FileManager::attributesOfItem(package).size;
  manifest.embeddedPackageBytes.reset();
  manifest.payloadSHA256 = sha256OfFile(package, {});
  return manifest;
}

// One entry of a raw archive.
struct RawEntry {
  // A sparse file holds `data` at its start and declares a size of 1 GiB.
  enum class Kind { file, folder, link, hardLink, fifo, sparseFile };
  Kind kind;
  std::string name;
  // The file's bytes, or the target of a link or a hard link.
  std::string data;
  // The permission bits the archive records; none: 0644 for a file, 0755 for a folder.
  std::optional<unsigned> mode = std::nullopt;
};

// How a raw archive is compressed: not at all, as the package writer does, or otherwise.
enum class Compression { none, zstd, gzip };

// Writes a package (unsigned) whose archive holds exactly `entries`, in order.
inline void writeRawPackage(const std::filesystem::path& package,
                            const std::vector<RawEntry>& entries,
                            Compression compression = Compression::none) {
  {
    const pkgutil::ArchiveWriter writer(archive_write_new());
    ASSERT_EQ(archive_write_set_format_pax_restricted(writer.get()), ARCHIVE_OK);
    if (compression == Compression::zstd) {
      ASSERT_EQ(archive_write_add_filter_zstd(writer.get()), ARCHIVE_OK);
    } else if (compression == Compression::gzip) {
      ASSERT_EQ(archive_write_add_filter_gzip(writer.get()), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_open_filename(writer.get(), package.c_str()), ARCHIVE_OK);
    for (const auto& raw : entries) {
      const pkgutil::ArchiveEntry entry(archive_entry_new());
      archive_entry_set_pathname(entry.get(), raw.name.c_str());
      archive_entry_set_perm(entry.get(), 0644);
      switch (raw.kind) {
        case RawEntry::Kind::file:
          archive_entry_set_filetype(entry.get(), AE_IFREG);
          archive_entry_set_size(entry.get(), static_cast<la_int64_t>(raw.data.size()));
          break;
        case RawEntry::Kind::folder:
          archive_entry_set_filetype(entry.get(), AE_IFDIR);
          archive_entry_set_perm(entry.get(), 0755);
          break;
        case RawEntry::Kind::link:
          archive_entry_set_filetype(entry.get(), AE_IFLNK);
          archive_entry_set_symlink(entry.get(), raw.data.c_str());
          break;
        case RawEntry::Kind::hardLink:
          archive_entry_set_filetype(entry.get(), AE_IFREG);
          archive_entry_set_hardlink(entry.get(), raw.data.c_str());
          break;
        case RawEntry::Kind::fifo:
          archive_entry_set_filetype(entry.get(), AE_IFIFO);
          break;
        case RawEntry::Kind::sparseFile:
          archive_entry_set_filetype(entry.get(), AE_IFREG);
          archive_entry_set_size(entry.get(), la_int64_t{1} << 30);
          archive_entry_sparse_add_entry(entry.get(), 0, static_cast<la_int64_t>(raw.data.size()));
          break;
      }
      if (raw.mode) {
        archive_entry_set_perm(entry.get(), *raw.mode);
      }
      ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << raw.name;
      if (raw.kind == RawEntry::Kind::file || raw.kind == RawEntry::Kind::sparseFile) {
        ASSERT_EQ(archive_write_data(writer.get(), raw.data.data(), raw.data.size()),
                  static_cast<la_ssize_t>(raw.data.size()));
      }
    }
    ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
  }
  pkgutil::sealPackage(package, nullptr);
}

}  // namespace varnello::testing
