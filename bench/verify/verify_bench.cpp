// Speed and peak memory of package verification and assembly on a 1 GiB package, each measured
// against the system tool that does the same work on the same files in the same run:
//   verify()   against `openssl dgst -sha256 package`          (page cache warm)
//   assemble() against `cat prefix tail > out && sync out`     (P = 1 GiB, E = 256 MiB), on a
//              download that holds the tail behind room for the prefix, as the download leaves it
// Runs alternate between the two sides, pair by pair; the figures are medians. Peak memory is
// the call's high-water mark of resident memory above the resident size just before it.
//
// Usage: verify_bench [folder [pairs]]. The files (about 3 GiB) go into a private folder inside
// `folder` (default: the current folder), which is removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "bench_statistics.h"
#include "build_identity.h"
#include "platform/file_handle.h"
#include "platform/file_manager.h"
#include "platform/host_environment.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "verify/bootstrap_verification.h"

namespace fs = std::filesystem;
using namespace varnello;

namespace {

using varnello::bench::median;

constexpr std::int64_t kMiB = 1'048'576;
constexpr std::int64_t kPackageBytes = 1024 * kMiB;
constexpr std::int64_t kPrefixBytes = 256 * kMiB;

fs::path systemTool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    if (fs::exists(fs::path(dir) / name)) {
      return fs::path(dir) / name;
    }
  }
  throw std::runtime_error("no " + name + " in /usr/bin or /bin");
}

void runTool(const fs::path& tool, const std::vector<std::string>& arguments, int output = -1) {
  platform::ChildProcess child(tool, arguments, {.standardOutput = output});
  if (child.waitForExit() != 0) {
    throw std::runtime_error(tool.string() + " failed");
  }
}

// Writes `size` bytes, no two chunks alike, as the package's bytes from offset `from`, at offset
// `at` of a new file whose first `at` bytes are left as room, and flushes them, so that no earlier
// write is still waiting for the disk when a timed run starts.
void writePackageBytes(const fs::path& path,
                       std::int64_t from,
                       std::int64_t size,
                       std::int64_t at = 0) {
  platform::UniqueFd created(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
  if (!created) {
    throw std::runtime_error("cannot create " + path.string());
  }
  auto file = platform::FileHandle::openForReadingAndWriting(path);
  std::vector<std::byte> chunk(static_cast<std::size_t>(kMiB));
  std::uint64_t state = 1;
  for (auto& byte : chunk) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<std::byte>(state >> 56);
  }
  file.truncate(at);
  for (std::int64_t offset = 0; offset < size; offset += kMiB) {
    const auto stamp = from + offset;
    std::memcpy(chunk.data(), &stamp, sizeof stamp);
    const auto length = static_cast<std::size_t>(std::min(kMiB, size - offset));
    file.writeAt(at + offset, std::span(chunk).first(length));
  }
  file.synchronize();
}

// Lets the disk finish what the set-up left it (freed blocks of removed files, their journal), so
// that neither side of a pair pays for the other's clean-up.
void settle(const fs::path& dir) {
  platform::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::syncfs(folder.get()) != 0) {
    throw std::runtime_error("cannot flush the file system of " + dir.string());
  }
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) {
      return std::stoll(line.substr(field.size() + 1));
    }
  }
  throw std::runtime_error("no " + field + " in /proc/self/status");
}

// How far resident memory rose above its size before `work`, in KiB.
std::int64_t peakRiseKiB(const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current resident size
  const auto before = statusKiB("VmRSS");
  work();
  return statusKiB("VmHWM") - before;
}

struct Pairs {
  std::vector<double> ours;
  std::vector<double> reference;
  std::vector<std::int64_t> peakKiB;  // per run of ours, in order
};

// Runs `pairs` pairs, alternating which side goes first; `prepare` runs untimed before each side.
Pairs measure(int pairs,
              const std::function<void()>& prepare,
              const std::function<void()>& ours,
              const std::function<void()>& reference) {
  Pairs result;
  for (int i = 0; i < pairs; ++i) {
    const auto runOurs = [&] {
      prepare();
      double seconds = 0;
      result.peakKiB.push_back(peakRiseKiB([&] { seconds = secondsOf(ours); }));
      result.ours.push_back(seconds);
    };
    const auto runReference = [&] {
      prepare();
      result.reference.push_back(secondsOf(reference));
    };
    if (i % 2 == 0) {
      runOurs();
      runReference();
    } else {
      runReference();
      runOurs();
    }
  }
  return result;
}

