#include "codesign/bundle_signature.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/diagnosis.h"
#include "codesign/bundle_scan.h"
#include "codesign/code_directory.h"
#include "codesign/codesign_error.h"
#include "platform/info_dictionary.h"

namespace varnello::codesign {
namespace {

using platform::UniqueFd;

constexpr std::size_t kMaxCodeDirectoryBytes = 256u << 20;
constexpr std::size_t kMaxSignatureBytes = 1u << 20;
constexpr std::size_t kMaxInfoPlistBytes = 16u << 20;

// The stored signature with the code-directory text it covers.
struct StoredSignature {
  std::string codeDirectoryText;
  CodeDirectory codeDirectory;
  SignatureDescription description;
};

// The listing passes over the signature folder; it must not be open to other accounts either.
void requireSignatureFolderChangeableByOwnerOnly(int folderFd,
                                                 const platform::TrustedOwners& owners) {
  struct stat status {};
  if (::fstat(folderFd, &status) != 0) {
    throwIoFailure(errno, "cannot examine " + quotedText(kSignatureFolder));
  }
  requireChangeableByOwnerOnly(status, kSignatureFolder, owners);
}

StoredSignature readStoredSignature(int bundleFd, const signing::TrustAnchors& trustAnchors) {
  const auto contents = openSubfolder(bundleFd, kContentsFolder);
  const auto folder = contents ? openSubfolder(contents.get(), kSignatureFolderName) : UniqueFd();
  if (!folder) {
    throwCodeSigningError(CodeSigningError::notSigned, "code object is not signed at all");
  }
  const auto owners = platform::trustedOwnersOfThisProcess();
  requireSignatureFolderChangeableByOwnerOnly(folder.get(), owners);
  for (const auto& name : folderItemNames(folder.get(), kSignatureFolder)) {
    if (name != kCodeDirectoryFile && name != kSignatureFile) {
      throwCodeSigningError(CodeSigningError::signatureBroken,
                            "unexpected item in the signature folder: " + quotedText(name));
    }
    struct stat status {};
    const std::string path = std::string(kSignatureFolder) + "/" + name;
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      throwIoFailure(errno, "cannot examine " + quotedText(path));
    }
    requireChangeableByOwnerOnly(status, path, owners);
  }
  auto text = readSmallFile(folder.get(), kCodeDirectoryFile, kMaxCodeDirectoryBytes);
  const auto signature = readSmallFile(folder.get(), kSignatureFile, kMaxSignatureBytes);
  if (!text || !signature) {
    throwCodeSigningError(CodeSigningError::notSigned, "the signature folder is incomplete");
  }
  auto check = signing::verifyDetached(*text, *signature, trustAnchors);
  if (check.status == signing::SignatureStatus::broken ||
      check.status == signing::SignatureStatus::missing) {
    throwCodeSigningError(CodeSigningError::signatureBroken,
                          "the signature does not verify over the code directory");
  }
  auto directory = decodeCodeDirectory(*text);
  if (!directory) {
    throwCodeSigningError(CodeSigningError::signatureBroken, "the code directory is malformed");
  }
  SignatureDescription description{.identifier = directory->identifier,
                                   .cdhash = cdhashOf(*text),
                                   .signature = std::move(check)};
  return {.codeDirectoryText = std::move(*text),
          .codeDirectory = std::move(*directory),
          .description = std::move(description)};
}

// Whether two entries of one path agree on everything but a file's digest.
bool sameListing(const CodeDirectoryEntry& sealed, const CodeDirectoryEntry& found) {
  return sealed.kind == found.kind && sealed.mode == found.mode && sealed.size == found.size &&
         (sealed.kind == CodeDirectoryEntry::Kind::file || sealed.value == found.value);
}

// Throws for the first item where the bundle's listing differs from the sealed code directory:
// the bundle folder's mode, an item added or removed, another kind, mode, size or link target.
// Returns when they agree.
void requireSameListing(const CodeDirectory& sealed, const CodeDirectory& found) {
  if (sealed.bundleMode != found.bundleMode) {
    throwCodeSigningError(CodeSigningError::itemModified, "modified: the bundle folder's mode");
  }
  auto s = sealed.entries.begin();
  auto f = found.entries.begin();
  while (s != sealed.entries.end() || f != found.entries.end()) {
    if (f == found.entries.end() || (s != sealed.entries.end() && s->path < f->path)) {
      throwCodeSigningError(CodeSigningError::itemRemoved, "missing: " + quotedText(s->path));
    }
    if (s == sealed.entries.end() || f->path < s->path) {
      throwCodeSigningError(CodeSigningError::itemAdded, "added: " + quotedText(f->path));
    }
    if (!sameListing(*s, *f)) {
      throwCodeSigningError(CodeSigningError::itemModified, "modified: " + quotedText(s->path));
    }
    ++s;
    ++f;
  }
}

// The bundle against its sealed code directory: the listing first, so that an added item (say a
// huge file) or a file of another size fails before any byte is read; then each sealed file's
// bytes, stopping at the first that differs.
void requireSealedContents(int bundleFd, const StoredSignature& stored) {
  auto found = listBundle(bundleFd, stored.codeDirectory.identifier);
  requireSameListing(stored.codeDirectory, found);
  FileHasher hasher(bundleFd);
  for (std::size_t i = 0; i < found.entries.size(); ++i) {
    auto& entry = found.entries[i];
    if (entry.kind != CodeDirectoryEntry::Kind::file) {
      continue;
    }
    entry.value = hasher.digestOf(entry);
    if (entry.value != stored.codeDirectory.entries[i].value) {
      throwCodeSigningError(CodeSigningError::itemModified, "modified: " + quotedText(entry.path));
    }
  }
  // Everything agrees item by item; the text is the signed form and must agree too.
  if (encodeCodeDirectory(found) != stored.codeDirectoryText) {
    throwCodeSigningError(CodeSigningError::signatureBroken, "the code directory does not match");
  }
}

std::string identifierFromInfoPlist(int bundleFd) {
  constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";
  const auto contents = openSubfolder(bundleFd, kContentsFolder);
  const auto bytes =
      contents ? readSmallFile(contents.get(), "Info.plist", kMaxInfoPlistBytes) : std::nullopt;
  const auto strings =
      bytes ? platform::infoStringsFromPropertyList(*bytes, {kIdentifierKey}) : std::nullopt;
  if (auto identifier = strings ? platform::infoString(*strings, kIdentifierKey) : std::nullopt;
      identifier && !identifier->empty()) {
    return std::move(*identifier);
  }
  throwCodeSigningError(
      CodeSigningError::noIdentifier,
      "Contents/Info.plist names no CFBundleIdentifier; give one with --identifier ID");
}

// Replaces `name` in the folder open at `folderFd` with `bytes`: written to a fresh file beside
// it, flushed, then renamed over it, so a reader sees the old file or the new one.
void replaceFile(int folderFd, std::string_view name, std::string_view bytes) {
  const std::string target(name);
  const std::string temporary = "." + target + ".new";
  if (::unlinkat(folderFd, temporary.c_str(), 0) != 0 && errno != ENOENT) {
    throwIoFailure(errno, "cannot remove " + temporary);
  }
  UniqueFd fd(::openat(folderFd, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    throwIoFailure(errno, "cannot create " + temporary);
  }
  auto fail = [&](const char* what) {
    const int err = errno;
    ::unlinkat(folderFd, temporary.c_str(), 0);
    throwIoFailure(err, std::string(what) + " " + target);
  };
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      fail("cannot write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd.get()) != 0) {
    fail("cannot flush");
  }
  fd.reset();
  if (::renameat(folderFd, temporary.c_str(), folderFd, target.c_str()) != 0) {
    fail("cannot replace");
  }
}

// The signature folder of the bundle, created when missing; refused when it holds anything but
// the two signature files.
UniqueFd signatureFolderForWriting(int bundleFd) {
  const auto contents = openSubfolder(bundleFd, kContentsFolder);
  if (!contents) {
    throwCodeSigningError(CodeSigningError::notABundle, "the bundle has no Contents folder");
  }
  const std::string name(kSignatureFolderName);
  if (::mkdirat(contents.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
    throwIoFailure(errno, "cannot create " + std::string(kSignatureFolder));
  }
  auto folder = openSubfolder(contents.get(), kSignatureFolderName);
  if (!folder) {
    throwIoFailure(ENOENT, "cannot open " + std::string(kSignatureFolder));
  }
  requireSignatureFolderChangeableByOwnerOnly(folder.get(), platform::trustedOwnersOfThisProcess());
  for (const auto& item : folderItemNames(folder.get(), kSignatureFolder)) {
    if (item != kCodeDirectoryFile && item != kSignatureFile) {
      throwCodeSigningError(CodeSigningError::unsupportedItem,
                            "unexpected item in the signature folder: " + quotedText(item));
    }
  }
  return folder;
}

// An installation gives every folder read, write and search for its owner, so that its expansion
// can always be removed again; a folder sealed without them would never verify once installed.
void requireFoldersOpenToTheirOwner(const CodeDirectory& directory) {
  constexpr std::uint32_t kOwnerAll = S_IRWXU;
  if ((directory.bundleMode & kOwnerAll) != kOwnerAll) {
    throwCodeSigningError(CodeSigningError::unsupportedItem,
                          "not readable, writable and searchable by its owner, as an "
                          "installation makes it: the bundle folder");
  }
  for (const auto& entry : directory.entries) {
    if (entry.kind == CodeDirectoryEntry::Kind::directory &&
        (entry.mode & kOwnerAll) != kOwnerAll) {
      throwCodeSigningError(CodeSigningError::unsupportedItem,
                            "not readable, writable and searchable by its owner, as an "
                            "installation makes it: " +
                                quotedText(entry.path));
    }
  }
}

std::string signBundleAt(const std::filesystem::path& bundle,
                         const signing::SigningIdentity& identity,
                         const std::optional<std::string>& identifier) {
  const auto bundleFd = openBundle(bundle);
  std::string name = identifier ? *identifier : identifierFromInfoPlist(bundleFd.get());
  if (name.empty()) {
    throwCodeSigningError(CodeSigningError::noIdentifier, "the identifier is empty");
  }
  const auto folder = signatureFolderForWriting(bundleFd.get());
  const auto directory = scanBundle(bundleFd.get(), std::move(name));
  requireFoldersOpenToTheirOwner(directory);
  const auto text = encodeCodeDirectory(directory);
  const auto signature = signing::signDetached(text, identity);
  // The signature first: until the code directory is replaced too, an old directory with a new
  // signature reads as broken, never as a valid signature of something else.
  replaceFile(folder.get(), kSignatureFile, signature);
  replaceFile(folder.get(), kCodeDirectoryFile, text);
  return cdhashOf(text);
}

}  // namespace

std::string signBundle(const std::filesystem::path& bundle,
                       const signing::SigningIdentity& identity,
                       const std::optional<std::string>& identifier) {
  try {
    return signBundleAt(bundle, identity, identifier);
  } catch (const std::system_error& error) {
    if (error.code() != CodeSigningError::writableByOthers) {
      throw;
    }
    // Most often a umask of 002 at the bundle's making; the maker needs the bundle's path and
    // the command that makes all of it the owner's alone.
    const std::string what = error.what();
    const auto shown = cli::printableText(bundle.string());
    throwCodeSigningError(
        CodeSigningError::writableByOthers,
        what + (what.ends_with("the bundle folder") ? " " : " in ") + shown +
            "; make it writable by its owner alone, then sign again: chmod -R go-w " +
            cli::shellWord(bundle.string()));
  }
}

SignatureDescription readSignature(const std::filesystem::path& bundle,
                                   const signing::TrustAnchors& trustAnchors) {
  const auto bundleFd = openBundle(bundle);
  return readStoredSignature(bundleFd.get(), trustAnchors).description;
}

BundleVerification verifyBundle(const std::filesystem::path& bundle,
                                const signing::TrustAnchors& trustAnchors) {
  BundleVerification verdict;
  try {
    const auto bundleFd = openBundle(bundle);
    auto stored = readStoredSignature(bundleFd.get(), trustAnchors);
    verdict.description = std::move(stored.description);
    requireSealedContents(bundleFd.get(), stored);
  } catch (const std::system_error& error) {
    verdict.error = error.code();
    verdict.diagnosis = error.what();
  }
  return verdict;
}

}  // namespace varnello::codesign
