#include "e2e/squid_proxy.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/files.h"

namespace varnello::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kSleep = "/usr/bin/sleep";
constexpr const char* kAnyLogin = "/usr/lib/squid/basic_fake_auth";

// A port of 127.0.0.1 that was free a moment ago.
int freePort() {
  const platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port for squid");
  }
  return ntohs(address.sin_port);
}

// Once the process `pid` runs in a user namespace of its own (unshare --user, no map yet), maps
// that namespace's user and group 65534 to this process's root: this process writes the maps, as
// the owner of the namespace around both with the capabilities to map root, which the programs
// it starts lack. Returns the file that names the namespace, which its owner may enter.
fs::path mapUnprivilegedUserToRoot(pid_t pid) {
  const fs::path process = "/proc/" + std::to_string(pid);
  const auto ours = fs::read_symlink("/proc/self/ns/user");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code error;
  while (fs::read_symlink(process / "ns/user", error) == ours || error) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("unshare made no user namespace for squid");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const char* map : {"uid_map", "gid_map"}) {
    std::ofstream file(process / map);
    file << "65534 0 1\n" << std::flush;
    if (!file) {
      throw std::runtime_error(std::string("write ") + map +
                               " of squid's user namespace: " + std::strerror(errno));
    }
  }
  return process / "ns/user";
}

std::string configuration(const fs::path& state, int port, bool asksForCredentials) {
  const auto at = [&state](const char* name) { return (state / name).string(); };
  std::string text = "http_port 127.0.0.1:" + std::to_string(port) +
                     "\n"
                     "pid_filename " +
                     at("squid.pid") +
                     "\n"
                     "access_log stdio:" +
                     at("access.log") +
                     "\n"
                     "cache_log " +
                     at("cache.log") +
                     "\n"
                     "coredump_dir " +
                     state.string() +
                     "\n"
                     "cache_store_log none\n"
                     "cache deny all\n"
                     "cache_mem 0 MB\n"
                     "netdb_filename none\n"
                     "log_mime_hdrs on\n"
                     "shutdown_lifetime 0 seconds\n";
  if (asksForCredentials) {
    text += std::string("auth_param basic program ") + kAnyLogin +
            "\n"
            "auth_param basic realm proxy\n"
            "acl login proxy_auth REQUIRED\n"
            "http_access deny !login\n";
  }
  return text + "http_access allow localhost\nhttp_access deny all\n";
}

}  // namespace

SquidProxy::SquidProxy(const fs::path& state, bool asksForCredentials)
    : state_(state), port_(freePort()), address_("127.0.0.1:" + std::to_string(port_)) {
  fs::create_directories(state_);
  testing::writeFile(state_ / "squid.conf", configuration(state_, port_, asksForCredentials));
  // squid names its shared memory segments after its service name, in the /dev/shm that every
  // process of the machine shares: a name of this instance's own keeps another squid's segments,
  // or a killed one's, from stopping it.
  const auto service = "varnello" + std::to_string(::getpid()) + "p" + std::to_string(port_);
  const std::vector<std::string> squid = {kSquid, "-n", service,
                                          "-N",   "-f", (state_ / "squid.conf").string()};
  std::vector<std::string> arguments;
  fs::path program = kSquid;
  if (::geteuid() == 0) {
    // squid refuses to remain root, and the programs the suite starts have no capability to
    // become anyone else. So squid runs as the unprivileged user of a user namespace of its own
    // whose one user stands for root outside it, and so still owns the test's folders.
    holder_ = std::make_unique<TestProcess>(
        kUnshare, std::vector<std::string>{"--user", "--", kSleep, "infinity"},
        TestProcess::Options{.environment = platform::currentEnvironment()});
    const auto userNamespace = mapUnprivilegedUserToRoot(holder_->pid());
    program = kNsenter;
    arguments = {"--user=" + userNamespace.string(), "--setuid=65534", "--setgid=65534", "--"};
    arguments.insert(arguments.end(), squid.begin(), squid.end());
  } else {
    arguments.assign(squid.begin() + 1, squid.end());
  }
  squid_ = std::make_unique<TestProcess>(
      program, arguments,
      TestProcess::Options{.environment = platform::currentEnvironment(),
                           .output = state_ / "squid.out"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing::readFileIfPresent(state_ / "cache.log").find("Accepting HTTP Socket") ==
         std::string::npos) {
    if (!squid_->running() || std::chrono::steady_clock::now() > deadline) {
      squid_->stop(SIGTERM);
      throw std::runtime_error("squid did not start:\n" +
                               testing::readFileIfPresent(state_ / "cache.log") +
                               testing::readFileIfPresent(state_ / "squid.out"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SquidProxy::~SquidProxy() {
  squid_->stop(SIGTERM);
  if (holder_) {
    holder_->stop(SIGTERM);
  }
}

std::vector<ProxiedRequest> SquidProxy::requests() const {
  std::vector<ProxiedRequest> result;
  std::ifstream log(state_ / "access.log");
  std::string line;
  while (std::getline(log, line)) {
    // time elapsed client code/status bytes method target user hierarchy type [headers] [...]
    std::istringstream fields(line);
    std::string time, elapsed, client, codeAndStatus, bytes;
    ProxiedRequest request;
    if (!(fields >> time >> elapsed >> client >> codeAndStatus >> bytes >> request.method >>
          request.target)) {
      continue;
    }
    if (const auto slash = codeAndStatus.find('/'); slash != std::string::npos) {
      request.status = std::stoi(codeAndStatus.substr(slash + 1));
    }
    if (const auto open = line.find('['); open != std::string::npos) {
      request.requestHeaders = line.substr(open + 1, line.find(']', open) - open - 1);
    }
    result.push_back(request);
  }
  return result;
}

}  // namespace varnello::e2e
