/*
 * Runs downloads against a local HTTPS server and checks what each one leaves behind: the file,
 * the progress totals, the chain of errors and the requests the server saw. A test sets up a
 * route, builds a download with the fixture's helpers (or by hand for unusual options) and
 * launches it as a coroutine on a queue that the test itself drives. The coroutine stores its end
 * in the fixture's outcome, which the test then reads. Tests that loop over cases reset the
 * outcome, and after a success remove the destination, before the next round.
 */
#include "download/bootstrap_download.h"

#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "download/download_fixture.h"
#include "download/held_disk.h"
#include "download/transfer_library_environment.h"
#include "download/trust_store_layout.h"
#include "platform/error_domains.h"
#include "platform/main_queue.h"
#include "platform/task.h"
#include "platform/unique_fd.h"
#include "support/files.h"
#include "support/refused_calls.h"
#include "support/small_volume.h"

namespace varnello {
namespace {

using platform::URLError;
using testing::codeInChain;
using testing::entriesOf;
using testing::failureOf;
using testing::HeldDisk;
using testing::manifestFor;
using testing::patternBytes;
using testing::patternProvider;
using testing::ProgressLog;

constexpr const char* kBinary = "application/octet-stream";

// What fetch() ended with.
struct Outcome {
  // Set only when fetch() returns; after a failure it stays empty and error is set instead.
  std::optional<std::filesystem::path> path;
  std::exception_ptr error;
  // Set last, after path or error, so whoever waits for it finds the other two final.
  bool done = false;
};

// The server, its authority, the authority's file and the temporary folder come from
// ServerFixture. The launched coroutine writes into outcome by reference, so a test has to wait
// for done before the fixture goes away.
class DownloadTest : public ::testing::Test, public testing::ServerFixture {
 protected:
  // The download does not make the destination's folder: a missing one fails with
  // cannotCreateFile. The members are initialised before this body runs, so folder already has its
  // path.
  DownloadTest() { std::filesystem::create_directory(folder); }

  // A download of `path` on the test server into `destination`, trusting the test's authority.
  // Through `disk` when given.
  std::unique_ptr<BootstrapDownload> download(const std::string& path,
                                              std::int64_t payloadBytes,
                                              std::optional<std::int64_t> embedded = {},
                                              std::int64_t bodyOffset = 0,
                                              HeldDisk* disk = nullptr) {
    return downloadOf(manifestFor(server.url(path), payloadBytes, embedded), true, bodyOffset,
                      disk);
  }
  std::unique_ptr<BootstrapDownload> downloadOf(BootstrapManifest manifest,
                                                bool trustTest = true,
                                                std::int64_t bodyOffset = 0,
                                                HeldDisk* disk = nullptr) {
    BootstrapDownload::Options options;
    options.bodyOffset = bodyOffset;
    if (disk) {
      options.writeBody = disk->writeCall();
    }
    // Without the test's authority only the system's own store is left to vouch for the server,
    // which makes the handshake fail.
    if (trustTest) {
      options.additionalCertificateAuthorities = authorityFile;
    }
    return std::make_unique<BootstrapDownload>(std::move(manifest), destination,
                                               progress.callback(), options);
  }

  platform::TaskHandle launchFetch(BootstrapDownload& download) {
    // The coroutine takes references as parameters and captures nothing. The lambda object dies
    // when launchFetch returns, while the coroutine may still be suspended, so a capture would
    // dangle; parameters are kept in the coroutine's own frame. What they refer to, the download
    // and the outcome, must still outlive the task.
    auto body = [](BootstrapDownload& d, Outcome& into) -> platform::Task<void> {
      try {
        into.path = co_await d.fetch();
      } catch (...) {
        // Stored rather than rethrown, so that a failed download also reaches the line that sets
        // done; otherwise the wait in fetch() would run into its time limit.
        into.error = std::current_exception();
      }
      into.done = true;
    };
    return platform::launch(queue, body(download, outcome));
  }

  // Runs the download to its end on the test's main queue.
  void fetch(BootstrapDownload& download) {
    // The handle is dropped here on purpose: letting it go does not cancel the task, which still
    // runs to its end below.
    launchFetch(download);
    // A fatal assertion leaves only this helper, not the calling test, which goes on and reads an
    // outcome that is not done.
    ASSERT_TRUE(queue->runUntil([&] { return outcome.done; }));
  }

