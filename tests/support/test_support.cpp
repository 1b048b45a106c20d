// SPDX-License-Identifier: MIT
// The platform-independent half of the test helpers.
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace qtest {

#if defined(_WIN32)
// Gives tests their scratch folders, byte-exact file access, waiting, and the expected form of log
// names, headers and lines. Scenario runs go from RunScenario or StartScenario to StartProcess,
// which each platform implements separately; RunProcess adds the wait. Expected paths and headers
// are built from a Date, so the caller must take it on the same day as the host it checks.
// MaskTimes then removes the one part of a log that varies from run to run.
const char kSeparator = '\\';
const char kLogFolder[] = "\\log\\";
// A "\r\n" written through a text-mode stdout gains a second "\r", because the runtime expands the
// "\n" by itself.
const char kEchoLineEnd[] = "\r\r\n";
#else
const char kSeparator = '/';
const char kLogFolder[] = "/log/";
const char kEchoLineEnd[] = "\r\n";
#endif
const char kOpenFailed[] = "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xC8\xD5\xD6\xBE\xCE\xC4\xBC\xFE!\n";

// Every "\n" gains a "\r" on Windows, even one that already has it: "a\r\n" becomes "a\r\r\n".
std::string ThroughTextMode(const std::string& text) {
#if defined(_WIN32)
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
#else
  return text;
#endif
}

// Blocks until the child ends; there is no timeout.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  BackgroundProcess process = StartProcess(program, args, options);
  return WaitProcess(process);
}

ProcessResult RunScenario(const std::string& workingDirectory,
                          const std::vector<std::string>& commands) {
  RunOptions options;
  options.workingDirectory = workingDirectory;
  return RunProcess(SiblingProgram("quillet-scenario"), commands, options);
}

// Returns while the host may still be running. The caller hands the result to WaitProcess to
// collect the exit code and output and to remove the temporary files.
BackgroundProcess StartScenario(const std::string& workingDirectory,
                                const std::vector<std::string>& commands) {
  RunOptions options;
  options.workingDirectory = workingDirectory;
  return StartProcess(SiblingProgram("quillet-scenario"), commands, options);
}

namespace {
// Shared by the whole process, so two folders made at the same clock reading still get different
// names.
std::atomic<int> scratchCounter{0};
}

ScratchDir::ScratchDir() {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    std::ostringstream name;
    name << "quillet-test-" << stamp << "-" << scratchCounter++;
    fs::path candidate = fs::temp_directory_path() / name.str();
    std::error_code error;
    // create_directory returns false for a folder that already exists, so another run's folder is
    // not taken over; the loop moves on to the next number.
    if (fs::create_directory(candidate, error)) {
      // The canonical form, so that it compares equal to the working
      // directory that a child process reads back.
      path = fs::canonical(candidate).string();
      return;
    }
  }
}

// The error_code forms keep filesystem failures from being thrown out of the destructor.
ScratchDir::~ScratchDir() {
  std::error_code error;
  // A test may have taken rights away; give them back so removal works.
  for (auto it = fs::recursive_directory_iterator(path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // A folder gets its rights back here before the next increment tries to descend into it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

std::string ScratchDir::operator/(const std::string& relative) const {
  return path + kSeparator + relative;
}

// Binary mode keeps "\r\n" as it is on disk. A file that cannot be opened reads as an empty
// string, the same as an empty file.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A path that cannot be examined counts as not existing.
bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool MakeFolder(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  // The return value of create_directories is no guide, since it is false when the folder is
  // already there; only the error code tells failure.
  return !error;
}

// The condition is tested before the deadline, so it is checked at least once even with a timeout
// of 0, and a late success still counts.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
  return WaitUntil([&] { return FileExists(path); }, timeoutMs);
}

// Reaching a folder takes execute permission on each folder above it as well, so the walk goes
// from the path up to the root. It returns the first one that others cannot enter or whose rights
// cannot be read, and an empty string if there is none.
std::string FolderOthersCannotEnter(const std::string& path) {
  std::error_code error;
  for (fs::path at = fs::absolute(path, error); !at.empty(); at = at.parent_path()) {
    const fs::perms rights = fs::status(at, error).permissions();
    if (error || (rights & fs::perms::others_exec) == fs::perms::none) return at.string();
    // The root is its own parent, so without this the loop would not end.
    if (at == at.parent_path()) break;
  }
  return "";
}

bool MakeOpenFolder(const std::string& path) {
  if (!MakeFolder(path)) return false;
  std::error_code error;
  // Sets mode 0755 outright, since the umask may have cut the rights at creation. Parents that
  // MakeFolder created along the way keep theirs.
  fs::permissions(path,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  error);
  return !error;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting makes the list comparable. A folder
  // that cannot be read gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

Date Today() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  // tm counts years from 1900 and months from 0.
  return {local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

void KeepClearOfMidnight(int marginSeconds) {
  const Date start = Today();
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);
  // At 23:59:30 this is 86400 - 86370 = 30, so a margin of 60 would wait.
  const int secondsLeft = 24 * 3600 - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  if (secondsLeft > marginSeconds) return;
  // Waits for the date itself to change. If midnight passed after start was taken, the loop ends
  // at once.
  while (FileDate(Today()) == FileDate(start)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// 7 March 2024 gives "20240307", the form used in log file names.
std::string FileDate(const Date& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
  return text;
}

// The same day gives "2024/03/07", the form used in the header.
std::string HeaderDate(const Date& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%4d/%.2d/%.2d", date.year, date.month, date.day);
  return text;
}

// The path comes first, exactly as given, so it must be spelled as the host spells it; a blank
// line closes the header.
std::string ExpectedHeader(const std::string& filePath, const Date& date) {
  const HostIdentity host = ThisHost();
  return filePath + "\r\nHOST:\t" + host.name + "\r\nIP  :\t" + host.ip + "\r\nDATE:\t" +
         HeaderDate(date) + "\r\n\r\n";
}

// "/tmp/x" and "app" on 7 March 2024 give "/tmp/x/log/app_20240307.log" on POSIX.
std::string LogPathFor(const std::string& workingDirectory, const std::string& name,
                       const Date& date) {
  return workingDirectory + kLogFolder + name + "_" + FileDate(date) + ".log";
}

std::string MaskTimes(const std::string& lines) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string masked = lines;
  // Only line starts are examined, so a time inside a message stays. A stamp takes 11 characters:
  // eight for the time and three spaces.
  for (std::size_t at = 0; at + 11 <= masked.size();) {
    const char* p = masked.data() + at;
    const bool stamp = isDigit(p[0]) && isDigit(p[1]) && p[2] == ':' && isDigit(p[3]) &&
                       isDigit(p[4]) && p[5] == ':' && isDigit(p[6]) && isDigit(p[7]) &&
                       p[8] == ' ' && p[9] == ' ' && p[10] == ' ';
    // The ranges leave digits such as "25:00:00" unmasked, while 60 seconds is let through for a
    // leap second.
    const bool plausible = stamp && (p[0] - '0') * 10 + (p[1] - '0') < 24 &&
                           (p[3] - '0') * 10 + (p[4] - '0') < 60 &&
                           (p[6] - '0') * 10 + (p[7] - '0') < 61;
    // The mask is as long as the time it replaces, so offsets in the string stay valid.
    if (plausible) masked.replace(at, 8, "TT:TT:TT");
    // Only "\r\n" ends a line here; text after a lone "\n" is not taken as a new line.
    const std::size_t next = masked.find("\r\n", at);
    if (next == std::string::npos) break;
    at = next + 2;
  }
  return masked;
}

}  // namespace qtest
