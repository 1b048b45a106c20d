// SPDX-License-Identifier: MIT
// qlog-retain run as a child process on a scratch log folder: several logs
// over many days, a file a running log holds, compressions stopped between
// their steps, names that only look like logs, failures and bad arguments.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pwd.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <filesystem>
#endif

#include "gzip_bytes.h"
#include "test_support.h"

namespace {

// ---- dates -----------------------------------------------------------------

long DaysSinceEpoch(const qtest::Date& date) {
  const int year = date.year - (date.month <= 2);
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yearOfEra = year - era * 400;
  const long dayOfYear =
      (153 * (date.month > 2 ? date.month - 3 : date.month + 9) + 2) / 5 + date.day - 1;
  return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

qtest::Date DateOfDay(long days) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = days - era * 146097;
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
  return {year, month, day};
}

qtest::Date DaysAgo(int days) { return DateOfDay(DaysSinceEpoch(qtest::Today()) - days); }

// "app_YYYYMMDD.log" for the day `age` days before today.
std::string Daily(const std::string& base, int age, const std::string& suffix = ".log") {
  return base + "_" + qtest::FileDate(DaysAgo(age)) + suffix;
}

// ---- file contents ----------------------------------------------------------

// A log's bytes, different for every file: a header block and lines in CR
// LF, with bytes above 0x7F.
std::string LogBytes(const std::string& fileName) {
  return "C:\\app\\log\\" + fileName + "\r\nHOST:\tbuildhost\r\nIP  :\t192.168.1.20\r\n" +
         "DATE:\t2026/12/01\r\n\r\n09:05:07   WRN   disk space low   12% free\r\n" +
         "09:05:08   ERR   \xCE\xDE\xB7\xA8 " + fileName + "   \x80\xFF\r\n";
}

// Bytes that compress badly, so that the compression takes several rounds
// of reading and writing.
std::string NoisyBytes(std::size_t size) {
  std::string bytes;
  std::uint32_t state = 12345;
  while (bytes.size() < size) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 24);
    if (bytes.size() % 80 == 0) bytes += "\r\n";
  }
  return bytes;
}

struct Gunzipped {
  bool ok = false;
  std::string bytes;
  std::string storedName;        // the name in the gzip header
  unsigned long storedTime = 0;  // the modification time in the gzip header
};

Gunzipped Gunzip(const std::string& path) {
  Gunzipped result;
  const std::string packed = qtest::ReadFileBytes(path);
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return result;
  gz_header header{};
  char name[256] = {};
  header.name = reinterpret_cast<Bytef*>(name);
  header.name_max = sizeof name - 1;
  inflateGetHeader(&stream, &header);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  char out[64 * 1024];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = sizeof out;
    status = inflate(&stream, Z_NO_FLUSH);
    result.bytes.append(out, sizeof out - stream.avail_out);
  }
  // One whole gzip member and nothing after it.
  result.ok = status == Z_STREAM_END && stream.avail_in == 0;
  result.storedName = name;
  result.storedTime = header.time;
  inflateEnd(&stream);
  return result;
}

// What a reader gets from a gzip file of any number of members: the bytes
// as far as they can be read, and whether the file was whole.
struct Readable {
  std::string bytes;
  bool whole = false;
};

Readable ReadGzip(const std::string& packed) {
  Readable result;
  z_stream stream{};
  inflateInit2(&stream, 15 + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  char out[64 * 1024];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = sizeof out;
    const int status = inflate(&stream, Z_NO_FLUSH);
    result.bytes.append(out, sizeof out - stream.avail_out);
    if (status == Z_STREAM_END) {
      if (stream.avail_in == 0) {
        result.whole = true;
        break;
      }
      inflateReset(&stream);
    } else if (status != Z_OK) {
      break;
    }
  }
  inflateEnd(&stream);
  return result;
}

// Numbered log lines, `count` of them, naming `what`.
std::string LogLines(const std::string& what, int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += "10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "   INF   " + what +
             " line " + std::to_string(i) + "\r\n";
  }
  return lines;
}

// What the system's own gzip makes of a .gz (on Windows, where there is
// none to run, zlib read by the test itself): the bytes, and whether it was
// whole.
Readable SystemGunzip(const std::string& path) {
#if defined(_WIN32)
  return ReadGzip(qtest::ReadFileBytes(path));
#else
  const auto result = qtest::RunProcess("/bin/gzip", {"-dc", path});
  return {result.out, result.exitCode == 0};
#endif
}

// An opening of a log, as the library writes it: a header block dated
// `age` days ago and a line at each of the times, naming `what`.
std::string OpeningBytes(const std::string& what, const std::vector<std::string>& times,
                         int age = 10) {
  std::string bytes =
      "C:\\app\\log\\app.log\r\nHOST:\tbuildhost\r\nIP  :\t192.168.1.20\r\n"
      "DATE:\t" +
      qtest::HeaderDate(DaysAgo(age)) + "\r\n\r\n";
  for (std::size_t i = 0; i < times.size(); ++i) {
    bytes += times[i] + "   INF   " + what + " line " + std::to_string(i + 1) + "\r\n";
  }
  return bytes;
}

// `count` times of day from `first` on, a second apart.
std::vector<std::string> TimesFrom(int hour, int count) {
  std::vector<std::string> times;
  for (int i = 0; i < count; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour + i / 3600, i / 60 % 60, i % 60);
    times.push_back(text);
  }
  return times;
}

// ---- the fixture --------------------------------------------------------------

using Folder = std::map<std::string, std::string>;  // file name -> bytes

class QlogRetain : public ::testing::Test {
 protected:
  // The tests give files ages in days from today; a test must not straddle
  // midnight.
  void SetUp() override { qtest::KeepClearOfMidnight(); }

  std::string LogFolder() const { return dir / "log"; }
  std::string InLog(const std::string& fileName) const { return LogFolder() + sep + fileName; }
  // How qlog-retain names the file, run in the scratch folder on "log".
  static std::string Shown(const std::string& fileName) {
    return std::string("log") + qtest::kSeparator + fileName;
  }

  void Write(const std::string& fileName, const std::string& bytes) {
    qtest::MakeFolder(LogFolder());
    qtest::WriteFileBytes(InLog(fileName), bytes);
    written[fileName] = bytes;
  }
  void WriteLog(const std::string& fileName) { Write(fileName, LogBytes(fileName)); }

  Folder Contents() const {
    Folder folder;
    for (const std::string& name : qtest::ListFolder(LogFolder())) {
      folder[name] = qtest::ReadFileBytes(InLog(name));
    }
    return folder;
  }

  qtest::ProcessResult Retain(const std::vector<std::string>& args,
                              const std::string& program = "qlog-retain",
                              const std::vector<std::string>& environment = {}) {
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = environment;
    return qtest::RunProcess(qtest::SiblingProgram(program), args, options);
  }

  // The .gz holds exactly what was written as `plainName`, and names it.
  void ExpectCompressedCopy(const std::string& plainName) {
    SCOPED_TRACE(plainName);
    const Gunzipped gz = Gunzip(InLog(plainName + ".gz"));
    EXPECT_TRUE(gz.ok);
    EXPECT_TRUE(gz.bytes == written.at(plainName)) << "the .gz does not hold the original";
    EXPECT_EQ(gz.storedName, plainName);
    // The original's modification time, which is about now for these files.
    const unsigned long now = static_cast<unsigned long>(std::time(nullptr));
    EXPECT_LT(now - gz.storedTime, 24ul * 3600) << gz.storedTime;
  }

  // What a reader gets for the day of `plainName`: the .log alone where all
  // its .log.gz holds is the start of the .log (or all of it); otherwise the
  // .log.gz's lines, then the .log's.
  std::string ReaderView(const std::string& plainName) const {
    const bool hasPlain = qtest::FileExists(InLog(plainName));
    const bool hasCompressed = qtest::FileExists(InLog(plainName + ".gz"));
    const std::string plain = hasPlain ? qtest::ReadFileBytes(InLog(plainName)) : "";
    if (!hasCompressed) return plain;
    const std::string compressed = ReadGzip(qtest::ReadFileBytes(InLog(plainName + ".gz"))).bytes;
    if (hasPlain && plain.compare(0, compressed.size(), compressed) == 0) return plain;
    return compressed + plain;
  }

  void EmptyLogFolder() {
    for (const std::string& name : qtest::ListFolder(LogFolder())) {
      std::remove(InLog(name).c_str());
    }
    written.clear();
  }

  qtest::ScratchDir dir;
  const std::string sep = std::string(1, qtest::kSeparator);
  Folder written;
};

std::string Summary(int deleted, int compressed, int held, int temporaries, int failed) {
  return "done: " + std::to_string(deleted) + " deleted, " + std::to_string(compressed) +
         " compressed, " + std::to_string(held) + " held by a running log, " +
         std::to_string(temporaries) + " temporary removed, " + std::to_string(failed) +
         " failed\n";
}

// ---- a folder of several logs over many days -------------------------------------

