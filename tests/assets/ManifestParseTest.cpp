#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "assets/PackageManifest.h"

namespace {

// The sizes are pasted in as raw JSON, not quoted or converted, so a case can pass a negative
// number, null or a quoted string. Both files share one well-formed hash, which leaves the sizes
// as the only thing that varies.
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
  // The limit is 2^64 - 1 for the sum: 18446744073709551614 + 1 just reaches it and is accepted.
  // 18446744073709551615 + 1 and twice 9223372036854775808 would both wrap to 0, although each
  // size fits by itself.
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
  // White space is dropped around the name but refused inside it, so "..\n" is judged as "..". The
  // case with a zero byte passes its length, since the literal alone would end at "1".
  for (const Case& c : {Case{"1.0.3\n", "1.0.3"}, Case{" \t1.0.3\r\n\r\n", "1.0.3"}, Case{"v2+build-7_x", "v2+build-7_x"},
                        Case{"", std::nullopt}, Case{" \r\n\t", std::nullopt}, Case{"1.0 2.0", std::nullopt},
                        Case{"../1.0", std::nullopt}, Case{"..\n", std::nullopt}, Case{std::string("1\0", 2), std::nullopt},
                        Case{std::string(256, '1'), std::nullopt}}) {
    EXPECT_EQ(PackageManifest::ParseVersionFile(c.text), c.version) << c.text;
  }
}

// A manifest written before forms and signing times were recorded offers the plain file only and
// counts as signed at time 0; one with forms keeps them through a round trip.
TEST(ManifestParse, FormsAndSigningTimeAreOptionalAndSurviveARoundTrip) {
  const std::string hash(64, 'a'), other(64, 'b');
  PackageManifest old = PackageManifest::Parse(WithSizes("1", "2"));
  EXPECT_EQ(old.signedAt, 0);
  EXPECT_FALSE(old.files[0].compressed.has_value());
  EXPECT_TRUE(old.files[0].patches.empty());

  const std::string body = R"({"package":"P","version":"1","signedAt":1767000000,"files":[{"name":"a","size":9,"sha256":")" +
                           hash + R"(","compressed":{"name":"a.zst","size":4,"sha256":")" + other +
                           R"("},"patches":[{"kind":"bdiff","from":")" + other + R"(","fromSize":8,"name":"a-b.bdiff","size":3,"sha256":")" +
                           hash + R"("},{"kind":"later-kind","from":")" + other +
                           R"(","fromSize":8,"name":"a-b.new","size":1,"sha256":")" + hash + R"("}]}],"assets":[]})";
  PackageManifest m = PackageManifest::Parse(body);
  EXPECT_EQ(m.signedAt, 1767000000);
  ASSERT_TRUE(m.files[0].compressed.has_value());
  EXPECT_EQ(m.files[0].compressed->name, "a.zst");
  ASSERT_EQ(m.files[0].patches.size(), 1u) << "a kind this build does not know is skipped, not an error";
  EXPECT_EQ(m.files[0].patches[0].kind, PatchKind::Difference);
  EXPECT_EQ(m.files[0].patches[0].fromSize, 8u);
  PackageManifest again = PackageManifest::Parse(m.Serialize());
  EXPECT_EQ(again.Serialize(), m.Serialize());
  // Every kind pack has written is still read: published folders keep their patches.
  for (const auto& [name, kind] : std::vector<std::pair<std::string, PatchKind>>{
           {"zstd", PatchKind::ZstdReference}, {"bdiff2", PatchKind::RunsApart}, {"bdiff3", PatchKind::Compact}}) {
    std::string named = body;
    named.replace(named.find(R"("kind":"bdiff")"), 14, R"("kind":")" + name + "\"");
    const PackageManifest k = PackageManifest::Parse(named);
    ASSERT_EQ(k.files[0].patches.size(), 1u) << name;
    EXPECT_EQ(k.files[0].patches[0].kind, kind) << name;
    EXPECT_EQ(PackageManifest::Parse(k.Serialize()).Serialize(), k.Serialize()) << name;
  }

  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("name":"a.zst")", R"("name":"../a.zst")"},
           {R"("fromSize":8,"name":"a-b.bdiff")", R"("fromSize":-8,"name":"a-b.bdiff")"},
           {R"("from":")" + other + R"(","fromSize":8,"name":"a-b.bdiff")", R"("from":"zz","fromSize":8,"name":"a-b.bdiff")"},
           {"1767000000", "1.5"},
           {"1767000000", "\"1767000000\""}}) {
    std::string damaged = body;
    damaged.replace(damaged.find(from), from.size(), to);
    EXPECT_THROW(PackageManifest::Parse(damaged), ManifestError) << to;
  }

  // A name given to two of the files and forms: each would be fetched into the other's file.
  const std::string second = R"(,{"name":"b","size":9,"sha256":")" + other + R"("}])";
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("name":"a.zst")", R"("name":"b")"},         // a form named as another file
           {R"("name":"a-b.bdiff")", R"("name":"a.zst")"},  // two forms of one file
           {R"("name":"a.zst")", R"("name":"a")"}}) {       // a form named as its own file
    std::string twice = body;
    twice.replace(twice.find("}]}],"), 5, "}]}" + second + ",");
    twice.replace(twice.find(from), from.size(), to);
    try {
      PackageManifest::Parse(twice);
      ADD_FAILURE() << to << " was taken";
    } catch (const ManifestError& e) {
      EXPECT_NE(std::string(e.what()).find("to two of its files and forms"), std::string::npos) << e.what();
    }
  }
  // A name that is refused is quoted with its control characters escaped.
  std::string escaped = body;
  escaped.replace(escaped.find(R"("name":"a.zst")"), 14, R"("name":"\u001b[2J\u0000x")");
  try {
    PackageManifest::Parse(escaped);
    ADD_FAILURE() << "a name with control characters was taken";
  } catch (const ManifestError& e) {
    EXPECT_NE(std::string(e.what()).find(R"(: "\u001b[2J\u0000x")"), std::string::npos) << e.what();
  }
}
