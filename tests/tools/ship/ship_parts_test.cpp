// SPDX-License-Identifier: MIT
// The shipper's parts that need no collector: the RELP frames it takes
// apart, the state file it refuses to guess at, and the lines it reads from
// a day's .log and from its .gz at the same offset.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "follow.h"
#include "relp.h"
#include "state.h"
#include "test_support.h"

namespace quillet::tools {
namespace {

TEST(RelpFrames, WholePartialAndBrokenAnswers) {
  struct Case {
    std::string bytes;
    int result;  // of the first TakeRelpFrame
    std::uint64_t txnr;
    std::string command;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"1 rsp 6 200 OK\n", 1, 1, "rsp", "200 OK"},
      {"12 rsp 6 200 OK\n3 rsp", 1, 12, "rsp", "200 OK"},
      {"0 serverclose 0\n", 1, 0, "serverclose", ""},
      {"7 rsp 6 200 O", 0, 0, "", ""},   // not all there yet
      {"7 rsp 6 200 OK", 0, 0, "", ""},  // its LF not yet
      {"7 rs", 0, 0, "", ""},
      {"", 0, 0, "", ""},
      {"x rsp 6 200 OK\n", -1, 0, "", ""},
      {"7 rsp 6 200 OKX", -1, 0, "", ""},  // no LF after the data
      {"7 rsp 99999999 ", -1, 0, "", ""},  // longer than any answer
      {"1234567890 rsp 0\n", -1, 0, "", ""},
      {"7 r$p 0\n", -1, 0, "", ""},
  };
  for (const Case& one : cases) {
    std::size_t start = 0;
    RelpResponse frame;
    std::string error;
    EXPECT_EQ(TakeRelpFrame(one.bytes, &start, &frame, &error), one.result) << one.bytes;
    if (one.result == 1) {
      EXPECT_EQ(frame.txnr, one.txnr);
      EXPECT_EQ(frame.command, one.command);
      EXPECT_EQ(frame.data, one.data);
    }
    if (one.result == -1) {
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_EQ(RelpStatus("200 OK"), 200);
  EXPECT_EQ(RelpStatus("500 refused"), 500);
  EXPECT_EQ(RelpStatus("200 OK\nrelp_version=0"), 200);
  EXPECT_EQ(RelpStatus("20"), -1);
  std::string out;
  AppendRelpFrame(5, "syslog", "a\tb\r", &out);
  AppendRelpFrame(6, "close", "", &out);
  EXPECT_EQ(out, "5 syslog 4 a\tb\r\n6 close 0\n");
}

TEST(StateFile, WrittenAndReadBackAndDamageRefused) {
  qtest::ScratchDir dir;
  const std::string path = dir / "ship.state";
  ShipState state;
  std::string error;
  ASSERT_TRUE(ReadShipState(path, &state, &error)) << error;  // none yet: empty
  EXPECT_TRUE(state.empty());
  state["C:\\log\\a_20270101.log"] = {1234, false};
  state["C:\\log\\a_20261231.log"] = {99, true};
  ASSERT_TRUE(WriteShipState(path, state, &error)) << error;
  EXPECT_EQ(qtest::ReadFileBytes(path),
            "quillet-ship state 1\n99\twhole\tC:\\log\\a_20261231.log\n"
            "1234\t-\tC:\\log\\a_20270101.log\n");
  EXPECT_FALSE(qtest::FileExists(path + ".new"));
  ShipState back;
  ASSERT_TRUE(ReadShipState(path, &back, &error)) << error;
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(back["C:\\log\\a_20270101.log"].offset, 1234u);
  EXPECT_TRUE(back["C:\\log\\a_20261231.log"].whole);
  for (const std::string damaged :
       {std::string(""), std::string("quillet-ship state 1\n12\t-\tC:\\a.log"),
        std::string("quillet-ship state 2\n"), std::string("quillet-ship state 1\n1x\t-\tp\n"),
        std::string("quillet-ship state 1\n1\tmaybe\tp\n"),
        std::string("quillet-ship state 1\n1\t-\t\n")}) {
    qtest::WriteFileBytes(path, damaged);
    error.clear();
    EXPECT_FALSE(ReadShipState(path, &back, &error)) << damaged;
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  }
}

std::vector<std::pair<std::uint64_t, std::string>> AllLines(Follower* follower,
                                                            FollowedFile* file) {
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  Line line;
  while (NextLine(follower, file, &line)) lines.push_back({line.offset, std::string(line.bytes)});
  return lines;
}

TEST(Follower, LinesCutAndReadOnFromTheGzipAtTheSameOffset) {
  qtest::ScratchDir dir;
  const std::string folder = dir / "log";
  ASSERT_TRUE(qtest::MakeFolder(folder));
  const std::string name = "app_20270103.log";
  const std::string longLine(300000, 'x');
  // An empty line, a CR, every byte but LF, a line longer than the longest,
  // then a line the host has not ended yet.
  std::string bytes = "head\r\n\nctl\x01\x7f\x80\xff\t\n" + longLine + "\nafter\nunend";
  qtest::WriteFileBytes(folder + "/" + name, bytes);

  Follower follower;
  follower.folders = {folder};
  follower.longestLine = 1000;
  RefreshFollower(&follower);
  ASSERT_EQ(follower.files.size(), 1u);
  FollowedFile* file = follower.files.begin()->second.get();
  EXPECT_EQ(file->path, folder + PathSeparator() + name);
  const auto lines = AllLines(&follower, file);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::make_pair(std::uint64_t{0}, std::string("head\r")));
  EXPECT_EQ(lines[1], std::make_pair(std::uint64_t{6}, std::string()));
  EXPECT_EQ(lines[2], std::make_pair(std::uint64_t{7}, std::string("ctl\x01\x7f\x80\xff\t")));
  EXPECT_EQ(lines[3], std::make_pair(std::uint64_t{16}, std::string(1000, 'x')));
  EXPECT_EQ(lines[4], std::make_pair(std::uint64_t{16 + 300001}, std::string("after")));
  EXPECT_EQ(file->readAt, bytes.size() - 5);

  // Acknowledged up to the long line; then the day is compressed and gone.
  file->acknowledged.offset = 16;
  CloseFollower(&follower);
  bytes.replace(bytes.size() - 5, 5, "unended\n");
  gzFile gzip = gzopen((folder + "/" + name + ".gz").c_str(), "wb");
  ASSERT_NE(gzip, nullptr);
  ASSERT_EQ(gzwrite(gzip, bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<int>(bytes.size()));
  gzclose(gzip);
  ASSERT_EQ(std::remove((folder + "/" + name).c_str()), 0);
  RewindFollower(&follower);
  RefreshFollower(&follower);
  ASSERT_EQ(follower.files.size(), 1u);
  const auto rest = AllLines(&follower, file);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].first, 16u);
  EXPECT_EQ(rest[0].second, std::string(1000, 'x'));
  EXPECT_EQ(rest[1], std::make_pair(std::uint64_t{16 + 300001}, std::string("after")));
  EXPECT_EQ(rest[2], std::make_pair(std::uint64_t{16 + 300001 + 6}, std::string("unended")));
  EXPECT_TRUE(file->ended);
  // The state names the day by its .log, as the collector's copy is named.
  file->acknowledged.offset = bytes.size();
  const ShipState state = FollowerState(follower);
  ASSERT_EQ(state.count(folder + PathSeparator() + name), 1u);
  CloseFollower(&follower);
}

}  // namespace
}  // namespace quillet::tools
