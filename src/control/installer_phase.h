// Where an installation run stands.
#pragma once

#include <string>
#include <utility>

namespace varnello {

class InstallerPhase {
 public:
  enum class Kind { ready, checking, downloading, verifying, installing, failed };

  static InstallerPhase ready() { return InstallerPhase(Kind::ready); }
  static InstallerPhase checking() { return InstallerPhase(Kind::checking); }
  static InstallerPhase downloading() { return InstallerPhase(Kind::downloading); }
  static InstallerPhase verifying() { return InstallerPhase(Kind::verifying); }
  static InstallerPhase installing() { return InstallerPhase(Kind::installing); }
  // A failed setup or run, with the sentence shown to the user.
  static InstallerPhase failed(std::string message) {
    return InstallerPhase(Kind::failed, std::move(message));
  }

  Kind kind() const noexcept { return kind_; }
  // The failure's sentence; empty for every other phase.
  const std::string& message() const noexcept { return message_; }
  // A run is under way: checking, downloading, verifying or installing.
  bool isBusy() const noexcept { return kind_ != Kind::ready && kind_ != Kind::failed; }

  friend bool operator==(const InstallerPhase&, const InstallerPhase&) = default;

 private:
  explicit InstallerPhase(Kind kind, std::string message = {})
      : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace varnello
