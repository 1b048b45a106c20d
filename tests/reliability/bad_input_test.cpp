// SPDX-License-Identifier: MIT
// Inputs at and beyond the edges: texts with control characters, format
// directives, high bytes and a mebibyte of length, base names that are
// empty or carry path separators. (Extreme levels and thresholds are in
// the threshold table of the log file's tests.)
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "log_expectations.h"
#include "test_support.h"

namespace {

using qtest::Line;
using qtest::TextCase;

class BadInput : public qtest::HostInScratch {
 protected:
  // The scenario host with its stdout in binary mode, so that the echo
  // arrives byte for byte on every platform.
  qtest::ProcessResult Run(std::vector<std::string> commands) {
    commands.insert(commands.begin(), "binary-stdout");
    return qtest::RunScenario(dir.path, commands);
  }
};

// ---- texts --------------------------------------------------------------

class BadText : public BadInput, public ::testing::WithParamInterface<TextCase> {};

TEST_P(BadText, IsWrittenAndEchoedAsGivenUpToItsFirstNul) {
  const TextCase& c = GetParam();
  const auto result = Run({"open", "0", "t", "print", "4", c.arg1, c.arg2, "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=0\n");
  // Texts with CR or LF are compared as bytes: the time stamp is the only
  // thing masked, so it is masked by hand here.
  const std::string bytes = qtest::ReadFileBytes(LogPath("t"));
  const std::string header = Header("t");
  ASSERT_GE(bytes.size(), header.size() + 8);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  const std::string stamp = bytes.substr(header.size(), 8);
  EXPECT_EQ(qtest::MaskTimes(stamp + "   x\r\n"), "TT:TT:TT   x\r\n") << stamp;
  EXPECT_TRUE(bytes.compare(header.size() + 8, std::string::npos,
                            "   WRN   " + c.text1 + "   " + c.text2 + "\r\n") == 0)
      << "line of " << bytes.size() - header.size() << " bytes";
  EXPECT_TRUE(result.out == c.text1 + "   " + c.text2 + "\r\n")
      << "echo of " << result.out.size() << " bytes";
}

const std::size_t kMebibyte = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Texts, BadText,
    ::testing::Values(
        TextCase{"carriage_return", "a\\rb", "\\r", "a\rb", "\r"},
        TextCase{"line_feed", "a\\nb", "\\n\\n", "a\nb", "\n\n"},
        TextCase{"line_end_inside", "one\\r\\ntwo", "three\\r\\n", "one\r\ntwo", "three\r\n"},
        TextCase{"nul_first", "\\0gone", "kept\\0gone", "", "kept"},
        TextCase{"percent_directives", "%s%n%d%%%", "%x%p%999999999s%.*s", "%s%n%d%%%",
                 "%x%p%999999999s%.*s"},
        TextCase{"bytes_above_7f", "\\x80\\xFF\\xCE\\xDE", "\\xA0\\x7F\\x81", "\x80\xFF\xCE\xDE",
                 "\xA0\x7F\x81"},
        TextCase{"mebibyte_each", "\\{1048576}a", "\\{1048576}b", std::string(kMebibyte, 'a'),
                 std::string(kMebibyte, 'b')},
        TextCase{"mebibyte_then_nul", "\\{1048576}z\\0tail", "\\{1048576}\\n",
                 std::string(kMebibyte, 'z'), std::string(kMebibyte, '\n')},
        TextCase{"empty", "", "", "", ""},
        TextCase{"percent", "100% %s %d %n %%", "%x%p", "100% %s %d %n %%", "%x%p"},
        TextCase{"embedded_nul", "ab\\0cd", "\\0hidden", "ab", ""},
        TextCase{"high_bytes", "\\xCE\\xDE\\xB7\\xA8", "\\xFF\\x80", "\xCE\xDE\xB7\xA8",
                 "\xFF\x80"},
        TextCase{"tab_and_backslash", "a\\tb", "c\\\\d", "a\tb", "c\\d"},
        // The line buffer holds 259 bytes and a NUL: with a three-letter
        // level name, 118 + 119 bytes of text fill it exactly.
        TextCase{"fits_exactly", "\\{118}a", "\\{119}b", std::string(118, 'a'),
                 std::string(119, 'b')},
        TextCase{"one_past_the_buffer", "\\{119}a", "\\{119}b", std::string(119, 'a'),
                 std::string(119, 'b')},
        TextCase{"long", "\\{1000}a", "\\{3000}b", std::string(1000, 'a'), std::string(3000, 'b')},
        TextCase{"ten_thousand", "\\{10000}x", "end", std::string(10000, 'x'), "end"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- base names ---------------------------------------------------------

const std::string kSep = qtest::kSeparator == '\\' ? "\\\\" : "/";  // escaped
const std::string kSubFolder = std::string("log") + qtest::kSeparator + "sub";

// `parts` joined by the platform's separator.
std::string Joined(std::initializer_list<const char*> parts) {
  std::string path;
  for (const char* part : parts) {
    if (!path.empty()) path += qtest::kSeparator;
    path += part;
  }
  return path;
}

struct NameCase {
  const char* what;
  std::string arg;   // escaped for the scenario host
  std::string name;  // as the library sees it
  bool opens;        // else: the failure message and 1
};

class BadName : public BadInput, public ::testing::WithParamInterface<NameCase> {};

TEST_P(BadName, OpensWhereItPointsOrFailsCleanly) {
  const NameCase& c = GetParam();
  ASSERT_TRUE(qtest::MakeFolder(dir / kSubFolder));
  const auto result = Run({"open", "0", c.arg, "print", "2", "a", "b", "close"});
  EXPECT_EQ(result.exitCode, 0);
  if (c.opens) {
    EXPECT_EQ(result.err, "open=0\n");
    EXPECT_EQ(result.out, "a   b\r\n");
    // The path as formed, separators and all, in the header too.
    EXPECT_EQ(Log(c.name), Header(c.name) + Line("INF", "a", "b"));
  } else {
    EXPECT_EQ(result.err, "open=1\n");
    EXPECT_EQ(result.out, std::string(qtest::kOpenFailed) + "a   b\r\n");
    EXPECT_EQ(qtest::ListFolder(dir / "log"), std::vector<std::string>{"sub"});
    EXPECT_EQ(qtest::ListFolder(dir / kSubFolder), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadName,
    ::testing::Values(
        NameCase{"empty", "", "", true}, NameCase{"nul_first", "\\0name", "", true},
        NameCase{"nul_inside", "srv\\0ignored", "srv", true},
        NameCase{"percent", "%s%n%d", "%s%n%d", true},
        NameCase{"into_a_subfolder", "sub" + kSep + "inner", Joined({"sub", "inner"}), true},
        // <cwd>/log/../up_DATE.log is <cwd>/up_DATE.log.
        NameCase{"out_of_the_log_folder", ".." + kSep + "up", Joined({"..", "up"}), true},
        NameCase{"up_and_down", ".." + kSep + "log" + kSep + "sub" + kSep + "x",
                 Joined({"..", "log", "sub", "x"}), true},
        NameCase{"missing_folder", "missing" + kSep + "x", Joined({"missing", "x"}), false},
        NameCase{"trailing_separator", "sub" + kSep, Joined({"sub", ""}), true},
        NameCase{"mebibyte", "\\{1048576}n", std::string(kMebibyte, 'n'), false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
