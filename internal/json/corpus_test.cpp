// The decoder over the public JSON parsing corpus, read where it lies.
#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/json/json.h"

namespace json {
namespace {

namespace fs = std::filesystem;

const char kCorpus[] = "../shared/testdata/json-test-suite/test_parsing";

// The outcome of every implementation-defined case: the error text, empty
// when accepted, or "array" for the type error of a top-level array, which
// means the syntax passed: huge numbers, lone surrogates and bad UTF-8 in
// strings are not syntax errors. Byte-order marks and UTF-16 are.
const std::map<std::string, std::string> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", "array"},
    {"i_number_huge_exp.json", "array"},
    {"i_number_neg_int_huge_exp.json", "array"},
    {"i_number_pos_double_huge_exp.json", "array"},
    {"i_number_real_neg_overflow.json", "array"},
    {"i_number_real_pos_overflow.json", "array"},
    {"i_number_real_underflow.json", "array"},
    {"i_number_too_big_neg_int.json", "array"},
    {"i_number_too_big_pos_int.json", "array"},
    {"i_number_very_big_negative_int.json", "array"},
    {"i_object_key_lone_2nd_surrogate.json", ""},
    {"i_string_1st_surrogate_but_2nd_missing.json", "array"},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", "array"},
    {"i_string_UTF-16LE_with_BOM.json", "invalid character 'ÿ' looking for beginning of value"},
    {"i_string_UTF-8_invalid_sequence.json", "array"},
    {"i_string_UTF8_surrogate_U+D800.json", "array"},
    {"i_string_incomplete_surrogate_and_escape_valid.json", "array"},
    {"i_string_incomplete_surrogate_pair.json", "array"},
    {"i_string_incomplete_surrogates_escape_valid.json", "array"},
    {"i_string_invalid_lonely_surrogate.json", "array"},
    {"i_string_invalid_surrogate.json", "array"},
    {"i_string_invalid_utf-8.json", "array"},
    {"i_string_inverted_surrogates_U+1D11E.json", "array"},
    {"i_string_iso_latin_1.json", "array"},
    {"i_string_lone_second_surrogate.json", "array"},
    {"i_string_lone_utf8_continuation_byte.json", "array"},
    {"i_string_not_in_unicode_range.json", "array"},
    {"i_string_overlong_sequence_2_bytes.json", "array"},
    {"i_string_overlong_sequence_6_bytes.json", "array"},
    {"i_string_overlong_sequence_6_bytes_null.json", "array"},
    {"i_string_truncated-utf-8.json", "array"},
    {"i_string_utf16BE_no_BOM.json", "invalid character '\\x00' looking for beginning of value"},
    {"i_string_utf16LE_no_BOM.json", "invalid character '\\x00' looking for beginning of value"},
    {"i_structure_500_nested_arrays.json", "array"},
    {"i_structure_UTF-8_BOM_empty_object.json", "invalid character 'ï' looking for beginning of value"},
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The first byte of the top-level value, or 0 for blank input.
char FirstByte(const std::string& input) {
  const size_t pos = input.find_first_not_of(" \t\r\n");
  return pos == std::string::npos ? 0 : input[pos];
}

std::string TypeError(const char* json_type) {
  return std::string("json: cannot unmarshal ") + json_type + " into value of type probe";
}

// Decodes into a record with one field of each kind, under keys that no
// corpus file uses, so only syntax and the top-level type count.
base::Error DecodeProbe(const std::string& input) {
  int64_t number = 0;
  std::string text;
  return Decode(input, "probe", {{"ProbeNumber", &number, nullptr}, {"ProbeText", nullptr, &text}});
}

bool IsSyntaxError(const base::Error& error) {
  const std::string& text = error.text();
  return text == "unexpected end of JSON input" || text == "exceeded max depth" ||
         text.rfind("invalid character ", 0) == 0;
}

class CorpusTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "JSON corpus not found at " << kCorpus;
  }

  // Runs check on every file whose name starts with prefix; returns how many.
  template <typename Check>
  int ForEachFile(const std::string& prefix, Check check) {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      ++count;
      check(name, ReadFile(entry.path()));
    }
    return count;
  }
};

TEST_F(CorpusTest, AcceptsTheSyntaxOfEveryValidFile) {
  const int count = ForEachFile("y_", [](const std::string& name, const std::string& input) {
    const base::Error error = DecodeProbe(input);
    switch (FirstByte(input)) {
      case '{': case 'n': EXPECT_TRUE(error.ok()) << name << ": " << error.text(); break;
      case '[': EXPECT_EQ(error.text(), TypeError("array")) << name; break;
      case '"': EXPECT_EQ(error.text(), TypeError("string")) << name; break;
      case 't': case 'f': EXPECT_EQ(error.text(), TypeError("bool")) << name; break;
      default: EXPECT_EQ(error.text(), TypeError("number")) << name; break;
    }
  });
  EXPECT_GT(count, 90);
}

TEST_F(CorpusTest, RejectsEveryInvalidFileWithASyntaxError) {
  const int count = ForEachFile("n_", [](const std::string& name, const std::string& input) {
    const base::Error error = DecodeProbe(input);
    EXPECT_TRUE(IsSyntaxError(error)) << name << ": " << error.text();
  });
  EXPECT_GT(count, 180);
}

TEST_F(CorpusTest, PinsEveryImplementationDefinedFile) {
  const int count = ForEachFile("i_", [](const std::string& name, const std::string& input) {
    const auto expected = kImplementationDefined.find(name);
    ASSERT_NE(expected, kImplementationDefined.end()) << name << " has no pinned outcome";
    const std::string want = expected->second == "array" ? TypeError("array") : expected->second;
    EXPECT_EQ(DecodeProbe(input).text(), want) << name;
  });
  EXPECT_EQ(count, static_cast<int>(kImplementationDefined.size()));
}

}  // namespace
}  // namespace json