  // One error carries several codes along its chain. This gives the installer's own kind of
  // failure, urlError() the network-level cause, and some tests also look for the POSIX or Cocoa
  // code further down.
  std::optional<BootstrapFailure> failure() const { return failureOf(outcome.error); }
  std::optional<int> urlError() const { return codeInChain(outcome.error, platform::urlDomain()); }

  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();
  const std::filesystem::path folder = dir / "staging";
  // Built from folder, which is built from dir, so these members must stay declared in this order.
  const std::filesystem::path destination = folder / "Download.bin";
  ProgressLog progress;
  Outcome outcome;
};

TEST_F(DownloadTest, ABodyArrivesWholeAtTheDestinationAndNoLonger) {
  struct Case {
    const char* name;
    std::int64_t payloadBytes;
    std::optional<std::int64_t> embedded;
    std::int64_t bodyOffset;
    std::chrono::milliseconds writeTakes{0};
  };
  // The body is the whole package, or the package less its embedded prefix, written from the
  // file's start or behind room for the prefix. A body shorter than the manifest says arrives as
  // it is, no longer (its size is the verification's to judge), though room for all was reserved.
  // A disk slower than the connection makes the transfer wait for it, and loses nothing.
  const std::int64_t body = 3 * 1024 * 1024 + 7;
  // The expected body is payloadBytes less embedded. For the third case that is 3,445,736 -
  // 300,001 = 3,145,735 bytes, just what the server sends. In the fourth it is 6,291,463 - 4,096 =
  // 6,287,367, so the server's 3,145,735 bytes end 3,141,632 short, and the download must still
  // succeed.
  const Case cases[] = {
      {"whole package", body, std::nullopt, 0},
      {"tail after a prefix", body + 4096, 4096, 0},
      {"tail behind room for its prefix", body + 300'001, 300'001, 300'001},
      {"shorter than expected", body + 3 * 1024 * 1024, 4096, 4096},
      {"through a slow disk", body + 4096, 4096, 4096, std::chrono::milliseconds(3)}};
  server.on("/package", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(static_cast<std::size_t>(body), kBinary, patternProvider());
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An existing destination makes a download fail, so the file of the case before has to go.
    std::filesystem::remove(destination);
    progress.clear();
    // A done left over from the case before would end the next wait at once, with the old result.
    outcome = {};
    const auto disk = HeldDisk::make({.delay = c.writeTakes});
    auto d = download("/package", c.payloadBytes, c.embedded, c.bodyOffset, disk.get());
    fetch(*d);
    ASSERT_FALSE(outcome.error) << static_cast<int>(failure().value_or(BootstrapFailure::launch));
    EXPECT_EQ(outcome.path, destination);
    // Compared as a boolean: a failure message with megabytes of bytes in it helps nobody.
    EXPECT_TRUE(testing::readFile(destination) ==
                std::string(static_cast<std::size_t>(c.bodyOffset), '\0') +
                    patternBytes(static_cast<std::size_t>(body)));
    // The partial file lies in the same folder while the download runs, so a single entry shows
    // that nothing of it was left over.
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"Download.bin"});
    const auto reports = progress.values();
    ASSERT_FALSE(reports.empty());
    // With less_equal as the order, two equal neighbours count as unsorted, so the totals must
    // strictly rise: 5, 9 passes and 5, 5 does not.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(), std::less_equal<>()));
    EXPECT_EQ(disk->bytesWritten(), body);
    EXPECT_GT(reports.front(), 0);
    // Progress counts the body alone. With 300,001 bytes of room in front, the last total is still
    // 3,145,735 and not the file's size of 3,445,736.
    EXPECT_EQ(reports.back(), body);
    // Written in pieces of about 1 MiB, each reported once, not in the connection's pieces.
    EXPECT_LE(reports.size(), 8u);
  }
}

TEST_F(DownloadTest, RoomForTheWholeBodyIsHeldBeforeItsFirstByteArrives) {
  // Where the file system cannot reserve blocks ahead, there is nothing to measure.
  if (!testing::allocatesRoomAhead(folder)) {
    GTEST_SKIP() << testing::kNoRoomAheadHere;
  }
  struct Case {
    const char* name;
    std::int64_t payloadBytes;
    std::optional<std::int64_t> embedded;
    std::int64_t bodyOffset;
  };
  // The body's room lies behind the room for the prefix, which stays a hole.
  const std::int64_t body = 8 * 1024 * 1024;
  const Case cases[] = {{"whole package", body, std::nullopt, 0},
                        {"tail behind room for its prefix", body + 300'001, 300'001, 300'001}};
  // The headers, then nothing of the body until the download is cancelled.
  server.onStalled("/held", static_cast<std::size_t>(body), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = {};
    // The server keeps its list of requests across the cases, so the second case has to wait for
    // one more than it began with.
    const auto requests = server.requests().size();
    auto d = download("/held", c.payloadBytes, c.embedded, c.bodyOffset);
    launchFetch(*d);
    // The partial file is opened before the request goes out, as the test with a missing folder
    // shows, so once the request has arrived the file is there to be found.
    ASSERT_TRUE(queue->runUntil([&] { return server.requests().size() > requests; }));
    // The partial file, the only item in the folder while the download runs.
    const auto entries = entriesOf(folder);
    ASSERT_EQ(entries.size(), 1u);
    const auto partial = folder / entries.front();
    // Polled, not checked once: the request reaching the server does not mean that the reservation
    // has been made yet.
    EXPECT_TRUE(queue->runUntil([&] { return testing::roomHeldBy(partial) >= body; },
                                std::chrono::seconds(2)))
        << testing::roomHeldBy(partial) << " bytes held";
    // Reserved blocks do not change the file's length. It ends where the body will begin, at 0 or
    // at 300,001, although 8 MiB are held behind that point.
    EXPECT_EQ(std::filesystem::file_size(partial), static_cast<std::uintmax_t>(c.bodyOffset));
    EXPECT_FALSE(progress.any());
    // The server sends nothing more, so only the cancellation ends this round; it must also give
    // the reserved room back by removing the partial file.
    d->cancel();
    ASSERT_TRUE(queue->runUntil([&] { return outcome.done; }));
    EXPECT_EQ(failure(), BootstrapFailure::cancelled);
    EXPECT_TRUE(entriesOf(folder).empty());
  }
}

TEST_F(DownloadTest, AWriteFailureReportedOnlyAtTheCloseFailsWithDownloadAndLeavesNothing) {
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("package", kBinary);
  });
  // The partial file's close fails as a file system that finds a write failed when the file is
  // closed reports it: with EIO, the descriptor closed all the same.
  const auto staging = std::filesystem::canonical(folder);
  int refused = 0;
  // Decides for each close() under the filter: 0 lets the call go ahead, an error number makes it
  // fail with that error.
  const auto closingThePartialFile = [&](const testing::SystemCall& call) {
    const auto fd = static_cast<int>(call.arguments[0]);
    std::error_code absent;
    // A process forked under the filter inherits it, and its descriptor numbers mean other files
    // than ours. A thread listed under our own task folder belongs to this process.
    if (!std::filesystem::exists("/proc/self/task/" + std::to_string(call.thread), absent)) {
      return 0;  // another process's descriptor
    }
    // If the descriptor is not open, the link cannot be read and the result is an empty path,
    // whose parent is not the staging folder, so the call goes ahead.
    const auto target =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), absent);
    // The only file in the folder before the destination appears is the partial file.
    if (target.parent_path() != staging) {
      return 0;
    }
    ::close(fd);
    // Counted so that the test can tell an EIO made here from a failure with some other cause.
    ++refused;
    return EIO;
  };
  auto d = download("/package", 7);
  if (!testing::runRefusingCallsWhere(SYS_close, closingThePartialFile, [&] {
        fetch(*d);
        // Its thread, under the filter too, ends here.
        d.reset();
      })) {
    GTEST_SKIP() << "cannot install a seccomp filter here";
  }
  // The filter met the partial file's close just once. Zero would mean that the case was never
  // exercised.
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(failure(), BootstrapFailure::download);
  EXPECT_EQ(codeInChain(outcome.error, platform::posixDomain()), EIO);
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_TRUE(entriesOf(folder).empty());
}

