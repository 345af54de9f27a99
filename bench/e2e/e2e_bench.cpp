// The end-to-end time of a fresh installation of a 1 GiB release: the real installer bundle
// (download from nginx on loopback at full speed, assembly, verification, expansion, placement,
// hand-off) against a shell doing the same work with curl, openssl dgst, the package utility's
// expansion and mv, in rounds whose order rotates. The shell runs a second time with the two
// signature checks the installer also makes (the package utility's and the code-signing
// utility's), for the share of the time that those take. A third shell runs the chain of
// primitives that the installer's order of checks allows at the least: curl to a file, one
// SHA-256 pass over it, the package utility's signature check (its read and hash pass), one copy
// of the package (for the expansion) and one SHA-256 pass over the copy (for the app's check).
// The installer's peak resident memory is sampled during each run, and once more for a release a
// quarter the size, to show that it does not grow with the package.
//
// Runs inside run-isolated's private namespace, like the end-to-end tests, so that neither side
// ever writes into the real home folder:
//
//   tests/e2e/run-isolated build/bench/bench/e2e/e2e_bench [folder [rounds]]
//
// A new folder inside the folder given (default: a new temporary folder) holds the releases and
// the scratch files of each run, a few GiB, all removed at the end; rounds defaults to 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include "bench_statistics.h"
#include "build_identity.h"
#include "e2e/installer_window.h"
#include "e2e/namespace_trust.h"
#include "e2e/nginx_server.h"
#include "e2e/private_home.h"
#include "e2e/release_tools.h"
#include "e2e/test_process.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

using varnello::bench::median;
using varnello::bench::seconds;

namespace fs = std::filesystem;
namespace e2e = varnello::e2e;
namespace platform = varnello::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kReleaseBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kSmallReleaseBytes = kReleaseBytes / 4;
constexpr std::int64_t kEmbeddedBytes = 1 << 20;

// An app whose resource brings the package to about `bytes` of incompressible bytes.
void writeLargeResource(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> piece((1 << 20) / sizeof(std::uint64_t));
  std::mt19937_64 random(7);
  for (std::uint64_t written = 0; written < bytes; written += 1 << 20) {
    for (auto& word : piece) {
      word = random();
    }
    out.write(reinterpret_cast<const char*>(piece.data()),
              static_cast<std::streamsize>(piece.size() * sizeof(std::uint64_t)));
  }
  if (!out) {
    throw std::runtime_error("writing the resource failed");
  }
}

// The high-water mark of resident memory of a running process, in KiB; 0 once it has ended.
long peakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

// One published release and the installer bundle that carries its manifest and prefix.
struct Published {
  fs::path bundle;
  e2e::Release release;
  std::string tailURL;     // what the installer downloads
  std::string packageURL;  // the whole package, for the chain of primitives
};

struct InstallerRun {
  double seconds = 0;
  long peakKiB = 0;  // sampled every 10 ms; the last sample before the process ended
};

struct Bench {
  fs::path folder;
  std::vector<std::string> environment;
  std::unique_ptr<e2e::PrivateHome> home;
  std::unique_ptr<e2e::NginxServer> nginx;
  Published large;

  fs::path installed() const { return home->path() / "Applications/Varnello.app"; }

  void reset() {
    e2e::endProcessesUnder(home->path() / "Applications");
    fs::remove_all(home->path() / "Applications");
    fs::remove_all(folder / "run");
    fs::create_directories(folder / "run/tmp");
  }

  InstallerRun installer(const Published& published) {
    reset();
    auto env = platform::withVariable(environment, "TMPDIR", (folder / "run/tmp").string());
    InstallerRun run;
    const auto start = Clock::now();
    e2e::TestProcess process(e2e::bundleExecutable(published.bundle), {},
                             {.environment = env, .output = folder / "installer.log"});
    std::optional<int> status;
    while (!(status = process.waitFor(10ms)) && Clock::now() - start < 10min) {
      run.peakKiB = std::max(run.peakKiB, peakResidentKiB(process.pid()));
    }
    run.seconds = seconds(Clock::now() - start);
    if (status != 0 || !fs::exists(installed() / "Contents/Info.plist")) {
      throw std::runtime_error("the installer did not install the release");
    }
    return run;
  }

