/*
 * Makes packages with different signers and kinds of damage and puts each before two judges: the
 * package utility, run in this process, and the installer's verification, which is given the
 * trusting utility. packageSignedBy writes the package, a case may then change it on disk, and
 * reportOf and installerVerdict read it as it stands, so a change has to come before both. The
 * utility's status line tells the reasons for a refusal apart, while the installer answers with
 * one signature failure. The two disagree on a certificate of another team under the trusted root.
 */
#include "pkgutil/signature_report.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "build_identity.h"
#include "manifest/bootstrap_failure.h"
#include "pkgutil/package_layout.h"
#include "pkgutil/package_utility.h"
#include "pkgutil/package_writer.h"
#include "platform/file_handle.h"
#include "platform/host_environment.h"
#include "signing/signing_identity.h"
#include "signing/test_identity.h"
#include "support/temp_dir.h"
#include "tools/codesign/bundle_fixture.h"
#include "tools/pkgutil/package_fixture.h"
#include "verify/bootstrap_verification.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

// Flips the lowest bit of one byte in place, so the value differs whatever it was (0x00 becomes
// 0x01) and the file keeps its size. A failed ASSERT_EQ returns from this function alone; the
// calling test goes on.
void flipByte(const fs::path& path, std::int64_t offset) {
  auto file = platform::FileHandle::openForReadingAndWriting(path);
  std::byte byte{};
  ASSERT_EQ(file.readAt(offset, {&byte, 1}), 1u);
  byte ^= std::byte{0x01};
  file.writeAt(offset, {&byte, 1});
}

std::int64_t sizeOf(const fs::path& path) {
  return platform::FileManager::attributesOfItem(path).size;
}

// The archive size the package's trailer records.
std::int64_t archiveBytesOf(const fs::path& path) {
  // The trailer is the last kTrailerBytes of the file, so it is read at the size less that many
  // bytes. The case that needs this number takes it before it changes a byte.
  auto file = platform::FileHandle::openForReading(path);
  std::array<std::byte, pkgutil::kTrailerBytes> trailer{};
  file.readAt(sizeOf(path) - pkgutil::kTrailerBytes, trailer);
  return pkgutil::parseTrailer(trailer, sizeOf(path)).archiveBytes;
}

// The report of the utility, run in this process with the trusted root as its anchor.
struct Report {
  // 0 when the utility accepts the signature, 1 when it refuses it.
  int status;
  std::string text;
};
Report reportOf(const fs::path& package) {
  std::ostringstream out;
  std::ostringstream err;
  const int status =
      pkgutil::runPackageUtility({"--check-signature", package.string()},
                                 trustedIdentity() / signing::kRootCertificateFile, out, err);
  return {status, out.str() + err.str()};
}

// What the installer's verification makes of `package`, checked with the trusting utility, for
// a manifest that matches the package's size and digest: only the signature can fail.
std::optional<BootstrapFailure> installerVerdict(const fs::path& package) {
  auto host = platform::HostEnvironment::system();
  host.packageUtility = trustingPackageUtility();
  try {
    // manifestFor measures and hashes the file as it stands at this call, so a byte changed
    // beforehand is already in the manifest and cannot show up as a size or digest mismatch.
    BootstrapVerification::verify(package, manifestFor(package), host, {});
  } catch (const std::system_error& error) {
    if (error.code().category() == bootstrapFailureCategory()) {
      return static_cast<BootstrapFailure>(error.code().value());
    }
    // An error of any other category is no verdict on the signature; it goes on to fail the test
    // instead of passing for a refusal.
    throw;
  }
  return std::nullopt;
}

// The first 16 of the digest's 32 bytes as the report prints them: two upper-case digits each,
// parted by spaces, 47 characters in all. Bytes 10 and 255 give "0A FF". at(0) throws when no
// certificate was read.
std::string fingerprintLine(const fs::path& certificatePem) {
  const auto certificates = signing::readCertificates(certificatePem);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificates.at(0).get(), EVP_sha256(), digest, &length);
  std::string line;
  char hex[4];
  for (unsigned int i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", digest[i]);
    line += hex;
  }
  return line;
}

