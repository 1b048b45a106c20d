// SPDX-License-Identifier: MIT
// Helpers shared by the test programs: child processes with captured
// output, scratch folders, file bytes, and what the log should contain.
#ifndef QUILLET_TESTS_SUPPORT_TEST_SUPPORT_H
#define QUILLET_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qtest {

// ---- processes ----------------------------------------------------------

struct ProcessResult {
  int exitCode = -1;
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
};

struct RunOptions {
  std::string workingDirectory;  // empty: the parent's
  std::string input;             // fed to standard input
  // Extra environment entries NAME=VALUE for the child.
  std::vector<std::string> environment;
};

// A program built next to the running test program ("quillet-scenario"
// becomes .../bin/quillet-scenario or ...\bin\quillet-scenario.exe).
std::string SiblingProgram(const std::string& name);

// Runs a program to its end and returns its exit code and output.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// A program left running in the background; its output goes to files
// and is read by WaitProcess.
struct BackgroundProcess {
  std::intptr_t handle = 0;
  std::string outPath;
  std::string errPath;
};
BackgroundProcess StartProcess(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options = {});
ProcessResult WaitProcess(BackgroundProcess& process);

// Runs the scenario host, a program linked against quillet that obeys the
// commands given as arguments (see scenario.cpp), in `workingDirectory`.
ProcessResult RunScenario(const std::string& workingDirectory,
                          const std::vector<std::string>& commands);
BackgroundProcess StartScenario(const std::string& workingDirectory,
                                const std::vector<std::string>& commands);

// `count` ports on 127.0.0.1 that the system picks, for servers a test
// starts a moment later with the ports in their configuration (POSIX only).
// The system may pick a port again once it is let go, so they are picked
// all at once and no two are the same. 0 for one the system would not give.
std::vector<int> FreePorts(int count);

// ---- files --------------------------------------------------------------

// A fresh empty folder for one test, removed again by its destructor.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;  // absolute, without a trailing separator
  std::string operator/(const std::string& relative) const;
};

std::string ReadFileBytes(const std::string& path);  // empty when missing
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
bool MakeFolder(const std::string& path);
// Polls until `done` holds; false after `timeoutMs`, a bound for a hang.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);
// Waits until `path` exists; false after `timeoutMs`.
bool WaitForFile(const std::string& path, int timeoutMs = 20000);
// The names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& path);

// For tests that run a program as another user (root's rights taken away):
// the nearest folder on the way to `path`, itself included, that a user
// who is neither its owner nor in its group may not pass through; empty
// when every one lets such a user through. A checkout in a private folder
// or a private TMPDIR is one.
std::string FolderOthersCannotEnter(const std::string& path);
// Makes a folder that every user may list and pass through, whatever the
// umask (0755).
bool MakeOpenFolder(const std::string& path);

// ---- what quillet writes ------------------------------------------------

extern const char kSeparator;     // '\\' on Windows, '/' elsewhere
extern const char kLogFolder[];   // "\\log\\" or "/log/"
extern const char kOpenFailed[];  // the GBK bytes of the failed-open message
// The echo's line end as the console receives it from a stream in text
// mode: "\r\r\n" on Windows (LF becomes CR LF), "\r\n" elsewhere.
extern const char kEchoLineEnd[];
// `text` as it reaches a file through a text-mode stdout: on Windows every
// LF becomes CR LF; elsewhere the bytes are unchanged.
std::string ThroughTextMode(const std::string& text);

struct Date {
  int year, month, day;
};
Date Today();
// For a test that names or checks files by today's date: a child that opens
// its log before midnight and a check made after it would disagree on the
// day. Within `marginSeconds` of the local day's end this waits until the
// new day has begun, so that the test runs well clear of it.
void KeepClearOfMidnight(int marginSeconds = 120);
// "YYYYMMDD" and "%4d/%.2d/%.2d".
std::string FileDate(const Date& date);
std::string HeaderDate(const Date& date);

// The name and first IPv4 address of this computer, as the header should
// show them: on Windows the name's first address from the sockets layer; on
// Linux the first interface that is up and not loopback, else loopback.
struct HostIdentity {
  std::string name;
  std::string ip;
};
HostIdentity ThisHost();

// The header block that an opening appends for `filePath` on `date`.
std::string ExpectedHeader(const std::string& filePath, const Date& date);

// The path of the log `name` opened today under `workingDirectory`.
std::string LogPathFor(const std::string& workingDirectory, const std::string& name,
                       const Date& date);

// Splits recorded lines "hh:mm:ss   rest\r\n": checks the time stamp is
// well formed and returns the lines with the time replaced by "TT:TT:TT",
// so that tests can compare whole bytes.
std::string MaskTimes(const std::string& lines);

}  // namespace qtest

#endif  // QUILLET_TESTS_SUPPORT_TEST_SUPPORT_H