TEST_F(QlogRetain, DeletesTheOldestAndCompressesTheOlderOfEveryName) {
  // Three logs (one with the empty base name) on days 0 (today) to 400 ago.
  const std::vector<std::string> bases = {"", "app", "db"};
  const std::vector<int> ages = {0, 1, 7, 8, 30, 31, 400};
  for (const std::string& base : bases) {
    for (int age : ages) WriteLog(Daily(base, age));
  }
  Write(Daily("app", 8), NoisyBytes(700 * 1024));  // several rounds of compression
  WriteLog(Daily("app", 31, ".log.gz"));           // compressed by an earlier run, now due to go
  WriteLog(Daily("db", 10, ".log.gz"));            // compressed by an earlier run, kept

  const auto result = Retain({"--delete-older-than", "30", "--compress-older-than", "7"});

  std::string expected;
  for (const std::string& base : bases) expected += "deleted " + Shown(Daily(base, 400)) + "\n";
  expected += "deleted " + Shown(Daily("", 31)) + "\n";
  expected += "deleted " + Shown(Daily("app", 31)) + "\n";
  expected += "deleted " + Shown(Daily("app", 31, ".log.gz")) + "\n";
  expected += "deleted " + Shown(Daily("db", 31)) + "\n";
  for (int age : {30, 8}) {
    for (const std::string& base : bases) {
      expected += "compressed " + Shown(Daily(base, age)) + " to " +
                  Shown(Daily(base, age, ".log.gz")) + "\n";
    }
  }
  expected += Summary(7, 6, 0, 0, 0);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);

  std::vector<std::string> remaining;
  for (const std::string& base : bases) {
    for (int age : {0, 1, 7}) remaining.push_back(Daily(base, age));
    for (int age : {8, 30}) remaining.push_back(Daily(base, age, ".log.gz"));
  }
  remaining.push_back(Daily("db", 10, ".log.gz"));
  std::sort(remaining.begin(), remaining.end());
  EXPECT_EQ(qtest::ListFolder(LogFolder()), remaining);

  const Folder after = Contents();
  for (const std::string& base : bases) {
    for (int age : {0, 1, 7}) EXPECT_EQ(after.at(Daily(base, age)), written.at(Daily(base, age)));
    for (int age : {8, 30}) ExpectCompressedCopy(Daily(base, age));
  }
  EXPECT_EQ(after.at(Daily("db", 10, ".log.gz")), written.at(Daily("db", 10, ".log.gz")));

  // Nothing is left to do.
  const auto again = Retain({"--delete-older-than", "30", "--compress-older-than", "7"});
  EXPECT_EQ(again.out, Summary(0, 0, 0, 0, 0));
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(Contents(), after);
}

