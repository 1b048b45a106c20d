// SPDX-License-Identifier: MIT
// Daily log file names and the listing of a log folder, as the tools that
// read and keep logs see them.
#include <gtest/gtest.h>

#include <fstream>

#include "log_files.h"
#include "test_support.h"

namespace {

using quillet::tools::ListLogFiles;
using quillet::tools::LogFileNameText;
using quillet::tools::ParseLogFileName;

// Rows that are no log names leave out the last three fields, which are not looked at for them.
struct NameCase {
  const char* fileName;
  bool isLog;
  const char* base = nullptr;
  // The date as one number, year first: 17 March 2008 is 20080317.
  int date = 0;
  bool compressed = false;
};

const NameCase kNameCases[] = {
    {"server_20080317.log", true, "server", 20080317, false},
    {"server_20080317.log.gz", true, "server", 20080317, true},
    {"_20261222.log", true, "", 20261222, false},  // an empty base name
    {"a_b_20240229.log", true, "a_b", 20240229, false},
    {"server_20230229.log", false},  // no leap day in 2023
    {"server_20081399.log", false},
    {"server_20080300.log", false},
    {"server_2008031.log", false},
    {"server20080317.log", false},
    {"server_2008031x.log", false},
    {"server_20080317.txt", false},
    {"server_20080317.log.tmp", false},
    {"server.log", false},
    {"server_20080317.gz", false},
};

TEST(LogFiles, NamesReadAsDailyLogs) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.fileName);
    const auto name = ParseLogFileName(c.fileName);
    ASSERT_EQ(name.has_value(), c.isLog);
    // Without a parsed name there is nothing to dereference below.
    if (!c.isLog) continue;
    EXPECT_EQ(name->base, c.base);
    EXPECT_EQ(name->DateNumber(), c.date);
    EXPECT_EQ(name->compressed, c.compressed);
    // The parts must give back the very name they were read from, with its .gz if it had one.
    EXPECT_EQ(LogFileNameText(*name), c.fileName);
  }
}

TEST(LogFiles, FolderListedOldestFirstWithoutForeignFiles) {
  qtest::ScratchDir scratch;
  const std::filesystem::path folder = scratch.path;
  for (const char* name :
       {"b_20261222.log", "a_20261222.log", "a_20261221.log.gz", "a_20261221.log", "z_20251231.log",
        "notes.txt", "a_20261399.log", "a_20261220.log.gz.tmp"}) {
    std::ofstream(folder / name) << "x";
  }
  // Its name fits and its date is the oldest here, so it would come first if folders were listed.
  std::filesystem::create_directory(folder / "c_20200101.log");  // a folder, not a file

  std::error_code error;
  const auto entries = ListLogFiles(folder, error);
  ASSERT_FALSE(error);
  std::vector<std::string> names;
  for (const auto& entry : entries)
    names.push_back(std::filesystem::path(entry.path).filename().string());
  // The order is by date, then by base name, then the plain file before its .gz. So z_20251231
  // precedes every a_ file, and the two files of a_20261221 stay together.
  EXPECT_EQ(names,
            (std::vector<std::string>{"z_20251231.log", "a_20261221.log", "a_20261221.log.gz",
                                      "a_20261222.log", "b_20261222.log"}));
}

TEST(LogFiles, MissingFolderIsAnError) {
  qtest::ScratchDir scratch;
  std::error_code error;
  EXPECT_TRUE(ListLogFiles(std::filesystem::path(scratch.path) / "missing", error).empty());
  // An empty list alone could also mean an empty folder; the error tells the two apart.
  EXPECT_TRUE(error);
}

}  // namespace