TEST_F(DownloadTest, TheEnvironmentDoesNotRecordTheSessionSecrets) {
  // Set by the process-wide environment before the transfer library was initialised.
  ASSERT_STREQ(std::getenv("SSLKEYLOGFILE"), testing::keyLogFile().c_str());
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("package", kBinary);
  });
  auto d = download("/package", 7);
  fetch(*d);
  // The transfer has to succeed, since only a finished handshake has secrets that could have been
  // written.
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(testing::readFile(destination), "package");
  EXPECT_FALSE(std::filesystem::exists(testing::keyLogFile()));
}

TEST_F(DownloadTest, CancellingAfterTheEndChangesNothing) {
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("complete", kBinary);
  });
  auto d = download("/package", 8);
  const auto handle = launchFetch(*d);
  ASSERT_TRUE(queue->runUntil([&] { return outcome.done; }));
  // Both ways to cancel are tried after the end, and drain() then runs whatever they may have
  // queued, so a late effect would show in the checks below.
  d->cancel();
  handle.cancel();
  queue->drain();
  EXPECT_EQ(outcome.path, destination);
  EXPECT_EQ(testing::readFile(destination), "complete");
}

TEST_F(DownloadTest, MoreBytesThanExpectedFailWithSizeAtTheFirstChunkPastTheLimit) {
  // This body declares its length, one byte over the limit. The endless one is sent in chunks and
  // declares none, so only counting the bytes as they arrive can stop it.
  server.on("/one-more", [&](const httplib::Request& request, httplib::Response& response) {
    const auto limit = std::stoul(request.get_param_value("limit"));
    response.set_content(patternBytes(limit + 1), kBinary);
  });
  // A body that never ends: only stopping at the limit ends this download.
  server.on("/endless", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(kBinary, [](std::size_t offset, httplib::DataSink& sink) {
      const auto bytes = patternBytes(16 * 1024, offset);
      return sink.write(bytes.data(), bytes.size());
    });
  });
  // A limit inside the first piece that is written, and one a few pieces further on.
  const std::int64_t piece = 1024 * 1024;
  // The limits are 200,000 and 3,145,733 bytes. The first is reached before a single piece of 1
  // MiB is full, so no report is demanded for it; the second lets three pieces be written first.
  for (const std::int64_t limit : {std::int64_t{200'000}, 3 * piece + 5}) {
    for (const char* path : {"/one-more", "/endless"}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(limit));
      progress.clear();
      outcome = {};
      auto d = download(std::string(path) + "?limit=" + std::to_string(limit), limit);
      fetch(*d);
      EXPECT_EQ(failure(), BootstrapFailure::size);
      EXPECT_TRUE(entriesOf(folder).empty());
      const auto reports = progress.values();
      for (const auto total : reports) {
        // The bytes past the limit must never be counted, so even a download that fails for its
        // size reports no more than the manifest allows.
        EXPECT_LE(total, limit);
      }
      if (limit > piece) {
        // The pieces before the limit were written as they filled.
        EXPECT_FALSE(reports.empty());
      }
    }
  }
}

