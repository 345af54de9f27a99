// Turning the downloaded bytes into one package file and proving it is the release's package.
// Stateless: both operations are static functions. Both block, reading in 1 MiB chunks and
// checking `stop` between chunks; run them away from the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>

#include "manifest/bootstrap_manifest.h"
#include "platform/host_environment.h"
#include "verify/file_digest.h"

namespace varnello {

struct BootstrapVerification {
  BootstrapVerification() = delete;

  // Called once for each chunk, on the working thread, right after the check of `stop` that
  // precedes the chunk. The installer passes none; a test passes one that requests stop at a
  // chosen chunk, to see the work end at the next check.
  using ChunkHook = std::function<void()>;

  // Completes the package inside `download`, the downloaded file that holds the tail at the
  // prefix's offset, behind room of the prefix's size (the download leaves it: see
  // BootstrapDownload::Options::bodyOffset): writes the embedded `prefix` into that room, flushes
  // the file to disk and moves it to `destination`, which must not exist; on success `download`
  // no longer exists under its name. No byte of the tail is copied. Throws
  // BootstrapFailure::configuration without embeddedPackageBytes, BootstrapFailure::size when the
  // prefix or the tail has the wrong size (the file is then left untouched), the file manager's
  // errors unchanged, or platform::CancellationError. After a later failure the file is partly
  // written and must be discarded with its folder; nothing is left at `destination`.
  static void assemble(const std::filesystem::path& prefix,
                       const std::filesystem::path& download,
                       const std::filesystem::path& destination,
                       const BootstrapManifest& manifest,
                       std::stop_token stop,
                       const ChunkHook& onChunk = {});

  // Proves that `package` has the manifest's size and SHA-256 digest (computed by `digest`) and a
  // valid installer signature from the pinned team, checked with the host's package utility.
  // Never changes the file. Throws BootstrapFailure::configuration, size, checksum or signature,
  // the platform's file and launch errors unchanged, or platform::CancellationError.
  static void verify(const std::filesystem::path& package,
                     const BootstrapManifest& manifest,
                     const platform::HostEnvironment& host,
                     std::stop_token stop,
                     const ChunkHook& onChunk = {},
                     FileDigest digest = &sha256OfFile);
};

}  // namespace varnello
