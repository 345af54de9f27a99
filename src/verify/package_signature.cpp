#include "verify/package_signature.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "build_identity.h"
#include "manifest/bootstrap_failure.h"
#include "platform/file_errors.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "verify/utf8_repair.h"

namespace varnello {
namespace {

constexpr std::string_view kSignedForDistribution =
    "Status: signed by a developer certificate issued by Apple for distribution";
constexpr std::string_view kSignedByTrustedCertificate =
    "Status: signed by a certificate trusted by macOS";
constexpr std::string_view kInstallerCertificate = "Developer ID Installer:";
constexpr std::string_view kInstallerCertificateName = "Developer ID Installer: ";

bool contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

// The text after "N. " on the first line of `report` that starts, after blanks, with a number
// and ". ": the certificate chain's first entry, the leaf. Nothing when no line does.
std::optional<std::string_view> leafLine(std::string_view report) noexcept {
  while (!report.empty()) {
    const auto end = std::min(report.find('\n'), report.size());
    auto line = report.substr(0, end);
    report.remove_prefix(std::min(end + 1, report.size()));
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    const auto digits = std::min(line.find_first_not_of("0123456789"), line.size());
    if (digits > 0 && line.substr(digits).starts_with(". ")) {
      return line.substr(digits + 2);
    }
  }
  return std::nullopt;
}

// Whether the leaf is an installer certificate whose name ends with the pinned team. The
// organisation inside the name is the holder's own text and may hold anything, "(TEAMID)"
// included; the issuing authority always puts the holder's team last.
bool leafIsPinnedInstaller(std::string_view report) {
  const auto leaf = leafLine(report);
  const std::string team = " (" + std::string(build::kTeamIdentifier) + ")";
  return leaf && leaf->starts_with(kInstallerCertificateName) && leaf->ends_with(team);
}

std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      platform::throwPosixError(errno, "read");
    }
    if (got == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

bool acceptsSignatureReport(int status, std::string_view report) {
  const std::string team = "(" + std::string(build::kTeamIdentifier) + ")";
  return status == 0 &&
         (contains(report, kSignedForDistribution) ||
          contains(report, kSignedByTrustedCertificate)) &&
         contains(report, kInstallerCertificate) && contains(report, team) &&
         leafIsPinnedInstaller(report);
}

void checkPackageSignature(const std::filesystem::path& tool,
                           const std::filesystem::path& package,
                           std::stop_token stop) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    platform::throwPosixError(errno, "pipe2");
  }
  platform::UniqueFd readEnd(ends[0]);
  platform::UniqueFd writeEnd(ends[1]);

  // The report is judged in a fixed locale; the rest of the environment is the installer's.
  const platform::SpawnOptions options{
      .standardOutput = writeEnd.get(),
      .standardError = writeEnd.get(),
      .environment = platform::withVariable(platform::currentEnvironment(), "LC_ALL", "C"),
      .stop = std::move(stop),
  };
  platform::ChildProcess child(tool, {"--check-signature", package.string()}, options);
  // Only the child's copies may keep the pipe open, so the read below ends when it is done.
  writeEnd.reset();

  std::string output;
  try {
    output = readToEnd(readEnd.get());
  } catch (...) {
    // Closing our end first lets a child still writing fail instead of blocking the wait.
    readEnd.reset();
    throw;
  }
  const int status = child.waitForExit();
  if (!acceptsSignatureReport(status, repairedUTF8(output))) {
    fail(BootstrapFailure::signature);
  }
}

}  // namespace varnello
