#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "assets/PackageManifest.h"

namespace {

std::string WithSizes(const std::string& first, const std::string& second) {
  const std::string hash(64, 'a');
  return R"({"package":"P","version":"1","files":[{"name":"a","size":)" + first + R"(,"sha256":")" + hash +
         R"("},{"name":"b","size":)" + second + R"(,"sha256":")" + hash + R"("}],"assets":[]})";
}

}  // namespace

// A size must be a whole byte count, and the sizes must add up without wrapping: the total sizes the
// download and its disk-space check.
TEST(ManifestParse, SizesAreWholeByteCountsThatAddUp) {
  struct Case {
    std::string first, second;
    bool accepted;
  };
  for (const Case& c : {Case{"0", "7", true}, Case{"18446744073709551614", "1", true},
                        Case{"18446744073709551615", "1", false}, Case{"9223372036854775808", "9223372036854775808", false},
                        Case{"-1", "1", false}, Case{"1.5", "1", false}, Case{"1e300", "1", false},
                        Case{"\"3\"", "1", false}, Case{"null", "1", false}}) {
    const std::string body = WithSizes(c.first, c.second);
    if (c.accepted) {
      PackageManifest m = PackageManifest::Parse(body);
      EXPECT_EQ(m.TotalBytes(), std::stoull(c.first) + std::stoull(c.second)) << body;
    } else {
      EXPECT_THROW(PackageManifest::Parse(body), ManifestError) << body;
    }
  }
}

TEST(VersionFile, HoldsOnePlainNameWithinWhiteSpace) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  for (const Case& c : {Case{"1.0.3\n", "1.0.3"}, Case{" \t1.0.3\r\n\r\n", "1.0.3"}, Case{"v2+build-7_x", "v2+build-7_x"},
                        Case{"", std::nullopt}, Case{" \r\n\t", std::nullopt}, Case{"1.0 2.0", std::nullopt},
                        Case{"../1.0", std::nullopt}, Case{"..\n", std::nullopt}, Case{std::string("1\0", 2), std::nullopt},
                        Case{std::string(256, '1'), std::nullopt}}) {
    EXPECT_EQ(PackageManifest::ParseVersionFile(c.text), c.version) << c.text;
  }
}
