// The log file and the console echo, byte for byte, as a host sees them.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using qtest::RunScenario;
using qtest::ScratchDir;

TEST(LogFile, OpenAppendsTheHeaderBlock) {
  ScratchDir dir;
  const auto result = RunScenario(dir.path, {"open", "0", "server", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(result.out, "");
  const auto today = qtest::Today();
  const std::string path = qtest::LogPathFor(dir.path, "server", today);
  EXPECT_EQ(qtest::ReadFileBytes(path), qtest::ExpectedHeader(path, today));
}

}  // namespace
