#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop_registration.h"
#include "platform/file_errors.h"
#include "platform/host_environment.h"
#include "platform/unique_fd.h"
#include "platform/untrusted_file.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;

// The sizes the hicolor theme has folders for; an icon of another size would not be found.
constexpr std::array<std::uint32_t, 13> kThemeSizes = {16, 22, 24,  32,  36,  48, 64,
                                                       72, 96, 128, 192, 256, 512};
// More than any icon of those sizes needs; a larger file is not read.
constexpr std::size_t kIconBytesLimit = 8 << 20;
// More than any desktop entry holds.
constexpr std::size_t kEntryBytesLimit = 64 << 10;
// The marks of the files the registration writes. Only a file with its mark is ever replaced;
// anything else at those names belongs to someone else. The entry's names the bundle it opens;
// the icon's is a text chunk right after the PNG's header chunk.
constexpr std::string_view kEntryMark = "X-Varnello-Bundle=";
constexpr std::string_view kIconMarkKeyword = "X-Varnello-Registered";
// The PNG signature and the header chunk, which has a fixed length.
constexpr std::size_t kPngHeaderEnd = 8 + 4 + 4 + 13 + 4;
constexpr mode_t kDataHomeMode = 0700;
constexpr mode_t kFolderMode = 0755;

// Desktop file names are reverse-DNS names; the identifier also names files, so nothing else
// (no "/", no leading dot) may pass.
bool isReverseDnsName(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 200) {
    return false;
  }
  std::size_t elements = 0;
  std::size_t length = 0;
  for (const char c : identifier) {
    if (c == '.') {
      if (length == 0) {
        return false;
      }
      ++elements;
      length = 0;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_') {
      ++length;
    } else {
      return false;
    }
  }
  return length > 0 && elements >= 1;
}

// Well-formed UTF-8 without control characters: what a desktop entry's line can carry.
bool isWritableText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
    std::size_t length = 1;
    std::uint32_t smallest = 0;
    if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      smallest = 0x10000;
    } else if (byte >= 0xE0) {
      length = 3;
      smallest = 0x800;
    } else if (byte >= 0xC2 && byte < 0xE0) {
      length = 2;
      smallest = 0x80;
    } else if (byte >= 0x80) {
      return false;
    }
    if (length > 1) {
      if (i + length > text.size()) {
        return false;
      }
      std::uint32_t point = byte & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
          return false;
        }
        point = (point << 6) | (next & 0x3F);
      }
      if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// A value as the entry's line holds it: backslashes doubled, a leading space kept.
std::string escapedValue(std::string_view value) {
  std::string result;
  for (const char c : value) {
    if (c == '\\') {
      result += "\\\\";
    } else if (c == ' ' && result.empty()) {
      result += "\\s";
    } else {
      result += c;
    }
  }
  return result;
}

// One argument of Exec: always in double quotes, with the characters that stay special inside
// them escaped, and a literal percent sign doubled so that it is no field code.
std::string quotedArgument(std::string_view argument) {
  std::string result = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      result += '\\';
    }
    result += c;
    if (c == '%') {
      result += '%';
    }
  }
  return result + "\"";
}

std::string requireWritable(const std::string& text) {
  if (!isWritableText(text)) {
    throwPosixError(EINVAL, "desktop entry");
  }
  return text;
}

// The regular file `name` in `folder` (or a path with AT_FDCWD) when it is at most `limit` bytes,
// read without following a link; nothing otherwise, and for anything else in its place.
std::optional<std::string> readRegularFile(int folder, const fs::path& name, std::size_t limit) {
  try {
    return readUntrustedFile(folder, name, limit, FinalLink::refused);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// What is at a name where the registration writes.
enum class Occupant { none, ours, same, foreign };

// `name` in `folder` against the `contents` to be written there; `isOurs` tells a file of ours by
// its mark. Anything that cannot be read as a regular file of at most `limit` bytes (a link, a
// folder, a FIFO) is someone else's.
Occupant occupantOf(int folder,
                    const std::string& name,
                    std::string_view contents,
                    std::size_t limit,
                    bool (*isOurs)(std::string_view)) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return Occupant::none;
  }
  const auto present = readRegularFile(folder, name, limit);
  if (!present || !isOurs(*present)) {
    return Occupant::foreign;
  }
  return *present == contents ? Occupant::same : Occupant::ours;
}

