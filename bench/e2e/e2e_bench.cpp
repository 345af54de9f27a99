// The end-to-end time of a fresh installation of a 1 GiB release: the real installer bundle
// (download from nginx on loopback at full speed, assembly, verification, expansion, placement,
// hand-off) against a shell doing the same work with curl, openssl dgst, the package utility's
// expansion and mv, in rounds (installer, shell, ...). The shell runs a second time with the two
// signature checks the installer also makes (the package utility's and the code-signing
// utility's), for the share of the time that those take.
//
// Runs inside run-isolated's private namespace, like the end-to-end tests, so that neither side
// ever writes into the real home folder:
//
//   tests/e2e/run-isolated build/bench/bench/e2e/e2e_bench [folder [rounds]]
//
// The folder (default: a new temporary folder) holds the release and the scratch files of each
// run, a few GiB, all removed at the end; rounds defaults to 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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
constexpr std::int64_t kEmbeddedBytes = 1 << 20;

// An app whose resource brings the package to about 1 GiB of incompressible bytes.
void writeLargeResource(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> piece((1 << 20) / sizeof(std::uint64_t));
  std::mt19937_64 random(7);
  for (std::uint64_t written = 0; written < kReleaseBytes; written += 1 << 20) {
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

struct Bench {
  fs::path folder;
  std::vector<std::string> environment;
  std::unique_ptr<e2e::PrivateHome> home;
  std::unique_ptr<e2e::NginxServer> nginx;
  fs::path bundle;
  e2e::Release release;
  std::string url;

  fs::path installed() const { return home->path() / "Applications/Varnello.app"; }

  void reset() {
    e2e::endProcessesUnder(home->path() / "Applications");
    fs::remove_all(home->path() / "Applications");
    fs::remove_all(folder / "run");
    fs::create_directories(folder / "run/tmp");
  }

  double installer() {
    reset();
    auto env = platform::withVariable(environment, "TMPDIR", (folder / "run/tmp").string());
    const auto start = Clock::now();
    e2e::TestProcess process(e2e::bundleExecutable(bundle), {},
                             {.environment = env, .output = folder / "installer.log"});
    const auto status = process.waitFor(10min);
    const auto elapsed = seconds(Clock::now() - start);
    if (status != 0 || !fs::exists(installed() / "Contents/Info.plist")) {
      throw std::runtime_error("the installer did not install the release");
    }
    return elapsed;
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
    const int status =
        e2e::runToEnd("/bin/bash",
                      {"-c", script, "shell", nginx->authority().string(),
                       (folder / "run/tmp").string(), url, release.prefix->string(),
                       e2e::stagedUtility(varnello::build::kPackageUtilityPath).string(),
                       (home->path() / "Applications").string(),
                       e2e::stagedUtility(varnello::build::kCodeSigningUtilityPath).string()},
                      {.environment = environment, .output = folder / "shell.log"}, 10min);
    const auto elapsed = seconds(Clock::now() - start);
    if (status != 0 || !fs::exists(installed() / "Contents/Info.plist")) {
      throw std::runtime_error("the shell did not install the release");
    }
    return elapsed;
  }
};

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

  // Removed after everything of the bench has ended, also after a failure.
  struct RemoveAtExit {
    fs::path path;
    ~RemoveAtExit() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removeAtExit{base / "e2e-bench"};
  Bench bench;
  bench.folder = removeAtExit.path;
  fs::remove_all(bench.folder);
  fs::create_directories(bench.folder);

  bench.home = std::make_unique<e2e::PrivateHome>(
      bench.folder / "world", std::vector<fs::path>{VARNELLO_SOURCE_DIR, VARNELLO_BINARY_DIR});
  bench.environment = platform::withVariable(platform::currentEnvironment(), "TMPDIR",
                                             (bench.folder / "world").string());
  // The installer's window has nothing to show here; the launched app neither.
  bench.environment = platform::withVariable(bench.environment, "QT_QPA_PLATFORM", "offscreen");
  e2e::ReleaseTools tools(bench.folder / "logs", bench.environment);

  std::puts("making a 1 GiB release...");
  const auto identity = e2e::trustedIdentity("pinned");
  const auto app = bench.folder / "app/Varnello.app";
  e2e::copyTargetApp(app, "2026.1", 0, 1);
  writeLargeResource(app / "Contents/Resources/Payload.bin");
  tools.signApp(identity, app);
  tools.package(identity, app, bench.folder / "release.pkg");
  fs::remove_all(bench.folder / "app");

  fs::create_directories(bench.folder / "www");
  bench.nginx = std::make_unique<e2e::NginxServer>(bench.folder / "www", bench.folder / "nginx");
  e2e::trustInThisNamespace(bench.nginx->authority(), bench.folder);
  bench.url = bench.nginx->url("/release.tail");
  bench.release = tools.release(bench.folder / "release.pkg", bench.url, kEmbeddedBytes,
                                bench.folder / "release");
  fs::remove(bench.folder / "release.pkg");
  fs::rename(bench.release.published, bench.folder / "www/release.tail");
  bench.bundle = tools.bundle(bench.release, bench.folder / "bundle");

  std::vector<double> installerTimes;
  std::vector<double> shellTimes;
  std::vector<double> checkedShellTimes;
  for (int round = 0; round < rounds; ++round) {
    installerTimes.push_back(bench.installer());
    shellTimes.push_back(bench.shell(false));
    checkedShellTimes.push_back(bench.shell(true));
    std::printf("round %d: installer %.2f s, shell %.2f s, shell with signature checks %.2f s\n",
                round + 1, installerTimes.back(), shellTimes.back(), checkedShellTimes.back());
    std::fflush(stdout);
  }
  bench.reset();
  const double installer = median(installerTimes);
  const double shell = median(shellTimes);
  const double checkedShell = median(checkedShellTimes);
  std::printf(
      "fresh installation of %.2f GiB (medians of %d): installer %.2f s; shell (curl, "
      "cat, openssl dgst, expansion, mv) %.2f s, ratio %.2f; shell with the package and "
      "app signature checks %.2f s, ratio %.2f\n",
      static_cast<double>(kReleaseBytes) / (1 << 30), rounds, installer, shell, installer / shell,
      checkedShell, installer / checkedShell);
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
