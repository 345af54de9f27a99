// The installer's transfer library (download/transfer_stack.h): a module in its bundle, loaded on a
// thread of its own once the window's first frame is on the screen, so that neither loading the
// libraries nor setting them up delays that frame.
#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "download/transfer_stack.h"
#include "platform/continuation.h"

namespace varnello::app {

class TransferLoader {
 public:
  // The module at `module`; nothing is loaded yet.
  explicit TransferLoader(std::filesystem::path module);
  // Waits for a load in progress to end. The module stays loaded: its code may still run.
  ~TransferLoader();
  TransferLoader(const TransferLoader&) = delete;
  TransferLoader& operator=(const TransferLoader&) = delete;

  // Starts loading the module and setting up its library, once; later calls do nothing. Main
  // thread.
  void load();

  // A source whose tasks wait for the load (they never start it) and resume on their main queue
  // with the stack, or throw BootstrapFailure::configuration with the reason nested underneath
  // when the module could not be loaded or its library not set up. Cancelling a waiting task ends
  // its wait with platform::CancellationError. The source holds the loader.
  static download::TransferStackSource source(std::shared_ptr<TransferLoader> loader);

 private:
  using Outcome = std::variant<const download::TransferStack*, std::exception_ptr>;
  struct Waiter {
    std::optional<platform::Continuation<const download::TransferStack*>> continuation;
    bool withdrawn = false;
  };

  static platform::Task<const download::TransferStack*> wait(std::shared_ptr<TransferLoader> self);
  Outcome open() const;
  void settle(Outcome outcome);
  void enqueue(const std::shared_ptr<Waiter>& waiter,
               platform::Continuation<const download::TransferStack*> continuation);
  void withdraw(const std::shared_ptr<Waiter>& waiter);

  const std::filesystem::path module_;
  std::mutex mutex_;
  std::optional<Outcome> outcome_;              // guarded; set once
  std::list<std::shared_ptr<Waiter>> waiting_;  // guarded
  std::thread thread_;                          // main thread only
  bool loadStarted_ = false;                    // main thread only
};

}  // namespace varnello::app
