// The installer-signature check of a package, made with the package utility.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

namespace varnello {

// Whether a signature report accepts the package: the check ended with status 0, and the report
// says the package is signed for distribution (by an Apple-issued developer certificate or one
// that macOS trusts) with a "Developer ID Installer:" certificate of the pinned team, named as
// "(TEAMID)" (case-sensitive substring tests over the whole report, in any order); and the leaf,
// the first numbered line of the report ("1. ..." after blanks), reads "Developer ID Installer: "
// at its start and " (TEAMID)" at its end, so that text inside the holder's organisation name
// cannot stand for the team.
bool acceptsSignatureReport(int status, std::string_view report);

// Runs `tool` with "--check-signature" and `package` in a copy of this process's environment with
// LC_ALL=C, collects its standard output and standard error together until both are closed, then
// waits for it. Throws BootstrapFailure::signature unless acceptsSignatureReport() holds for its
// status and its output read as UTF-8 (ill-formed bytes replaced), and the POSIX error unchanged
// when the tool cannot be started. Blocks for the tool's whole run; any thread. Once `stop` is
// requested the tool is ended (see platform::ChildProcess) and the check fails.
void checkPackageSignature(const std::filesystem::path& tool,
                           const std::filesystem::path& package,
                           std::stop_token stop = {});

}  // namespace varnello