// The folder `name` inside `parent`, made with `mode` when missing; a symbolic link there is
// refused (ELOOP or ENOTDIR).
UniqueFd openOrMakeFolder(int parent, const std::string& name, mode_t mode) {
  if (name == "..") {
    throwPosixError(EINVAL, "desktop folder");
  }
  const auto open = [&] {
    return UniqueFd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  auto folder = open();
  if (!folder && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
      throwPosixError(errno, "mkdirat");
    }
    folder = open();
  }
  if (!folder) {
    throwPosixError(errno, "openat");
  }
  return folder;
}

UniqueFd walk(UniqueFd from, const fs::path& relative, mode_t mode) {
  for (const auto& part : relative) {
    if (!part.empty() && part != ".") {
      from = openOrMakeFolder(from.get(), part.string(), mode);
    }
  }
  return from;
}

// The folder `inside` of the data home.
UniqueFd openDataFolder(const DataHome& home, const fs::path& inside) {
  UniqueFd anchor(::open(home.anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!anchor) {
    throwPosixError(errno, "open");
  }
  return walk(walk(std::move(anchor), home.below, kDataHomeMode), inside, kFolderMode);
}

// Puts `contents` at `name` in `folder` through a new file renamed into place: over a file of
// ours, never over anyone else's (EEXIST, also for one that appears meanwhile). A file of ours
// that already holds exactly that is left alone.
void writeOwnFile(int folder,
                  const std::string& name,
                  std::string_view contents,
                  std::size_t limit,
                  bool (*isOurs)(std::string_view)) {
  const auto occupant = occupantOf(folder, name, contents, limit, isOurs);
  if (occupant == Occupant::same) {
    return;
  }
  if (occupant == Occupant::foreign) {
    throwPosixError(EEXIST, "desktop file of another's");
  }
  // A dot name without the final extension: desktops ignore it while it is being written.
  const auto temporary = "." + name + "." + randomUUIDString();
  const UniqueFd out(::openat(folder, temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) {
    throwPosixError(errno, "openat");
  }
  int failure = 0;
  for (std::size_t done = 0; failure == 0 && done < contents.size();) {
    const auto wrote = ::write(out.get(), contents.data() + done, contents.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      failure = errno;
    }
  }
  if (failure == 0 && ::fsync(out.get()) != 0) {
    failure = errno;
  }
  const unsigned replace = occupant == Occupant::none ? RENAME_NOREPLACE : 0;
  if (failure == 0 && ::renameat2(folder, temporary.c_str(), folder, name.c_str(), replace) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    throwPosixError(failure, "desktop file");
  }
}

bool isOurEntry(std::string_view text) {
  return text.starts_with(kEntryMark) ||
         text.find("\n" + std::string(kEntryMark)) != std::string_view::npos;
}

std::string iconMarkChunkStart() {
  return "tEXt" + std::string(kIconMarkKeyword) + '\0';
}

bool isOurIcon(std::string_view png) {
  return png.size() > kPngHeaderEnd + 4 &&
         png.substr(kPngHeaderEnd + 4).starts_with(iconMarkChunkStart());
}

// The CRC of a PNG chunk (ISO 3309, as zlib computes it).
std::uint32_t chunkCrc(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

std::string bigEndian(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

// `png` (a PNG whose header themeIconSize accepted) with the icon's mark after its header chunk;
// viewers skip a text chunk.
std::string markedIcon(std::string_view png, std::string_view identifier) {
  const auto body = iconMarkChunkStart() + std::string(identifier);
  const auto chunk =
      bigEndian(static_cast<std::uint32_t>(body.size() - 4)) + body + bigEndian(chunkCrc(body));
  return std::string(png.substr(0, kPngHeaderEnd)) + chunk + std::string(png.substr(kPngHeaderEnd));
}

// The side of a square PNG of a size the theme has, or nothing.
std::optional<std::uint32_t> themeIconSize(std::string_view png) {
  constexpr std::string_view signature("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  if (png.size() < kPngHeaderEnd || png.substr(0, 16) != signature) {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    }
    return value;
  };
  const auto width = number(16);
  if (width != number(20)) {
    return std::nullopt;
  }
  for (const auto size : kThemeSizes) {
    if (size == width) {
      return size;
    }
  }
  return std::nullopt;
}

// Installs the bundle's icon as `identifier`.png in the hicolor theme; false when the bundle has
// none the theme can show or it cannot be installed (another's icon is in its place), which only
// leaves the entry without one.
bool installIcon(const fs::path& bundle,
                 const InfoStrings& info,
                 const std::string& identifier,
                 const DataHome& home) noexcept {
  try {
    const auto file = infoString(info, "CFBundleIconFile");
    if (!file || !isPlainFileName(*file)) {
      return false;
    }
    const auto path = bundle / "Contents" / "Resources" / *file;
    const auto png = readRegularFile(AT_FDCWD, path.c_str(), kIconBytesLimit);
    const auto size = png ? themeIconSize(*png) : std::nullopt;
    if (!size) {
      return false;
    }
    const auto side = std::to_string(*size);
    const auto folder =
        openDataFolder(home, fs::path("icons/hicolor") / (side + "x" + side) / "apps");
    const auto marked = markedIcon(*png, identifier);
    writeOwnFile(folder.get(), identifier + ".png", marked, marked.size() + kIconBytesLimit,
                 isOurIcon);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

DataHome dataHomeFor(const fs::path& home, const char* xdgDataHome) {
  fs::path data = home / ".local/share";
  if (xdgDataHome && xdgDataHome[0] == '/') {
    data = fs::path(xdgDataHome);
  }
  data = data.lexically_normal();
  if (!data.has_filename() && data.has_relative_path()) {
    data = data.parent_path();
  }
  const auto inside = data.lexically_relative(home.lexically_normal());
  if (!inside.empty() && *inside.begin() != "..") {
    return {home, inside == "." ? fs::path() : inside};
  }
  return {"/", data.relative_path()};
}

DataHome userDataHome() {
  return dataHomeFor(userHomeDirectory(), std::getenv("XDG_DATA_HOME"));
}

std::string desktopEntryText(const DesktopApp& app) {
  const auto name = requireWritable(app.name);
  const auto executable = requireWritable(app.executable.string());
  const auto bundle = requireWritable(app.bundle.string());
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
  text += "Name=" + escapedValue(name) + "\n";
  text += "Exec=" + escapedValue(quotedArgument(executable)) + "\n";
  text += "TryExec=" + escapedValue(executable) + "\n";
  if (app.hasIcon) {
    text += "Icon=" + app.identifier + "\n";
  }
  text += "Terminal=false\n";
  text += std::string(kEntryMark) + escapedValue(bundle) + "\n";
  return text;
}

void registerWithDesktop(const fs::path& bundle,
                         const InfoStrings& info,
                         std::string_view signedIdentifier,
                         const DataHome& home) {
  const std::string identifier(signedIdentifier);
  const auto executable = infoString(info, "CFBundleExecutable");
  // The property list is not sealed as the identifier the signature names is: a bundle whose list
  // names another app could otherwise take that app's entry.
  if (!isReverseDnsName(identifier) || infoString(info, "CFBundleIdentifier") != identifier ||
      !executable || !isPlainFileName(*executable)) {
    throwPosixError(EINVAL, "desktop entry");
  }
  const auto name = infoString(info, "CFBundleName").value_or(bundle.stem().string());
  DesktopApp app{.identifier = identifier,
                 .name = name.empty() ? bundle.stem().string() : name,
                 .bundle = bundle,
                 .executable = bundle / "Contents" / "MacOS" / *executable};
  const auto folder = openDataFolder(home, "applications");
  const auto entryName = identifier + ".desktop";
  // Before the icon: where another's entry holds the name, its icon's name stays its own too.
  if (occupantOf(folder.get(), entryName, {}, kEntryBytesLimit, isOurEntry) == Occupant::foreign) {
    throwPosixError(EEXIST, "desktop entry of another's");
  }
  // The icon first, so that no entry ever names an icon that is not there yet.
  app.hasIcon = installIcon(bundle, info, identifier, home);
  writeOwnFile(folder.get(), entryName, desktopEntryText(app), kEntryBytesLimit, isOurEntry);
}

}  // namespace varnello::platform