TEST_F(DownloadTest, CompiledInAuthoritiesAreTrustedBesideTheSystemStoreAndTheFile) {
  // Another authority's certificate, so that only one of the two sources can make it pass.
  const testing::TestAuthority other;
  other.writeCertificate(dir / "other.pem");
  const std::string ours = testing::readFile(authorityFile);
  const std::string theirs = testing::readFile(dir / "other.pem");
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("1234567", kBinary);
  });
  struct Case {
    const char* name;
    std::string builtIn;
    std::optional<std::filesystem::path> file;
    bool trusted;
  };
  // Each success hangs on one source alone: the compiled-in text in the first case, the file in
  // the second. The third shows that the other authority cannot vouch for this server, so it is
  // the file that makes the second case pass.
  const Case cases[] = {
      {"the server's authority compiled in", ours, std::nullopt, true},
      {"another authority compiled in, the server's in the file", theirs, authorityFile, true},
      {"another authority compiled in and no file", theirs, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(destination);
    outcome = {};
    const auto d = std::make_unique<BootstrapDownload>(
        manifestFor(server.url("/package"), 7), destination, progress.callback(),
        BootstrapDownload::Options{.additionalCertificateAuthorities = c.file,
                                   .builtInCertificateAuthorities = c.builtIn});
    fetch(*d);
    if (c.trusted) {
      EXPECT_FALSE(outcome.error);
      EXPECT_EQ(testing::readFile(destination), "1234567");
    } else {
      EXPECT_EQ(urlError(), static_cast<int>(URLError::serverCertificateUntrusted));
    }
  }
}

