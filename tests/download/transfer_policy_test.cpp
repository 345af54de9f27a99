#include "download/transfer_policy.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "download/bootstrap_download.h"
#include "download/download_fixture.h"
#include "platform/error_domains.h"
#include "platform/main_queue.h"
#include "platform/task.h"
#include "platform/unique_fd.h"

namespace varnello {
namespace {

using namespace std::chrono_literals;
using download::TransferLimits;
using platform::URLError;
using testing::codeInChain;
using testing::failureOf;
using testing::manifestFor;
using testing::patternBytes;
using Clock = std::chrono::steady_clock;

constexpr const char* kBinary = "application/octet-stream";

TEST(TransferLimits, TheInstallersDownloadsWaitHalfAMinuteForAStallAMinuteToConnectTwoHoursInAll) {
  const TransferLimits limits;
  EXPECT_EQ(limits.stall, 30s);
  EXPECT_EQ(limits.connect, 60s);
  EXPECT_EQ(limits.overall, 7200s);
  EXPECT_EQ(BootstrapDownload::Options{}.limits, limits);
}

// A port of 127.0.0.1 that completes the TCP handshake (the kernel queues the connection) but
// never accepts, so a TLS handshake there is never answered.
class SilentPort {
 public:
  SilentPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket_ ||
        ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 8) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no silent port");
    }
    port_ = ntohs(address.sin_port);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/package"; }

 private:
  platform::UniqueFd socket_;
  int port_ = 0;
};

class TransferLimitTest : public ::testing::Test, public testing::ServerFixture {
 protected:
  TransferLimitTest() { std::filesystem::create_directory(dir / "staging"); }

  struct Ending {
    std::exception_ptr error;
    Clock::time_point started;
    Clock::time_point at;  // when fetch() threw
    bool ended = false;
  };

  // Fetches `url` with `limits` and waits at most `patience` for the end.
  Ending fetch(const std::string& url, const TransferLimits& limits, Clock::duration patience) {
    BootstrapDownload download(
        manifestFor(url, 64 * 1024 * 1024), dir / "staging" / "Download.bin", {},
        {.additionalCertificateAuthorities = authorityFile, .limits = limits});
    Ending ending;
    auto body = [](BootstrapDownload& d, Ending& into) -> platform::Task<void> {
      try {
        co_await d.fetch();
      } catch (...) {
        into.error = std::current_exception();
      }
      into.at = Clock::now();
      into.ended = true;
    };
    ending.started = Clock::now();
    platform::launch(queue, body(download, ending));
    queue->runUntil([&] { return ending.ended; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(patience));
    if (!ending.ended) {
      download.cancel();
      queue->runUntil([&] { return ending.ended; });
    }
    return ending;
  }

  static void expectTimedOut(const Ending& ending) {
    EXPECT_EQ(failureOf(ending.error), BootstrapFailure::download);
    EXPECT_EQ(codeInChain(ending.error, platform::urlDomain()),
              static_cast<int>(URLError::timedOut));
  }

  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();
};

TEST_F(TransferLimitTest, TheConnectAndOverallLimitsEndATransferThatOutlastsThem) {
  // A body that keeps arriving, far faster than a stall, but would take hours in all.
  server.on("/trickle", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(64 * 1024 * 1024, kBinary,
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    std::this_thread::sleep_for(20ms);
                                    const auto bytes = patternBytes(200, offset);
                                    return sink.write(bytes.data(), bytes.size());
                                  });
  });
  const SilentPort silent;

  // Each case scales one limit down and leaves the others at the installer's values, which no
  // case comes near.
  struct Case {
    const char* name;
    std::string url;
    TransferLimits limits;
    Clock::duration earliest;
    Clock::duration latest;
  };
  const Case cases[] = {
      {"a connection whose TLS handshake is never answered",
       silent.url(),
       {.connect = 1500ms},
       1400ms,
       5s},
      {"a transfer that trickles on", server.url("/trickle"), {.overall = 2500ms}, 2400ms, 6s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ending = fetch(c.url, c.limits, c.latest);
    ASSERT_TRUE(ending.ended);
    EXPECT_LT(ending.at - ending.started, c.latest) << "the limit did not end the transfer";
    EXPECT_GE(ending.at - ending.started, c.earliest);
    expectTimedOut(ending);
  }
}

// A dead connection ends the stall limit after the last byte that arrived, wherever the answer
// stopped: before its headers, after them, or after part of the body.
TEST_F(TransferLimitTest, AStallEndsTheTransferTheStallLimitAfterTheLastByte) {
  constexpr auto kLimit = 2s;
  constexpr std::size_t kMB = 1024 * 1024;
  server.onUnanswered("/unanswered");
  server.onStalled("/after-0-MB", 64 * kMB, 0);
  server.onStalled("/after-1-MB", 64 * kMB, 1 * kMB);
  server.onStalled("/after-4-MB", 64 * kMB, 4 * kMB);
  struct Case {
    const char* path;
    // The request reaches the server a moment after the download's clock starts for it.
    Clock::duration earliest;
  };
  const Case cases[] = {
      {"/unanswered", kLimit - 20ms},
      {"/after-0-MB", kLimit},
      {"/after-1-MB", kLimit},
      {"/after-4-MB", kLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto ending = fetch(server.url(c.path), {.stall = kLimit}, kLimit + 5s);
    ASSERT_TRUE(ending.ended);
    const auto after = ending.at - server.lastStallBegan();
    EXPECT_GE(after, c.earliest);
    EXPECT_LT(after, kLimit + 100ms) << "the limit did not end the transfer in time";
    expectTimedOut(ending);
  }
}

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

TEST(TransferPolicy, AServerThatOffersNothingNewerThanTLS11IsRefusedBeforeAnyRequest) {
  testing::TempDir dir;
  testing::TestAuthority authority;
  authority.writeCertificate(dir / "authority.pem");
  const auto extra = download::CertificateAuthorities::load(dir / "authority.pem");
  testing::HttpsTestServer legacy(authority.issue("IP:127.0.0.1"), TLS1_1_VERSION);
  legacy.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("package", kBinary);
  });
  const auto headers = download::downloadHeaders();

  // The client's TLS library is told to allow old protocols and algorithms as well, so that the
  // policy's own minimum is all that stands between it and the server.
  const auto perform = [&](bool lowerTheMinimum) {
    download::CurlEasy handle(curl_easy_init());
    download::applyTransferPolicy(handle.get(), legacy.url("/package"), headers.get(),
                                  download::SystemTrustStore{}, &extra,
                                  TransferLimits{.connect = 10s}, "");
    curl_easy_setopt(handle.get(), CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &discard);
    if (lowerTheMinimum) {
      curl_easy_setopt(handle.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1));
    }
    return curl_easy_perform(handle.get());
  };
  EXPECT_EQ(perform(false), CURLE_SSL_CONNECT_ERROR);
  EXPECT_TRUE(legacy.requests().empty());
  // The same client with a minimum of TLS 1.0 gets through: the server does offer TLS 1.1.
  EXPECT_EQ(perform(true), CURLE_OK);
  EXPECT_EQ(legacy.requests().size(), 1u);
}

}  // namespace
}  // namespace varnello
