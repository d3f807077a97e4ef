#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/TextCodec.h"

namespace {

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The records' little-endian form of the text, read back as code units.
std::u16string ViaLittleEndian(const std::string& utf8) {
  // Two bytes of room per input byte is enough: one byte gives at most one unit, and a four-byte
  // sequence gives only two.
  std::vector<std::uint8_t> out(2 * utf8.size());
  const std::size_t units = TextCodec::Utf8ToUtf16Le(Bytes(utf8), utf8.size(), out.data());
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(out[2 * i] | (out[2 * i + 1] << 8)));
  return text;
}

std::string FromLittleEndian(const std::u16string& units) {
  // Shifting puts the low byte first on any machine: D83C becomes 3C D8.
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  std::string out;
  TextCodec::Utf16LeToUtf8(bytes.data(), units.size(), out);
  return out;
}

struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string units;
};

}  // namespace

// Every way into UTF-16 (the bridge's code units, the records' bytes, the stored unit count) agrees,
// and malformed input costs one U+FFFD per longest valid prefix, never an error or a raw byte.
TEST(TextCodec, Utf8ToUtf16) {
  // Strings holding a NUL need an explicit length or they would end there. "a\x80" "b" is split
  // because b is a hex digit and would join the escape. E0 80 AF gives three replacements: 80 may
  // not follow E0, so E0 falls alone, then 80 and AF each fail as a lead.
  const std::vector<Utf8Case> cases = {
      {"empty", "", u""},
      {"ascii with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE6\x9B\xB4\xE6\x96\xB0", u"\u66F4\u65B0"},
      {"four bytes is a pair", "\xF0\x9F\x82\xA1", u"\xD83C\xDCA1"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"literal U+FFFD", "\xEF\xBF\xBD", u"\uFFFD"},
      {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
      {"invalid lead", "\xFF\xFE", u"\uFFFD\uFFFD"},
      {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut at the end", "b\xE4\xB8", u"b\uFFFD"},
      {"cut before ascii", "\xF0\x9F\x82" "x", u"\uFFFDx"},
      {"high bytes across the 8-byte scan", "abcdefg\xC3\xA9h", u"abcdefg\u00E9h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TextCodec::Utf8ToUtf16(c.utf8), c.units);
    EXPECT_EQ(ViaLittleEndian(c.utf8), c.units);
    EXPECT_EQ(TextCodec::Utf16Length(Bytes(c.utf8), c.utf8.size()), c.units.size());
    // U+FFFD among the expected units means malformed input, except in the case that spells it out
    // as EF BF BD.
    const bool wellFormed = c.units.find(u'\uFFFD') == std::u16string::npos || c.utf8 == "\xEF\xBF\xBD";
    EXPECT_EQ(TextCodec::IsValidUtf8(Bytes(c.utf8), c.utf8.size()), wellFormed);
    // What comes back is the text with each fault replaced, the same from either form.
    std::string sanitized;
    TextCodec::SanitizeUtf8(Bytes(c.utf8), c.utf8.size(), sanitized);
    EXPECT_EQ(TextCodec::Utf16ToUtf8(c.units), sanitized);
    EXPECT_EQ(FromLittleEndian(c.units), sanitized);
    if (wellFormed) {
      EXPECT_EQ(sanitized, c.utf8);
    }
  }
}

// A failed pairing uses up one unit only: in D83C D83C DCA1 the first is replaced and the second
// still joins DCA1.
TEST(TextCodec, UnpairedSurrogatesBecomeReplacement) {
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"\xD83C", "\xEF\xBF\xBD"},
      {u"\xDCA1" "a", "\xEF\xBF\xBD" "a"},
      {u"\xD83C" "a", "\xEF\xBF\xBD" "a"},
      {u"\xD83C\xD83C\xDCA1", "\xEF\xBF\xBD\xF0\x9F\x82\xA1"},
      {u"\xDCA1\xD83C", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [units, utf8] : cases) {
    EXPECT_EQ(TextCodec::Utf16ToUtf8(units), utf8);
    EXPECT_EQ(FromLittleEndian(units), utf8);
  }
}

// Every code point survives both round trips; the ends of each UTF-8 length are where a fault hides.
TEST(TextCodec, EveryScalarValueRoundTrips) {
  std::string all;
  // Surrogates are left out because AppendUtf8 would write D800 as ED A0 80, which IsValidUtf8
  // rejects.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) TextCodec::AppendUtf8(cp, all);
  ASSERT_TRUE(TextCodec::IsValidUtf8(Bytes(all), all.size()));
  const std::u16string units = TextCodec::Utf8ToUtf16(all);
  EXPECT_EQ(units.size(), TextCodec::Utf16Length(Bytes(all), all.size()));
  EXPECT_EQ(TextCodec::Utf16ToUtf8(units), all);
  EXPECT_EQ(ViaLittleEndian(all), units);
  EXPECT_EQ(FromLittleEndian(units), all);
}

// The records' form is little-endian whatever the machine: "é" is E9 00.
TEST(TextCodec, StoredFormIsLittleEndian) {
  const std::string text = "\xC3\xA9\xF0\x9F\x82\xA1";
  std::uint8_t out[8] = {};
  ASSERT_EQ(TextCodec::Utf8ToUtf16Le(Bytes(text), text.size(), out), 3u);
  // U+1F0A1 is the pair D83C DCA1, so the text takes three units, six bytes.
  const std::uint8_t expected[] = {0xE9, 0x00, 0x3C, 0xD8, 0xA1, 0xDC};
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), std::vector<std::uint8_t>(expected, expected + 6));
}

TEST(TextCodec, AsciiTest) {
  EXPECT_TRUE(TextCodec::IsAscii(""));
  EXPECT_TRUE(TextCodec::IsAscii(std::string("nul\0inside", 10)));
  EXPECT_TRUE(TextCodec::IsAscii("exactly sixteen!"));
  // Seventeen bytes are two eight-byte words and one left over, so the changed byte visits each
  // place in the word scan and the tail loop. 80 is the lowest value outside ASCII, 7F the highest
  // inside.
  for (std::size_t at = 0; at < 17; ++at) {
    std::string text(17, 'a');
    text[at] = '\x80';
    EXPECT_FALSE(TextCodec::IsAscii(text)) << at;
    text[at] = '\x7F';
    EXPECT_TRUE(TextCodec::IsAscii(text)) << at;
  }
}

// Controls show as escapes and every other byte as it is: a lead byte of U+0080..U+009F counts as
// such only with a continuation byte after it.
TEST(TextCodec, ExcerptEscapesControlsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\tb\x7F", "a\\u0009b\\u007f"},
      {"\xC2\x9B" "x", "\\u009bx"},
      {"x\xC2" "Ay", "x\xC2" "Ay"},
      {"\xC2\xA0", "\xC2\xA0"},
      {"end\xC2", "end\xC2"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(TextCodec::Excerpt(text, 100), shown) << text;
}