TEST_F(DownloadTest, TheSystemsStoreIsABundleOrAHashedFolderAndCompiledInAuthoritiesAddToEither) {
  // Another authority, so that a store holds authorities also where it lacks the server's.
  const testing::TestAuthority other;
  const auto ours = authority.certificatePEM();
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("1234567", kBinary);
  });
  using testing::StoreForm;
  struct Case {
    const char* name;
    StoreForm form;
    // Borrowed pointers to the two authorities, which outlive the loop.
    std::vector<const testing::TestAuthority*> stored;
    std::string builtIn;
    bool trusted;
  };
  // The two stores that should be trusted hold the other authority first, so the server's must be
  // found among several. The stores that lack it fail alone and pass with it compiled in, which
  // shows that compiling in adds to a store of either form.
  const Case cases[] = {
      {"a bundle file alone", StoreForm::bundleFile, {&other, &authority}, "", true},
      {"a hashed folder alone", StoreForm::hashedFolder, {&other, &authority}, "", true},
      {"neither", StoreForm::none, {}, "", false},
      {"a bundle file without the server's authority", StoreForm::bundleFile, {&other}, "", false},
      {"a hashed folder without it", StoreForm::hashedFolder, {&other}, "", false},
      {"a bundle file, the server's authority compiled in",
       StoreForm::bundleFile,
       {&other},
       ours,
       true},
      {"a hashed folder, the server's authority compiled in",
       StoreForm::hashedFolder,
       {&other},
       ours,
       true},
      {"neither, the server's authority compiled in", StoreForm::none, {}, ours, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(destination);
    outcome = {};
    // A new root for each case, so that no bundle or folder of an earlier case can lend its
    // authorities to the next.
    const testing::TempDir root;
    testing::layOutTrustStore(root.path(), c.form, c.stored);
    const auto requests = server.requests().size();
    const auto d = std::make_unique<BootstrapDownload>(
        manifestFor(server.url("/package"), 7), destination, progress.callback(),
        BootstrapDownload::Options{.builtInCertificateAuthorities = c.builtIn,
                                   .trustStoreRoot = root.path()});
    fetch(*d);
    if (c.trusted) {
      EXPECT_FALSE(outcome.error);
      EXPECT_EQ(testing::readFileIfPresent(destination), "1234567");
    } else {
      EXPECT_EQ(failure(), BootstrapFailure::download);
      EXPECT_EQ(urlError(), static_cast<int>(URLError::serverCertificateUntrusted));
      // Trust is settled in the handshake, before any HTTP is sent, so the count must stand where
      // it stood before this case.
      EXPECT_EQ(server.requests().size(), requests);
    }
  }
}

TEST_F(DownloadTest, AnyStatusButTwoHundredFailsWithDownloadAndRedirectsAreNeverFollowed) {
  server.on("/target", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("the redirect's target", kBinary);
  });
  // 203, 204 and 206 are successes in HTTP too, but only 200 promises the whole package as the
  // server holds it.
  for (const int status : {301, 302, 307, 308, 204, 206, 203, 404, 500}) {
    SCOPED_TRACE(status);
    const auto path = "/status-" + std::to_string(status);
    // status is captured by value because the handler stays on the server after this round, when
    // the loop's variable is gone.
    server.on(path, [&, status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      // Every answer names the target, so a client that followed any of them would show up in the
      // server's list of paths.
      response.set_header("Location", server.url("/target"));
      // A 204 answer has no body by definition.
      if (status != 204) {
        response.set_content("not the package", kBinary);
      }
    });
    progress.clear();
    outcome = {};
    // The limit of 1,000 is far above the 15 bytes of the answer, so the failure comes from the
    // status and not from the size.
    auto d = download(path, 1000);
    fetch(*d);
    EXPECT_EQ(failure(), BootstrapFailure::download);
    EXPECT_TRUE(entriesOf(folder).empty());
    // Another answer's body is neither kept nor counted as the package's.
    EXPECT_FALSE(progress.any());
  }
  const auto paths = server.requestedPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/target"), 0);
}

