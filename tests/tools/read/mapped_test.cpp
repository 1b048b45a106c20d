// SPDX-License-Identifier: MIT
// Reading a plain file through mapped windows when the file gets shorter
// under a window (the library takes a torn line back when the disk is
// full): no crash, the lost bytes read as zeros, and the input is reported
// as cut. In a child process, for the signal handler is process-wide.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mapped.h"
#include "test_support.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

void ReadAWindowCutUnderIt(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  quillet::reader::MappedFile file;
  if (fd < 0 || !quillet::reader::MapPlainFile(fd, &file)) Fail("not mapped");
  const char* data = nullptr;
  std::size_t size = 0;
  std::string error;
  if (!quillet::reader::NextWindow(&file, &data, &size, &error) || size < 8192) {
    Fail("no window");
  }
  if (truncate(path.c_str(), 100) != 0) Fail("cannot truncate");
  // The page that holds the new end reads as the file; the pages past it
  // are gone from the file and read as zeros.
  if (data[99] != 'a' || data[100] != 0) Fail("the first page changed");
  if (data[8191] != 0 || data[size - 1] != 0) Fail("the pages past the end are not zeros");
  if (quillet::reader::NextWindow(&file, &data, &size, &error)) Fail("read on past the cut");
  if (error != "the file got shorter while it was read") Fail(error.c_str());
  quillet::reader::CloseMappedFile(&file);
  std::exit(0);
}

TEST(QlogReadMapped, AFileCutUnderAWindowIsReportedNotACrash) {
  qtest::ScratchDir dir;
  const std::string path = dir / "cut.log";
  qtest::WriteFileBytes(path, std::string(3 << 20, 'a'));
  EXPECT_EXIT(ReadAWindowCutUnderIt(path), ::testing::ExitedWithCode(0), "");
}

}  // namespace
