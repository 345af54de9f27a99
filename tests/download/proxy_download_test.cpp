// Downloads through the proxy that the lookup finds, with proxies of the test's own on loopback
// (one that asks for credentials and one that never answers) and a PAC file that never ends.
// Going through a real proxy is the end-to-end tests' (squid).
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "download/bootstrap_download.h"
#include "download/download_fixture.h"
#include "download/transfer_library_environment.h"
#include "download/trust_store_layout.h"
#include "platform/error_domains.h"
#include "platform/main_queue.h"
#include "platform/task.h"
#include "platform/unique_fd.h"
#include "support/files.h"

namespace varnello {
namespace {

using platform::URLError;
using std::chrono::milliseconds;

constexpr milliseconds kConnectLimit{400};

// Receives exactly `size` bytes from `client`, or what arrived before the connection ended.
std::string receive(int client, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const auto more = ::recv(client, bytes.data() + got, size - got, 0);
    if (more <= 0) {
      break;
    }
    got += static_cast<std::size_t>(more);
  }
  bytes.resize(got);
  return bytes;
}

void sendAll(int client, std::string_view bytes) {
  [[maybe_unused]] const auto sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// What a loopback proxy does with the one connection it accepts; returns what the test should see
// of it.
using Conversation = std::function<std::string(int client)>;

// An HTTP proxy that reads one request's head, keeps it and sends `answer`.
Conversation answeringWith(std::string answer) {
  return [answer = std::move(answer)](int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const auto got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        break;
      }
      head.append(buffer, static_cast<std::size_t>(got));
    }
    sendAll(client, answer);
    return head;
  };
}

// A SOCKS5 proxy that keeps the authentication methods that the greeting (version, count,
// methods) offers, picks "no authentication" and then refuses the connection asked for.
std::string socks5RefusingTheConnection(int client) {
  const auto greeting = receive(client, 2);
  if (greeting.size() < 2 || greeting[0] != 5) {
    return "no SOCKS5 greeting";
  }
  const auto methods = receive(client, static_cast<unsigned char>(greeting[1]));
  sendAll(client, std::string("\x05\x00", 2));
  // Version, command, reserved, address type: the address that follows is not needed.
  receive(client, 4);
  sendAll(client, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  return methods;
}

// A proxy on a port of 127.0.0.1. Listening, it completes every TCP connection, and with a
// `conversation` it accepts one connection, holds it, keeps what the conversation returns and
// closes; without, it never accepts, so a request is never answered.
class LoopbackProxy {
 public:
  explicit LoopbackProxy(Conversation conversation = {}) : conversation_(std::move(conversation)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_.get(), 8) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback proxy");
    }
    port_ = ntohs(address.sin_port);
    if (conversation_) {
      thread_ = std::thread([this] { serveOne(); });
    }
  }
  ~LoopbackProxy() { stop(); }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Stops listening and returns what the conversation kept, once it has ended: an HTTP proxy's
  // request head, say.
  std::string heard() {
    stop();
    return heard_;
  }

 private:
  void stop() {
    ::shutdown(socket_.get(), SHUT_RDWR);
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void serveOne() {
    const platform::UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
      return;
    }
    heard_ = conversation_(client.get());
  }

  const Conversation conversation_;
  platform::UniqueFd socket_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port_ = 0;
  std::string heard_;  // the thread's until it is joined
  std::thread thread_;
};

// The children of this process's threads that have not been reaped, zombies included.
std::string unreapedChildren() {
  std::string all;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    all += testing::readFileIfPresent(task.path() / "children");
  }
  return all;
}

class ProxyDownloadTest : public ::testing::Test, public testing::ServerFixture {
 protected:
  ProxyDownloadTest() { std::filesystem::create_directory(folder); }

  // Fetches the test server's /package with its proxy looked up as `lookup` says; true when it
  // ended within `wait`.
  bool fetch(download::ProxyLookupOptions lookup,
             std::chrono::seconds wait = std::chrono::seconds(10),
             bool cancel = false) {
    BootstrapDownload download(testing::manifestFor(server.url("/package"), 7),
                               folder / "Download.bin", {},
                               {.additionalCertificateAuthorities = authorityFile,
                                .limits = {.connect = kConnectLimit},
                                .proxyLookup = std::move(lookup),
                                .trustStoreRoot = trustStoreRoot});
    auto body = [](BootstrapDownload& d, std::exception_ptr& into,
                   bool& done) -> platform::Task<void> {
      try {
        co_await d.fetch();
      } catch (...) {
        into = std::current_exception();
      }
      done = true;
    };
    bool done = false;
    const auto started = std::chrono::steady_clock::now();
    const auto handle = platform::launch(queue, body(download, error, done));
    if (cancel) {
      std::this_thread::sleep_for(milliseconds(50));
      handle.cancel();
    }
    const bool ended = queue->runUntil([&] { return done; }, wait);
    took = std::chrono::steady_clock::now() - started;
    return ended;
  }

  // The environment's https_proxy names `proxy`.
  static download::ProxyLookupOptions naming(const std::string& proxy) {
    return {.environment = std::vector<std::string>{"https_proxy=" + proxy}};
  }

