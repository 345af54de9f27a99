// Running the system tools, judging installed copies of the target app, and putting the app into
// an Applications folder. Stateless: every operation is a static function. All of them block
// (file reads, child processes), so callers run them away from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/bootstrap_failure.h"
#include "manifest/bootstrap_manifest.h"
#include "platform/host_environment.h"
#include "platform/running_applications.h"

namespace varnello {

// The system-wide Applications folder, consulted only when nothing occupies the app's place in
// the user's own folder.
inline constexpr std::string_view kSystemApplicationsDirectory = "/Applications";

// This user's running instances of the app with a bundle identifier, as the workspace finds them.
// Never throws; blocks.
using RunningApplicationsQuery =
    std::function<std::vector<platform::RunningApplication>(std::string_view bundleIdentifier)>;

struct BootstrapSystemInstaller {
  BootstrapSystemInstaller() = delete;

  // Runs `tool` with `arguments` (without the program name) to its end and returns its
  // termination status: the exit status after a normal exit, non-zero for any other end.
  // Standard output and standard error go to the null device; standard input and the environment
  // are the installer's. No shell is involved. Throws the launch error (POSIX domain) when the
  // tool cannot be started. Once `stop` is requested the tool and the processes it started are
  // ended (SIGTERM, SIGKILL after platform::kTerminationGrace) and waited for, and the call throws
  // platform::CancellationError; a stop requested before the call starts nothing. Blocks; any
  // thread.
  static std::int32_t run(const std::filesystem::path& tool,
                          const std::vector<std::string>& arguments,
                          std::stop_token stop = {});

  // The package utility's status for an expansion ("--expand-full") that ran out of disk space or
  // quota. Above every signal number, so that a tool ended by a signal never gives it.
  static constexpr std::int32_t kExpansionOutOfSpaceStatus = 73;

  // The failure for the package utility's non-zero `status` after an expansion:
  // BootstrapFailure::insufficientSpace for kExpansionOutOfSpaceStatus, installation for any
  // other.
  static BootstrapFailure expansionFailure(std::int32_t status) noexcept;

  // --- Reuse and trust. None of these throws: every problem is a negative answer. They start
  // the host's code-signing utility where they say so, and never cache what they found.

  // The user's Applications folder: the host's home folder plus "Applications". Neither created
  // nor checked; the manifest is not consulted. Throws only what host.homeDirectory throws.
  static std::filesystem::path applicationsDirectory(const BootstrapManifest& manifest,
                                                     const platform::HostEnvironment& host);

  // An installed copy of the app to open instead of installing: the one in the user's folder when
  // the overload below accepts it; otherwise the one in `systemApplications`, but only when nothing
  // at all (not even a symbolic link) occupies the app's place in the user's folder. Starts the
  // code-signing utility at most four times. Production passes no `systemApplications`.
  // Once `stop` is requested, a running utility is ended and the answer is nothing.
  static std::optional<std::filesystem::path> reusableApp(
      const BootstrapManifest& manifest,
      const platform::HostEnvironment& host,
      const std::filesystem::path& systemApplications =
          std::filesystem::path(kSystemApplicationsDirectory),
      std::stop_token stop = {}) noexcept;

  // `bundle` when it is exactly the manifest's release (matches) or a trusted build that is
  // numerically greater than the manifest's build; nothing otherwise, and without starting the
  // utility when an account besides host.accounts could change the folder that holds it or any
  // folder on the way from "/" (platform::openTrustedFolder). Starts the utility at most twice.
  static std::optional<std::filesystem::path> reusableApp(const std::filesystem::path& bundle,
                                                          const BootstrapManifest& manifest,
                                                          const platform::HostEnvironment& host,
                                                          std::stop_token stop = {}) noexcept;

  // Whether any item is at `path`; a symbolic link is an item of its own, even a dangling one.
  static bool exists(const std::filesystem::path& path) noexcept;