class PackageSignature : public ::testing::Test {
 protected:
  PackageSignature() { writeApp(app); }

  // The package has the same path at each call, so a test that makes several removes each before
  // the next. A null identity leaves it unsigned.
  fs::path packageSignedBy(const signing::SigningIdentity* identity) {
    const auto package = temp / "Varnello Basic.pkg";
    pkgutil::writePackage(app, package, identity);
    return package;
  }

  // Declared before app, since members are initialised in this order and app's path is built from
  // temp.
  TempDir temp;
  const fs::path app = temp / "Varnello.app";
};

TEST_F(PackageSignature, SignedPackageIsAcceptedByTheInstallersVerification) {
  const auto identity = signing::loadInstallerIdentity(trustedIdentity());
  const auto package = packageSignedBy(&identity);

  EXPECT_EQ(installerVerdict(package), std::nullopt);

  const auto report = reportOf(package);
  EXPECT_EQ(report.status, 0);
  EXPECT_NE(report.text.find("Package \"Varnello Basic.pkg\":\n   Status: " +
                             std::string(pkgutil::kDistributionStatus) + "\n"),
            std::string::npos)
      << report.text;
  EXPECT_NE(
      report.text.find("    1. Developer ID Installer: Varnello Test (V4RN3LL0B5)\n"
                       "       SHA256 Fingerprint:\n           " +
                       fingerprintLine(trustedIdentity() / signing::kInstallerCertificateFile)),
      std::string::npos)
      << report.text;
  EXPECT_NE(report.text.find("    2. "), std::string::npos) << report.text;
}

