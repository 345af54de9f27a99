/*
 * Pins down the JSON form of the manifest in both directions: which text decodes and to what
 * values, which text is refused with DecodingError, and what encoding writes. Tests that need a
 * whole manifest start from the shared fixture, change a key and decode the dumped text. Decoding
 * judges type and form; limits such as a positive payload size are left to validate.
 */
#include "manifest/manifest_coding.h"

#include <gtest/gtest.h>

#include "support/manifest_fixture.h"

namespace varnello {
namespace {

using nlohmann::json;

TEST(ManifestCoding, DecodesEveryField) {
  auto object = testing::validManifestJSON();
  object["embeddedPackageBytes"] = 1000;
  // An unknown key must be ignored, not refused.
  object["somethingElse"] = {1, 2, 3};
  const auto manifest = decodeManifest(object.dump());
  EXPECT_EQ(manifest.version, "2.4.1");
  EXPECT_EQ(manifest.build, "2410");
  EXPECT_EQ(manifest.payloadURL.string(),
            "https://downloads.example.com/varnello/2.4.1/Varnello.pkg");
  EXPECT_EQ(manifest.payloadBytes, 52400000);
  EXPECT_EQ(manifest.embeddedPackageBytes, 1000);
  EXPECT_EQ(manifest.installedAppCDHash, "0123456789abcdef0123456789ABCDEF01234567");
  EXPECT_EQ(manifest.payloadSHA256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(manifest.localTesting);
  EXPECT_FALSE(manifest.allowUnsignedTestPayload);
}

TEST(ManifestCoding, NullOrMissingOptionalsAreAbsent) {
  auto object = testing::validManifestJSON();
  object["embeddedPackageBytes"] = nullptr;
  object["installedAppCDHash"] = nullptr;
  auto manifest = decodeManifest(object.dump());
  EXPECT_FALSE(manifest.embeddedPackageBytes);
  EXPECT_FALSE(manifest.installedAppCDHash);
  object.erase("embeddedPackageBytes");
  object.erase("installedAppCDHash");
  manifest = decodeManifest(object.dump());
  EXPECT_FALSE(manifest.embeddedPackageBytes);
  EXPECT_FALSE(manifest.installedAppCDHash);
}

TEST(ManifestCoding, ByteCountsMustBeWholeNumbersWithinSigned64Bits) {
  struct Case {
    const char* literal;
    bool decodes;
    std::int64_t value;
  };
  // What counts is the number, not its spelling: 5.24e7 and 100.0 are whole and decode, 52400000.5
  // does not. 9223372036854775808 is one past INT64_MAX. INT64_MIN decodes although it is
  // negative, since the sign is a matter for validate. `value` is read only for rows that decode.
  const Case cases[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"18446744073709551616", false, 0},
      {"-9223372036854775809", false, 0},
      {"1e400", false, 0},
      {"52400000.5", false, 0},
      {"5.24e7", true, 52400000},
      {"100.0", true, 100},
      {"\"52400000\"", false, 0},
      {"true", false, 0},
      {"[1]", false, 0},
  };
  for (const auto& c : cases) {
    for (const char* key : {"payloadBytes", "embeddedPackageBytes"}) {
      SCOPED_TRACE(std::string(key) + " = " + c.literal);
      auto text = testing::validManifestJSON();
      text.erase(key);
      auto dumped = text.dump();
      // The literal is spliced into the text because a JSON value could not carry each one
      // unchanged: 18446744073709551616 would become a floating-point number. Position 1 is just
      // after the opening brace, and the comma is right because other keys follow.
      dumped.insert(1, "\"" + std::string(key) + "\":" + c.literal + ",");
      if (c.decodes) {
        const auto manifest = decodeManifest(dumped);
        // The std::string makes this compare characters; two const char* would compare addresses.
        EXPECT_EQ(key == std::string("payloadBytes") ? manifest.payloadBytes
                                                     : *manifest.embeddedPackageBytes,
                  c.value);
      } else {
        EXPECT_THROW(decodeManifest(dumped), DecodingError);
      }
    }
  }
}

TEST(ManifestCoding, WrongOrMissingRequiredValuesFailDecoding) {
  // No value is converted to fit: a number is not a version, and neither "false" nor 0 is a
  // boolean. An optional key such as installedAppCDHash may be missing or null, but not of the
  // wrong type.
  const std::pair<const char*, json> cases[] = {
      {"version", 241},
      {"build", nullptr},
      {"payloadURL", 5},
      {"payloadURL", "not a url"},
      {"payloadURL", ""},
      {"payloadSHA256", json::array()},
      {"localTesting", "false"},
      {"localTesting", 0},
      {"allowUnsignedTestPayload", nullptr},
      {"installedAppCDHash", 12},
  };
  for (const auto& [key, value] : cases) {
    auto object = testing::validManifestJSON();
    object[key] = value;
    EXPECT_THROW(decodeManifest(object.dump()), DecodingError) << key << " = " << value.dump();
  }
  for (const auto& key : {"version", "build", "payloadURL", "payloadBytes", "payloadSHA256",
                          "localTesting", "allowUnsignedTestPayload"}) {
    auto object = testing::validManifestJSON();
    object.erase(key);
    EXPECT_THROW(decodeManifest(object.dump()), DecodingError) << "without " << key;
  }
}

TEST(ManifestCoding, MalformedTextFailsDecodingWithoutCrashing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Some of these are valid JSON but no object. The 100,000 nested brackets could exhaust the
  // stack of a decoder that recursed once per level. The last text needs its length of 18, since a
  // string made from the literal alone would stop at the NUL after 14 characters.
  const std::string cases[] = {
      "",
      "{",
      "[]",
      "null",
      "\"just a string\"",
      "{\"version\": \"1\",}",
      "{\"version\": \"\xFF\xFE\"}",
      deep,
      "{\"a\":" + deep + "}",
      std::string("{\"version\": \"a\0b\"}", 18),
  };
  for (const auto& text : cases) {
    EXPECT_THROW(decodeManifest(text), DecodingError) << text.substr(0, 40);
  }
}

TEST(ManifestCoding, KeysAreExactlyTheFieldNames) {
  for (const auto key : kAllCodingKeys) {
    EXPECT_EQ(codingKey(stringValue(key)), key);
  }
  EXPECT_EQ(stringValue(CodingKeys::allowUnsignedTestPayload), "allowUnsignedTestPayload");
  EXPECT_FALSE(codingKey("PayloadURL"));
  EXPECT_FALSE(codingKey("payloadURL "));
  EXPECT_FALSE(codingKey(""));
  EXPECT_FALSE(codingKey(0));
}

TEST(ManifestCoding, EncodingRoundTripsAndLeavesAbsentOptionalsOut) {
  auto object = testing::validManifestJSON();
  object.erase("installedAppCDHash");
  const auto manifest = decodeManifest(object.dump());
  const auto encoded = json::parse(encodeManifest(manifest));
  EXPECT_EQ(encoded, object);
  EXPECT_FALSE(encoded.contains("embeddedPackageBytes"));
  EXPECT_FALSE(encoded.contains("installedAppCDHash"));
  // The comparison above ignores key order, because json sorts its keys; ordered_json keeps them
  // as written, so the order in the text can be checked.
  const auto ordered = nlohmann::ordered_json::parse(encodeManifest(manifest));
  std::vector<std::string> order;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) {
    order.push_back(it.key());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"version", "build", "payloadURL", "payloadBytes",
                                             "payloadSHA256", "localTesting",
                                             "allowUnsignedTestPayload"}));
}

}  // namespace
}  // namespace varnello
