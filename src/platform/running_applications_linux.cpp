#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/info_dictionary.h"
#include "platform/running_applications.h"
#include "platform/untrusted_file.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";
// The kernel reads no more of a script's first line than this.
constexpr std::size_t kInterpreterLineLimit = 256;
// Room for the first three arguments even at the longest path the kernel opens; only they are
// looked at, and a longer command line is not read further.
constexpr std::size_t kCommandLineLimit = 64 << 10;

std::optional<pid_t> processNumber(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

std::optional<fs::path> linkTarget(const fs::path& link) {
  std::error_code error;
  auto target = fs::read_symlink(link, error);
  if (error) {
    return std::nullopt;
  }
  return target;
}

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  auto real = fs::canonical(path, error);
  if (error) {
    return std::nullopt;
  }
  return real;
}

// The start of the file at `path`, at most `limit` bytes; nothing when it cannot be read. The path
// comes from another process's command line: it may name a FIFO or a device, which must not keep
// the scan waiting. A link is followed, as the kernel follows one to a script.
std::optional<std::string> leadingBytes(const fs::path& path, std::size_t limit) {
  try {
    return readUntrustedPrefix(AT_FDCWD, path, limit, FinalLink::followed);
  } catch (...) {
    return std::nullopt;
  }
}

// The arguments the process was started with.
std::vector<std::string> argumentsOf(const fs::path& process) {
  std::vector<std::string> arguments;
  try {
    const auto text =
        readUntrustedPrefix(AT_FDCWD, process / "cmdline", kCommandLineLimit, FinalLink::refused);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      arguments.push_back(text.substr(start, end - start));
    }
  } catch (...) {
    // A process that is gone has no arguments to look at.
  }
  return arguments;
}

struct InterpreterLine {
  std::string interpreter;
  bool hasArgument = false;
};

// The "#!" line of a script as the kernel reads it: the interpreter, then at most one argument.
std::optional<InterpreterLine> interpreterLine(const fs::path& script) {
  const auto bytes = leadingBytes(script, kInterpreterLineLimit);
  if (!bytes || !bytes->starts_with("#!")) {
    return std::nullopt;
  }
  const auto line = std::string_view(*bytes).substr(2, bytes->find('\n') - 2);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t start = 0;
  while (start < line.size() && blank(line[start])) {
    ++start;
  }
  std::size_t end = start;
  while (end < line.size() && !blank(line[end])) {
    ++end;
  }
  InterpreterLine result{std::string(line.substr(start, end - start))};
  result.hasArgument = line.substr(end).find_first_not_of(" \t") != std::string_view::npos;
  return result;
}

// The script that the kernel handed to the interpreter `executable` of `process`, when its
// arguments are those of a script start: the interpreter, its argument if the script's first line
// names one, then the script.
std::optional<fs::path> interpretedScript(const fs::path& process, const fs::path& executable) {
  const auto arguments = argumentsOf(process);
  for (std::size_t index = 1; index <= 2 && index < arguments.size(); ++index) {
    fs::path script = arguments[index];
    if (script.is_relative()) {
      const auto directory = linkTarget(process / "cwd");
      if (!directory) {
        return std::nullopt;
      }
      script = *directory / script;
    }
    const auto line = interpreterLine(script);
    if (!line || (line->hasArgument ? 2u : 1u) != index ||
        !fs::path(line->interpreter).is_absolute()) {
      continue;
    }
    if (resolved(line->interpreter) == executable) {
      return resolved(script);
    }
  }
  return std::nullopt;
}

// The bundle that `process` was started from, when it belongs to this user and has one.
std::optional<fs::path> bundleOfProcess(const fs::path& process) {
  struct stat owner {};
  if (::stat(process.c_str(), &owner) != 0 || owner.st_uid != ::getuid()) {
    return std::nullopt;
  }
  const auto executable = linkTarget(process / "exe");
  if (!executable) {
    return std::nullopt;
  }
  if (auto bundle = bundleOfExecutable(*executable)) {
    return bundle;
  }
  if (const auto script = interpretedScript(process, *executable)) {
    return bundleOfExecutable(*script);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> bundleOfExecutable(const fs::path& executable) {
  const auto macOS = executable.parent_path();
  const auto contents = macOS.parent_path();
  const auto bundle = contents.parent_path();
  if (!executable.has_filename() || macOS.filename() != "MacOS" ||
      contents.filename() != "Contents" || bundle.extension() != ".app" ||
      bundle.filename() == ".app") {
    return std::nullopt;
  }
  return bundle;
}

std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) noexcept {
  std::vector<RunningApplication> found;
  try {
    std::vector<pid_t> processes;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      if (const auto pid = processNumber(it->path().filename().native())) {
        processes.push_back(*pid);
      }
    }
    std::sort(processes.begin(), processes.end());
    for (const pid_t pid : processes) {
      const auto bundle = bundleOfProcess(fs::path("/proc") / std::to_string(pid));
      if (!bundle) {
        continue;
      }
      const auto strings = readInfoStrings(*bundle, {kIdentifierKey});
      if (strings && infoString(*strings, kIdentifierKey) == bundleIdentifier) {
        found.push_back({pid, *bundle});
      }
    }
  } catch (...) {
    // Only memory can run out here; what was found so far is the answer.
  }
  return found;
}

}  // namespace varnello::platform
