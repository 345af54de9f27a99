#include "release/package_progress.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pkgutil/package_writer.h"
#include "release/progress_line.h"

namespace varnello::release {
namespace {

namespace fs = std::filesystem;

// The bytes of the regular files in `folder`, without following links; what cannot be read
// counts as nothing (the writer reports it).
std::int64_t sizeOfFiles(const fs::path& folder) {
  std::int64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error)) {
      total += static_cast<std::int64_t>(it->file_size(error));
    }
  }
  return total;
}

}  // namespace

void writePackageShowingProgress(const fs::path& app,
                                 const fs::path& package,
                                 const signing::SigningIdentity& signer,
                                 std::ostream* progress) {
  if (!progress) {
    pkgutil::writePackage(app, package, &signer);
    return;
  }
  const auto total = sizeOfFiles(app);
  ProgressLine line(progress, "Packaging", total);
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  // Watches the package grow; the writer itself knows nothing of it.
  std::thread watcher([&] {
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; })) {
      std::error_code error;
      if (const auto bytes = fs::file_size(package, error); !error) {
        line.show(static_cast<std::int64_t>(bytes));
      }
    }
  });
  const auto stop = [&] {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    wake.notify_one();
    watcher.join();
  };
  try {
    pkgutil::writePackage(app, package, &signer);
  } catch (...) {
    stop();
    throw;
  }
  stop();
  line.show(total);
}

}  // namespace varnello::release
