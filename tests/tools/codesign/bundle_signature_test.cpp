/*
 * Signs a small app bundle in a temporary folder, then damages it, re-signs it or gives it away,
 * and checks the exit status and error text that follow. The fixture writes an unsigned bundle;
 * sign() seals it through the library and returns its cdhash, and verify() runs the command
 * in-process with a requirement that may pin that hash. Cases of a table work on the same bundle
 * on disk, so a loop that changes it must put a saved copy back or undo the change. A broken seal
 * and an intact bundle with the wrong signer give different statuses.
 */
#include "codesign/bundle_signature.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle_fixture.h"
#include "codesign/bundle_scan.h"
#include "codesign/codesign_command.h"
#include "platform/unique_fd.h"
#include "signing/test_identity.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello::codesign {
namespace {

namespace fs = std::filesystem;
using testing::installerRequirement;
using testing::madeIdentity;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr std::string_view kTeam = "ABCDE12345";
constexpr std::string_view kIdentifier = "com.varnello.basic";

// Changes only a to z, so the digits of a hash stay as they are: "3fa0" becomes "3FA0". One
// requirement case uses it to show that the case of a pinned hash does not matter.
std::string upperCase(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

// Links are copied as links. Without copy_symlinks the copy would hold the target's contents in
// place of a link such as Contents/Resources/current, and would no longer match the seal. The
// destination must not exist yet, since copying onto an existing file is an error with these
// options.
void copyBundle(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

class BundleSignature : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so `bundle` already has its path. The
  // bundle starts without a signature, and a test that needs one calls sign() first.
  BundleSignature() { testing::writeBundle(bundle, kIdentifier); }

  // Goes to the library and not through the command line, so the caller gets the bare cdhash with
  // no line break after it. No identifier is passed, so the signature carries the bundle's own.
  std::string sign(const fs::path& identityFolder) {
    return signBundle(bundle, signing::loadApplicationIdentity(identityFolder));
  }

  struct Run {
    ExitStatus status;
    std::string out;
    std::string err;
  };

  Run run(std::vector<std::string> arguments, const fs::path& trustAnchors) {
    // The views point into `arguments`, which is taken by value so that the strings live until the
    // command has returned.
    std::vector<std::string_view> views(arguments.begin(), arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    const auto status = runCodesign(views, trustAnchors, out, err);
    return {status, out.str(), err.str()};
  }

  // Lies beside the bundle and not in it: a copy inside would be an added item and break the seal.
  fs::path pristine() const { return dir / "pristine.app"; }

  // The requirement is joined to "-R=" as one argument, so its spaces and quotes reach the parser
  // as they are, with no shell in between.
  Run verify(const std::string& requirement) {
    return run({"--verify", "--deep", "--strict", "-R=" + requirement, bundle.string()}, anchors);
  }

  // A copy of the bundle as it is now, to start each case of a table from.
  void keepPristineCopy() const { copyBundle(bundle, pristine()); }
  // The order matters. A case may have given items to another account, so they are taken back
  // before removal is tried; the old bundle is removed before the copy, since files that a case
  // added would otherwise survive and existing ones would make the copy fail.
  void restorePristineCopy() const {
    testing::takeBackFromAnotherAccount(bundle);
    fs::remove_all(bundle);
    copyBundle(pristine(), bundle);
  }

  // Declaration order is initialisation order: the identity and the bundle need `dir`, and
  // `anchors` needs `identity`. The temporary folder is destroyed after the paths that point into
  // it.
  TempDir dir;
  fs::path identity = madeIdentity(dir / "identity", kTeam);
  // The root of this one identity is all that run() is told to trust in these tests, so an
  // identity with a root of its own is untrusted even if it names the same team.
  fs::path anchors = identity / signing::kRootCertificateFile;
  fs::path bundle = dir / "Varnello.app";
};

TEST_F(BundleSignature, ASignedAppVerifiesAndSatisfiesItsPinnedRequirement) {
  const auto cdhash = sign(identity);
  // A cdhash is written as 40 lower-case hexadecimal digits, which is 20 bytes.
  EXPECT_EQ(cdhash.size(), 40u);
  EXPECT_EQ(cdhash.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto result = verify(installerRequirement(kIdentifier, kTeam, cdhash));
  EXPECT_EQ(result.status, ExitStatus::success) << result.err;
  // Without a hash the requirement asks only for the identifier and the signer, so any build
  // signed by that team would satisfy it.
  EXPECT_EQ(verify(installerRequirement(kIdentifier, kTeam)).status, ExitStatus::success);

  // The cdhash names the code directory: signing the same contents again keeps it, a folder of
  // another mode changes it, and the display reads it back with the identifier.
  EXPECT_EQ(sign(identity), cdhash);
  // 0700 keeps full access for the owner, so signing accepts the folder and only the recorded mode
  // differs. Going back to 0755 must bring the first hash back, which shows that the mode alone
  // made the difference.
  fs::permissions(bundle / "Contents/Resources", fs::perms(0700));
  EXPECT_NE(sign(identity), cdhash);
  fs::permissions(bundle / "Contents/Resources", fs::perms(0755));
  EXPECT_EQ(sign(identity), cdhash);
  const auto shown = run({"--display", bundle.string()}, anchors);
  EXPECT_EQ(shown.status, ExitStatus::success);
  // The line break is part of the text looked for, so a longer identifier that merely begins the
  // same way would not match.
  EXPECT_NE(shown.out.find("Identifier=com.varnello.basic\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("CDHash=" + cdhash + "\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("TeamIdentifier=ABCDE12345\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Authority=Developer ID Application: Varnello Test (ABCDE12345)\n"),
            std::string::npos)
      << shown.out;
}

// Each case makes one change to a bundle that has just verified and expects both the
// invalid-signature status and a piece of the error text. The status alone would not show that the
// change was noticed for the right reason.
TEST_F(BundleSignature, AnyChangeToTheBundleIsAnInvalidSignature) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    // Looked for anywhere in the error output. A short text such as "modified:" fixes the kind of
    // finding and leaves open which item is named.
    std::string diagnosis;
  };
  const Case cases[] = {
      {"a byte of the property list",
       [](const fs::path& b) {
         auto text = readFile(b / "Contents/Info.plist");
         // Turns 2410 into 3410. The length stays the same, so only a check of the contents can
         // notice. The fixture's property list must contain "2410", or find() gives no valid
         // index.
         text[text.find("2410")] = '3';
         writeFile(b / "Contents/Info.plist", text);
       },
       "modified: \"Contents/Info.plist\""},
      {"a byte deep in a nested bundle",
       [](const fs::path& b) {
         const auto file = b / "Contents/Frameworks/Helper.framework/Contents/Resources/data.bin";
         auto bytes = readFile(file);
         // Index 99999 needs a file of at least 100000 bytes. A change so far in is missed by a
         // check that hashes only the start of a file, and the file sits in a nested bundle, which
         // the outer seal has to cover as well.
         bytes[99999] = '\x02';
         writeFile(file, bytes);
       },
       "modified:"},
      {"a file with an odd name",
       [](const fs::path& b) { writeFile(b / "Contents/Resources/odd name\nwith a break", "0dd"); },
       "modified: \"Contents/Resources/odd name\\x0Awith a break\""},
      {"an added file", [](const fs::path& b) { writeFile(b / "Contents/MacOS/extra", ""); },
       "added: \"Contents/MacOS/extra\""},
      {"an added empty folder",
       [](const fs::path& b) { fs::create_directory(b / "Contents/Plugins"); }, "added:"},
      {"an added file at the top of the bundle",
       [](const fs::path& b) { writeFile(b / "README", "x"); }, "added: \"README\""},
      {"a removed file",
       [](const fs::path& b) { fs::remove(b / "Contents/Resources/strings.txt"); },
       "missing: \"Contents/Resources/strings.txt\""},
      {"a removed nested bundle",
       [](const fs::path& b) { fs::remove_all(b / "Contents/Frameworks/Helper.framework"); },
       "missing:"},
      {"a link pointed elsewhere inside",
       [](const fs::path& b) {
         // The old link has to go first, as create_symlink fails on an existing name. The new
         // target is also inside the bundle, so this is a changed link and not one that leads out:
         // the seal covers where a link points.
         fs::remove(b / "Contents/Resources/current");
         fs::create_symlink("strings.txt", b / "Contents/Resources/current");
       },
       "modified: \"Contents/Resources/current\""},
      {"a file replaced by a link to an identical file",
       [](const fs::path& b) {
         // From Contents/Resources, "../copy.txt" is this file, so reading strings.txt through the
         // link still gives "hello". A check that followed links would see the same bytes; the
         // kind of the item has to count too.
         writeFile(b / "Contents/copy.txt", "hello");
         fs::remove(b / "Contents/Resources/strings.txt");
         fs::create_symlink("../copy.txt", b / "Contents/Resources/strings.txt");
       },
       "modified: \"Contents/Resources/strings.txt\""},
      {"an absolute link out of the bundle",
       [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/Resources/out"); },
       "link \"Contents/Resources/out\" leads out of the bundle"},
      {"a relative link out of the bundle",
       [](const fs::path& b) { fs::create_symlink("../../..", b / "Contents/Resources/out"); },
       "leads out of the bundle"},
      {"a link that leaves through another link",
       [](const fs::path& b) {
         // Read as text, "sub/up/.." is Contents/Resources/sub; but "up" is the bundle folder
         // itself, so ".." after it leaves the bundle.
         fs::create_directory(b / "Contents/Resources/sub");
         // From Contents/Resources/sub the three steps lead to Contents/Resources, then Contents,
         // then the bundle folder, so this link does not leave the bundle by itself.
         fs::create_symlink("../../..", b / "Contents/Resources/sub/up");
         // From Contents/MacOS this goes by way of "up" to the bundle folder, and the last ".."
         // names the folder that holds the bundle. Only resolving each link on the way shows that.
         fs::create_symlink("../Resources/sub/up/..", b / "Contents/MacOS/out");
       },
       "link \"Contents/MacOS/out\" leads out of the bundle"},
      {"a changed code directory",
       [](const fs::path& b) {
         const auto file = b / "Contents/_CodeSignature/CodeDirectory";
         auto text = readFile(file);
         // The last byte becomes a space and a line break is added, so the file grows by one byte
         // at its very end. The signature is over the exact bytes, so even a change in trailing
         // white space must break it.
         text.back() = ' ';
         writeFile(file, text + "\n");
       },
       "the signature does not verify"},
      {"a removed signature",
       [](const fs::path& b) { fs::remove(b / "Contents/_CodeSignature/CodeSignature"); },
       "incomplete"},
      {"an extra item in the signature folder",
       [](const fs::path& b) { writeFile(b / "Contents/_CodeSignature/CodeResources", ""); },
       "unexpected item"},
      {"a file's permission bits changed",
       [](const fs::path& b) {
         // 0600 gives group and others nothing, so the rule about writable items does not apply
         // here. The difference from the sealed mode is what must be reported.
         fs::permissions(b / "Contents/Resources/strings.txt", fs::perms(0600));
       },
       "modified: \"Contents/Resources/strings.txt\""},
      {"a folder's permission bits changed",
       [](const fs::path& b) { fs::permissions(b / "Contents/Resources", fs::perms(0700)); },
       "modified: \"Contents/Resources\""},
      {"the bundle folder's permission bits changed",
       [](const fs::path& b) { fs::permissions(b, fs::perms(0700)); },
       "modified: the bundle folder's mode"},
      // Another account could replace these items once they were placed.
      {"a folder writable by others",
       [](const fs::path& b) { fs::permissions(b / "Contents/MacOS", fs::perms(0777)); },
       "writable by group or others: \"Contents/MacOS\""},
      {"the executable writable by others",
       [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/Varnello", fs::perms(0757)); },
       "writable by group or others: \"Contents/MacOS/Varnello\""},
      {"the property list writable by its group",
       [](const fs::path& b) { fs::permissions(b / "Contents/Info.plist", fs::perms(0664)); },
       "writable by group or others: \"Contents/Info.plist\""},
      {"the bundle folder writable by its group",
       [](const fs::path& b) { fs::permissions(b, fs::perms(0775)); },
       "writable by group or others: the bundle folder"},
      {"the signature folder writable by others",
       [](const fs::path& b) { fs::permissions(b / "Contents/_CodeSignature", fs::perms(0777)); },
       "writable by group or others: \"Contents/_CodeSignature\""},
      {"the code directory writable by others",
       [](const fs::path& b) {
         // The signature's own files are held to the same rule on writing as the items that they
         // seal.
         fs::permissions(b / "Contents/_CodeSignature/CodeDirectory", fs::perms(0666));
       },
       "writable by group or others: \"Contents/_CodeSignature/CodeDirectory\""},
      {"the executable made set-user-ID",
       [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/Varnello", fs::perms(04755)); },
       "set-user-ID or set-group-ID file: \"Contents/MacOS/Varnello\""},
      {"a set-group-ID file",
       [](const fs::path& b) {
         // 02644 lets neither group nor others write, so it is the set-group-ID bit that has to
         // cause the refusal.
         fs::permissions(b / "Contents/Resources/strings.txt", fs::perms(02644));
       },
       "set-user-ID or set-group-ID file:"},
      {"a pipe in the bundle",
       [](const fs::path& b) { ::mkfifo((b / "Contents/pipe").c_str(), 0644); },
       "neither file, folder nor link"},
  };
  // Signed once for the whole table, and copied only after that, so the pristine copy carries the
  // signature and this hash fits each case.
  const auto cdhash = sign(identity);
  keepPristineCopy();
  for (const auto& c : cases) {
    restorePristineCopy();
    // Guards the case itself: if the restored copy did not verify, the failure expected below
    // would prove nothing about the change.
    ASSERT_EQ(verify(installerRequirement(kIdentifier, kTeam, cdhash)).status, ExitStatus::success)
        << c.name;
    c.change(bundle);
    const auto result = verify(installerRequirement(kIdentifier, kTeam, cdhash));
    // The requirement is the one that passed a moment ago, so the status must say that the
    // signature is invalid and not that the requirement is unsatisfied.
    EXPECT_EQ(result.status, ExitStatus::invalidSignature) << c.name;
    EXPECT_NE(result.err.find(c.diagnosis), std::string::npos) << c.name << ": " << result.err;
  }
}

// The names of the files in the folders of `bundle` (its signature folder aside) that were
// opened or read since the watch began.
class FileReads {
 public:
  // Non-blocking, so that seen() stops when the queue is empty. A blocking descriptor would make
  // it wait for an event that may never come.
  explicit FileReads(const fs::path& bundle) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_.get(), 0);
    // The recursive walk does not yield the folder it starts from, so the bundle folder gets its
    // watch here.
    watch(bundle);
    // An inotify watch covers one folder and not those below it, so each folder needs its own. The
    // walk opens folders that are already watched; seen() drops those events because they concern
    // folders.
    for (const auto& item : fs::recursive_directory_iterator(bundle)) {
      // is_directory() follows links, hence the second test, which keeps to real folders. The
      // signature folder is left out because a check may read the signature before it knows what
      // to expect of the other files.
      if (item.is_directory() && !item.is_symlink() && item.path().filename() != "_CodeSignature") {
        watch(item.path());
      }
    }
  }

  // Reading takes the events off the queue, so a second call would return only what happened after
  // the first.
  std::vector<std::string> seen() const {
    std::vector<std::string> names;
    // Events are read in place through a cast pointer, so the buffer needs their alignment. It
    // must also hold at least one event with the longest file name, or the read fails.
    alignas(inotify_event) char buffer[65536];
    ssize_t got = 0;
    // Ends when read() returns -1 because no event is waiting, or 0.
    while ((got = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Listing a folder is allowed, so events about folders are passed over. An event about the
        // watched folder itself has no name, and then `len` is 0.
        if ((event->mask & IN_ISDIR) == 0 && event->len > 0) {
          names.emplace_back(event->name);
        }
        // Events differ in length: `len` counts the name with its padding. With a header of 16
        // bytes and a `len` of 16, the next event starts 32 bytes further on; a step of the header
        // alone would land inside the name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  void watch(const fs::path& folder) {
    // Opening a file already counts, even if nothing is read from it.
    EXPECT_GE(::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_ACCESS), 0) << folder;
  }

  platform::UniqueFd fd_;
};

// Checks the order of work in verification: names, kinds and sizes are compared with the seal
// first, and contents only if those agree. A bundle padded with huge files is thus refused without
// the cost of hashing them.
TEST_F(BundleSignature, AnAddedItemOrAFileOfAnotherSizeFailsBeforeAnyFileIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string diagnosis;
  };
  // Large sparse files: nothing on disk, but a long read for a check that hashes them.
  constexpr std::uintmax_t kLarge = std::uintmax_t{64} << 20;
  const Case cases[] = {
      {"a large file that is not sealed",
       [](const fs::path& b) {
         writeFile(b / "Contents/pad", "");
         // Grows the empty file to 64 MiB (67108864 bytes) without writing any data.
         fs::resize_file(b / "Contents/pad", kLarge);
       },
       "added: \"Contents/pad\""},
      {"a sealed file grown large",
       [](const fs::path& b) { fs::resize_file(b / "Contents/Resources/strings.txt", kLarge); },
       "modified: \"Contents/Resources/strings.txt\""},
      {"a removed folder beside a changed byte",
       [](const fs::path& b) {
         // Two faults at once: this file now has other contents, and a sealed folder is gone. The
         // missing folder must be reported without the property list being opened.
         writeFile(b / "Contents/Info.plist", "changed");
         fs::remove_all(b / "Contents/Frameworks");
       },
       "missing: \"Contents/Frameworks\""},
  };
  const auto cdhash = sign(identity);
  keepPristineCopy();
  for (const auto& c : cases) {
    restorePristineCopy();
    c.change(bundle);
    // Made after the change, so that the writes of the case are not recorded, and before verify(),
    // so that nothing it opens is missed.
    const FileReads reads(bundle);
    const auto result = verify(installerRequirement(kIdentifier, kTeam, cdhash));
    EXPECT_EQ(result.status, ExitStatus::invalidSignature) << c.name;
    EXPECT_NE(result.err.find(c.diagnosis), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(reads.seen(), std::vector<std::string>{}) << c.name;
  }
}

// The contents stay intact in each case; what varies is who signs, as what, and what is asked for.
// A bundle that is sound but not the one wanted must give requirementUnsatisfied, which a caller
// can tell from a damaged one.
TEST_F(BundleSignature, OnlyTheRequestedSignerAndBundleSatisfyTheRequirement) {
  // This identity has a root of its own, so it differs from the good one in both team and root.
  // The identities under the trusted root, further down, separate the two reasons.
  const auto otherTeam = madeIdentity(dir / "other team", "ZZZZZ99999");
  // The right team name under a root that is not among the anchors: the name alone must not be
  // enough.
  const auto untrustedRoot = madeIdentity(dir / "untrusted", kTeam);
  // A leaf of the trusted root for the right team that lacks the application marker.
  const auto unmarkedIdentity =
      testing::identityUnderRootOf(identity, testing::applicationLeaf(kTeam, false));
  const auto otherTeamUnderTrustedRoot =
      testing::identityUnderRootOf(identity, testing::applicationLeaf("ZZZZZ99999"));

  const auto cdhash = sign(identity);
  std::string otherHash = cdhash;
  // Picks a digit that differs from the present one: "3f..." becomes "0f...", and "0f..." becomes
  // "1f...". The result is still a well-formed hash, so the case fails on the comparison and not
  // in the parser.
  otherHash[0] = otherHash[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::function<std::string()> signAgain;  // empty: keep the good signature
    std::string requirement;
    ExitStatus status;
  };
  // The last two requirements are broken in different ways: one ends after "and" with no operand,
  // the other never closes its quote. Both must be told apart from a requirement that is merely
  // not met.
  const Case cases[] = {
      {"the pinned requirement",
       {},
       installerRequirement(kIdentifier, kTeam, cdhash),
       ExitStatus::success},
      {"an upper-case hash",
       {},
       installerRequirement(kIdentifier, kTeam, upperCase(cdhash)),
       ExitStatus::success},
      {"another cdhash",
       {},
       installerRequirement(kIdentifier, kTeam, otherHash),
       ExitStatus::requirementUnsatisfied},
      {"another identifier",
       {},
       installerRequirement("com.varnello.other", kTeam, cdhash),
       ExitStatus::requirementUnsatisfied},
      {"another team required",
       {},
       installerRequirement(kIdentifier, "ZZZZZ99999"),
       ExitStatus::requirementUnsatisfied},
      {"signed by another team", [&] { return sign(otherTeam); },
       installerRequirement(kIdentifier, kTeam), ExitStatus::requirementUnsatisfied},
      {"signed by another team under the trusted root",
       [&] { return signBundle(bundle, otherTeamUnderTrustedRoot); },
       installerRequirement(kIdentifier, kTeam), ExitStatus::requirementUnsatisfied},
      {"signed under an untrusted root", [&] { return sign(untrustedRoot); },
       installerRequirement(kIdentifier, kTeam), ExitStatus::requirementUnsatisfied},
      {"signed by a leaf without the marker", [&] { return signBundle(bundle, unmarkedIdentity); },
       installerRequirement(kIdentifier, kTeam), ExitStatus::requirementUnsatisfied},
      {"signed as another identifier",
       [&] {
         // The third argument replaces the identifier that would come from the bundle, so the
         // signer is right and only the signed identifier is wrong.
         return signBundle(bundle, signing::loadApplicationIdentity(identity),
                           std::string("com.varnello.other"));
       },
       installerRequirement(kIdentifier, kTeam), ExitStatus::requirementUnsatisfied},
      {"a requirement that does not parse",
       {},
       "identifier \"com.varnello.basic\" and",
       ExitStatus::requirementMalformed},
      {"an unterminated string",
       {},
       "identifier \"com.varnello.basic",
       ExitStatus::requirementMalformed},
  };
  for (const auto& c : cases) {
    if (c.signAgain) {
      c.signAgain();
    }
    const auto result = verify(c.requirement);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    // Error output must be present for each failure and absent on success.
    EXPECT_EQ(result.err.empty(), c.status == ExitStatus::success) << c.name;
    // Puts the good signature back for the next case. The contents have not changed, so the hash
    // is again the pinned one.
    if (c.signAgain) {
      sign(identity);
    }
  }
}

TEST_F(BundleSignature, AnUnsignedBundleOrOneThatIsNotAFolderIsInvalid) {
  const std::string requirement = installerRequirement(kIdentifier, kTeam);
  // Nothing has signed the bundle yet at this point.
  EXPECT_EQ(verify(requirement).status, ExitStatus::invalidSignature);
  sign(identity);
  const auto link = dir / "Link.app";
  fs::create_symlink(bundle, link);
  // The link leads to a bundle that has just been signed, so the refusal is about the path given
  // being a link.
  EXPECT_EQ(run({"--verify", "-R=" + requirement, link.string()}, anchors).status,
            ExitStatus::invalidSignature);
  EXPECT_EQ(run({"--verify", (dir / "missing.app").string()}, anchors).status,
            ExitStatus::invalidSignature);
  // A requirement that does not parse is reported as such before the bundle is looked at.
  EXPECT_EQ(run({"--verify", "-R=(", (dir / "missing.app").string()}, anchors).status,
            ExitStatus::requirementMalformed);
}

// Makes one thing wrong at a time, expects signing to fail without leaving a code directory, and
// undoes it before the next. A fault left in place could be the reason for a later refusal.
TEST_F(BundleSignature, SigningRefusesABundleItCannotSealAndLeavesItsFilesAlone) {
  fs::create_symlink("/etc", bundle / "Contents/Resources/etc");
  EXPECT_EQ(run({"--sign", "--identity", identity.string(), bundle.string()}, anchors).status,
            ExitStatus::signingFailed);
  EXPECT_FALSE(fs::exists(bundle / "Contents/_CodeSignature/CodeDirectory"));
  fs::remove(bundle / "Contents/Resources/etc");

  fs::permissions(bundle / "Contents/MacOS/Varnello", fs::perms(04755));
  EXPECT_EQ(run({"--sign", "--identity", identity.string(), bundle.string()}, anchors).status,
            ExitStatus::signingFailed);
  EXPECT_FALSE(fs::exists(bundle / "Contents/_CodeSignature/CodeDirectory"));
  fs::permissions(bundle / "Contents/MacOS/Varnello", fs::perms(0755));

  // Items that another account could change are never sealed; the diagnosis names the first.
  const struct {
    fs::path item;
    fs::perms mode;
    fs::perms restored;
    std::string named;
  } writable[] = {
      {bundle, fs::perms(0777), fs::perms(0755), "the bundle folder"},
      {bundle / "Contents/Frameworks", fs::perms(0777), fs::perms(0755), "\"Contents/Frameworks\""},
      {bundle / "Contents/MacOS/Varnello", fs::perms(0777), fs::perms(0755),
       "\"Contents/MacOS/Varnello\""},
      {bundle / "Contents/Info.plist", fs::perms(0666), fs::perms(0644), "\"Contents/Info.plist\""},
  };
  for (const auto& c : writable) {
    fs::permissions(c.item, c.mode);
    const auto refused = run({"--sign", "--identity", identity.string(), bundle.string()}, anchors);
    EXPECT_EQ(refused.status, ExitStatus::signingFailed) << c.named;
    EXPECT_NE(refused.err.find("writable by group or others: " + c.named), std::string::npos)
        << refused.err;
    // One line break means one line of diagnosis.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_FALSE(fs::exists(bundle / "Contents/_CodeSignature/CodeDirectory")) << c.named;
    fs::permissions(c.item, c.restored);
  }
  // An installation gives each folder full access for its owner, so one without it would not
  // verify once installed.
  fs::permissions(bundle / "Contents/Resources", fs::perms(0555));
  const auto readOnly = run({"--sign", "--identity", identity.string(), bundle.string()}, anchors);
  EXPECT_EQ(readOnly.status, ExitStatus::signingFailed);
  EXPECT_NE(readOnly.err.find("as an installation makes it: \"Contents/Resources\""),
            std::string::npos)
      << readOnly.err;
  fs::permissions(bundle / "Contents/Resources", fs::perms(0755));

  // The same command as in the refusals above, now with each fault undone, so those came from the
  // bundle and not from the identity or the arguments.
  const auto signedRun = run({"--sign", "--identity", identity.string(), bundle.string()}, anchors);
  ASSERT_EQ(signedRun.status, ExitStatus::success) << signedRun.err;
  // The 40 digits of the hash and a line break; the requirement below takes the first 40
  // characters only.
  EXPECT_EQ(signedRun.out.size(), 41u);
  EXPECT_EQ(verify(installerRequirement(kIdentifier, kTeam, signedRun.out.substr(0, 40))).status,
            ExitStatus::success);
}

// An account that owns an item can change it whatever its mode says, so such an item is never
// sealed and never verifies, however correct its bytes; the diagnosis names the first one.
TEST_F(BundleSignature, AnItemOwnedByAnotherAccountIsNeitherSignedNorVerified) {
  const auto cdhash = sign(identity);
  const auto requirement = installerRequirement(kIdentifier, kTeam, cdhash);
  keepPristineCopy();
  const std::string owned =
      "owned by another account (uid " + std::to_string(testing::kAnotherAccount) + "): ";
  const struct {
    // Relative to the bundle. The empty path stands for the bundle folder itself.
    fs::path item;
    std::string named;
    bool sealed = true;  // whether signing meets it (it passes over its own signature files)
  } cases[] = {
      {"", "the bundle folder"},
      {"Contents/Frameworks/Helper.framework", "\"Contents/Frameworks/Helper.framework\""},
      {"Contents/MacOS/Varnello", "\"Contents/MacOS/Varnello\""},
      {"Contents/Resources/current", "\"Contents/Resources/current\""},
      {"Contents/_CodeSignature", "\"Contents/_CodeSignature\""},
      {"Contents/_CodeSignature/CodeDirectory", "\"Contents/_CodeSignature/CodeDirectory\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    restorePristineCopy();
    // Giving a file away needs a privilege that a test run may lack. The test is then reported as
    // skipped, so it does not pass without having checked anything.
    if (!testing::giveToAnotherAccount(bundle / c.item)) {
      GTEST_SKIP() << testing::kNoOtherOwnerHere;
    }
    const auto verified = verify(requirement);
    EXPECT_EQ(verified.status, ExitStatus::invalidSignature);
    EXPECT_NE(verified.err.find(owned + c.named), std::string::npos) << verified.err;
    if (c.sealed) {
      const auto signing =
          run({"--sign", "--identity", identity.string(), bundle.string()}, anchors);
      EXPECT_EQ(signing.status, ExitStatus::signingFailed);
      EXPECT_NE(signing.err.find(owned + c.named), std::string::npos) << signing.err;
    }
  }
  restorePristineCopy();
  // The second argument gives away the whole tree, where the cases above gave away one item each.
  ASSERT_TRUE(testing::giveToAnotherAccount(bundle, true));
  EXPECT_EQ(verify(requirement).status, ExitStatus::invalidSignature) << "chown -R";
  restorePristineCopy();
  // A copy with the same contents and signature passes once it is the user's own, so ownership was
  // the reason for the refusals.
  EXPECT_EQ(verify(requirement).status, ExitStatus::success) << "the user's own copy";
}

TEST_F(BundleSignature, TheCommandLineIsCheckedBeforeAnythingIsDone) {
  // Covers a missing or doubled action, a missing or doubled path, an unknown option, options that
  // do not belong to the action, signing without an identity, and "-R" with no requirement.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {bundle.string()},
      {"--verify"},
      {"--verify", "--sign", bundle.string()},
      {"--verify", bundle.string(), bundle.string()},
      {"--verify", "--frobnicate", bundle.string()},
      {"--display", "-R=anchor apple generic", bundle.string()},
      {"--sign", bundle.string()},
      {"--sign", "--certificate", "c.pem", bundle.string()},
      {"--verify", "-R"},
  };
  for (const auto& arguments : wrong) {
    EXPECT_EQ(run(arguments, anchors).status, ExitStatus::usage)
        << ::testing::PrintToString(arguments);
  }
  // Some of these lines ask for signing and name a real bundle, so not even an empty signature
  // folder may have been made.
  EXPECT_FALSE(fs::exists(bundle / "Contents/_CodeSignature"));
}

}  // namespace
}  // namespace varnello::codesign
