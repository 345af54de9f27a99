// The observable-object mechanism: an object announces every change before it stores the new
// value, and observers (the window) re-read it. Main thread only, like the objects that use it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace varnello::platform {

class WillChangePublisher {
 public:
  using Token = std::uint64_t;

  // Calls `observer` before every change from now on, until removed.
  Token subscribe(std::function<void()> observer) {
    observers_.emplace_back(++lastToken_, std::move(observer));
    return lastToken_;
  }
  void unsubscribe(Token token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
  }
  // Tells every observer that a change is about to be stored.
  void send() const {
    const auto observers = observers_;  // an observer may unsubscribe while it is called
    for (const auto& [token, observer] : observers) {
      observer();
    }
  }

 private:
  Token lastToken_ = 0;
  std::vector<std::pair<Token, std::function<void()>>> observers_;
};

}  // namespace varnello::platform