TEST_F(PackageSignature, TamperedUnsignedAndUntrustedPackagesAreRefusedByTheInstaller) {
  const auto untrustedFolder = temp / "untrusted";
  // The same team and organisation as the trusted identity, so that the root is what tells the two
  // apart.
  signing::createTestIdentity(untrustedFolder, "V4RN3LL0B5", "Varnello Test");
  const auto trusted = signing::loadInstallerIdentity(trustedIdentity());
  const auto untrusted = signing::loadInstallerIdentity(untrustedFolder);
  const auto application = signing::loadApplicationIdentity(trustedIdentity());

  // The offsets follow the package's layout: archive, signature, then the trailer at the end. Half
  // the archive size falls inside the archive, the file size less kTrailerBytes less 1 is the
  // signature's last byte, and the file size less 1 is the trailer's last byte.
  const struct {
    const char* name;
    const signing::SigningIdentity* signer;
    std::function<void(const fs::path&)> change;
    std::string_view status;
  } cases[] = {
      {"unsigned", nullptr, {}, pkgutil::kMissingStatus},
      {"signed under an untrusted root", &untrusted, {}, pkgutil::kUntrustedStatus},
      {"signed by an application certificate", &application, {}, pkgutil::kNotInstallerStatus},
      {"an archive byte changed", &trusted,
       [](const fs::path& p) { flipByte(p, archiveBytesOf(p) / 2); }, pkgutil::kBrokenStatus},
      {"the signature's last byte changed", &trusted,
       [](const fs::path& p) { flipByte(p, sizeOf(p) - pkgutil::kTrailerBytes - 1); },
       pkgutil::kBrokenStatus},
      {"the recorded archive size changed", &trusted,
       [](const fs::path& p) { flipByte(p, sizeOf(p) - 1); }, pkgutil::kBrokenStatus},
      {"the trailer cut off", &trusted,
       [](const fs::path& p) { fs::resize_file(p, static_cast<std::uintmax_t>(sizeOf(p) - 1)); },
       pkgutil::kNotAPackageStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = packageSignedBy(c.signer);
    if (c.change) {
      c.change(package);
    }
    EXPECT_EQ(installerVerdict(package), BootstrapFailure::signature);
    const auto report = reportOf(package);
    EXPECT_EQ(report.status, 1);
    EXPECT_NE(report.text.find("   Status: " + std::string(c.status) + "\n"), std::string::npos)
        << report.text;
    fs::remove(package);
  }
}

// An installer identity of `team` named for `organisation`, issued by the trusted root: what a
// trusted authority gives any other team.
signing::SigningIdentity installerIdentityUnderTrustedRoot(std::string_view team,
                                                           std::string_view organisation) {
  return identityUnderRootOf(trustedIdentity(),
                             {.commonName = signing::installerCommonName(organisation, team),
                              .organisationalUnit = std::string(team),
                              .organisation = std::string(organisation),
                              .markerOid = std::string(signing::kInstallerMarkerOid)});
}

TEST_F(PackageSignature, AnotherTeamIsRefusedWhateverItsOrganisationIsCalled) {
  // Putting the pinned team inside the organisation must not make it the leaf's team, which is the
  // last group in brackets: MALLORY123 in each case. A newline in the name is printed as a
  // question mark, so a name cannot start a line of its own in the report.
  const std::string pinned(build::kTeamIdentifier);
  const struct {
    std::string organisation;
    std::string leafLine;
  } cases[] = {
      {"Mallory", "1. Developer ID Installer: Mallory (MALLORY123)\n"},
      {"Mallory (" + pinned + ")",
       "1. Developer ID Installer: Mallory (" + pinned + ") (MALLORY123)\n"},
      {"Mallory\n(" + pinned + ")",
       "1. Developer ID Installer: Mallory?(" + pinned + ") (MALLORY123)\n"},
      {"Mallory (" + pinned + ")\n",
       "1. Developer ID Installer: Mallory (" + pinned + ")? (MALLORY123)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.organisation);
    const auto identity = installerIdentityUnderTrustedRoot("MALLORY123", c.organisation);
    const auto package = packageSignedBy(&identity);
    const auto report = reportOf(package);
    // The utility itself accepts the signature: only the installer's team check refuses it.
    EXPECT_EQ(report.status, 0);
    EXPECT_NE(report.text.find(c.leafLine), std::string::npos) << report.text;
    EXPECT_EQ(installerVerdict(package), BootstrapFailure::signature);
    fs::remove(package);
  }
}

// The authority never issues an installer certificate whose name ends with one team and whose
// organisational unit says another; the utility refuses one, however it came to be trusted.
TEST_F(PackageSignature, ALeafWhoseNamedTeamIsNotItsUnitIsAnInvalidSignature) {
  // The name must end with a team in brackets, and the unit must be that same team. The last case
  // has "()" over an empty unit: the two agree, yet an empty team is refused as well.
  const std::string pinned(build::kTeamIdentifier);
  const struct {
    const char* name;
    std::string commonName;
    std::string unit;
  } cases[] = {
      {"the pinned team named over another unit", signing::installerCommonName("Mallory", pinned),
       "MALLORY123"},
      {"another team named over the pinned unit",
       signing::installerCommonName("Varnello Test", "MALLORY123"), pinned},
      {"no team named", "Developer ID Installer: Varnello Test", pinned},
      {"the team not last", "Developer ID Installer: Varnello Test (" + pinned + ") x", pinned},
      {"no unit", "Developer ID Installer: Varnello Test ()", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto identity = identityUnderRootOf(
        trustedIdentity(), {.commonName = c.commonName,
                            .organisationalUnit = c.unit,
                            .organisation = "Varnello Test",
                            .markerOid = std::string(signing::kInstallerMarkerOid)});
    const auto package = packageSignedBy(&identity);
    const auto report = reportOf(package);
    // A leaf whose name and unit agree on another team gets 0 here and is left to the installer's
    // team check; this one is refused by the utility itself.
    EXPECT_EQ(report.status, 1);
    EXPECT_NE(report.text.find("   Status: " + std::string(pkgutil::kTeamMismatchStatus) + "\n"),
              std::string::npos)
        << report.text;
    // The report keeps its shape: the chain is listed as ever.
    EXPECT_NE(report.text.find("    1. " + c.commonName + "\n       SHA256 Fingerprint:\n"),
              std::string::npos)
        << report.text;
    EXPECT_EQ(installerVerdict(package), BootstrapFailure::signature);
    fs::remove(package);
  }
}

}  // namespace
}  // namespace varnello::testing
