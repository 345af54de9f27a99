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

// How assembly may move the tail, and a hook per chunk; the installer passes the defaults.
struct AssemblyOptions {
  // Called once for each chunk, as BootstrapVerification::ChunkHook.
  std::function<void()> onChunk;
  // With this on, where the file system can insert a range into a file and the prefix's size is
  // a multiple of its block size, the tail is moved up by rearranging the file's blocks, without
  // copying a byte; everywhere else it is copied chunk by chunk. Off by default: the insertion
  // first writes the whole tail to disk and drops it from the cache, so the digest that follows
  // reads the package back from the disk, which costs more than the copy saves where the disk
  // reads slower than the processor hashes.
  bool insertRange = false;
};

struct BootstrapVerification {
  BootstrapVerification() = delete;

  // Called once for each chunk, on the working thread, right after the check of `stop` that
  // precedes the chunk. The installer passes none; a test passes one that requests stop at a
  // chosen chunk, to see the work end at the next check.
  using ChunkHook = std::function<void()>;

  // Builds the complete package inside the downloaded `tail` (the embedded `prefix` first, then
  // the tail's bytes), flushes it to disk and moves it to `destination`, which must not exist;
  // on success `tail` no longer exists under its name. No second full-size copy is made. Throws
  // BootstrapFailure::configuration without embeddedPackageBytes, BootstrapFailure::size when the
  // prefix or the tail has the wrong size (the tail is then left untouched), the file manager's
  // errors unchanged, or platform::CancellationError. After a later failure the tail is partly
  // rewritten and must be discarded with its folder; nothing is left at `destination`.
  static void assemble(const std::filesystem::path& prefix,
                       const std::filesystem::path& tail,
                       const std::filesystem::path& destination,
                       const BootstrapManifest& manifest,
                       std::stop_token stop,
                       const AssemblyOptions& options = {});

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
