// App bundles, property lists and fake system tools for the placement tests.
//
// The fake code-signing utility judges a bundle by its marker file "Contents/signature" (bundle
// identifier, team and code-directory hash, one a line) against the requirement it is given, and
// appends every call's arguments to a log. The fake package utility lays out the payload of a
// fixture app and may run extra shell lines while it works, the moment between the installer's
// look at the destination and its rename.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "build_identity.h"
#include "manifest/bootstrap_manifest.h"
#include "manifest/manifest_coding.h"
#include "platform/host_environment.h"
#include "platform/running_applications.h"
#include "support/files.h"
#include "support/manifest_fixture.h"
#include "support/temp_dir.h"

namespace varnello::testing {

namespace fs = std::filesystem;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

enum class PlistFormat { xml, binary };

inline std::string plistBytes(const Plist& root, PlistFormat format) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::xml) {
    plist_to_xml(root.get(), &bytes, &length);
  } else {
    plist_to_bin(root.get(), &bytes, &length);
  }
  std::string result(bytes, length);
  format == PlistFormat::xml ? plist_to_xml_free(bytes) : plist_to_bin_free(bytes);
  return result;
}

inline Plist versionDictionary(const std::string& version, const std::string& build) {
  Plist root(plist_new_dict());
  plist_dict_set_item(root.get(), "CFBundleIdentifier",
                      plist_new_string(std::string(build::kTargetBundleIdentifier).c_str()));
  plist_dict_set_item(root.get(), "CFBundleShortVersionString", plist_new_string(version.c_str()));
  plist_dict_set_item(root.get(), "CFBundleVersion", plist_new_string(build.c_str()));
  return root;
}

// The hash that the shared manifest pins, as the signature of its exact release carries it.
inline constexpr std::string_view kPinnedHash = "0123456789abcdef0123456789abcdef01234567";

struct AppFixture {
  std::string version = "2.4.1";
  std::string build = "2410";
  PlistFormat format = PlistFormat::xml;
  // Who signed the bundle; nothing leaves it unsigned.
  struct Signature {
    std::string identifier = std::string(build::kTargetBundleIdentifier);
    std::string team = std::string(build::kTeamIdentifier);
    std::string cdhash = std::string(kPinnedHash);
  };
  std::optional<Signature> signature = Signature{};
};

// An exact copy of the shared manifest's release.
inline AppFixture exactRelease() {
  return {};
}

// A copy signed by the pinned team with another build, version and hash than the manifest's.
inline AppFixture trustedCopy(std::string build) {
  AppFixture app{.version = "1.0", .build = std::move(build)};
  app.signature->cdhash = std::string(40, 'e');
  return app;
}

// Writes an app bundle at `bundle` with its Info.plist, its signature marker and one file that
// tells this copy apart from any other ("Contents/copy").
inline void writeApp(const fs::path& bundle, const AppFixture& app, std::string_view copy = "") {
  writeFile(bundle / "Contents" / "Info.plist",
            plistBytes(versionDictionary(app.version, app.build), app.format));
  writeFile(bundle / "Contents" / "copy", copy);
  if (app.signature) {
    writeFile(bundle / "Contents" / "signature", app.signature->identifier + "\n" +
                                                     app.signature->team + "\n" +
                                                     app.signature->cdhash + "\n");
  }
}

// `text` as one word of a shell script, whatever it holds.
inline std::string shellWord(std::string_view text) {
  std::string word = "'";
  for (char c : text) {
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return word + "'";
}

inline std::string shellWord(const fs::path& path) {
  return shellWord(std::string_view(path.native()));
}

// The lines of a tool's call log: one per call, each argument in brackets. None when the tool
// never ran.
inline std::vector<std::string> callsIn(const fs::path& log) {
  std::vector<std::string> calls;
  if (!fs::exists(log)) {
    return calls;
  }
  const auto text = readFile(log);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    calls.push_back(text.substr(start, end - start));
  }
  return calls;
}

// Arguments as the call logs write them.
inline std::string bracketed(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    line += "[" + argument + "]";
  }
  return line;
}

// The requirements that the signature checks pass for the shared manifest.
inline const std::string kUnpinnedRequirement =
    "identifier \"" + std::string(build::kTargetBundleIdentifier) +
    "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
    std::string(build::kTeamIdentifier) +
    "\" and certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
inline const std::string kPinnedRequirement =
    kUnpinnedRequirement + " and cdhash H\"0123456789abcdef0123456789abcdef01234567\"";

inline constexpr std::string_view kFixedUUID = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";

