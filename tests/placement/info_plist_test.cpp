/*
 * Writes property lists of many shapes into a bundle and checks which version strings are read
 * back. Absence has two levels: a file that cannot be read as a dictionary gives no result at all,
 * while a key that is missing or holds no string leaves only its own field empty.
 */
#include "placement/info_plist.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "placement_fixture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello {
namespace {

using testing::Plist;
using testing::plistBytes;
using testing::PlistFormat;
using testing::TempDir;
using testing::versionDictionary;
using testing::writeFile;

Plist withBuildAsNumber() {
  auto root = versionDictionary("2.4.1", "2410");
  // Setting a key that exists replaces its value, so the build is still present but is now an
  // integer.
  plist_dict_set_item(root.get(), "CFBundleVersion", plist_new_uint(2410));
  return root;
}

Plist withoutShortVersion() {
  auto root = versionDictionary("2.4.1", "2410");
  plist_dict_remove_item(root.get(), "CFBundleShortVersionString");
  return root;
}

// Has the key's name and a build as neighbouring items of a list, so the text is all there but no
// dictionary is.
Plist arrayOfStrings() {
  Plist root(plist_new_array());
  // The array takes ownership of each node appended to it, so only the root is held in a Plist.
  plist_array_append_item(root.get(), plist_new_string("CFBundleVersion"));
  plist_array_append_item(root.get(), plist_new_string("2410"));
  return root;
}

TEST(InfoPlist, ReadsBothFormatsAndRefusesWhatIsNotADictionaryOfStrings) {
  const std::string binary = plistBytes(versionDictionary("2.4.1", "2410"), PlistFormat::binary);
  const BundleVersions both{"2.4.1", "2410"};
  const struct {
    const char* name;
    // A std::string and not a C string, because one case starts with a zero byte. That case passes
    // its length: 3 control bytes and the 6 of " bytes" make 9.
    std::string contents;
    std::optional<BundleVersions> expected;
  } cases[] = {
      {"xml", plistBytes(versionDictionary("2.4.1", "2410"), PlistFormat::xml), both},
      {"binary", binary, both},
      {"text beyond ASCII is kept whole",
       plistBytes(versionDictionary("2.4.1 \xce\xb2", "2410"), PlistFormat::binary),
       BundleVersions{"2.4.1 \xce\xb2", "2410"}},
      {"build as a number", plistBytes(withBuildAsNumber(), PlistFormat::xml),
       BundleVersions{"2.4.1", std::nullopt}},
      {"build as a number, binary", plistBytes(withBuildAsNumber(), PlistFormat::binary),
       BundleVersions{"2.4.1", std::nullopt}},
      {"missing key", plistBytes(withoutShortVersion(), PlistFormat::binary),
       BundleVersions{std::nullopt, "2410"}},
      {"array at the top", plistBytes(arrayOfStrings(), PlistFormat::xml), std::nullopt},
      {"string at the top", plistBytes(Plist(plist_new_string("2410")), PlistFormat::binary),
       std::nullopt},
      {"truncated binary", binary.substr(0, binary.size() / 2), std::nullopt},
      {"unfinished xml", "<?xml version=\"1.0\"?><plist><dict><key>CFBundleVersion</key>",
       std::nullopt},
      {"not a property list", std::string("\0\x01\x02 bytes", 9), std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so no list written by an earlier one can be read.
    TempDir dir;
    writeFile(dir / "Varnello.app/Contents/Info.plist", c.contents);
    EXPECT_EQ(readBundleVersions(dir / "Varnello.app"), c.expected) << c.name;
  }
}

TEST(InfoPlist, ABundleWithoutOneIsRefused) {
  TempDir dir;
  // A folder stands where the file should be, so the path exists but has no contents to read. This
  // and the bundle that does not exist both give an empty result, not an exception.
  std::filesystem::create_directories(dir / "Varnello.app/Contents/Info.plist");
  EXPECT_EQ(readBundleVersions(dir / "Varnello.app"), std::nullopt);
  EXPECT_EQ(readBundleVersions(dir / "Missing.app"), std::nullopt);
}

}  // namespace
}  // namespace varnello
