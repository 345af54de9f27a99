/*
 * Drives the release tool as a child process and prepares the app copies and bundles that surround
 * it. Signing, packaging, releasing and bundling go through run(), which turns a non-zero exit
 * into an exception; packageElsewhere calls the package writer directly instead. A full release
 * goes from copyTargetApp through signApp, package and release to bundle, each step working on the
 * paths the one before it filled. plantRelease then alters a finished bundle without the tool.
 */
#include "e2e/release_tools.h"

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include <plist/plist.h>

#include "build_identity.h"
#include "e2e/test_process.h"
#include "pkgutil/package_writer.h"
#include "platform/host_environment.h"
#include "signing/test_identity.h"
#include "support/files.h"

namespace varnello::e2e {
namespace {

// Frees the whole tree from its root, so nodes looked up inside a Plist are borrowed and must not
// outlive it.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Text that does not parse leaves `parsed` null, and a root that is no dictionary is refused as
// well. Both end in the same std::runtime_error, which infoPlistValue relies on.
Plist readInfoPlist(const std::filesystem::path& bundle) {
  const auto text = testing::readFileIfPresent(bundle / "Contents/Info.plist");
  plist_t parsed = nullptr;
  plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &parsed);
  Plist root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    throw std::runtime_error("no property list in " + bundle.string());
  }
  return root;
}

}  // namespace

ReleaseTools::ReleaseTools(std::filesystem::path logs, std::vector<std::string> environment)
    : logs_(std::move(logs)), environment_(std::move(environment)) {
  std::filesystem::create_directories(logs_);
}

std::string ReleaseTools::run(const std::vector<std::string>& arguments) {
  // The counter rises before the run, so the first log is release-tool-1.log and a failed run uses
  // up its number too.
  const auto log = logs_ / ("release-tool-" + std::to_string(++runs_) + ".log");
  const int status =
      runToEnd(VARNELLO_RELEASE_TOOL, arguments, {.environment = environment_, .output = log});
  const auto output = testing::readFileIfPresent(log);
  if (status != 0) {
    std::string command = "varnello-release";
    for (const auto& argument : arguments) {
      command += " " + argument;
    }
    throw std::runtime_error(command + " failed with " + std::to_string(status) + ":\n" + output);
  }
  return output;
}

std::string ReleaseTools::signApp(const std::filesystem::path& identity,
                                  const std::filesystem::path& app) {
  auto output = run({"sign-app", "--identity", identity.string(), app.string()});
  // Keeps the first line only: "ab12\nsigned" gives "ab12". Without a line break `end` is npos and
  // the whole output is returned.
  const auto end = output.find_first_of("\r\n");
  return output.substr(0, end);
}

void ReleaseTools::package(const std::filesystem::path& identity,
                           const std::filesystem::path& app,
                           const std::filesystem::path& package) {
  run({"package", "--identity", identity.string(), app.string(), package.string()});
}

void ReleaseTools::packageElsewhere(const std::filesystem::path& identity,
                                    const std::filesystem::path& app,
                                    const std::filesystem::path& package) {
  const auto installer = signing::loadInstallerIdentity(identity);
  pkgutil::writePackage(app, package, &installer);
}

Release ReleaseTools::release(const std::filesystem::path& package,
                              const std::string& url,
                              std::optional<std::int64_t> embedded,
                              const std::filesystem::path& folder) {
  std::vector<std::string> arguments{"release", "--url", url};
  // Zero is not the same as no value: 0 passes "--embedded 0", while an empty optional leaves the
  // option out.
  if (embedded) {
    arguments.insert(arguments.end(), {"--embedded", std::to_string(*embedded)});
  }
  arguments.insert(arguments.end(), {package.string(), folder.string()});
  run(arguments);
  Release made{
      .folder = folder, .manifest = folder / "Payload.json", .published = folder / "Published.bin"};
  // What the tool wrote decides, not `embedded`: without the file, `prefix` stays empty, and
  // plantRelease would read that as no prefix.
  if (std::filesystem::exists(folder / "PackageBase.bin")) {
    made.prefix = folder / "PackageBase.bin";
  }
  return made;
}

std::filesystem::path ReleaseTools::bundle(const Release& release,
                                           const std::filesystem::path& folder) {
  run({"bundle", release.folder.string(), folder.string()});
  return folder / build::kInstallerBundleName;
}

void plantRelease(const std::filesystem::path& bundle,
                  const std::filesystem::path& manifest,
                  const std::optional<std::filesystem::path>& prefix) {
  const auto resources = bundle / "Contents/Resources";
  std::filesystem::copy_file(manifest, resources / "Payload.json",
                             std::filesystem::copy_options::overwrite_existing);
  // Removed in either case: with no new prefix the old one must not remain beside the new
  // manifest, and the copy below, which has no overwrite option, would fail on an existing file.
  std::filesystem::remove(resources / "PackageBase.bin");
  if (prefix) {
    std::filesystem::copy_file(*prefix, resources / "PackageBase.bin");
  }
}

std::filesystem::path trustedIdentity(const std::string& name) {
  return std::filesystem::path(VARNELLO_E2E_IDENTITIES) / name;
}

std::filesystem::path stagedUtility(std::string_view configured) {
  return platform::toolPath(configured, VARNELLO_E2E_BUNDLE);
}

void copyTargetApp(const std::filesystem::path& destination,
                   const std::string& build,
                   std::size_t resourceBytes,
                   std::uint32_t seed) {
  std::filesystem::create_directories(destination.parent_path());
  // Existing files are not overwritten but make the copy throw, so `destination` must not hold an
  // earlier copy.
  std::filesystem::copy(
      VARNELLO_TARGET_APP, destination,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  // Signatures of the build are not carried over; the maker signs the copy.
  std::filesystem::remove_all(destination / "Contents/_CodeSignature");

  auto plist = readInfoPlist(destination);
  // The dictionary takes ownership of the new node and replaces an existing value, so only the
  // root is freed later.
  plist_dict_set_item(plist.get(), "CFBundleVersion", plist_new_string(build.c_str()));
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(plist.get(), &xml, &length);
  {
    std::ofstream out(destination / "Contents/Info.plist", std::ios::binary | std::ios::trunc);
    out.write(xml, static_cast<std::streamsize>(length));
  }
  // libplist allocated the text, so its own function releases it, once the file is written.
  plist_to_xml_free(xml);

  // The standard fixes the sequence of mt19937, so the same seed and size give identical bytes on
  // every run, while another seed gives a different resource of the same size.
  std::mt19937 random(seed);
  std::string bytes(resourceBytes, '\0');
  for (auto& byte : bytes) {
    byte = static_cast<char>(random() & 0xFF);
  }
  std::filesystem::create_directories(destination / "Contents/Resources");
  std::ofstream(destination / "Contents/Resources/Payload.bin", std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> infoPlistValue(const std::filesystem::path& bundle,
                                          const std::string& key) {
  try {
    const auto plist = readInfoPlist(bundle);
    const plist_t node = plist_dict_get_item(plist.get(), key.c_str());
    // A value of another type, such as an integer or a boolean, is reported like a missing key.
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
      return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // Copies the text, since the pointer leads into the tree that `plist` frees on return.
    return std::string(text, length);
  } catch (const std::runtime_error&) {
    // A bundle without a usable Info.plist gives nothing rather than an error, so callers cannot
    // tell it from a missing key.
    return std::nullopt;
  }
}

}  // namespace varnello::e2e