// A home folder, a system folder standing in for "/Applications", the fake tools and the host
// that points at all of them.
class PlacementTest : public ::testing::Test {
 protected:
  PlacementTest() {
    writeScript(tools / "codesign", codesignBody());
    writePackageUtility(std::nullopt);
    host = platform::HostEnvironment{
        .homeDirectory = [home = home] { return home; },
        .temporaryDirectory = [tmp = dir / "tmp"] { return tmp; },
        .makeUUID = [] { return std::string(kFixedUUID); },
        .systemVersion =
            [] {
              return platform::SystemVersion{14, 0, 0};
            },
        .packageUtility = tools / "pkgutil",
        .codeSigningUtility = tools / "codesign",
        .accounts = platform::trustedAccountsOfThisProcess(),
    };
  }

  // The fake package utility: records its arguments and whether the expansion directory's parent
  // was private, lays out `app` (when given) under "Payload/Applications/Varnello.app", runs
  // `extra`, and exits with `status`.
  void writePackageUtility(const std::optional<AppFixture>& app,
                           std::string_view extra = "",
                           int status = 0) {
    std::string body = "printf '[%s]' \"$@\" >> " + shellWord(pkgutilLog) + "\n" +
                       "printf '\\n' >> " + shellWord(pkgutilLog) + "\n" +
                       "stat -c '%a' \"$(dirname \"$3\")\" > " + shellWord(pkgutilLog) +
                       ".mode\n"
                       "[ -e \"$3\" ] && exit 70\n";
    if (app) {
      const auto source = dir / "payload" / "Varnello.app";
      fs::remove_all(source);
      writeApp(source, *app, "new");
      body += "mkdir -p \"$3/Payload/Applications\" && cp -R " + shellWord(source) +
              " \"$3/Payload/Applications/Varnello.app\" || exit 71\n";
    } else {
      body += "mkdir -p \"$3/Payload/Applications\" || exit 71\n";
    }
    body += std::string(extra) + "\nexit " + std::to_string(status);
    writeScript(tools / "pkgutil", body);
  }

  std::vector<std::string> codesignCalls() const { return callsIn(codesignLog); }
  std::vector<std::string> pkgutilCalls() const { return callsIn(pkgutilLog); }

  // The arguments that a signature check of `bundle` under `requirement` passes.
  static std::string codesignCall(const fs::path& bundle, const std::string& requirement) {
    return bracketed({"--verify", "--deep", "--strict", "-R=" + requirement, bundle.string()});
  }

  TempDir dir;
  fs::path home = dir / "home";
  fs::path userApps = home / "Applications";
  fs::path systemApps = dir / "System Applications";
  fs::path tools = dir / "tools";
  fs::path codesignLog = dir / "codesign.log";
  fs::path pkgutilLog = dir / "pkgutil.log";
  platform::HostEnvironment host;
  // The workspace's answer to which copies of the app run: none, unless a test says otherwise.
  std::function<std::vector<platform::RunningApplication>(std::string_view)> runningApplications =
      [](std::string_view) { return std::vector<platform::RunningApplication>{}; };
  BootstrapManifest manifest = decodeManifest(validManifestJSON().dump());

 private:
  std::string codesignBody() const {
    // Case patterns in quotes match literally, brackets included.
    return "printf '[%s]' \"$@\" >> " + shellWord(codesignLog) +
           "\n"
           "printf '\\n' >> " +
           shellWord(codesignLog) +
           "\n"
           "[ \"$#\" -eq 5 ] && [ \"$1\" = --verify ] && [ \"$2\" = --deep ] && "
           "[ \"$3\" = --strict ] || exit 64\n"
           "case \"$4\" in -R=*) ;; *) exit 64;; esac\n"
           "requirement=${4#-R=}\n"
           "marker=\"$5/Contents/signature\"\n"
           "[ -f \"$marker\" ] || exit 1\n"
           "identifier=$(sed -n 1p \"$marker\")\n"
           "team=$(sed -n 2p \"$marker\")\n"
           "cdhash=$(sed -n 3p \"$marker\")\n"
           "case \"$requirement\" in 'identifier \"'\"$identifier\"'\" and '*) ;; *) exit 1;; "
           "esac\n"
           "case \"$requirement\" in *' and certificate leaf[subject.OU] = \"'\"$team\"'\" and "
           "'*) ;; *) exit 1;; esac\n"
           "case \"$requirement\" in *' and certificate "
           "leaf[field.1.2.840.113635.100.6.1.13] exists'*) ;; *) exit 1;; esac\n"
           "case \"$requirement\" in *' and cdhash '*)\n"
           "  case \"$requirement\" in *' and cdhash H\"'\"$cdhash\"'\"') ;; *) exit 1;; esac;;\n"
           "esac\n"
           "exit 0";
  }
};

}  // namespace varnello::testing