TEST_F(DownloadTest, TheRequestAsksForTheBodyAsStoredAndCarriesNoCookieOrCredential) {
  server.on("/login", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "session=secret; Path=/");
    response.set_header("WWW-Authenticate", "Basic realm=\"varnello\"");
    response.set_content("cookie", kBinary);
  });
  // Compressed bytes that claim to be compressed: they are stored as they came.
  const std::string compressed("\x1f\x8b\x08\x00garbled", 12);
  server.on("/package", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(compressed, kBinary);
  });
  // The first answer hands out a cookie and a challenge. The second download would give them away
  // if anything were kept between downloads.
  auto first = download("/login", 6);
  fetch(*first);
  ASSERT_FALSE(outcome.error);
  std::filesystem::remove(destination);
  outcome = {};
  auto second = download("/package", static_cast<std::int64_t>(compressed.size()));
  fetch(*second);
  ASSERT_FALSE(outcome.error);
  // The bytes are not a valid gzip stream, so a client that tried to unpack them could not end up
  // with this content.
  EXPECT_EQ(testing::readFile(destination), compressed);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.method, "GET");
    // Headers can repeat, so the whole range is taken: one entry exactly, and that one asks for no
    // compression.
    const auto [encoding, end] = request.headers.equal_range("Accept-Encoding");
    ASSERT_EQ(std::distance(encoding, end), 1);
    EXPECT_EQ(encoding->second, "identity");
    EXPECT_EQ(request.headers.count("Cookie"), 0u);
    EXPECT_EQ(request.headers.count("Authorization"), 0u);
  }
}

TEST_F(DownloadTest, CancellingBeforeTheTransferStartsFetchesNothing) {
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("package", kBinary);
  });
  for (const bool throughTheTask : {false, true}) {
    SCOPED_TRACE(throughTheTask ? "the awaiting task is cancelled" : "cancel() is called");
    outcome = {};
    auto d = download("/package", 7);
    // cancel() comes even before fetch() is called, so the download has to remember it. In the
    // other round the task is cancelled after the launch but before the queue is run.
    if (!throughTheTask) {
      d->cancel();
    }
    const auto handle = launchFetch(*d);
    if (throughTheTask) {
      handle.cancel();
    }
    ASSERT_TRUE(queue->runUntil([&] { return outcome.done; }));
    EXPECT_EQ(failure(), BootstrapFailure::cancelled);
    EXPECT_EQ(urlError(), static_cast<int>(URLError::cancelled));
  }
  // Checked once for both rounds: neither may have reached the server or left a partial file.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(entriesOf(folder).empty());
}

TEST_F(DownloadTest, CancellingAStalledTransferEndsItAtOnceFromAnyThread) {
  // 64 KiB of a 1 MiB body, then nothing until the test ends.
  server.onStalled("/stall", 1024 * 1024, 64 * 1024);
  for (const bool throughTheTask : {false, true}) {
    SCOPED_TRACE(throughTheTask ? "the awaiting task is cancelled" : "cancel() is called");
    progress.clear();
    outcome = {};
    auto d = download("/stall", 1024 * 1024);
    const auto handle = launchFetch(*d);
    // The 64 KiB never fill a piece of 1 MiB, so this first report comes from a part-filled piece
    // that was written because no more bytes followed. It shows that the transfer is under way and
    // now stalled.
    ASSERT_TRUE(queue->runUntil([&] { return progress.any(); }));
    // The cancellation comes from a thread that does not run the queue. Joining it at once keeps
    // the captured references valid and makes sure the call has returned before the wait begins.
    std::thread([&] {
      if (throughTheTask) {
        handle.cancel();
      } else {
        d->cancel();
      }
    }).join();
    // Well before any of the transfer's time-outs could end it.
    ASSERT_TRUE(queue->runUntil([&] { return outcome.done; }, std::chrono::seconds(5)));
    EXPECT_EQ(failure(), BootstrapFailure::cancelled);
    EXPECT_TRUE(entriesOf(folder).empty());
  }
}