  // The same steps, each by the standard tool; paths travel as arguments, never as text. With
  // `checks`, also the two signature checks that the installer makes besides the digest.
  double shell(bool checks) {
    reset();
    const std::string script =
        std::string(R"(set -e
curl -s -f --cacert "$1" -o "$2/tail" "$3"
cat "$4" "$2/tail" > "$2/package.pkg"
openssl dgst -sha256 "$2/package.pkg" > /dev/null
)") +
        (checks ? R"("$5" --check-signature "$2/package.pkg" > /dev/null
)"
                : "") +
        R"("$5" --expand-full "$2/package.pkg" "$2/expanded"
)" +
        (checks ? R"("$7" --verify --deep --strict "$2/expanded/Payload/Applications/Varnello.app"
)"
                : "") +
        R"(mkdir -p "$6"
mv "$2/expanded/Payload/Applications/Varnello.app" "$6/Varnello.app"
)";
    const auto start = Clock::now();
    const int status = runScript(script, large.tailURL);
    const auto elapsed = seconds(Clock::now() - start);
    if (status != 0 || !fs::exists(installed() / "Contents/Info.plist")) {
      throw std::runtime_error("the shell did not install the release");
    }
    return elapsed;
  }

  // The least work that the order of checks allows, each step by the fastest standard tool.
  double chain() {
    reset();
    const std::string script = R"(set -e
curl -s -f --cacert "$1" -o "$2/package.pkg" "$3"
openssl dgst -sha256 "$2/package.pkg" > /dev/null
"$5" --check-signature "$2/package.pkg" > /dev/null
cp "$2/package.pkg" "$2/copy"
openssl dgst -sha256 "$2/copy" > /dev/null
)";
    const auto start = Clock::now();
    const int status = runScript(script, large.packageURL);
    const auto elapsed = seconds(Clock::now() - start);
    if (status != 0) {
      throw std::runtime_error("the chain of primitives failed");
    }
    return elapsed;
  }

 private:
  int runScript(const std::string& script, const std::string& url) {
    return e2e::runToEnd("/bin/bash",
                         {"-c", script, "shell", nginx->authority().string(),
                          (folder / "run/tmp").string(), url, large.release.prefix->string(),
                          e2e::stagedUtility(varnello::build::kPackageUtilityPath).string(),
                          (home->path() / "Applications").string(),
                          e2e::stagedUtility(varnello::build::kCodeSigningUtilityPath).string()},
                         {.environment = environment, .output = folder / "shell.log"}, 10min);
  }
};

// Makes a signed release of about `bytes` named `name`, publishes its tail and its whole package
// with nginx and lays out an installer bundle for it.
Published publish(Bench& bench,
                  e2e::ReleaseTools& tools,
                  const fs::path& identity,
                  std::uint64_t bytes,
                  const std::string& name) {
  const auto app = bench.folder / "app/Varnello.app";
  e2e::copyTargetApp(app, "2026.1", 0, 1);
  writeLargeResource(app / "Contents/Resources/Payload.bin", bytes);
  tools.signApp(identity, app);
  const auto package = bench.folder / "www" / (name + ".pkg");
  tools.package(identity, app, package);
  fs::remove_all(bench.folder / "app");
  Published published;
  published.tailURL = bench.nginx->url("/" + name + ".tail");
  published.packageURL = bench.nginx->url("/" + name + ".pkg");
  published.release =
      tools.release(package, published.tailURL, kEmbeddedBytes, bench.folder / ("release-" + name));
  // The bundle's checks read the release folder's tail, so it moves to the server only after.
  published.bundle = tools.bundle(published.release, bench.folder / ("bundle-" + name));
  fs::rename(published.release.published, bench.folder / "www" / (name + ".tail"));
  return published;
}

