// Measures a 1 GiB download from a loopback HTTPS server into a file against `curl -o` from the
// same server and file, in pairs (ours, curl, ours, curl, ...), and the time from cancel() to the
// end of fetch() while bytes flow, while the server stalls, while the disk holds a write up (a
// write call that waits until the measurement is over), while the TLS handshake waits for a
// server that never answers it, and while the host-name lookup waits for a name server that never
// answers. The benchmark runs in a private network of its own (stalled_resolver.h); where the
// system refuses one, the lookup is not measured.
//
// download_bench [folder [pairs]]: the folder holds the served file and the downloads (default:
// a new temporary folder); pairs defaults to 5.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_statistics.h"
#include "download/bootstrap_download.h"
#include "download/download_fixture.h"
#include "download/held_disk.h"
#include "download/stalled_resolver.h"
#include "download/transfer_library.h"
#include "platform/main_queue.h"
#include "platform/process.h"
#include "platform/task.h"
#include "platform/unique_fd.h"

namespace {

using varnello::bench::median;
using varnello::bench::seconds;

using varnello::BootstrapDownload;
namespace platform = varnello::platform;
namespace fixture = varnello::testing;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBodyBytes = std::int64_t{1} << 30;
constexpr std::size_t kPiece = 1 << 20;
constexpr const char* kCurl = "/usr/bin/curl";

// Removes its files when the benchmark ends, also after a failure.
struct RemovedAtExit {
  std::vector<std::filesystem::path> paths;
  ~RemovedAtExit() {
    for (const auto& path : paths) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }
};

void writeServedFile(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  std::string piece(kPiece, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (auto& byte : piece) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<char>(state >> 56);
  }
  for (std::int64_t written = 0; written < kBodyBytes;
       written += static_cast<std::int64_t>(kPiece)) {
    if (::write(fd.get(), piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      throw std::runtime_error("writing the served file failed");
    }
  }
}

// Serves the file at `path` in 1 MiB reads straight from the descriptor.
void serveFile(fixture::HttpsTestServer& server, const std::filesystem::path& path) {
  server.on("/big", [path](const httplib::Request&, httplib::Response& response) {
    auto fd = std::make_shared<platform::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto buffer = std::make_shared<std::string>(kPiece, '\0');
    response.set_content_provider(
        static_cast<std::size_t>(kBodyBytes), "application/octet-stream",
        [fd, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const auto got = ::pread(fd->get(), buffer->data(), std::min(length, kPiece),
                                   static_cast<off_t>(offset));
          return got > 0 && sink.write(buffer->data(), static_cast<std::size_t>(got));
        });
  });
}

struct Fetch {
  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();
  std::atomic<std::int64_t> received = 0;
  bool done = false;
  bool failed = false;
  std::unique_ptr<BootstrapDownload> download;
  platform::TaskHandle handle;

  Fetch(const std::string& url,
        const std::filesystem::path& destination,
        const std::filesystem::path& authority,
        varnello::download::WriteCall writeBody = {}) {
    BootstrapDownload::Options options{authority};
    options.writeBody = std::move(writeBody);
    download = std::make_unique<BootstrapDownload>(
        fixture::manifestFor(url, kBodyBytes), destination,
        [this](std::int64_t total) { received.store(total, std::memory_order_relaxed); },
        std::move(options));
    auto body = [](Fetch& f) -> platform::Task<void> {
      try {
        co_await f.download->fetch();
      } catch (...) {
        f.failed = true;
      }
      f.done = true;
    };
    handle = platform::launch(queue, body(*this));
  }
  bool finish() {
    return queue->runUntil([this] { return done; }, std::chrono::minutes(5));
  }
};

double ours(const std::string& url,
            const std::filesystem::path& out,
            const std::filesystem::path& authority) {
  std::filesystem::remove(out);
  const auto start = Clock::now();
  Fetch fetch(url, out, authority);
  if (!fetch.finish() || fetch.failed) {
    throw std::runtime_error("our download failed");
  }
  const auto elapsed = seconds(Clock::now() - start);
  std::filesystem::remove(out);
  return elapsed;
}

double curl(const std::string& url,
            const std::filesystem::path& out,
            const std::filesystem::path& authority) {
  std::filesystem::remove(out);
  const auto start = Clock::now();
  platform::ChildProcess child(
      kCurl, {"-s", "-f", "--cacert", authority.string(), "-o", out.string(), url});
  if (child.waitForExit() != 0) {
    throw std::runtime_error("curl failed");
  }
  const auto elapsed = seconds(Clock::now() - start);
  std::filesystem::remove(out);
  return elapsed;
}

// Milliseconds from cancel() to the end of fetch(), once `ready` holds for the running fetch.
template <class Ready>
double cancelLatency(const std::string& url,
                     const std::filesystem::path& out,
                     const std::filesystem::path& authority,
                     Ready ready,
                     varnello::download::WriteCall writeBody = {}) {
  std::filesystem::remove(out);
  Fetch fetch(url, out, authority, std::move(writeBody));
  if (!fetch.queue->runUntil([&] { return ready(fetch); }, std::chrono::seconds(30))) {
    throw std::runtime_error("the download did not get going");
  }
  const auto start = Clock::now();
  fetch.handle.cancel();
  fetch.finish();
  return seconds(Clock::now() - start) * 1000;
}

// A port of 127.0.0.1 that accepts connections into its backlog and never reads from them, so a
// TLS handshake with it waits for ever.
struct SilentListener {
  platform::UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;

  SilentListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket.get(), 64) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no silent listener");
    }
    port = ntohs(address.sin_port);
  }
  // Whether a connection waits in the backlog: the client is in its handshake.
  bool connected() const {
    pollfd readable{socket.get(), POLLIN, 0};
    return ::poll(&readable, 1, 0) > 0;
  }
  // Drops the waiting connections, so the next measurement waits for a connection of its own.
  void dropConnections() const {
    while (connected()) {
      platform::UniqueFd accepted(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
  }
};

void printLatencies(const char* state, std::vector<double> values) {
  std::printf("  %s: median %.2f ms, max %.2f ms\n", state, median(values),
              *std::max_element(values.begin(), values.end()));
}

int run(int argc, char** argv) {
  // Before any thread exists: the namespaces reach only the threads started afterwards.
  const auto privateNetworkRefused = fixture::enterPrivateNetwork();
  varnello::download::initializeTransferLibrary();
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<fixture::TempDir> temporary;
  std::filesystem::path folder;
  if (argc > 1 && *argv[1] != '\0') {
    folder = argv[1];
  } else {
    temporary.emplace();
    folder = temporary->path();
  }
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  // Each stalled answer holds its server thread until the benchmark has measured it and lets it go
  // (or a failed run has left it waiting for long). Declared before the server, which must stop
  // while they still exist.
  std::mutex stallMutex;
  std::condition_variable stallReleased;
  int stallsTaken = 0;     // guarded by stallMutex
  int stallsReleased = 0;  // guarded by stallMutex
  fixture::ServerFixture loopback;
  const auto served = folder / "served.bin";
  const auto out = folder / "downloaded.bin";
  const RemovedAtExit cleanUp{{served, out}};
  writeServedFile(served);
  serveFile(loopback.server, served);
  loopback.server.on("/stall", [&](const httplib::Request&, httplib::Response& response) {
    int ticket = 0;
    {
      std::lock_guard lock(stallMutex);
      ticket = ++stallsTaken;
    }
    response.set_content_provider(
        static_cast<std::size_t>(kBodyBytes), "application/octet-stream",
        [&, ticket](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) {
            const auto bytes = fixture::patternBytes(64 * 1024);
            return sink.write(bytes.data(), bytes.size());
          }
          std::unique_lock lock(stallMutex);
          stallReleased.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return stallsReleased >= ticket; });
          return false;
        });
  });
  const auto releaseStall = [&] {
    {
      std::lock_guard lock(stallMutex);
      ++stallsReleased;
    }
    stallReleased.notify_all();
  };
  const auto big = loopback.server.url("/big");
  const auto& authority = loopback.authorityFile;

  // Warm the page cache and both code paths once.
  ours(big, out, authority);
  curl(big, out, authority);

  std::vector<double> oursMBs;
  std::vector<double> curlMBs;
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    const double a = static_cast<double>(kBodyBytes) / 1e6 / ours(big, out, authority);
    const double b = static_cast<double>(kBodyBytes) / 1e6 / curl(big, out, authority);
    oursMBs.push_back(a);
    curlMBs.push_back(b);
    ratios.push_back(a / b);
    std::printf("pair %d: ours %.0f MB/s, curl -o %.0f MB/s, ratio %.3f\n", i + 1, a, b, a / b);
  }
  std::printf(
      "1 GiB over loopback HTTPS, medians of %d pairs: ours %.0f MB/s, curl -o %.0f MB/s, "
      "median ratio %.3f\n",
      pairs, median(oursMBs), median(curlMBs), median(ratios));

  const SilentListener silent;
  const auto handshakeURL = "https://127.0.0.1:" + std::to_string(silent.port) + "/package";
  std::optional<fixture::StalledNameServer> nameServer;
  if (!privateNetworkRefused) {
    nameServer.emplace();
  }
  const auto lookupURL = std::string("https://") + fixture::kStalledHostName + "/package";

  std::vector<double> flowing;
  std::vector<double> stalled;
  std::vector<double> heldUp;
  std::vector<double> handshake;
  std::vector<double> lookup;
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    flowing.push_back(cancelLatency(big, out, authority, [](const Fetch& f) {
      return f.received.load(std::memory_order_relaxed) > 64 * 1024 * 1024;
    }));
    stalled.push_back(cancelLatency(
        loopback.server.url("/stall"), out, authority,
        [](const Fetch& f) { return f.received.load(std::memory_order_relaxed) > 0; }));
    releaseStall();
    const auto disk = fixture::HeldDisk::make({.holdFrom = 2});
    heldUp.push_back(cancelLatency(
        big, out, authority, [&](const Fetch&) { return disk->started() == 2; },
        disk->writeCall()));
    disk->release();
    handshake.push_back(cancelLatency(handshakeURL, out, authority,
                                      [&](const Fetch&) { return silent.connected(); }));
    silent.dropConnections();
    if (nameServer) {
      const auto asked = nameServer->queries();
      lookup.push_back(cancelLatency(lookupURL, out, authority,
                                     [&](const Fetch&) { return nameServer->queries() > asked; }));
    }
  }
  std::printf("cancel() to the end of fetch(), %d runs each:\n", kRuns);
  printLatencies("while bytes flow", flowing);
  printLatencies("while the server stalls", stalled);
  printLatencies("while the disk holds a write up", heldUp);
  printLatencies("while the TLS handshake waits", handshake);
  if (nameServer) {
    printLatencies("while the name lookup waits", lookup);
  } else {
    std::printf("  while the name lookup waits: not measured (%s)\n",
                privateNetworkRefused->c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Failures throw, so the served file and the downloads are removed on the way out.
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
