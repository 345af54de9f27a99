// Writing packages: the archive of an app bundle, then the signature and the trailer
// (package_layout.h). For the maker's release tool and for tests.
#pragma once

#include <filesystem>

#include "signing/signing_identity.h"

namespace varnello::pkgutil {

// Writes a new package at `destination` (which must not exist) whose payload holds the app bundle
// `appBundle` as "Payload/Applications/Varnello.app", whatever the bundle's own folder is called,
// signed by `identity` or unsigned when it is null. Folders, regular files and symbolic links are
// taken as they are (links are not followed; permission bits without set-user-ID, set-group-ID
// and sticky bits; owners are not recorded); any other kind of item, a folder or file writable by
// its group or others, or a name that is not UTF-8, throws PackageError::unsupportedItem. Files are
// streamed in 1 MiB chunks. Throws also the POSIX and signing errors; on any failure nothing is
// left at `destination`. Blocks.
void writePackage(const std::filesystem::path& appBundle,
                  const std::filesystem::path& destination,
                  const signing::SigningIdentity* identity);

// Turns the file at `package`, which holds nothing but an archive, into a package by appending
// the signature by `identity` (none when it is null) and the trailer. Throws the file manager's
// errors and SigningError; the file is then unusable. Blocks.
void sealPackage(const std::filesystem::path& package, const signing::SigningIdentity* identity);

}  // namespace varnello::pkgutil