TEST_F(DownloadTest, ADroppedConnectionFailsWithDownload) {
  server.on("/dropped", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100'000, kBinary,
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // The provider is called again with offset 60,000 after the
                                    // first part; returning false there breaks off the answer,
                                    // although its headers promised 100,000 bytes.
                                    if (offset > 0) {
                                      return false;  // closes the connection 40,000 bytes short
                                    }
                                    const auto bytes = patternBytes(60'000);
                                    return sink.write(bytes.data(), bytes.size());
                                  });
  });
  auto d = download("/dropped", 100'000);
  fetch(*d);
  EXPECT_EQ(failure(), BootstrapFailure::download);
  // This code sets a broken connection apart from a body that ended properly but short, which the
  // download accepts.
  EXPECT_EQ(urlError(), static_cast<int>(URLError::networkConnectionLost));
  EXPECT_TRUE(entriesOf(folder).empty());
}

TEST_F(DownloadTest, AServerThatIsNotTrustedForTheAddressFailsBeforeAnyRequest) {
  // The system's trust store does not know the test's authority; and a certificate that the
  // authority issued for another name does not cover 127.0.0.1.
  const auto elsewhere = authority.issue("DNS:elsewhere.example");
  testing::HttpsTestServer misnamed(elsewhere);
  struct Case {
    const char* name;
    std::string url;
    bool trustTest;
  };
  // Each case has a single thing wrong: the first server has the right name but an unknown
  // authority, the second a known authority but the wrong name.
  const Case cases[] = {{"unknown authority", server.url("/package"), false},
                        {"certificate for another name", misnamed.url("/package"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = {};
    auto d = downloadOf(manifestFor(c.url, 7), c.trustTest);
    fetch(*d);
    EXPECT_EQ(failure(), BootstrapFailure::download);
    EXPECT_EQ(urlError(), static_cast<int>(URLError::serverCertificateUntrusted));
    EXPECT_TRUE(entriesOf(folder).empty());
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(misnamed.requests().empty());
}

TEST_F(DownloadTest, NoServerAtTheAddressFailsWithDownload) {
  // A bound socket that never listens refuses every connection for as long as it is open.
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socket);
  // The port stays zero, so the system picks a free one, and getsockname() reads it back in
  // network byte order. The socket holds the port until the test ends, so no other program can
  // start to listen there meanwhile.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/package";
  auto d = downloadOf(manifestFor(url, 7));
  fetch(*d);
  EXPECT_EQ(failure(), BootstrapFailure::download);
  EXPECT_EQ(urlError(), static_cast<int>(URLError::cannotConnectToHost));
  EXPECT_TRUE(entriesOf(folder).empty());
}

TEST_F(DownloadTest, AnExistingDestinationIsLeftUntouchedAndFailsWithDownload) {
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("package", kBinary);
  });
  testing::writeFile(destination, "already here");
  auto d = download("/package", 7);
  fetch(*d);
  EXPECT_EQ(failure(), BootstrapFailure::download);
  EXPECT_EQ(codeInChain(outcome.error, platform::cocoaDomain()),
            static_cast<int>(platform::CocoaError::fileWriteFileExists));
  // The bytes are checked as well as the error, since a download that replaced the file and then
  // failed would give the same code.
  EXPECT_EQ(testing::readFile(destination), "already here");
  EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"Download.bin"});
}

