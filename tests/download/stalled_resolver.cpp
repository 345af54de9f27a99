#include "download/stalled_resolver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello::testing {
namespace {

// glibc's resolver caps the wait for one answer at 30 seconds and the rounds at 5.
constexpr const char* kResolverConfiguration =
    "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";

std::string refusal(const char* step) {
  return std::string(step) + " failed: " + std::strerror(errno);
}

bool writeText(const char* path, const std::string& text) {
  const platform::UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The private namespaces: the superuser's own, or inside a user namespace of our own otherwise.
std::optional<std::string> unshareNamespaces() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0) {
    return std::nullopt;
  }
  if (errno != EPERM) {
    return refusal("unshare(CLONE_NEWNS | CLONE_NEWNET)");
  }
  const auto uid = ::getuid();
  const auto gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
    return refusal("unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET)");
  }
  if (!writeText("/proc/self/setgroups", "deny") ||
      !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return refusal("mapping the user into its namespace");
  }
  return std::nullopt;
}

std::optional<std::string> bringUpLoopback() {
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!fd || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) {
    return refusal("reading the loopback interface's flags");
  }
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0) {
    return refusal("bringing up the loopback interface");
  }
  return std::nullopt;
}

std::optional<std::string> enter() {
  if (auto refused = unshareNamespaces()) {
    return refused;
  }
  // Nothing mounted from here on reaches the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return refusal("making the mounts private");
  }
  if (auto refused = bringUpLoopback()) {
    return refused;
  }
  // The folder lives as long as the process; the bind mount keeps the file in use.
  static const TempDir folder;
  const auto configuration = folder / "resolv.conf";
  writeFile(configuration, kResolverConfiguration);
  if (::mount(configuration.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return refusal("mounting a resolver configuration over /etc/resolv.conf");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> enterPrivateNetwork() {
  static const std::optional<std::string> answer = enter();
  return answer;
}

StalledNameServer::StalledNameServer()
    : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket_ ||
      ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(errno, std::generic_category(), "binding 127.0.0.1:53");
  }
}

StalledNameServer::~StalledNameServer() {
  receivePending();
  for (const auto& query : received_) {
    answer(query);
  }
  // A resolver that was between two rounds asks again shortly; once the socket is closed, any
  // later question is refused by the system at once.
  pollfd readable{socket_.get(), POLLIN, 0};
  while (::poll(&readable, 1, 200) > 0) {
    const auto before = received_.size();
    receivePending();
    for (auto i = before; i < received_.size(); ++i) {
      answer(received_[i]);
    }
  }
}

std::size_t StalledNameServer::queries() {
  receivePending();
  return received_.size();
}

void StalledNameServer::receivePending() {
  while (true) {
    Query query{std::vector<unsigned char>(1500), {}, sizeof(sockaddr_storage)};
    const auto got = ::recvfrom(socket_.get(), query.bytes.data(), query.bytes.size(), 0,
                                reinterpret_cast<sockaddr*>(&query.from), &query.fromLength);
    if (got < 0) {
      return;
    }
    query.bytes.resize(static_cast<std::size_t>(got));
    received_.push_back(std::move(query));
  }
}

// "No such name" for the query's question: its header with the answer bits and no records, then
// the question as it was asked.
void StalledNameServer::answer(const Query& query) const {
  constexpr std::size_t kHeader = 12;
  auto end = kHeader;
  while (end < query.bytes.size() && query.bytes[end] != 0) {
    end += 1 + static_cast<std::size_t>(query.bytes[end]);
  }
  end += 1 + 4;  // the root label, the type and the class
  if (query.bytes.size() < end) {
    return;
  }
  std::vector<unsigned char> reply(query.bytes.begin(),
                                   query.bytes.begin() + static_cast<std::ptrdiff_t>(end));
  reply[2] = static_cast<unsigned char>(0x80 | (query.bytes[2] & 0x01));  // response, RD kept
  reply[3] = 0x83;               // recursion available, NXDOMAIN
  std::memset(&reply[6], 0, 6);  // no answer, authority or additional records
  ::sendto(socket_.get(), reply.data(), reply.size(), 0,
           reinterpret_cast<const sockaddr*>(&query.from), query.fromLength);
}

}  // namespace varnello::testing
