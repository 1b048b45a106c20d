// SPDX-License-Identifier: MIT
// The version resource of quillet.dll and the tools, read back the way
// Explorer's properties page reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test hands a file name and its expected strings and file type to one shared checker, which
// finds the binary in the test program's own folder. The checker loads the whole resource into a
// buffer, then compares the numeric fixed part, the strings and the language table in turn. The
// later lookups read from that same buffer, so the load has to succeed before them.
struct VersionInfo {
  bool found = false;
  VS_FIXEDFILEINFO fixed = {};
  std::vector<char> block;
};

// Every early return leaves found false, so the caller sees one failure whether the file is
// missing, has no resource or has too short a fixed part.
VersionInfo ReadVersionInfo(const std::string& path) {
  VersionInfo info;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return info;
  info.block.resize(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.block.data())) return info;
  void* fixed = nullptr;
  UINT fixedSize = 0;
  // The root path selects the fixed part. The pointer returned points into block, so the structure
  // is copied out below.
  if (!VerQueryValueA(info.block.data(), "\\", &fixed, &fixedSize) ||
      fixedSize < sizeof(VS_FIXEDFILEINFO)) {
    return info;
  }
  info.fixed = *static_cast<VS_FIXEDFILEINFO*>(fixed);
  info.found = true;
  return info;
}

// The key holds language 0409 and code page 04B0 in hex, so a string filed under another pair is
// not found. A missing string comes back as "", which fails the comparison with any non-empty
// expected text.
std::string StringValue(VersionInfo& info, const std::string& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::string key = "\\StringFileInfo\\040904B0\\" + name;
  if (!VerQueryValueA(info.block.data(), key.c_str(), &value, &length) || length == 0) return "";
  return static_cast<const char*>(value);
}

std::string FileBesideThisProgram(const std::string& name) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = path;
  // The + 1 keeps the backslash. With no backslash, npos + 1 wraps to 0 and the bare name is
  // returned.
  return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

struct Expected {
  const char* fileName;
  const char* internalName;
  const char* description;
  DWORD fileType;
};

void ExpectVersionResource(const Expected& expected) {
  VersionInfo info = ReadVersionInfo(FileBesideThisProgram(expected.fileName));
  // Ends this function on failure, before the lookups in block.
  ASSERT_TRUE(info.found) << expected.fileName;

  EXPECT_EQ(info.fixed.dwSignature, 0xFEEF04BDu);
  // Two 16-bit halves per DWORD: version 1.2.3 gives high 0x00010002 and low 0x00030000, the
  // fourth part being zero.
  const DWORD high = (QUILLET_VERSION_MAJOR << 16) | QUILLET_VERSION_MINOR;
  const DWORD low = static_cast<DWORD>(QUILLET_VERSION_PATCH) << 16;
  EXPECT_EQ(info.fixed.dwFileVersionMS, high);
  EXPECT_EQ(info.fixed.dwFileVersionLS, low);
  EXPECT_EQ(info.fixed.dwProductVersionMS, high);
  EXPECT_EQ(info.fixed.dwProductVersionLS, low);
  EXPECT_EQ(info.fixed.dwFileType, expected.fileType);
  EXPECT_EQ(info.fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  EXPECT_EQ(StringValue(info, "ProductName"), "quillet");
  EXPECT_EQ(StringValue(info, "ProductVersion"), QUILLET_VERSION);
  EXPECT_EQ(StringValue(info, "FileVersion"), QUILLET_VERSION);
  EXPECT_EQ(StringValue(info, "FileDescription"), expected.description);
  EXPECT_EQ(StringValue(info, "InternalName"), expected.internalName);
  EXPECT_EQ(StringValue(info, "OriginalFilename"), expected.fileName);
  EXPECT_EQ(StringValue(info, "LegalCopyright"),
            "Copyright (c) 2026 The quillet developers. MIT License.");

  // The language and code page that the string table is filed under.
  void* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(
      VerQueryValueA(info.block.data(), "\\VarFileInfo\\Translation", &translation, &length));
  // Four bytes are exactly one language and code page pair, which also keeps index 1 below in
  // bounds.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(translation)[0], 0x0409);
  // 1200 is 0x04B0, the code page half of the key in StringValue.
  EXPECT_EQ(static_cast<const WORD*>(translation)[1], 1200);
}

TEST(VersionResource, OfTheDll) {
  ExpectVersionResource({"quillet.dll", "quillet", "quillet logging library", VFT_DLL});
}

TEST(VersionResource, OfQlog) {
  ExpectVersionResource(
      {"qlog.exe", "qlog", "qlog, writes to a quillet log from the command line", VFT_APP});
}

TEST(VersionResource, OfQlogRead) {
  ExpectVersionResource({"qlog-read.exe", "qlog-read",
                         "qlog-read, reads quillet logs as JSON records or plain text", VFT_APP});
}

TEST(VersionResource, OfQlogRetain) {
  ExpectVersionResource({"qlog-retain.exe", "qlog-retain",
                         "qlog-retain, deletes and compresses old quillet log files", VFT_APP});
}

TEST(VersionResource, OfQlogShip) {
  ExpectVersionResource({"qlog-ship.exe", "qlog-ship",
                         "qlog-ship, sends quillet logs to the collector over RELP and TLS",
                         VFT_APP});
}

}  // namespace
