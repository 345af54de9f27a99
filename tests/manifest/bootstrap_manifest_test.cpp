/*
 * Checks the manifest's rules by changing a valid fixture one key at a time and asking whether the
 * result still validates. Each row of the table becomes a test of its own: the fixture is changed
 * as JSON, turned into text, decoded and then validated, so a row has to hold a value that
 * decodes. A last test breaks several rules together and expects the same failure code.
 */
#include "manifest/bootstrap_manifest.h"

#include <gtest/gtest.h>

#include "manifest/bootstrap_failure.h"
#include "manifest/manifest_coding.h"
#include "support/manifest_fixture.h"

namespace varnello {
namespace {

using nlohmann::json;

// Whether the manifest decoded from `object` validates; a decoding error fails the test.
bool validates(const json& object) {
  // Decoding stays outside the try, so that its exceptions end the test instead of counting as a
  // refusal by validate.
  const auto manifest = decodeManifest(object.dump());
  try {
    manifest.validate();
    return true;
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), BootstrapFailure::configuration);
    return false;
  }
}

struct Variation {
  const char* name;
  const char* key;
  json value;  // a discarded value removes the key
  bool valid;
};

class Validate : public ::testing::TestWithParam<Variation> {};

TEST_P(Validate, AppliesEveryRule) {
  auto object = testing::validManifestJSON();
  const auto& v = GetParam();
  // Removing a key and setting it to null are different cases: a discarded value erases the key,
  // while nullptr, as in "embedded null", is stored as JSON null.
  if (v.value.is_discarded()) {
    object.erase(v.key);
  } else {
    object[v.key] = v.value;
  }
  EXPECT_EQ(validates(object), v.valid);
}

const std::string hex40(40, 'a');
const std::string hex64(64, 'F');

// Limits are tested on both sides: 4,000,000,000 payload bytes pass and one more fails, and
// against the fixture's payload of 52,400,000 an embedded size of 52,399,999 passes but the equal
// size fails. The rows with foreign digits have the right length in bytes, 3 + 37 = 40 and 2 + 62
// = 64, so a check of length alone would accept them.
INSTANTIATE_TEST_SUITE_P(
    Rules,
    Validate,
    ::testing::Values(
        Variation{"payload at the limit", "payloadBytes", 4'000'000'000LL, true},
        Variation{"payload one past the limit", "payloadBytes", 4'000'000'001LL, false},
        Variation{"empty payload", "payloadBytes", 0, false},
        Variation{"negative payload", "payloadBytes", -5, false},
        Variation{"embedded zero", "embeddedPackageBytes", 0, true},
        Variation{"embedded below payload", "embeddedPackageBytes", 52399999, true},
        Variation{"embedded equal to payload", "embeddedPackageBytes", 52400000, false},
        Variation{"embedded negative", "embeddedPackageBytes", -1, false},
        Variation{"embedded null", "embeddedPackageBytes", nullptr, true},
        Variation{"hash upper case", "installedAppCDHash", std::string(40, 'F'), true},
        Variation{"hash absent", "installedAppCDHash", json::value_t::discarded, true},
        Variation{"hash 39 digits", "installedAppCDHash", std::string(39, 'a'), false},
        Variation{"hash 41 digits", "installedAppCDHash", std::string(41, 'a'), false},
        Variation{"hash with a non-hex letter", "installedAppCDHash", "g" + std::string(39, 'a'),
                  false},
        Variation{"hash with full-width digits", "installedAppCDHash",
                  "\xEF\xBC\x91" + std::string(37, 'a'), false},
        Variation{"digest mixed case", "payloadSHA256",
                  "E3b0C44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852B855", true},
        Variation{"digest 63 digits", "payloadSHA256", std::string(63, 'a'), false},
        Variation{"digest with an Arabic-Indic digit", "payloadSHA256",
                  "\xD9\xA1" + std::string(62, 'a'), false},
        Variation{"empty version", "version", "", false},
        Variation{"version of one space", "version", " ", true},
        Variation{"empty build", "build", "", false},
        Variation{"user name", "payloadURL", "https://user@example.com/p.pkg", false},
        Variation{"user and password", "payloadURL", "https://u:p@example.com/p.pkg", false},
        Variation{"fragment", "payloadURL", "https://example.com/p.pkg#part", false},
        Variation{"port, path and query", "payloadURL", "https://example.com:8443/a/p.pkg?x=1",
                  true},
        Variation{"plain HTTP", "payloadURL", "http://example.com/p.pkg", false},
        Variation{"scheme in capitals", "payloadURL", "HTTPS://example.com/p.pkg", false},
        Variation{"no scheme", "payloadURL", "example.com/p.pkg", false},
        Variation{"no host", "payloadURL", "https:///p.pkg", false},
        Variation{"local testing", "localTesting", true, false},
        Variation{"unsigned test payload", "allowUnsignedTestPayload", true, false}),
    [](const auto& param) {
      // GoogleTest wants names of letters, digits and underscores, unique within the suite, so
      // "port, path and query" becomes portpathandquery. Rows must therefore differ in more than
      // punctuation. The cast matters because isalnum is undefined for a negative char.
      std::string name = param.param.name;
      std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return name;
    });

TEST(Validate, SeveralBrokenRulesGiveTheOneFailure) {
  auto object = testing::validManifestJSON();
  object["payloadBytes"] = 0;
  object["version"] = "";
  object["payloadURL"] = "http://example.com/";
  object["allowUnsignedTestPayload"] = true;
  EXPECT_FALSE(validates(object));
}

}  // namespace
}  // namespace varnello
