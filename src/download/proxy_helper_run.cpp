/*
 * Runs a helper process and collects its output through a pipe, bounded by a deadline, a size
 * limit and a stop token. The calling thread does the waiting: readOutput() polls the pipe
 * together with an eventfd that a cancellation makes readable. Whatever the outcome,
 * askProxyHelper() waits for a started child before it returns or throws the outcome.
 */
#include "download/proxy_helper_run.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/error_domains.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace varnello::download {
namespace {

using platform::UniqueFd;
using platform::URLError;

// `wrote` means that the output ended, not that the helper succeeded; its exit status settles
// that.
enum class Ending { wrote, failed, timedOut, cancelled };

// Reads the helper's output from `reading` until it ends, the deadline passes or `wake` is
// readable.
Ending readOutput(int reading,
                  int wake,
                  std::chrono::steady_clock::time_point deadline,
                  std::string& output) {
  char buffer[4096];
  while (true) {
    // Rounding up keeps a last fraction of a millisecond from becoming 0, which would report the
    // timeout early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return Ending::timedOut;
    }
    pollfd fds[] = {{.fd = reading, .events = POLLIN, .revents = 0},
                    {.fd = wake, .events = POLLIN, .revents = 0}};
    // The cap keeps the value within poll()'s int. With 90 seconds left, one wait lasts up to 60
    // and the next round computes the remainder.
    const int ready =
        ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) {
      return Ending::failed;
    }
    // Checked before the data, so a cancellation wins when both are ready.
    if (fds[1].revents != 0) {
      return Ending::cancelled;
    }
    // Covers an expired wait and EINTR, where revents keep their initial zeros. A closed pipe may
    // report POLLHUP without POLLIN, so any event leads on to read().
    if (ready <= 0 || fds[0].revents == 0) {
      continue;
    }
    const auto got = ::read(reading, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      return Ending::wrote;
    }
    output.append(buffer, static_cast<std::size_t>(got));
    // Tested after appending, so the string may pass the limit by up to one buffer before the run
    // is given up.
    if (output.size() > kProxyHelperOutputLimit) {
      return Ending::failed;
    }
  }
}

}  // namespace

std::optional<std::string> askProxyHelper(const std::filesystem::path& helper,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment,
                                          std::chrono::steady_clock::time_point deadline,
                                          std::stop_token stop) {
  if (stop.stop_requested()) {
    throw std::system_error(URLError::cancelled, "the proxy lookup was cancelled");
  }
  if (helper.empty()) {
    return std::nullopt;
  }
  const UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  int ends[2];
  if (!wake || ::pipe2(ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  const UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  // The child gets this source's token and not the caller's `stop`, so a cancellation first
  // reaches the reader and this thread then ends the child.
  std::stop_source ending;
  std::optional<platform::ChildProcess> child;
  try {
    child.emplace(helper, arguments,
                  platform::SpawnOptions{.standardOutput = writing.get(),
                                         .environment = environment,
                                         .stop = ending.get_token()});
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The parent's copy of the write end must be closed, or the pipe would never report its end and
  // each run would last until the deadline.
  writing.reset();

  Ending outcome;
  std::string output;
  {
    // Only wakes the reader, on the thread that cancels: the reader ends the helper itself.
    const std::stop_callback cancel(stop, [fd = wake.get()]() noexcept {
      // Nothing reads the counter back, so the eventfd stays readable even if the stop comes
      // before poll() starts. If it was requested already, the callback runs as it is constructed.
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });
    outcome = readOutput(reading.get(), wake.get(), deadline, output);
  }
  if (outcome != Ending::wrote) {
    // The helper may still be running in these cases, and the wait below needs it to end.
    ending.request_stop();
  }
  // The helper closes its output only by ending, so this does not wait past the deadline.
  const int status = child->waitForExit();
  if (outcome == Ending::cancelled) {
    throw std::system_error(URLError::cancelled, "the proxy lookup was cancelled");
  }
  if (outcome == Ending::timedOut) {
    throw std::system_error(URLError::timedOut, "the desktop's proxy settings gave no answer");
  }
  if (outcome != Ending::wrote || status != 0) {
    return std::nullopt;
  }
  return output;
}

}  // namespace varnello::download