TEST_F(QlogRetain, NameSelectsTheFilesOfOneLog) {
  struct Case {
    std::string option;
    std::string selected;  // the base name whose old file goes
  };
  const std::vector<Case> cases = {{"--name=db", "db"}, {"--name=", ""}, {"--name=app", "app"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    written.clear();
    for (const char* base : {"", "app", "db", "app_db"}) {
      WriteLog(Daily(base, 5));
      WriteLog(Daily(base, 1));
    }
    const auto result = Retain({c.option, "--delete-older-than", "3"});
    EXPECT_EQ(result.out, "deleted " + Shown(Daily(c.selected, 5)) + "\n" + Summary(1, 0, 0, 0, 0));
    EXPECT_EQ(result.exitCode, 0);
    Folder expected = written;
    expected.erase(Daily(c.selected, 5));
    EXPECT_EQ(Contents(), expected);
    for (const std::string& name : qtest::ListFolder(LogFolder())) {
      std::remove(InLog(name).c_str());
    }
  }
}

TEST_F(QlogRetain, FolderGivenByPath) {
  const std::string elsewhere = dir / "var";
  qtest::MakeFolder(elsewhere);
  qtest::WriteFileBytes(elsewhere + sep + Daily("app", 9), LogBytes("x"));
  qtest::WriteFileBytes(elsewhere + sep + Daily("app", 2), LogBytes("y"));
  const auto result = Retain({"--delete-older-than", "3", elsewhere});
  EXPECT_EQ(result.out,
            "deleted " + elsewhere + sep + Daily("app", 9) + "\n" + Summary(1, 0, 0, 0, 0));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(qtest::ListFolder(elsewhere), std::vector<std::string>{Daily("app", 2)});
}

TEST_F(QlogRetain, DryRunSaysWhatItWouldDoAndChangesNothing) {
  WriteLog(Daily("app", 40));
  WriteLog(Daily("app", 40, ".log.gz"));
  WriteLog(Daily("app", 20));
  WriteLog(Daily("app", 20, ".log.gz.tmp"));
  WriteLog(Daily("app", 2));
  WriteLog(Daily("app", 0));
  const Folder before = Contents();

  const auto result =
      Retain({"--compress-older-than", "7", "--dry-run", "--delete-older-than", "30"});

  EXPECT_EQ(result.out,
            "would delete " + Shown(Daily("app", 40)) + "\n" + "would delete " +
                Shown(Daily("app", 40, ".log.gz")) + "\n" + "would remove " +
                Shown(Daily("app", 20, ".log.gz.tmp")) + ", left by an interrupted run\n" +
                "would compress " + Shown(Daily("app", 20)) + " to " +
                Shown(Daily("app", 20, ".log.gz")) + "\n" +
                "dry run, nothing changed: 2 to delete, 1 to compress, 0 held by a running log, "
                "1 temporary to remove\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Contents(), before);
}

// ---- a file that a running log holds ----------------------------------------------

// Waits for the host to report `ready`; if it never does, lets it go on
// and end, so that no host is left behind.
bool HostIsReady(qtest::BackgroundProcess& host, const std::string& ready, const std::string& go) {
  if (qtest::WaitForFile(ready)) return true;
  qtest::WriteFileBytes(go, "");
  const auto result = qtest::WaitProcess(host);
  ADD_FAILURE() << "the host did not get ready: exit " << result.exitCode << "\n" << result.err;
  return false;
}

// Gives the file the running host holds a second name, dated `age` days ago:
// to a program that opens the name, it is a log of that day held by a host.
void LinkHeldFile(const std::string& held, const std::string& alias) {
#if defined(_WIN32)
  ASSERT_TRUE(CreateHardLinkA(alias.c_str(), held.c_str(), nullptr)) << GetLastError();
#else
  ASSERT_EQ(link(held.c_str(), alias.c_str()), 0) << alias;
#endif
}

TEST_F(QlogRetain, FileHeldByARunningLogStaysUntilTheLogCloses) {
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  auto host = qtest::StartScenario(dir.path, {"open", "0", "svc", "touch", ready, "wait-for", go,
                                              "print", "4", "still", "logging", "close"});
  if (!HostIsReady(host, ready, go)) return;
  const std::string lastWeek = Daily("svc", 7);
  LinkHeldFile(qtest::LogPathFor(dir.path, "svc", qtest::Today()), InLog(lastWeek));
  WriteLog(Daily("other", 7));
  const std::string heldBytes = qtest::ReadFileBytes(InLog(lastWeek));
  ASSERT_FALSE(heldBytes.empty());

  const auto dryRun = Retain({"--delete-older-than", "3", "--dry-run"});
  const auto whileHeld = Retain({"--delete-older-than", "3"});
  const auto compressing = Retain({"--compress-older-than", "3"});
  qtest::WriteFileBytes(go, "");
  const auto hostResult = qtest::WaitProcess(host);
  EXPECT_EQ(hostResult.err, "open=0\n");

  const std::string kept = "kept " + Shown(lastWeek) + ": a running log holds it\n";
  EXPECT_EQ(dryRun.out, "would delete " + Shown(Daily("other", 7)) + "\n" + kept +
                            "dry run, nothing changed: 1 to delete, 0 to compress, 1 held by a "
                            "running log, 0 temporary to remove\n");
  EXPECT_EQ(whileHeld.out,
            "deleted " + Shown(Daily("other", 7)) + "\n" + kept + Summary(1, 0, 1, 0, 0));
  EXPECT_EQ(whileHeld.exitCode, 0);
  EXPECT_EQ(compressing.out, kept + Summary(0, 0, 1, 0, 0));
  EXPECT_EQ(compressing.exitCode, 0);
  // The host logged on into its file, which kept all it had.
  const std::string after = qtest::ReadFileBytes(InLog(lastWeek));
  EXPECT_EQ(after.substr(0, heldBytes.size()), heldBytes);
  EXPECT_NE(after.find("   WRN   still   logging\r\n"), std::string::npos);

  // Closed, it goes like any other.
  const auto closed = Retain({"--delete-older-than", "3"});
  EXPECT_EQ(closed.out, "deleted " + Shown(lastWeek) + "\n" + Summary(1, 0, 0, 0, 0));
  EXPECT_EQ(qtest::ListFolder(LogFolder()),
            std::vector<std::string>{qtest::FileDate(qtest::Today()).insert(0, "svc_") + ".log"});
}

#if !defined(_WIN32)
constexpr char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// A host that opened its log last week (its clock set back by libfaketime)
// and has held it since.
TEST_F(QlogRetain, HostThatOpenedItsLogLastWeekKeepsIt) {
  if (!qtest::FileExists(kFakeTimeLibrary)) {
    GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
  }
  const qtest::Date lastWeek = DaysAgo(7);
  char start[64];
  std::snprintf(start, sizeof start, "@%04d-%02d-%02d 12:00:00", lastWeek.year, lastWeek.month,
                lastWeek.day);
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  qtest::RunOptions options;
  options.workingDirectory = dir.path;
  options.environment = {std::string("LD_PRELOAD=") + kFakeTimeLibrary,
                         std::string("FAKETIME=") + start, "FAKETIME_DONT_RESET=1",
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  auto host = qtest::StartProcess(qtest::SiblingProgram("quillet-scenario"),
                                  {"open", "0", "svc", "print", "4", "opened", "last week", "touch",
                                   ready, "wait-for", go, "close"},
                                  options);
  if (!HostIsReady(host, ready, go)) return;
  const std::string fileName = Daily("svc", 7);
  ASSERT_TRUE(qtest::FileExists(InLog(fileName)));

  const auto whileHeld = Retain({"--compress-older-than", "1"});
  EXPECT_EQ(whileHeld.out,
            "kept " + Shown(fileName) + ": a running log holds it\n" + Summary(0, 0, 1, 0, 0));
  EXPECT_EQ(whileHeld.exitCode, 0);
  qtest::WriteFileBytes(go, "");
  EXPECT_EQ(qtest::WaitProcess(host).err, "open=0\n");

  written[fileName] = qtest::ReadFileBytes(InLog(fileName));
  const auto closed = Retain({"--compress-older-than", "1"});
  EXPECT_EQ(closed.out, "compressed " + Shown(fileName) + " to " + Shown(fileName + ".gz") + "\n" +
                            Summary(0, 1, 0, 0, 0));
  const Gunzipped gz = Gunzip(InLog(fileName + ".gz"));
  EXPECT_TRUE(gz.ok);
  EXPECT_TRUE(gz.bytes == written[fileName]);
  EXPECT_NE(gz.bytes.find("   WRN   opened   last week\r\n"), std::string::npos);
}
#endif

#if !defined(_WIN32)
// Run by root, it also keeps the original's owner.
TEST_F(QlogRetain, CompressedCopyIsReadableByNoOneMoreThanItsOriginal) {
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : geteuid();
  const gid_t group = root ? 4322 : getegid();
  for (const mode_t mode : {0600, 0640, 0644}) {
    SCOPED_TRACE(mode);
    const std::string plain = Daily("app", 10);
    WriteLog(plain);
    ASSERT_EQ(chmod(InLog(plain).c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(chown(InLog(plain).c_str(), owner, group), 0);
    }
    const auto result = Retain({"--compress-older-than", "7"});
    EXPECT_EQ(result.exitCode, 0);
    struct stat status;
    ASSERT_EQ(stat(InLog(plain + ".gz").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, mode);
    EXPECT_EQ(status.st_uid, owner);
    EXPECT_EQ(status.st_gid, group);
    ExpectCompressedCopy(plain);
    std::remove(InLog(plain + ".gz").c_str());
  }
}
#endif

// ---- compressions stopped between their steps ------------------------------------

// The test build of qlog-retain ends itself, as if killed, at the step named.
constexpr char kStoppingRetain[] = "qlog-retain-stops";
constexpr int kKilled = 137;

TEST_F(QlogRetain, CompressionStoppedBetweenStepsLeavesTheOriginalAndTheNextRunFinishes) {
  const std::string plain = Daily("app", 10);
  const std::string gz = plain + ".gz";
  const std::string done = "compressed " + Shown(plain) + " to " + Shown(gz);
  const std::string removed = "removed " + Shown(gz + ".tmp") + ", left by an interrupted run\n";
  const std::vector<std::string> compress = {"--compress-older-than", "7"};
  const std::vector<std::string> deleteOnly = {"--delete-older-than", "30"};
  struct Case {
    std::string step;
    std::string leftBehind;  // beside the .log, after the stop
    std::vector<std::string> nextRun;
    std::string finishing;  // what the next run says
    bool compressedInTheEnd;
  };
  const std::vector<Case> cases = {
      {"temporary-written", ".gz.tmp", compress, removed + done + "\n" + Summary(0, 1, 0, 1, 0),
       true},
      {"temporary-written", ".gz.tmp", deleteOnly, removed + Summary(0, 0, 0, 1, 0), false},
      // Both the .log and its .log.gz: readers read the .log, and the next
      // run compresses it again, whatever it was asked to compress.
      {"renamed", ".gz", compress,
       done + ", replacing the one an interrupted run left\n" + Summary(0, 1, 0, 0, 0), true},
      {"renamed", ".gz", deleteOnly,
       done + ", replacing the one an interrupted run left\n" + Summary(0, 1, 0, 0, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step + " then " + c.nextRun[0]);
    for (const std::string& name : qtest::ListFolder(LogFolder())) {
      std::remove(InLog(name).c_str());
    }
    Write(plain, NoisyBytes(300 * 1024) + LogBytes(plain));
    WriteLog(Daily("app", 2));

    const auto stopped = Retain(compress, kStoppingRetain, {"QLOG_RETAIN_STOP_AT=" + c.step});
    EXPECT_EQ(stopped.exitCode, kKilled);
    std::vector<std::string> expected = {Daily("app", 2), plain, plain + c.leftBehind};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(qtest::ListFolder(LogFolder()), expected);
    EXPECT_TRUE(qtest::ReadFileBytes(InLog(plain)) == written[plain]) << "the original changed";

    const auto next = Retain(c.nextRun);
    EXPECT_EQ(next.out, c.finishing);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.exitCode, 0);
    if (c.compressedInTheEnd) {
      EXPECT_EQ(qtest::ListFolder(LogFolder()), (std::vector<std::string>{gz, Daily("app", 2)}));
      ExpectCompressedCopy(plain);
    } else {
      EXPECT_EQ(qtest::ListFolder(LogFolder()), (std::vector<std::string>{plain, Daily("app", 2)}));
      EXPECT_TRUE(qtest::ReadFileBytes(InLog(plain)) == written[plain]);
    }
  }
}

// ---- a .log.gz beside its .log ------------------------------------------------------

// A .log beside its .log.gz: left by a compression stopped after its rename,
// by a host whose clock was set back to a day already compressed, or by a
// file put back. The .gz is replaced only when all it holds is in the .log;
// other lines are joined in front of the .log's; a damaged .gz with other
// lines is kept, and so is the .log.
TEST_F(QlogRetain, GzBesideItsLogIsReplacedOnlyWhenTheLogHoldsAllOfIt) {
  const std::string plain = Daily("app", 10);
  const std::string gz = plain + ".gz";
  const std::string earlier = LogLines("earlier", 20);
  const std::string later = LogLines("later", 3);
  const std::string grown = later + NoisyBytes(400 * 1024);  // several rounds of reading
  const std::string packedEarlier = qtest::GzipBytes(earlier);
  std::string damaged = qtest::GzipBytes(earlier + NoisyBytes(1000));
  damaged[damaged.size() / 2] ^= 0x55;
  const std::string replacedCopy = "compress " + Shown(plain) + " to " + Shown(gz) +
                                   ", replacing the one an interrupted run left";
  const std::string replacedStart = "compress " + Shown(plain) + " to " + Shown(gz) +
                                    ", replacing the one that held only its start";
  const std::string joined = "join " + Shown(gz) + " and " + Shown(plain) + " into " +
                             Shown(plain) + ", the lines of " + Shown(gz) + " first";
  const std::string keptBoth = "qlog-retain: cannot compress " + Shown(plain) + ": " + Shown(gz) +
                               " beside it is not a whole gzip file, and may hold lines that " +
                               Shown(plain) + " does not; both are kept\n";
  struct Case {
    std::string what;
    std::string compressed;            // the .gz's bytes
    std::string log;                   // the .log's bytes
    std::vector<std::string> actions;  // "compress ...", "join ..."
    std::string failure;               // on standard error; then both stay as they are
    std::string inTheEnd;              // what the one .gz left holds
  };
  const std::vector<Case> cases = {
      {"a whole copy", qtest::GzipBytes(later), later, {replacedCopy}, "", later},
      {"a copy cut short",
       qtest::GzipBytes(grown).substr(0, qtest::GzipBytes(grown).size() / 2),
       grown,
       {replacedStart},
       "",
       grown},
      {"a copy made before the log grew",
       qtest::GzipBytes(LogLines("later", 2)),
       later,
       {replacedStart},
       "",
       later},
      {"an empty file", "", later, {replacedStart}, "", later},
      // Bytes that are no gzip data may be someone's lines.
      {"a whole copy with bytes after it",
       qtest::GzipBytes(later) + "\x1f\x8b junk",
       later,
       {},
       keptBoth,
       ""},
      {"other lines", packedEarlier, later, {joined, replacedStart}, "", earlier + later},
      {"other lines in two members",
       packedEarlier + qtest::GzipBytes(grown),
       later,
       {joined, replacedStart},
       "",
       earlier + grown + later},
      {"other lines after the log's",
       qtest::GzipBytes(later + earlier),
       later,
       {joined, replacedStart},
       "",
       later + earlier + later},
      {"other lines, damaged", damaged, later, {}, keptBoth, ""},
      {"other lines, cut short",
       packedEarlier.substr(0, packedEarlier.size() - 9),
       later,
       {},
       keptBoth,
       ""},
      // Whole members before it make no cut member whole.
      {"other lines in two members, the second cut short",
       packedEarlier + qtest::GzipBytes(grown).substr(0, qtest::GzipBytes(grown).size() - 9),
       later,
       {},
       keptBoth,
       ""},
      {"other lines in two members, the second cut in its header",
       packedEarlier + qtest::GzipBytes(grown).substr(0, 6),
       later,
       {},
       keptBoth,
       ""},
      {"no gzip file", "not gzip at all\n", later, {}, keptBoth, ""},
      {"no gzip file, like the log's start", later.substr(0, 20), later, {}, keptBoth, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyLogFolder();
    Write(plain, c.log);
    Write(gz, c.compressed);
    const std::string readBefore = ReaderView(plain);
    const int failed = c.failure.empty() ? 0 : 1;
    const int compressed = c.failure.empty() ? 1 : 0;

    const auto dryRun = Retain({"--compress-older-than", "7", "--dry-run"});
    std::string said;
    for (const std::string& action : c.actions) said += "would " + action + "\n";
    EXPECT_EQ(dryRun.out, said + "dry run, nothing changed: 0 to delete, " +
                              std::to_string(compressed) +
                              " to compress, 0 held by a running log, 0 temporary to remove\n");
    EXPECT_EQ(dryRun.err, c.failure);
    EXPECT_EQ(dryRun.exitCode, failed);
    EXPECT_EQ(Contents(), written);

    const auto result = Retain({"--compress-older-than", "7"});
    said.clear();
    for (const std::string& action : c.actions) {
      said += (action.rfind("join", 0) == 0 ? "joined" + action.substr(4)
                                            : "compressed" + action.substr(8)) +
              "\n";
    }
    EXPECT_EQ(result.out, said + Summary(0, compressed, 0, 0, failed));
    EXPECT_EQ(result.err, c.failure);
    EXPECT_EQ(result.exitCode, failed);
    if (!c.failure.empty()) {
      EXPECT_EQ(Contents(), written) << "both are kept as they were";
      EXPECT_TRUE(ReaderView(plain) == readBefore);
      continue;
    }
    EXPECT_EQ(qtest::ListFolder(LogFolder()), std::vector<std::string>{gz});
    const Gunzipped left = Gunzip(InLog(gz));  // one whole member
    EXPECT_TRUE(left.ok);
    EXPECT_TRUE(left.bytes == c.inTheEnd) << "lines lost or read twice";
    EXPECT_EQ(left.storedName, plain);
  }
}

// A join stopped after any of its steps leaves every line of both parts
// where a reader finds it, none twice, and the next run finishes it. Where
// the parts overlap in time, the steps that put the .gz in time order are
// stopped after too; a run stopped before it has ordered the .gz leaves
// the day in the parts' order (the .gz's first), as the next run finds no
// two parts any more.
TEST_F(QlogRetain, JoinStoppedBetweenStepsLosesNoLineAndTheNextRunFinishes) {
  const std::string plain = Daily("app", 10);
  const std::string gz = plain + ".gz";
  struct Parts {
    std::string what;
    std::string compressed, log;
    std::string ordered;  // the day in time order
  };
  const std::string g0800 = OpeningBytes("gz", TimesFrom(8, 200)) + NoisyBytes(300 * 1024);
  const std::string g1200 = OpeningBytes("gz", TimesFrom(12, 20));
  const std::string l1000 = OpeningBytes("log", TimesFrom(10, 30));
  const std::vector<Parts> parts = {
      {"apart in time", LogLines("earlier", 20) + NoisyBytes(300 * 1024), LogLines("later", 3), ""},
      {"overlapping in time", g0800 + g1200, l1000, g0800 + l1000 + g1200},
  };
  for (const Parts& p : parts) {
    std::vector<std::string> steps = {"held", "joined-temporary-written", "joined",
                                      "temporary-written", "renamed"};
    if (!p.ordered.empty()) {
      steps.insert(steps.end(), {"ordered-temporary-written", "emptied", "ordered"});
    }
    const std::string both = p.compressed + p.log;
    for (const std::string& step : steps) {
      SCOPED_TRACE(p.what + ", stopped at " + step);
      EmptyLogFolder();
      Write(plain, p.log);
      Write(gz, qtest::GzipBytes(p.compressed));

      const auto stopped =
          Retain({"--compress-older-than", "7"}, kStoppingRetain, {"QLOG_RETAIN_STOP_AT=" + step});
      EXPECT_EQ(stopped.exitCode, kKilled);
      EXPECT_TRUE(ReaderView(plain) == (step == "ordered" ? p.ordered : both))
          << "lines lost or read twice";

      const auto next = Retain({"--delete-older-than", "30"});
      EXPECT_EQ(next.err, "");
      EXPECT_EQ(next.exitCode, 0);
      EXPECT_EQ(qtest::ListFolder(LogFolder()), std::vector<std::string>{gz}) << next.out;
      const Gunzipped left = Gunzip(InLog(gz));
      EXPECT_TRUE(left.ok);
      const bool orderedInTheEnd =
          !p.ordered.empty() &&
          (step == "held" || step == "joined-temporary-written" || step == "ordered");
      EXPECT_TRUE(left.bytes == (orderedInTheEnd ? p.ordered : both)) << next.out;
    }
  }
}

// A join keeps the day in time order where its parts overlap: the
// openings (a header block with its lines) of the .gz and of the .log are
// merged by the time of each one's first message, each part in its own
// order, the .gz's first on equal times; an opening is never split, one
// without a message stays after the one before it, and a part whose last
// line was cut by a crash has that opening written last.
TEST_F(QlogRetain, JoinMergesTheOpeningsOfBothPartsByTime) {
  const std::string plain = Daily("app", 10);
  const std::string gz = plain + ".gz";
  auto opening = [](const std::string& what, const std::vector<std::string>& times) {
    return OpeningBytes(what, times);
  };
  const std::string headerOnly = OpeningBytes("nothing", {});
  const std::string cut = "08:31:00   ERR   cut by a cra";
  struct Case {
    std::string what;
    std::vector<std::string> compressed;  // its openings, in the order of the file
    std::vector<std::string> log;
    std::vector<std::string> joined;  // the same openings, as the joined day has them
  };
  const std::string g0830 = opening("gz", {"08:30:00"});
  const std::string g1000 = opening("gz", {"10:00:00", "11:00:00", "12:00:00"});
  const std::string l0800 = opening("log", {"08:00:00"});
  const std::string l0900 = opening("log", {"09:00:00"});
  const std::string g1000b = opening("gz", {"10:00:00"});
  const std::string l1000 = opening("log", {"10:00:00"});
  const std::string g0700 = opening("gz", {"07:00:00"});
  const std::string g1200 = opening("gz", {"12:00:00"});
  const std::string l0600 = "06:00:00   INF   before any header\r\n";
  const std::string l1300 = opening("log", {"13:00:00", "09:00:00"});
  const std::string g0800cut = opening("gz", {"08:00:00"}) + cut;
  const std::string l0700cut = opening("log", {"07:00:00"}) + cut;
  const std::string g0800 = opening("gz", {"08:00:00"});
  const std::vector<Case> cases = {
      {"overlapping parts", {g0830, g1000}, {l0800, l0900}, {l0800, g0830, l0900, g1000}},
      {"equal times", {g1000b}, {l1000}, {g1000b, l1000}},
      {"an opening without a message",
       {g0700, headerOnly, g1200},
       {l0900},
       {g0700, headerOnly, l0900, g1200}},
      {"lines before the first header block", {g0800}, {l0600, l1300}, {l0600, g0800, l1300}},
      {"the .gz's last line cut", {g0800cut}, {l0900}, {l0900, g0800cut}},
      {"the .log's last line cut", {g0800}, {l0700cut}, {g0800, l0700cut}},
      {"parts that do not overlap", {g0700, g0800}, {l0900, l1000}, {g0700, g0800, l0900, l1000}},
  };
  auto joinAll = [](const std::vector<std::string>& parts) {
    std::string bytes;
    for (const std::string& part : parts) bytes += part;
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyLogFolder();
    Write(plain, joinAll(c.log));
    Write(gz, qtest::GzipBytes(joinAll(c.compressed)));
    const bool reordered = joinAll(c.joined) != joinAll(c.compressed) + joinAll(c.log);
    const std::string join = " " + Shown(gz) + " and " + Shown(plain) + " into " + Shown(plain) +
                             ", the lines of " + Shown(gz) + " first\n";
    const std::string compress = " " + Shown(plain) + " to " + Shown(gz) +
                                 ", replacing the one that held only its start" +
                                 (reordered ? ", in time order" : "") + "\n";
    const auto dryRun = Retain({"--compress-older-than", "7", "--dry-run"});
    EXPECT_EQ(dryRun.out, "would join" + join + "would compress" + compress +
                              "dry run, nothing changed: 0 to delete, 1 to compress, 0 held by a "
                              "running log, 0 temporary to remove\n");
    const auto result = Retain({"--compress-older-than", "7"});
    EXPECT_EQ(result.out, "joined" + join + "compressed" + compress + Summary(0, 1, 0, 0, 0));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(qtest::ListFolder(LogFolder()), std::vector<std::string>{gz});
    const Readable left = SystemGunzip(InLog(gz));
    EXPECT_TRUE(left.whole);
    EXPECT_TRUE(left.bytes == joinAll(c.joined)) << left.bytes;
  }
}

// A .gz put back (from a backup, say) while a run joins the day holds
// lines the joined .log does not: the run reads the .gz again before it
// replaces it, finds it changed and keeps both for the next run.
TEST_F(QlogRetain, GzPutBackWhileADayIsJoinedIsNeverReplaced) {
  const std::string plain = Daily("app", 10);
  const std::string gz = plain + ".gz";
  const std::string earlier = LogLines("earlier", 20);
  const std::string later = LogLines("later", 3);
  const std::string restored = qtest::GzipBytes(LogLines("restored", 7));
  Write(plain, later);
  Write(gz, qtest::GzipBytes(earlier));
  const std::string paused = dir / "paused";
  qtest::RunOptions options;
  options.workingDirectory = dir.path;
  options.environment = {"QLOG_RETAIN_PAUSE_AT=joined:" + paused};
  auto run = qtest::StartProcess(qtest::SiblingProgram(kStoppingRetain),
                                 {"--compress-older-than", "7"}, options);
  const bool reached = qtest::WaitForFile(paused);
  if (reached) qtest::WriteFileBytes(InLog(gz), restored);
  std::remove(paused.c_str());
  const auto result = qtest::WaitProcess(run);
  ASSERT_TRUE(reached) << result.out << result.err;

  EXPECT_EQ(result.out, "joined " + Shown(gz) + " and " + Shown(plain) + " into " + Shown(plain) +
                            ", the lines of " + Shown(gz) + " first\n" + Summary(0, 0, 0, 0, 1));
  EXPECT_EQ(result.err, "qlog-retain: cannot compress " + Shown(plain) + ": " + Shown(gz) +
                            " changed while it was joined\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(qtest::ReadFileBytes(InLog(gz)) == restored) << "the .gz put back was replaced";
  EXPECT_TRUE(qtest::ReadFileBytes(InLog(plain)) == earlier + later);
}

#if !defined(_WIN32)
// A link planted under the temporary's name after the run removed what had
// it, and before the run creates it (the moment a test build pauses at),
// is never written through: the temporary is made anew or not at all.
TEST_F(QlogRetain, LinkPlantedWhereTheTemporaryGoesIsNeverWrittenThrough) {
  const std::string plain = Daily("app", 10);
  const std::string gz = plain + ".gz";
  const std::string victim = dir / "victim.txt";
  const std::string victimBytes = "not to be written through a link\n";
  const std::string paused = dir / "paused";
  for (const bool joining : {false, true}) {
    SCOPED_TRACE(joining ? "joining" : "compressing");
    EmptyLogFolder();
    Write(plain, LogLines("later", 3));
    if (joining) Write(gz, qtest::GzipBytes(LogLines("earlier", 20)));
    Write(gz + ".tmp", "left behind");
    qtest::WriteFileBytes(victim, victimBytes);
    const Folder before = Contents();

    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = {"QLOG_RETAIN_PAUSE_AT=temporary-cleared:" + paused};
    auto run = qtest::StartProcess(qtest::SiblingProgram(kStoppingRetain),
                                   {"--compress-older-than", "7"}, options);
    const bool reached = qtest::WaitForFile(paused);
    if (reached) {
      EXPECT_EQ(symlink(victim.c_str(), InLog(gz + ".tmp").c_str()), 0);
    }
    std::remove(paused.c_str());
    const auto result = qtest::WaitProcess(run);
    ASSERT_TRUE(reached) << result.out << result.err;

    EXPECT_EQ(result.err, "qlog-retain: cannot compress " + Shown(plain) + ": " +
                              (joining ? "cannot join it with " + Shown(gz) + ": " : "") +
                              "cannot create " + Shown(gz + ".tmp") + ": File exists\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(qtest::ReadFileBytes(victim), victimBytes) << "written through the link";
    Folder expected = before;
    expected.erase(gz + ".tmp");
    Folder after = Contents();
    after.erase(gz + ".tmp");  // the link (read through by the test)
    EXPECT_EQ(after, expected);
  }
}
#endif

// While qlog-retain works on a file it holds it as a log would: a LogOpen
// of the file fails until it is done. (The file is today's, under a second
// name dated last week, because LogOpen opens only today's file.)
TEST_F(QlogRetain, NoLogCanOpenAFileWhileItIsWorkedOn) {
  struct Case {
    std::string step;
    std::vector<std::string> args;
    std::string leftOfTheAlias;  // what is left of the second name in the end
  };
  const std::string alias = Daily("svc", 7);
  const std::vector<Case> cases = {
      {"held", {"--delete-older-than", "3"}, ""},
      {"temporary-written", {"--compress-older-than", "3"}, alias + ".gz"},
      {"renamed", {"--compress-older-than", "3"}, alias + ".gz"},
  };
  const std::string today = qtest::LogPathFor(dir.path, "svc", qtest::Today());
  const std::string paused = dir / "paused";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const auto host =
        qtest::RunScenario(dir.path, {"open", "0", "svc", "print", "4", "before", c.step, "close"});
    ASSERT_EQ(host.err, "open=0\n");
    const std::string before = qtest::ReadFileBytes(today);
    LinkHeldFile(today, InLog(alias));

    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = {"QLOG_RETAIN_PAUSE_AT=" + c.step + ":" + paused};
    auto retain = qtest::StartProcess(qtest::SiblingProgram(kStoppingRetain), c.args, options);
    const bool reached = qtest::WaitForFile(paused);
    const auto refused = qtest::RunScenario(
        dir.path, {"open", "0", "svc", "print", "4", "while", "paused", "close"});
    std::remove(paused.c_str());
    const auto result = qtest::WaitProcess(retain);
    ASSERT_TRUE(reached) << result.out << result.err;

    EXPECT_EQ(refused.err, "open=1\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(qtest::ReadFileBytes(today), before);
    std::vector<std::string> expected = {"svc_" + qtest::FileDate(qtest::Today()) + ".log"};
    if (!c.leftOfTheAlias.empty()) expected.insert(expected.begin(), c.leftOfTheAlias);
    EXPECT_EQ(qtest::ListFolder(LogFolder()), expected);
    if (!c.leftOfTheAlias.empty()) {
      const Gunzipped gz = Gunzip(InLog(c.leftOfTheAlias));
      EXPECT_TRUE(gz.ok);
      EXPECT_TRUE(gz.bytes == before);
      std::remove(InLog(c.leftOfTheAlias).c_str());
    }
  }
}

// Two runs at once: while the first works on a day the second finds its
// .log held and leaves the day alone, the first one's temporary too; the
// first then finishes as if alone.
TEST_F(QlogRetain, OverlappingRunsNeverWorkOnOneDayAtOnce) {
  const std::string plain = Daily("app", 10);
  const std::string gz = plain + ".gz";
  const std::string earlier = LogLines("earlier", 20);
  const std::string later = LogLines("later", 3) + NoisyBytes(100 * 1024);
  const std::string kept = "kept " + Shown(plain) + ": a running log holds it\n";
  const std::vector<std::string> compress = {"--compress-older-than", "7"};
  struct Case {
    std::string step;
    std::vector<std::string> firstArgs, secondArgs;
    bool joining;  // a .gz of other lines beside the .log
    std::string firstSaid;
  };
  const std::string compressed = "compressed " + Shown(plain) + " to " + Shown(gz);
  const std::string joined = "joined " + Shown(gz) + " and " + Shown(plain) + " into " +
                             Shown(plain) + ", the lines of " + Shown(gz) + " first\n";
  const std::vector<Case> cases = {
      {"held",
       {"--delete-older-than", "3"},
       {"--delete-older-than", "3"},
       false,
       "deleted " + Shown(plain) + "\n" + Summary(1, 0, 0, 0, 0)},
      {"temporary-written", compress, compress, false, compressed + "\n" + Summary(0, 1, 0, 0, 0)},
      {"temporary-written",
       compress,
       {"--delete-older-than", "3"},
       false,
       compressed + "\n" + Summary(0, 1, 0, 0, 0)},
      {"joined-temporary-written", compress, compress, true,
       joined + compressed + ", replacing the one that held only its start\n" +
           Summary(0, 1, 0, 0, 0)},
  };
  const std::string paused = dir / "paused";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step + " then " + c.secondArgs[0]);
    EmptyLogFolder();
    Write(plain, later);
    if (c.joining) Write(gz, qtest::GzipBytes(earlier));
    const Folder before = Contents();

    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = {"QLOG_RETAIN_PAUSE_AT=" + c.step + ":" + paused};
    auto first = qtest::StartProcess(qtest::SiblingProgram(kStoppingRetain), c.firstArgs, options);
    const bool reached = qtest::WaitForFile(paused);
    const Folder meanwhile = Contents();
    const auto second = Retain(c.secondArgs);
    const Folder afterSecond = Contents();
    std::remove(paused.c_str());
    const auto firstResult = qtest::WaitProcess(first);
    ASSERT_TRUE(reached) << firstResult.out << firstResult.err;

    EXPECT_EQ(second.out, kept + Summary(0, 0, 1, 0, 0));
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(afterSecond, meanwhile) << "the second run changed the folder";
    EXPECT_EQ(firstResult.out, c.firstSaid);
    EXPECT_EQ(firstResult.err, "");
    EXPECT_EQ(firstResult.exitCode, 0);
    if (c.firstArgs == compress) {
      EXPECT_EQ(qtest::ListFolder(LogFolder()), std::vector<std::string>{gz});
      const Gunzipped left = Gunzip(InLog(gz));
      EXPECT_TRUE(left.ok);
      EXPECT_TRUE(left.bytes == (c.joining ? earlier : "") + later);
    } else {
      EXPECT_TRUE(qtest::ListFolder(LogFolder()).empty());
    }
  }
}

#if !defined(_WIN32)
// The case first seen: a run held up at its lock (the test build pauses it
// there, after it opened the .log) while another run joins the .gz with
// the .log and compresses the day. The late run then holds the .log that
// the join replaced; it must see that the name no longer names it, and
// find the day done: no line twice, no failure. (Held up by a pause until
// the other run has ended, not by a fixed delay that a slow disk's
// fsyncs could outlast.)
TEST_F(QlogRetain, RunHeldUpAtItsLockFindsTheDayJoinedByAnotherAndDoublesNothing) {
  const std::string plain = Daily("app", 10);
  const std::string gz = plain + ".gz";
  const std::string earlier = OpeningBytes("earlier", TimesFrom(8, 3000));
  const std::string later = OpeningBytes("later", TimesFrom(13, 4000));
  const std::vector<std::string> compress = {"--compress-older-than", "7"};
  Write(plain, later);
  Write(gz, qtest::GzipBytes(earlier));

  const std::string paused = dir / "paused";
  qtest::RunOptions options;
  options.workingDirectory = dir.path;
  options.environment = {"QLOG_RETAIN_PAUSE_AT=opened-for-hold:" + paused};
  auto late = qtest::StartProcess(qtest::SiblingProgram(kStoppingRetain), compress, options);
  const bool reached = qtest::WaitForFile(paused);
  const auto first = Retain(compress);
  std::remove(paused.c_str());
  const auto lateResult = qtest::WaitProcess(late);
  ASSERT_TRUE(reached) << lateResult.out << lateResult.err;

  EXPECT_EQ(first.out, "joined " + Shown(gz) + " and " + Shown(plain) + " into " + Shown(plain) +
                           ", the lines of " + Shown(gz) + " first\ncompressed " + Shown(plain) +
                           " to " + Shown(gz) + ", replacing the one that held only its start\n" +
                           Summary(0, 1, 0, 0, 0));
  EXPECT_EQ(first.exitCode, 0);
  // The late run got its lock on the file the join had replaced, the first
  // run being done with it: a lock refused would have been said ("kept
  // ...: a running log holds it") and counted.
  EXPECT_EQ(lateResult.out, Summary(0, 0, 0, 0, 0));
  EXPECT_EQ(lateResult.err, "");
  EXPECT_EQ(lateResult.exitCode, 0);
  EXPECT_EQ(qtest::ListFolder(LogFolder()), std::vector<std::string>{gz});
  const Readable left = SystemGunzip(InLog(gz));
  EXPECT_TRUE(left.whole);
  EXPECT_EQ(left.bytes.size(), earlier.size() + later.size());
  EXPECT_TRUE(left.bytes == earlier + later) << "lines lost or read twice";
}
#endif

// Many runs at once over a folder of days in every form (a .log alone, a
// .log beside a .gz of other lines, of a copy, of its start, a .gz alone, a
// temporary left behind, days old enough to go), a few rounds: each day
// ends as one .gz holding each of its lines once, no run fails, and
// between them the runs compress each day once, delete each file once and
// remove each temporary once.
TEST_F(QlogRetain, ManyRunsAtOnceDoEachDaysWorkOnceAndKeepEveryLineOnce) {
  constexpr int kRuns = 8;
  constexpr int kRounds = 3;
  const std::vector<std::string> args = {"--delete-older-than", "40", "--compress-older-than", "7"};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EmptyLogFolder();
    std::map<std::string, std::string> expected;  // .gz name -> its lines in the end
    int toCompress = 0;
    int temporaries = 0;
    for (int kind = 0; kind < 18; ++kind) {
      const int age = 8 + kind;
      const std::string plain = Daily("app", age);
      const std::string what = "day " + std::to_string(age);
      const std::string early = OpeningBytes(what + " early", TimesFrom(6, 200 + 10 * kind));
      const std::string late = OpeningBytes(what, TimesFrom(14, 300 + 10 * kind)) +
                               (kind % 3 == 0 ? NoisyBytes(64 * 1024) : "");
      const std::string evening = OpeningBytes(what + " evening", TimesFrom(20, 40));
      switch (kind % 6) {
        case 0: Write(plain, late); break;
        case 1:
          Write(plain, late);
          // Once the .gz's openings come before and after the .log's: the
          // joined day is then put in time order.
          Write(plain + ".gz", qtest::GzipBytes(kind == 7 ? early + evening : early));
          break;
        case 2:
          Write(plain, late);
          Write(plain + ".gz", qtest::GzipBytes(late));
          break;
        case 3:
          Write(plain, late);
          Write(plain + ".gz", qtest::GzipBytes(late.substr(0, 900)));
          break;
        case 4: Write(plain + ".gz", qtest::GzipBytes(late)); break;
        case 5:
          Write(plain, late);
          Write(plain + ".gz.tmp", "\x1f\x8b\x08 left behind");
          ++temporaries;
          break;
      }
      expected[plain + ".gz"] = (kind % 6 == 1 ? early : "") + late + (kind == 7 ? evening : "");
      if (kind % 6 != 4) ++toCompress;
    }
    for (int age : {41, 50}) {
      WriteLog(Daily("app", age));
      WriteLog(Daily("app", age, ".log.gz"));
    }
    WriteLog(Daily("app", 60, ".log.gz"));

    std::vector<qtest::BackgroundProcess> runs;
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(qtest::StartProcess(qtest::SiblingProgram("qlog-retain"), args, options));
    }
    int compressed = 0;
    int deleted = 0;
    int removed = 0;
    auto count = [](const std::string& out, const std::string& start) {
      int n = 0;
      for (std::size_t at = 0; (at = out.find("\n" + start, at)) != std::string::npos; ++at) ++n;
      return n;
    };
    for (auto& run : runs) {
      const auto result = qtest::WaitProcess(run);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exitCode, 0) << result.out;
      const std::string out = "\n" + result.out;
      compressed += count(out, "compressed ");
      deleted += count(out, "deleted ");
      removed += count(out, "removed ");
    }
    EXPECT_EQ(compressed, toCompress);
    EXPECT_EQ(deleted, 5);
    EXPECT_EQ(removed, temporaries);

    std::vector<std::string> names;
    for (const auto& [name, bytes] : expected) names.push_back(name);
    EXPECT_EQ(qtest::ListFolder(LogFolder()), names);
    for (const auto& [name, bytes] : expected) {
      SCOPED_TRACE(name);
      const Readable left = SystemGunzip(InLog(name));
      EXPECT_TRUE(left.whole);
      EXPECT_EQ(left.bytes.size(), bytes.size());
      EXPECT_TRUE(left.bytes == bytes) << "lines lost or read twice";
    }
  }
}

TEST_F(QlogRetain, TemporariesLeftBehindAreRemovedButTodaysAreNot) {
  WriteLog(Daily("app", 3));
  Write(Daily("app", 3, ".log.gz.tmp"), "\x1f\x8b\x08 cut short");
  Write(Daily("app", 5, ".log.gz.tmp"), "\x1f\x8b\x08");  // its .log is gone
  Write(Daily("app", 0, ".log.gz.tmp"), "today's");
  WriteLog(Daily("app", 0));

  const auto result = Retain({"--delete-older-than", "30"});
  EXPECT_EQ(result.out, "removed " + Shown(Daily("app", 5, ".log.gz.tmp")) +
                            ", left by an interrupted run\n" + "removed " +
                            Shown(Daily("app", 3, ".log.gz.tmp")) +
                            ", left by an interrupted run\n" + Summary(0, 0, 0, 2, 0));
  EXPECT_EQ(result.exitCode, 0);
  Folder expected = written;
  expected.erase(Daily("app", 3, ".log.gz.tmp"));
  expected.erase(Daily("app", 5, ".log.gz.tmp"));
  EXPECT_EQ(Contents(), expected);
}

#if !defined(_WIN32)
// The calls that write, flush, rename and remove files, one per line, as
// strace records them: "fsync log/app.log.gz.tmp", "rename A B", "fsync
// log" (a folder), "unlink log/app.log", "write ...". Descriptors are
// named by the path they were opened with.
std::vector<std::string> DurableCalls(const std::string& trace) {
  std::vector<std::string> calls;
  std::map<int, std::string> opened;
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    const std::size_t paren = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    if (paren == std::string::npos || equals == std::string::npos) continue;
    const std::string call = line.substr(0, paren);
    const long result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
    std::vector<std::string> quoted;  // the paths among the arguments
    for (std::size_t q = line.find('"', paren); q != std::string::npos && q < equals;) {
      const std::size_t close = line.find('"', q + 1);
      if (close == std::string::npos) break;
      quoted.push_back(line.substr(q + 1, close - q - 1));
      q = line.find('"', close + 1);
    }
    const int fd = std::atoi(line.c_str() + paren + 1);
    if (call == "openat" && result >= 0 && !quoted.empty()) {
      opened[static_cast<int>(result)] = quoted[0];
    } else if (call == "close") {
      opened.erase(fd);
    } else if ((call == "write" || call == "fsync" || call == "fdatasync") && result >= 0 &&
               opened.count(fd) != 0) {
      calls.push_back((call == "write" ? "write " : "fsync ") + opened[fd]);
    } else if (call.rfind("rename", 0) == 0 && result == 0 && quoted.size() == 2) {
      calls.push_back("rename " + quoted[0] + " " + quoted[1]);
    } else if (call.rfind("unlink", 0) == 0 && result == 0 && !quoted.empty()) {
      calls.push_back("unlink " + quoted[0]);
    } else if (call == "truncate" && result == 0 && !quoted.empty()) {
      calls.push_back("truncate " + quoted[0]);
    }
  }
  return calls;
}

// The steps that make a compression (and a join) survive a crash come in
// the order that makes it so, as the system calls show: the temporary
// written, flushed to the disk, renamed into place, the folder synced, and
// only then the .log removed (and the folder synced again).
TEST_F(QlogRetain, DurableStepsComeInTheirOrder) {
  const char strace[] = "/usr/bin/strace";
  if (!qtest::FileExists(strace)) GTEST_SKIP() << "needs strace (Debian package strace)";
  const std::string plain = Shown(Daily("app", 10));
  const std::string temporary = plain + ".gz.tmp";
  const std::vector<std::string> compressing = {
      "write " + temporary, "fsync " + temporary, "rename " + temporary + " " + plain + ".gz",
      "fsync log",          "unlink " + plain,    "fsync log"};
  std::vector<std::string> joining = {"write " + temporary, "fsync " + temporary,
                                      "rename " + temporary + " " + plain, "fsync log"};
  joining.insert(joining.end(), compressing.begin(), compressing.end());
  // Where the parts overlap in time, the .gz is then written again in time
  // order; the .log is emptied (durably) before that .gz takes its place.
  // (The joined .log is held, and flushed, through the descriptor opened
  // on it while it still had the temporary's name.)
  std::vector<std::string> ordering(joining.begin(), joining.end() - 2);
  ordering.insert(
      ordering.end(),
      {"write " + temporary, "fsync " + temporary, "truncate " + plain, "fsync " + temporary,
       "rename " + temporary + " " + plain + ".gz", "fsync log", "unlink " + plain, "fsync log"});
  struct Case {
    std::string what;
    std::string beside;  // what the .gz beside the .log holds, if there is one
    std::vector<std::string> steps;
  };
  const std::string later = LogLines("later", 3) + NoisyBytes(600 * 1024);
  const std::string overlapping =
      OpeningBytes("gz", TimesFrom(8, 20)) + OpeningBytes("gz", TimesFrom(12, 20));
  for (const Case& c : {Case{"compressing", "", compressing},
                        Case{"joining, then compressing", LogLines("earlier", 20), joining},
                        Case{"joining, compressing, ordering", overlapping, ordering}}) {
    SCOPED_TRACE(c.what);
    EmptyLogFolder();
    Write(Daily("app", 10),
          c.steps == ordering ? OpeningBytes("log", TimesFrom(10, 3)) + later : later);
    if (!c.beside.empty()) Write(Daily("app", 10, ".log.gz"), qtest::GzipBytes(c.beside));
    const std::string trace = dir / "trace";
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer cannot run traced
    const auto traced = qtest::RunProcess(
        strace,
        {"-qq", "-o", trace, "-e",
         "trace=openat,write,fsync,fdatasync,close,rename,renameat,renameat2,unlink,"
         "unlinkat,truncate",
         qtest::SiblingProgram("qlog-retain"), "--compress-older-than", "7"},
        options);
    if (traced.exitCode != 0 && traced.out.empty()) {
      GTEST_SKIP() << "strace cannot trace here: " << traced.err;
    }
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    const std::vector<std::string> calls = DurableCalls(qtest::ReadFileBytes(trace));
    // The steps, in this order, among the calls; and no write to the
    // temporary between its flush and its rename.
    std::size_t next = 0;
    bool flushed = false;
    std::string seen;
    for (const std::string& call : calls) {
      seen += call + "\n";
      if (flushed && call == "write " + temporary) ADD_FAILURE() << "written after its flush";
      if (call == "fsync " + temporary) flushed = true;
      if (call.rfind("rename " + temporary + " ", 0) == 0) flushed = false;
      if (next < c.steps.size() && call == c.steps[next]) ++next;
    }
    EXPECT_EQ(next, c.steps.size()) << "steps out of order or missing; the calls were:\n" << seen;
  }
}
#endif

// ---- what is not a daily log file -----------------------------------------------------

TEST_F(QlogRetain, NamesThatOnlyLookLikeLogsStay) {
  const std::vector<std::string> names = {"app.log",
                                          "app_.log",
                                          "app20200101.log",
                                          "app-20200101.log",
                                          "app_2020011.log",
                                          "app_2020010a.log",
                                          "app_20201301.log",
                                          "app_20200230.log",
                                          "app_00000101.log",
                                          "app_20200101.LOG",
                                          "app_20200101.txt",
                                          "app_20200101.log.bak",
                                          "app_20200101.log~",
                                          "app_20200101.log.gz.gz",
                                          "app_20200101.log.tmp",
                                          "app_20200101.log.gz.tmp.old",
                                          "notes.log.gz.tmp",
                                          "app_20200101.gz",
                                          "app_20200101"};
  for (const std::string& name : names) Write(name, "not a log: " + name);
  // A folder with a log's name is no log file either.
  qtest::MakeFolder(InLog("old_20200101.log"));
  qtest::WriteFileBytes(InLog("old_20200101.log") + sep + "inside_20200101.log", "x");

  const auto result = Retain({"--delete-older-than", "0", "--compress-older-than", "0"});
  EXPECT_EQ(result.out, Summary(0, 0, 0, 0, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  Folder expected = written;
  expected["old_20200101.log"] = "";  // ReadFileBytes of a folder
  EXPECT_EQ(Contents(), expected);
  EXPECT_TRUE(qtest::FileExists(InLog("old_20200101.log") + sep + "inside_20200101.log"));
}

#if !defined(_WIN32)
// A symbolic link named like a daily file is never followed: where it
// leads is not the log's to change. Neither it nor a pipe, socket or device
// so named is touched; each is said to be left alone, once its day is due.
TEST_F(QlogRetain, LinksAndOtherFilesThatAreNotRegularAreLeftAlone) {
  const std::string outside = dir / "elsewhere";
  qtest::MakeFolder(outside);
  const std::string target = outside + sep + "kept.txt";
  const std::string victim = outside + sep + "victim.txt";
  qtest::WriteFileBytes(target, LogLines("elsewhere", 4));
  qtest::WriteFileBytes(victim, "not to be written through a link\n");
  WriteLog(Daily("app", 12));
  WriteLog(Daily("app", 20));
  WriteLog(Daily("app", 40, ".log.gz"));
  auto link = [&](const std::string& to, const std::string& fileName) {
    ASSERT_EQ(symlink(to.c_str(), InLog(fileName).c_str()), 0) << fileName;
  };
  link(target, Daily("app", 10));                 // a .log due to be compressed
  link(target, Daily("app", 40));                 // a .log due to be deleted
  link(target, Daily("app", 12, ".log.gz"));      // where the .gz of a real .log would go
  link("missing", Daily("db", 10));               // leading nowhere
  link(victim, Daily("app", 20, ".log.gz.tmp"));  // a temporary's name
  link(target, Daily("app", 2));                  // not due yet: not said
  ASSERT_EQ(mkfifo(InLog(Daily("pipe", 10)).c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(InLog(Daily("pipe", 11, ".log.gz")).c_str(), 0600), 0);

  const auto result = Retain({"--delete-older-than", "30", "--compress-older-than", "7"});

  const std::string link_ = ": a symbolic link, never followed\n";
  EXPECT_EQ(result.out, "left alone " + Shown(Daily("app", 40)) + link_ + "deleted " +
                            Shown(Daily("app", 40, ".log.gz")) + "\n" + "removed " +
                            Shown(Daily("app", 20, ".log.gz.tmp")) +
                            ", left by an interrupted run\n" + "compressed " +
                            Shown(Daily("app", 20)) + " to " + Shown(Daily("app", 20, ".log.gz")) +
                            "\n" + "left alone " + Shown(Daily("app", 12, ".log.gz")) + link_ +
                            "left alone " + Shown(Daily("pipe", 11, ".log.gz")) +
                            ": not a regular file\n" + "left alone " + Shown(Daily("app", 10)) +
                            link_ + "left alone " + Shown(Daily("db", 10)) + link_ + "left alone " +
                            Shown(Daily("pipe", 10)) + ": not a regular file\n" +
                            Summary(1, 1, 0, 1, 1));
  EXPECT_EQ(result.err, "qlog-retain: cannot compress " + Shown(Daily("app", 12)) + ": " +
                            Shown(Daily("app", 12, ".log.gz")) +
                            " is not a regular file, and is left alone\n");
  EXPECT_EQ(result.exitCode, 1);

  // What the links lead to is as it was, the links too, but the temporary.
  EXPECT_EQ(qtest::ReadFileBytes(target), LogLines("elsewhere", 4));
  EXPECT_EQ(qtest::ReadFileBytes(victim), "not to be written through a link\n");
  EXPECT_EQ(qtest::ListFolder(outside), (std::vector<std::string>{"kept.txt", "victim.txt"}));
  std::vector<std::string> expected = {Daily("app", 2),
                                       Daily("app", 10),
                                       Daily("app", 12),
                                       Daily("app", 12, ".log.gz"),
                                       Daily("app", 20, ".log.gz"),
                                       Daily("app", 40),
                                       Daily("db", 10),
                                       Daily("pipe", 10),
                                       Daily("pipe", 11, ".log.gz")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(qtest::ListFolder(LogFolder()), expected);
  for (const std::string& name : {Daily("app", 2), Daily("app", 10), Daily("app", 40),
                                  Daily("app", 12, ".log.gz"), Daily("db", 10)}) {
    struct stat status;
    ASSERT_EQ(lstat(InLog(name).c_str(), &status), 0) << name;
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << name;
  }
  EXPECT_EQ(qtest::ReadFileBytes(InLog(Daily("app", 12))), written[Daily("app", 12)]);
  ExpectCompressedCopy(Daily("app", 20));
}
#endif

// ---- failures -------------------------------------------------------------------------

TEST_F(QlogRetain, FolderThatCannotBeReadIsAFailure) {
  qtest::WriteFileBytes(dir / "plain-file", "x");
  for (const std::string& folder : {std::string("missing"), std::string("plain-file")}) {
    SCOPED_TRACE(folder);
    const auto result = Retain({"--delete-older-than", "3", folder});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    const std::string said = "qlog-retain: cannot read the folder " + folder + ": ";
    EXPECT_EQ(result.err.substr(0, said.size()), said) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

#if !defined(_WIN32)
// A folder under /tmp that any user can enter, removed again at the end:
// the build and the test's scratch folder may sit where an unprivileged
// user cannot go.
struct OpenFolder {
  OpenFolder() {
    char name[] = "/tmp/quillet-retain-XXXXXX";
    if (mkdtemp(name) != nullptr && chmod(name, 0755) == 0) path = name;
  }
  ~OpenFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// A .log that cannot be opened (here: no right to read it) is a failure,
// said with its reason, never taken for a file a running log holds. Run by
// root, qlog-retain runs as nobody, from a copy in a folder made for it.
TEST_F(QlogRetain, LogThatCannotBeOpenedIsAFailureNotAHold) {
  const bool root = geteuid() == 0;
  uid_t user = geteuid();
  gid_t group = getegid();
  if (root) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) {
      GTEST_SKIP() << "run by root, and there is no unprivileged user 'nobody' to run as";
    }
    if (!qtest::FileExists("/usr/bin/setpriv")) {
      GTEST_SKIP() << "run by root, and setpriv (Debian package util-linux) is missing";
    }
    user = nobody->pw_uid;
    group = nobody->pw_gid;
  }
  const OpenFolder place;
  ASSERT_FALSE(place.path.empty());
  const std::string program = place.path + "/qlog-retain";
  std::error_code copyError;
  std::filesystem::copy_file(qtest::SiblingProgram("qlog-retain"), program, copyError);
  ASSERT_FALSE(copyError) << copyError.message();
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const std::string log = place.path + "/log";
  ASSERT_TRUE(qtest::MakeFolder(log));
  ASSERT_EQ(chmod(log.c_str(), 0755), 0);
  ASSERT_EQ(chown(log.c_str(), user, group), 0);

  const std::string unreadable = Daily("app", 10);
  const std::string readable = Daily("db", 10);
  qtest::WriteFileBytes(log + "/" + unreadable, LogBytes(unreadable));
  ASSERT_EQ(chmod((log + "/" + unreadable).c_str(), 0), 0);  // root's own, or no right at all
  qtest::WriteFileBytes(log + "/" + readable, LogBytes(readable));
  ASSERT_EQ(chmod((log + "/" + readable).c_str(), 0644), 0);
  ASSERT_EQ(chown((log + "/" + readable).c_str(), user, group), 0);

  // A file a running log holds, readable by the user: it is kept, not failed.
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  auto host = qtest::StartScenario(place.path,
                                   {"open", "0", "svc", "touch", ready, "wait-for", go, "close"});
  if (!HostIsReady(host, ready, go)) return;
  const std::string today = qtest::LogPathFor(place.path, "svc", qtest::Today());
  const std::string held = Daily("svc", 7);
  EXPECT_EQ(chmod(today.c_str(), 0644), 0);
  LinkHeldFile(today, log + "/" + held);

  std::vector<std::string> args = {"--compress-older-than", "3"};
  std::string command = program;
  if (root) {
    command = "/usr/bin/setpriv";
    args.insert(args.begin(), {"--reuid=" + std::to_string(user),
                               "--regid=" + std::to_string(group), "--clear-groups", program});
  }
  qtest::RunOptions options;
  options.workingDirectory = place.path;
  const auto result = qtest::RunProcess(command, args, options);
  qtest::WriteFileBytes(go, "");
  EXPECT_EQ(qtest::WaitProcess(host).err, "open=0\n");

  EXPECT_EQ(result.err, "qlog-retain: cannot open " + Shown(unreadable) + ": Permission denied\n");
  EXPECT_EQ(result.out, "compressed " + Shown(readable) + " to " + Shown(readable + ".gz") + "\n" +
                            "kept " + Shown(held) + ": a running log holds it\n" +
                            Summary(0, 1, 1, 0, 1));
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(chmod((log + "/" + unreadable).c_str(), 0600), 0);
  EXPECT_EQ(qtest::ReadFileBytes(log + "/" + unreadable), LogBytes(unreadable));
  EXPECT_FALSE(qtest::FileExists(log + "/" + unreadable + ".gz.tmp"));
  EXPECT_TRUE(Gunzip(log + "/" + readable + ".gz").bytes == LogBytes(readable));
  struct stat status;  // written by the user it ran as
  ASSERT_EQ(stat((log + "/" + readable + ".gz").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, user);
}
#endif

TEST_F(QlogRetain, FileThatCannotBeCompressedIsReportedAndTheRestIsDone) {
  WriteLog(Daily("app", 10));
  WriteLog(Daily("db", 10));
  WriteLog(Daily("db", 40));
  // A folder where the .gz would go stops the rename into place.
  const std::string blocker = InLog(Daily("app", 10, ".log.gz"));
  qtest::MakeFolder(blocker);
  qtest::WriteFileBytes(blocker + sep + "keep", "x");

  const auto result = Retain({"--delete-older-than", "30", "--compress-older-than", "7"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "deleted " + Shown(Daily("db", 40)) + "\n" + "compressed " +
                            Shown(Daily("db", 10)) + " to " + Shown(Daily("db", 10, ".log.gz")) +
                            "\n" + Summary(1, 1, 0, 0, 1));
  const std::string said = "qlog-retain: cannot compress " + Shown(Daily("app", 10)) +
                           ": cannot rename " + Shown(Daily("app", 10, ".log.gz.tmp")) + " to " +
                           Shown(Daily("app", 10, ".log.gz")) + ": ";
  EXPECT_EQ(result.err.substr(0, said.size()), said) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  // The original stays whole, and no temporary is left.
  EXPECT_EQ(qtest::ReadFileBytes(InLog(Daily("app", 10))), written[Daily("app", 10)]);
  EXPECT_FALSE(qtest::FileExists(InLog(Daily("app", 10, ".log.gz.tmp"))));
  ExpectCompressedCopy(Daily("db", 10));
}

// ---- the command line -------------------------------------------------------------------

const char kUsageFirstLine[] =
    "usage: qlog-retain [--dry-run] [--delete-older-than DAYS] [--compress-older-than DAYS]\n";

TEST_F(QlogRetain, BadArgumentsAreRefusedAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::string nothing = "nothing to do: give --delete-older-than or --compress-older-than";
  const std::vector<Case> cases = {
      {{}, nothing},
      {{"--dry-run", "--name", "app"}, nothing},
      {{"--keep", "3"}, "unknown option '--keep'"},
      {{"-d", "3"}, "unknown option '-d'"},
      {{"--dry-run=yes", "--delete-older-than", "3"}, "option --dry-run takes no value"},
      {{"--delete-older-than"}, "option --delete-older-than needs a value"},
      {{"--compress-older-than"}, "option --compress-older-than needs a value"},
      {{"--delete-older-than", "3", "--name"}, "option --name needs a value"},
      {{"--delete-older-than", "-1"},
       "option --delete-older-than: '-1' is not a number of days (0 or more)"},
      {{"--delete-older-than", "7d"},
       "option --delete-older-than: '7d' is not a number of days (0 or more)"},
      {{"--compress-older-than="},
       "option --compress-older-than: '' is not a number of days (0 or more)"},
      {{"--delete-older-than", "+3"},
       "option --delete-older-than: '+3' is not a number of days (0 or more)"},
      {{"--delete-older-than=99999999"},
       "option --delete-older-than: '99999999' is not a number of days (0 or more)"},
      {{"--delete-older-than", "3", "log", "other"}, "more than one FOLDER: 'other'"},
      {{"--delete-older-than", "3", ""}, "FOLDER is empty"},
  };
  WriteLog(Daily("app", 100));
  for (const Case& c : cases) {
    const auto result = Retain(c.args);
    SCOPED_TRACE(c.problem);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), "qlog-retain: " + c.problem + "\n");
    EXPECT_EQ(result.err.substr(result.err.find('\n') + 1, sizeof kUsageFirstLine - 1),
              kUsageFirstLine);
  }
  EXPECT_EQ(Contents(), written);
}

TEST_F(QlogRetain, HelpAndVersion) {
  WriteLog(Daily("app", 100));
  // Anywhere before "--", and over any mistake, as every quillet tool.
  const std::vector<std::vector<std::string>> asked = {
      {"--help"}, {"-h"}, {"--delete-older-than", "3", "--help"}, {"--bogus", "-h"}};
  for (const auto& args : asked) {
    const auto help = Retain(args);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.substr(0, sizeof kUsageFirstLine - 1), kUsageFirstLine);
    EXPECT_NE(help.out.find("Exit status: 0 done, 1 something could not be done"),
              std::string::npos);
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--delete-older-than=3", "log", "--version"}}) {
    const auto version = Retain(args);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "qlog-retain (quillet) " QUILLET_VERSION "\n");
  }
  EXPECT_EQ(Contents(), written) << "nothing is done";
}

TEST_F(QlogRetain, DoubleDashLetsTheFolderStartWithADash) {
  const std::string odd = dir / "-odd";
  qtest::MakeFolder(odd);
  qtest::WriteFileBytes(odd + sep + Daily("app", 9), "x");
  const auto result = Retain({"--delete-older-than", "3", "--", "-odd"});
  EXPECT_EQ(result.out, "deleted " + std::string("-odd") + sep + Daily("app", 9) + "\n" +
                            Summary(1, 0, 0, 0, 0));
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