int run(int argc, char** argv) {
  if (const char* missing = e2e::isolationMissing()) {
    std::fprintf(stderr, "e2e_bench: %s\n", missing);
    return 2;
  }
  std::optional<varnello::testing::TempDir> temporary;
  fs::path base;
  if (argc > 1 && *argv[1] != '\0') {
    base = argv[1];
  } else {
    temporary.emplace();
    base = temporary->path();
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  // A new folder of this run's own, so that two runs in one folder never remove each other's
  // files; removed after everything of the bench has ended, also after a failure.
  std::string pattern = (base / "e2e-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot create a folder in " + base.string());
  }
  struct RemoveAtExit {
    fs::path path;
    ~RemoveAtExit() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removeAtExit{pattern};
  Bench bench;
  bench.folder = removeAtExit.path;

  bench.home = std::make_unique<e2e::PrivateHome>(
      bench.folder / "world", std::vector<fs::path>{VARNELLO_SOURCE_DIR, VARNELLO_BINARY_DIR});
  bench.environment = platform::withVariable(platform::currentEnvironment(), "TMPDIR",
                                             (bench.folder / "world").string());
  // The installer's window has nothing to show here; the launched app neither.
  bench.environment = platform::withVariable(bench.environment, "QT_QPA_PLATFORM", "offscreen");
  e2e::ReleaseTools tools(bench.folder / "logs", bench.environment);

  // Signed by the suite's pinned identity, whose root the staged utilities carry compiled in.
  const auto identity = e2e::trustedIdentity("pinned");
  fs::create_directories(bench.folder / "www");
  bench.nginx = std::make_unique<e2e::NginxServer>(bench.folder / "www", bench.folder / "nginx");
  e2e::trustInThisNamespace(bench.nginx->authority(), bench.folder);
  std::puts("making a 1 GiB release and one a quarter its size...");
  bench.large = publish(bench, tools, identity, kReleaseBytes, "release");
  const auto small = publish(bench, tools, identity, kSmallReleaseBytes, "small");

  std::vector<double> installerTimes;
  std::vector<double> shellTimes;
  std::vector<double> checkedShellTimes;
  std::vector<double> chainTimes;
  std::vector<long> peaks;
  // Each round starts with another side, so that no side always runs after the same one.
  const std::function<void()> sides[] = {[&] {
                                           const auto installer = bench.installer(bench.large);
                                           installerTimes.push_back(installer.seconds);
                                           peaks.push_back(installer.peakKiB);
                                         },
                                         [&] { shellTimes.push_back(bench.shell(false)); },
                                         [&] { checkedShellTimes.push_back(bench.shell(true)); },
                                         [&] { chainTimes.push_back(bench.chain()); }};
  constexpr int kSides = static_cast<int>(std::size(sides));
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < kSides; ++side) {
      sides[(round + side) % kSides]();
    }
    std::printf(
        "round %d: installer %.2f s (peak %ld KiB), shell %.2f s, shell with signature checks "
        "%.2f s, chain of primitives %.2f s\n",
        round + 1, installerTimes.back(), peaks.back(), shellTimes.back(), checkedShellTimes.back(),
        chainTimes.back());
    std::fflush(stdout);
  }
  const auto smallRun = bench.installer(small);
  bench.reset();
  const double installer = median(installerTimes);
  const double shell = median(shellTimes);
  const double checkedShell = median(checkedShellTimes);
  const double chain = median(chainTimes);
  std::printf(
      "fresh installation of %.2f GiB (medians of %d): installer %.2f s; shell (curl, "
      "cat, openssl dgst, expansion, mv) %.2f s, ratio %.2f; shell with the package and "
      "app signature checks %.2f s, ratio %.2f (target <= 0.75); chain of primitives (curl -o, "
      "openssl dgst, package signature check, cp, openssl dgst) %.2f s, ratio %.2f (target <= "
      "0.85)\n",
      static_cast<double>(kReleaseBytes) / (1 << 30), rounds, installer, shell, installer / shell,
      checkedShell, installer / checkedShell, chain, installer / chain);
  std::printf(
      "installer's peak resident memory: %ld KiB for %.2f GiB (largest of %d runs), %ld KiB for "
      "%.2f GiB\n",
      *std::max_element(peaks.begin(), peaks.end()), static_cast<double>(kReleaseBytes) / (1 << 30),
      rounds, smallRun.peakKiB, static_cast<double>(kSmallReleaseBytes) / (1 << 30));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_bench: %s\n", error.what());
    return 1;
  }
}