  // Plasma's settings name a PAC file whose script never ends; the real helper runs it.
  download::ProxyLookupOptions endlessPacFile() const {
    testing::writeFile(dir / "endless.pac",
                       "function FindProxyForURL(url, host) { while (true) {} }\n");
    testing::writeFile(dir / "config/kioslaverc",
                       "[Proxy Settings]\nProxyType=2\nProxy Config Script=file://" +
                           (dir / "endless.pac").string() + "\n");
    return {.helper = VARNELLO_PROXY_HELPER_PROGRAM,
            .environment = std::vector<std::string>{
                "XDG_CURRENT_DESKTOP=KDE", "XDG_CONFIG_HOME=" + (dir / "config").string()}};
  }

  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();
  const std::filesystem::path folder = dir / "staging";
  std::filesystem::path trustStoreRoot = "/";
  std::exception_ptr error;
  std::chrono::steady_clock::duration took{};
};

TEST_F(ProxyDownloadTest, AProxyThatAsksForCredentialsGetsNoneAndTheDownloadFails) {
  LoopbackProxy proxy(
      answeringWith("HTTP/1.1 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n"));
  // The desktop's proxy URL carries credentials; they are never sent.
  ASSERT_TRUE(fetch(naming("http://user:secret@" + proxy.address())));
  EXPECT_EQ(testing::failureOf(error), BootstrapFailure::download);
  const auto request = proxy.heard();
  EXPECT_EQ(
      request.rfind("CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1\r\n", 0), 0u)
      << request;
  EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
  EXPECT_EQ(request.find("/package"), std::string::npos) << "the request went outside the tunnel";
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(testing::entriesOf(folder).empty());
}

TEST_F(ProxyDownloadTest, ASocksProxyIsOfferedNoAuthenticationAlone) {
  // Not a password, not even one in the desktop's proxy URL, nor the user's Kerberos ticket.
  for (const char* credentials : {"", "user:secret@"}) {
    SCOPED_TRACE(credentials);
    LoopbackProxy proxy(socks5RefusingTheConnection);
    error = nullptr;
    ASSERT_TRUE(fetch(naming(std::string("socks5h://") + credentials + proxy.address())));
    EXPECT_EQ(testing::failureOf(error), BootstrapFailure::download);
    EXPECT_EQ(proxy.heard(), std::string(1, '\0')) << "the methods offered";
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProxyDownloadTest, AProxyOrLookupThatNeverAnswersFailsWithinTheConnectLimit) {
  LoopbackProxy silent;
  const struct {
    const char* name;
    download::ProxyLookupOptions lookup;
  } cases[] = {
      {"silent proxy", naming("http://" + silent.address())},
      // A PAC file that never ends: its helper is ended at the limit.
      {"endless PAC file", endlessPacFile()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    error = nullptr;
    ASSERT_TRUE(fetch(c.lookup));
    EXPECT_EQ(testing::failureOf(error), BootstrapFailure::download);
    EXPECT_EQ(testing::codeInChain(error, platform::urlDomain()),
              static_cast<int>(URLError::timedOut));
    EXPECT_GE(took, kConnectLimit);
    EXPECT_LT(took, kConnectLimit + std::chrono::seconds(2));
    EXPECT_EQ(unreapedChildren(), "");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProxyDownloadTest, AnHttpsProxyIsTrustedOnTheSystemsStoreAloneNotOnTheServersExtraOnes) {
  // Its certificate comes from the authority that the download trusts for the server only.
  testing::HttpsTestServer proxy(identity);
  ASSERT_TRUE(fetch(naming("https://127.0.0.1:" + std::to_string(proxy.port()))));
  EXPECT_EQ(testing::failureOf(error), BootstrapFailure::download);
  EXPECT_EQ(testing::codeInChain(error, platform::urlDomain()),
            static_cast<int>(URLError::serverCertificateUntrusted));
  EXPECT_TRUE(proxy.requests().empty()) << "a tunnel was asked of an untrusted proxy";
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProxyDownloadTest, AnHttpsProxyIsTrustedOnTheSystemsStoreInEitherForm) {
  // The proxy's certificate comes from an authority of its own, which only the store holds. The
  // test server is no proxy and refuses the tunnel: a trusted proxy gets that far, no further.
  const testing::TestAuthority proxyAuthority;
  testing::HttpsTestServer proxy(proxyAuthority.issue("IP:127.0.0.1"));
  using testing::StoreForm;
  struct Case {
    const char* name;
    StoreForm form;
    bool trusted;
  };
  const Case cases[] = {{"a bundle file", StoreForm::bundleFile, true},
                        {"a hashed folder", StoreForm::hashedFolder, true},
                        {"neither", StoreForm::none, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir root;
    testing::layOutTrustStore(root.path(), c.form, {&proxyAuthority});
    trustStoreRoot = root.path();
    error = nullptr;
    ASSERT_TRUE(fetch(naming("https://127.0.0.1:" + std::to_string(proxy.port()))));
    EXPECT_EQ(testing::failureOf(error), BootstrapFailure::download);
    const auto code = testing::codeInChain(error, platform::urlDomain());
    if (c.trusted) {
      // Past the proxy's handshake, the refused tunnel ends the download.
      ASSERT_TRUE(code);
      EXPECT_NE(code, static_cast<int>(URLError::serverCertificateUntrusted));
    } else {
      EXPECT_EQ(code, static_cast<int>(URLError::serverCertificateUntrusted));
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProxyDownloadTest, CancellingDuringTheLookupEndsTheDownloadAtOnce) {
  ASSERT_TRUE(fetch(endlessPacFile(), std::chrono::seconds(1), /*cancel=*/true));
  EXPECT_EQ(testing::failureOf(error), BootstrapFailure::cancelled);
  EXPECT_LT(took, kConnectLimit);
  EXPECT_EQ(unreapedChildren(), "");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace varnello
