#include "download/proxy_lookup.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error_domains.h"

namespace varnello::download {

using platform::URLError;

struct ProxyLookup::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::vector<std::string>> answer;  // guarded
  bool interrupted = false;                        // guarded; never reset
  std::stop_source stop;
};

ProxyLookup::ProxyLookup(std::string url, ProxyResolver resolver)
    : url_(std::move(url)),
      resolver_(resolver ? std::move(resolver) : ProxyResolver(&askDesktopProxyResolver)),
      state_(std::make_shared<State>()) {}

ProxyLookup::~ProxyLookup() {
  state_->stop.request_stop();
}

ProxyChoice ProxyLookup::run(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->interrupted) {
      throw std::system_error(URLError::cancelled, "cancelled before the proxy lookup");
    }
  }
  // Detached: the download never waits for the resolver beyond `limit`, and the thread keeps
  // what it uses alive itself.
  std::thread([state = state_, resolver = resolver_, url = url_] {
    std::vector<std::string> answer;
    try {
      answer = resolver(url, state->stop.get_token());
    } catch (...) {
      // A resolver that fails leaves the choice to the environment, as an empty answer does.
    }
    {
      std::lock_guard lock(state->mutex);
      state->answer = std::move(answer);
    }
    state->changed.notify_all();
  }).detach();

  std::unique_lock lock(state_->mutex);
  const bool ended = state_->changed.wait_for(
      lock, limit, [this] { return state_->answer.has_value() || state_->interrupted; });
  if (state_->interrupted) {
    lock.unlock();
    state_->stop.request_stop();
    throw std::system_error(URLError::cancelled, "the proxy lookup was cancelled");
  }
  if (!ended) {
    lock.unlock();
    state_->stop.request_stop();
    throw std::system_error(URLError::timedOut, "the desktop's proxy resolver did not answer");
  }
  const auto answer = std::move(*state_->answer);
  lock.unlock();
  return chooseProxy(answer, [](const char* name) { return std::getenv(name); });
}

void ProxyLookup::interrupt() noexcept {
  {
    std::lock_guard lock(state_->mutex);
    state_->interrupted = true;
  }
  state_->changed.notify_all();
}

}  // namespace varnello::download