BootstrapManifest manifestFor(std::int64_t payloadBytes,
                              std::optional<std::int64_t> embeddedPackageBytes,
                              const std::string& digest) {
  BootstrapManifest manifest{.version = "1.0",
                             .build = "1",
                             .payloadURL = *platform::URL::parse("https://example.com/p.pkg")};
  manifest.payloadBytes = payloadBytes;
  manifest.embeddedPackageBytes = embeddedPackageBytes;
  manifest.payloadSHA256 = digest;
  return manifest;
}

std::string sha256ByOpenSSL(const fs::path& openssl, const fs::path& file, const fs::path& out) {
  platform::UniqueFd output(::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
  runTool(openssl, {"dgst", "-sha256", "-r", file.string()}, output.get());
  const auto text = platform::FileManager::contentsOfFile(out);
  return text.substr(0, 64);
}

void report(const char* what, const Pairs& pairs, const char* reference) {
  const double ours = median(pairs.ours);
  const double theirs = median(pairs.reference);
  const double gib = static_cast<double>(kPackageBytes) / static_cast<double>(1024 * kMiB);
  std::printf("%s: median %.3f s (%.2f GiB/s); %s: median %.3f s (%.2f GiB/s); ratio %.3f\n", what,
              ours, gib / ours, reference, theirs, gib / theirs, ours / theirs);
  std::printf("  ours, s:");
  for (const double seconds : pairs.ours) {
    std::printf(" %.3f", seconds);
  }
  std::printf("\n  reference, s:");
  for (const double seconds : pairs.reference) {
    std::printf(" %.3f", seconds);
  }
  std::printf("\n  peak resident rise of ours, KiB:");
  for (const auto kib : pairs.peakKiB) {
    std::printf(" %lld", static_cast<long long>(kib));
  }
  std::printf("\n");
}

int benchmark(const fs::path& folder, int pairs) {
  const auto openssl = systemTool("openssl");
  const auto cat = systemTool("cat");
  const auto sync = systemTool("sync");
  std::string pattern = (folder / "verify-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot create a folder in " + folder.string());
  }
  const fs::path dir = pattern;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { platform::FileManager::removeItem(dir); }
  } cleanup{dir};

  // verify(): a fake package utility that accepts at once, so only the hashing is timed.
  const auto package = dir / "package.pkg";
  const auto tool = dir / "pkgutil";
  writePackageBytes(package, 0, kPackageBytes);
  {
    std::ofstream script(tool);
    script << "#!/bin/sh\nprintf '%s\\n' 'Status: signed by a certificate trusted by macOS' "
              "'1. Developer ID Installer: Bench ("
           << build::kTeamIdentifier << ")'\n";
  }
  fs::permissions(tool, fs::perms::owner_all);
  auto host = platform::HostEnvironment::system();
  host.packageUtility = tool;
  const auto digest = sha256ByOpenSSL(openssl, package, dir / "digest.txt");  // warms the cache
  const auto verifyManifest = manifestFor(kPackageBytes, std::nullopt, digest);
  const auto verifying = measure(
      pairs, [] {}, [&] { BootstrapVerification::verify(package, verifyManifest, host, {}); },
      [&] {
        runTool(openssl, {"dgst", "-sha256", package.string()});
      });
  report("verify", verifying, "openssl dgst -sha256");
  platform::FileManager::removeItem(package);

  // assemble(): the download is consumed by each run, so every side gets a fresh, flushed one;
  // the shell reads the tail from a file of its own.
  const auto prefix = dir / "PackageBase.bin";
  const auto download = dir / "Download.bin";
  const auto tail = dir / "tail.bin";
  const auto out = dir / "out.pkg";
  writePackageBytes(prefix, 0, kPrefixBytes);
  writePackageBytes(tail, kPrefixBytes, kPackageBytes - kPrefixBytes);
  const auto assembleManifest = manifestFor(kPackageBytes, kPrefixBytes, std::string(64, '0'));
  const auto freshDownload = [&] {
    platform::FileManager::removeItem(out);
    platform::FileManager::removeItem(download);
    writePackageBytes(download, kPrefixBytes, kPackageBytes - kPrefixBytes, kPrefixBytes);
    settle(dir);
  };
  const auto catAndSync = [&] {
    platform::UniqueFd output(::open(out.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    runTool(cat, {prefix.string(), tail.string()}, output.get());
    runTool(sync, {out.string()});
  };
  const auto assembling = measure(
      pairs, freshDownload,
      [&] { BootstrapVerification::assemble(prefix, download, out, assembleManifest, {}); },
      catAndSync);
  report("assemble", assembling, "cat prefix tail > out && sync out");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 7;
    return benchmark(folder, std::max(pairs, 1));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "verify_bench: %s\n", error.what());
    return 1;
  }
}
