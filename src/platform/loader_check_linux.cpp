#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/loader_check.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The layout of this machine's own programs. A program of another class or byte order is left to
// execve, which refuses it.
constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// Far more program headers than a linker writes (about a dozen).
constexpr ElfW(Half) kProgramHeaderLimit = 256;
// The status with which the loader ends what it cannot complete, a start or its own run.
constexpr int kLoaderFailure = 127;

bool readAt(int fd, void* into, std::size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(into);
  std::size_t done = 0;
  while (done < size) {
    const auto got = ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The interpreter that the program open at `fd` names, or nothing for a program without one
// (linked statically) and for a file that is not an ELF program of this machine's class.
std::optional<fs::path> interpreterNamedBy(int fd) {
  ElfW(Ehdr) header{};
  if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != kNativeClass || header.e_ident[EI_DATA] != kNativeData ||
      header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kProgramHeaderLimit) {
    return std::nullopt;
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!readAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)),
              static_cast<off_t>(header.e_phoff))) {
    return std::nullopt;
  }
  for (const auto& segment : segments) {
    if (segment.p_type != PT_INTERP) {
      continue;
    }
    // The file's own text: only an absolute path of a path's length, ended by its one NUL.
    if (segment.p_filesz < 2 || segment.p_filesz > PATH_MAX) {
      return std::nullopt;
    }
    std::string name(segment.p_filesz, '\0');
    if (!readAt(fd, name.data(), name.size(), static_cast<off_t>(segment.p_offset)) ||
        name.back() != '\0') {
      return std::nullopt;
    }
    name.pop_back();
    if (name.front() != '/' || name.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    return fs::path(name);
  }
  return std::nullopt;
}

// The loader to ask about the program at `program`, or nothing when there is none to ask.
std::optional<fs::path> loaderToAsk(const fs::path& program) {
  const UniqueFd fd(::open(program.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  // A set-ID program is loaded in the loader's secure mode, which ignores the LD_ variables that
  // the trace itself would follow.
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & (S_ISUID | S_ISGID)) != 0) {
    return std::nullopt;
  }
  return interpreterNamedBy(fd.get());
}

// What the loader wrote, standard output and standard error together, and how it ended.
struct Answer {
  int status = 0;
  std::string output;
};

// Reads `fd` to its end into `output`; false when the deadline or the output's bound comes first.
bool readAnswer(int fd, Clock::time_point deadline, std::string& output) {
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0;
    }
    output.append(buffer, static_cast<std::size_t>(got));
    if (output.size() > kLoaderCheckOutput) {
      return false;
    }
  }
}

// The loader's answer when run with `arguments` and `environment`, or nothing when it gives none
// by the deadline. Throws when it cannot be started.
std::optional<Answer> ask(const fs::path& loader,
                          const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment,
                          Clock::time_point deadline) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throwPosixError(errno, "pipe2");
  }
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  std::stop_source stop;
  ChildProcess run(loader, arguments,
                   {.standardOutput = writeEnd.get(),
                    .standardError = writeEnd.get(),
                    .environment = environment,
                    .stop = stop.get_token()});
  // Only the loader's copies keep the pipe open, so the read ends when it has ended.
  writeEnd.reset();
  Answer answer;
  const bool complete = readAnswer(readEnd.get(), deadline, answer.output);
  if (!complete) {
    stop.request_stop();
  }
  readEnd.reset();
  answer.status = run.waitForExit();
  return complete ? std::optional(std::move(answer)) : std::nullopt;
}

// The loader's own words, in its trace mode, for what ends a start: a needed library it cannot
// find (in its listing), a symbol version that a library lacks, a symbol that cannot be bound
// before the program runs. Its warnings, such as that of a library without version information,
// end nothing and are none of these.
bool refuses(const Answer& answer) {
  if (answer.status == kLoaderFailure) {
    return true;
  }
  std::string_view rest = answer.output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    if (line.ends_with(" => not found") ||
        line.find("' not found (required by ") != std::string_view::npos ||
        line.starts_with("undefined symbol: ")) {
      return true;
    }
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return false;
}

// Whether the loader refuses to start `executable`; false also when it gives no clear answer.
bool loaderRefuses(const fs::path& executable, const std::vector<std::string>& environment) {
  // A start loads the program by its real location (through /proc/self/exe), which is where
  // $ORIGIN in its library paths points; an absolute path is also never taken for an option.
  const auto program = fs::canonical(executable);
  const auto loader = loaderToAsk(program);
  if (!loader) {
    return false;
  }
  const auto deadline = Clock::now() + kLoaderCheckTime;
  // As ldd does: only the GNU C library's loader answers 0 here for a program that names it.
  // Another one (musl's) ignores the trace variable below and would run the program.
  const auto verified = ask(*loader, {"--verify", program.string()}, environment, deadline);
  if (!verified || verified->status != 0) {
    return false;
  }
  // LD_WARN has the trace bind what a start binds before the program runs (its data, and every
  // symbol of an object linked to be bound at once) and name what it cannot bind. Functions bound
  // only when first called stay unbound, as they do at a start.
  auto traceEnvironment = withVariable(environment, "LD_TRACE_LOADED_OBJECTS", "1");
  traceEnvironment = withVariable(std::move(traceEnvironment), "LD_WARN", "1");
  const auto traced = ask(*loader, {program.string()}, traceEnvironment, deadline);
  return traced && refuses(*traced);
}

}  // namespace

void checkLoaderWouldStart(const fs::path& executable,
                           const std::vector<std::string>& environment) {
  bool refused = false;
  try {
    refused = loaderRefuses(executable, environment);
  } catch (...) {
    // The check could not be made (no such file, no process to spare): the start decides.
  }
  if (refused) {
    throwPosixError(ELIBACC, "load " + executable.string());
  }
}

}  // namespace varnello::platform