TEST_F(DownloadTest, AMissingDestinationFolderFailsWithDownloadBeforeAnyRequest) {
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("package", kBinary);
  });
  // Options is an aggregate, so the braces fill its first member by position; this relies on the
  // authorities' file staying in front.
  auto d = std::make_unique<BootstrapDownload>(
      manifestFor(server.url("/package"), 7), folder / "missing" / "Download.bin",
      progress.callback(), BootstrapDownload::Options{authorityFile});
  fetch(*d);
  EXPECT_EQ(failure(), BootstrapFailure::download);
  EXPECT_EQ(urlError(), static_cast<int>(URLError::cannotCreateFile));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, ARefusedManifestFailsWithConfigurationAndFetchesNothing) {
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("package", kBinary);
  });
  auto manifest = manifestFor(server.url("/package"), 7);
  // The one thing wrong with the manifest. The refusal must come out of fetch(): an exception from
  // the constructor would not be caught by the coroutine and would end the test.
  manifest.payloadBytes = 0;
  auto d = downloadOf(manifest);
  fetch(*d);
  EXPECT_EQ(failure(), BootstrapFailure::configuration);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, APayloadURLTheLibraryReadsOtherwiseFailsWithConfigurationAndFetchesNothing) {
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("package", kBinary);
  });
  // The library reads the host "127.1" as 127.0.0.1, where the server listens.
  auto text = server.url("/package");
  // The nine characters of the address are swapped for the short form. The server could really be
  // reached that way, so an empty list of requests shows a refusal and not a failed connection.
  text.replace(text.find("127.0.0.1"), 9, "127.1");
  auto d = downloadOf(manifestFor(text, 7));
  fetch(*d);
  EXPECT_EQ(failure(), BootstrapFailure::configuration);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, AFullDiskFailsWithInsufficientSpaceAndLeavesNothing) {
  // 256 KiB of room for a body of 2 MiB. The volume is declared before the download and so
  // destroyed after it, when the download no longer has files open there.
  testing::SmallVolume volume(folder / "volume", "size=256k,mode=0700");
  if (!volume.mounted()) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(2 * 1024 * 1024, kBinary, patternProvider());
  });
  auto d = std::make_unique<BootstrapDownload>(
      manifestFor(server.url("/package"), 2 * 1024 * 1024), folder / "volume" / "Download.bin",
      progress.callback(), BootstrapDownload::Options{authorityFile});
  fetch(*d);
  EXPECT_EQ(failure(), BootstrapFailure::insufficientSpace);
  EXPECT_EQ(urlError(), static_cast<int>(URLError::cannotWriteToFile));
  EXPECT_EQ(codeInChain(outcome.error, platform::posixDomain()), ENOSPC);
  // Removing the partial file must also work on a full disk, and it gives the space back.
  EXPECT_TRUE(entriesOf(folder / "volume").empty());
}

TEST_F(DownloadTest, ADiskThatHoldsAWriteUpHoldsUpNeitherACancellationNorTheFailure) {
  server.on("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(8 * 1024 * 1024, kBinary, patternProvider());
  });
  struct Case {
    const char* name;
    bool cancel;  // else the disk answers the write, late, with ENOSPC
  };
  for (const Case c : {Case{"cancelled while the write is held up", true},
                       Case{"full once the write is let go", false}}) {
    SCOPED_TRACE(c.name);
    progress.clear();
    outcome = {};
    // The first write blocks until release() and then fails with ENOSPC. This holds in the
    // cancelled round as well, where that late failure must no longer change the outcome.
    const auto disk = HeldDisk::make({.holdFrom = 1, .failFrom = 1});
    auto d = download("/package", 8 * 1024 * 1024, std::nullopt, 0, disk.get());
    launchFetch(*d);
    ASSERT_TRUE(queue->runUntil([&] { return disk->started() == 1; }));
    // Long enough for the transfer to fill every piece and wait for room.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (c.cancel) {
      std::thread([&] { d->cancel(); }).join();
      // While the write is still held up: ended, and the partial file gone.
      ASSERT_TRUE(queue->runUntil([&] { return outcome.done; }, std::chrono::seconds(5)));
      EXPECT_EQ(failure(), BootstrapFailure::cancelled);
      EXPECT_TRUE(entriesOf(folder).empty());
      // Destroyed while the write is still blocked, with the release only on the next line: a
      // destructor that waited for the write would hang the test here.
      d.reset();
      disk->release();
    } else {
      // The failure cannot be known until the write returns, so here the release has to come
      // before the wait.
      disk->release();
      ASSERT_TRUE(queue->runUntil([&] { return outcome.done; }, std::chrono::seconds(5)));
      EXPECT_EQ(failure(), BootstrapFailure::insufficientSpace);
      EXPECT_EQ(urlError(), static_cast<int>(URLError::cannotWriteToFile));
      EXPECT_EQ(codeInChain(outcome.error, platform::posixDomain()), ENOSPC);
    }
    // Once the held write has returned: no write after it, no report, no file.
    ASSERT_TRUE(disk->waitForEnded(1));
    // Gives a writer that wrongly carried on the time to start another write or send a report,
    // which the checks below would then catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(disk->started(), 1);
    EXPECT_TRUE(progress.values().empty());
    EXPECT_TRUE(entriesOf(folder).empty());
  }
}

}  // namespace
}  // namespace varnello