  // Whether `bundle` is the manifest's exact release: validly signed under the requirement pinned
  // to the manifest's code-directory hash, with CFBundleShortVersionString equal to `version` and
  // CFBundleVersion equal to `build`. False without a hash in the manifest. The signature is
  // checked first, so a foreign bundle's property list is never read.
  static bool matches(const std::filesystem::path& bundle,
                      const BootstrapManifest& manifest,
                      const platform::HostEnvironment& host,
                      std::stop_token stop = {}) noexcept;

  // The build of `bundle` when it is validly signed by the pinned team (no hash pin) and its
  // CFBundleVersion is two to four dot-separated runs of ASCII digits and nothing else.
  static std::optional<std::string> trustedBuild(const std::filesystem::path& bundle,
                                                 const BootstrapManifest& manifest,
                                                 const platform::HostEnvironment& host,
                                                 std::stop_token stop = {}) noexcept;

  // Whether the host's code-signing utility accepts `bundle` ("--verify --deep --strict") against
  // the designated requirement for the target app's identifier and the pinned team, and, when
  // `pinned`, the manifest's code-directory hash in lower case. The utility is not started for an
  // item that is not a directory (a symbolic link is not followed), nor for a pinned check without
  // a hash in the manifest; both answer false, as do a non-zero status, a failed start and a stop
  // (which ends a running utility).
  static bool hasValidSignature(const std::filesystem::path& bundle,
                                const BootstrapManifest& manifest,
                                bool pinned,
                                const platform::HostEnvironment& host,
                                std::stop_token stop = {}) noexcept;

  // The clauses of that requirement, in order; joined by " and " they are the requirement. The
  // hash clause is there when `cdhash` (40 hex digits) is given. For tools that say which clause
  // a bundle fails.
  static std::vector<std::string> requirementClauses(const std::optional<std::string>& cdhash);

  // --- Installation.

  // Puts the app from the verified `package` into `applications` (created with its parents when
  // missing) and returns the bundle now in place: an accepted copy that is already there (nothing
  // expanded), otherwise the freshly placed app. Holds an exclusive lock on the folder for the
  // whole call and fails at once with BootstrapFailure::installation when another installer holds
  // it, the folder is a symbolic link, or an account besides host.accounts could change it or any
  // folder on the way from "/" (its mode is left as it is). Once it holds the lock it removes the
  // expansion folders that killed installers left there. The package is expanded with the host's
  // package utility into a hidden 0700 folder inside `applications`, which is removed on every
  // path. A trusted copy of the app at the destination is swapped out and deleted; the destination
  // is never missing meanwhile, and an item that appears there during the call is never
  // overwritten; when the trusted copy was replaced by another item during the expansion, that item
  // is traded back and the call fails with BootstrapFailure::appConflict instead of deleting it;
  // when the trade back fails, the item is moved to the first free name of "Varnello.app",
  // "Varnello 2.app", "Varnello 3.app"… in `applications`, out of any later run's way, and when
  // none of them is free, it stays alone in the expansion folder, which is renamed
  // "Varnello (kept <UUID>)" so that no later run removes it. Right
  // before the rename, still under the lock, `runningApplications` is asked again for instances
  // of the app, which may have been started while the package expanded.
  //
  // Throws BootstrapFailure::configuration for a manifest that fails validation or has no
  // code-directory hash (nothing touched); BootstrapFailure::appConflict when an item that is not
  // a trusted copy occupies the destination (left alone); BootstrapFailure::appRunning when an
  // instance of the app runs at the rename (nothing placed); expansionFailure(status) when the
  // package utility exits non-zero; BootstrapFailure::signature when the expanded app is missing
  // or not the manifest's release; platform::CancellationError when `stop` is requested before
  // the expansion, during it (the package utility is ended and waited for) or before the rename;
  // the file manager's errors, the utility's launch error, and a POSIX-domain error with errno when
  // the final rename fails. On every failure the destination is as it was. Blocks for the whole
  // expansion; run it off the main thread.
  static std::filesystem::path install(const std::filesystem::path& package,
                                       const BootstrapManifest& manifest,
                                       const std::filesystem::path& applications,
                                       const platform::HostEnvironment& host,
                                       const RunningApplicationsQuery& runningApplications,
                                       std::stop_token stop);
};

}  // namespace varnello
