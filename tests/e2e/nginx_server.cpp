/*
 * Runs nginx through the harness script for as long as the object lives and reads its access log
 * back. The constructor blocks until the harness has left the server's address in the state
 * folder, so url() is usable as soon as construction returns. The request queries parse the log
 * afresh on each call and keep nothing between calls.
 */
#include "e2e/nginx_server.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/files.h"

namespace varnello::e2e {
namespace {}  // namespace

NginxServer::NginxServer(const std::filesystem::path& root,
                         const std::filesystem::path& state,
                         const std::string& rate,
                         const std::filesystem::path& authority)
    : state_(state), authority_(authority.empty() ? state : authority) {
  harness_ = std::make_unique<TestProcess>(
      VARNELLO_SOURCE_DIR "/scripts/nginx-harness",
      std::vector<std::string>{"--root", root.string(), "--state", state.string(), "--rate", rate,
                               "--authority", authority_.string()},
      TestProcess::Options{.environment = platform::currentEnvironment(),
                           .output = state.parent_path() / (state.filename().string() + ".log")});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    auto url = testing::readFileIfPresent(state / "url");
    // The newline marks a complete address: a file that is still empty or half written lacks it
    // and is read again on the next pass.
    if (url.ends_with('\n')) {
      url.pop_back();
      base_ = url;
      return;
    }
    // The destructor does not run when a constructor throws, so the harness is stopped here,
    // before its logs are collected.
    if (!harness_->running() || std::chrono::steady_clock::now() > deadline) {
      harness_->stop(SIGTERM);
      throw std::runtime_error(
          "nginx did not start:\n" + testing::readFileIfPresent(state / "error.log") +
          testing::readFileIfPresent(state.parent_path() / (state.filename().string() + ".log")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NginxServer::~NginxServer() {
  harness_->stop(SIGTERM);
}

std::vector<ServedRequest> NginxServer::requests() const {
  std::vector<ServedRequest> result;
  std::ifstream log(state_ / "access.log");
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    ServedRequest request;
    // A line counts only when all four fields parse: "GET /a 200 512" is kept, "GET /a 200 -" is
    // dropped.
    if (fields >> request.method >> request.path >> request.status >> request.bodyBytes) {
      result.push_back(request);
    }
  }
  return result;
}

std::vector<ServedRequest> NginxServer::requestsFor(std::string_view path) const {
  auto all = requests();
  std::erase_if(all, [&](const ServedRequest& request) { return request.path != path; });
  return all;
}

}  // namespace varnello::e2e
