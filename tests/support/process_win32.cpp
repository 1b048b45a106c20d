// SPDX-License-Identifier: MIT
// Child processes and the host lookup on Windows.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "test_support.h"

namespace qtest {

// Starts a child program with its standard streams redirected to temporary files, and looks up the
// host's name and address. StartProcess builds one quoted command line and, if needed, an
// environment block, then hands the child inheritable file handles. The process handle and the
// output paths travel in BackgroundProcess to WaitProcess, which waits, reads the files back,
// deletes them and closes the handle. Sibling programs are found through the path of the running
// executable.
std::string SiblingProgram(const std::string& name) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return (std::filesystem::path(path).parent_path() / (name + ".exe")).string();
}

namespace {

// Quotes one argument the way the C runtime's parser reads it back.
std::string Quote(const std::string& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  // Backslashes are held back because their meaning depends on what follows. Before a quote they
  // are doubled and one more escapes the quote, so one backslash and a quote become three
  // backslashes and a quote; before other characters they stay as they are.
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes are doubled so that the last one does not escape the closing quote.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The 0 makes GetTempFileNameA pick a unique name and create the file. It uses at most three
// characters of the tag as a prefix.
std::string TempFile(const char* tag) {
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  GetTempFileNameA(folder, tag, 0, path);
  return path;
}

// Handles are not inherited by default, hence the TRUE in the attributes. Sharing deletion lets
// StartProcess delete the input file while the child still has it open.
HANDLE InheritableFile(const std::string& path, bool forWriting) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name begins
// with an equals sign; this one yields "=C:".
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=', 1)); }

// The parent's environment with the extra entries replacing any of the
// same name.
std::string EnvironmentBlock(const std::vector<std::string>& extra) {
  std::string block;
  char* current = GetEnvironmentStringsA();
  // The block is a run of zero-terminated strings closed by an empty one, so each step skips a
  // string and its zero.
  for (const char* p = current; *p != '\0'; p += std::strlen(p) + 1) {
    bool replaced = false;
    for (const auto& entry : extra) replaced = replaced || NameOf(entry) == NameOf(p);
    if (!replaced) block.append(p, std::strlen(p) + 1);
  }
  FreeEnvironmentStringsA(current);
  // The extra byte copies the entry's own terminating zero.
  for (const auto& entry : extra) block.append(entry.c_str(), entry.size() + 1);
  block.push_back('\0');
  return block;
}

}  // namespace

BackgroundProcess StartProcess(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
  BackgroundProcess process;
  const std::string inPath = TempFile("qin");
  WriteFileBytes(inPath, options.input);
  process.outPath = TempFile("qou");
  process.errPath = TempFile("qer");

  std::string commandLine = Quote(program);
  for (const auto& arg : args) commandLine += " " + Quote(arg);
  // CreateProcessA takes a non-const command line, so it gets a writable copy.
  std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back('\0');

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // With this flag the child takes the three handles below as its standard streams, which also
  // needs handle inheritance switched on in the call.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableFile(inPath, false);
  startup.hStdOutput = InheritableFile(process.outPath, true);
  startup.hStdError = InheritableFile(process.errPath, true);
  // Passed on only when there are extra entries; otherwise a null pointer lets the child inherit
  // the parent's environment.
  std::string environment = EnvironmentBlock(options.environment);

  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessA(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0,
                     options.environment.empty() ? nullptr : environment.data(),
                     options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(),
                     &startup, &info);
  // The child holds its own inherited copies, so the parent's go whether or not the start
  // succeeded.
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  DeleteFileA(inPath.c_str());
  // The handles in info are valid only after a successful start. The process handle stays open for
  // WaitProcess.
  if (started) {
    CloseHandle(info.hThread);
    process.handle = reinterpret_cast<std::intptr_t>(info.hProcess);
  }
  return process;
}

ProcessResult WaitProcess(BackgroundProcess& process) {
  ProcessResult result;
  if (process.handle != 0) {
    HANDLE handle = reinterpret_cast<HANDLE>(process.handle);
    WaitForSingleObject(handle, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(handle);
  }
  // Cleared so that a second call does not wait on a closed handle.
  process.handle = 0;
  result.out = ReadFileBytes(process.outPath);
  result.err = ReadFileBytes(process.errPath);
  DeleteFileA(process.outPath.c_str());
  DeleteFileA(process.errPath.c_str());
  return result;
}

// Winsock must be started before the name calls, and each successful start is balanced by
// WSACleanup. A failed lookup leaves the fields not yet set at their defaults.
HostIdentity ThisHost() {
  HostIdentity host;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return host;
  char name[256] = {};
  if (gethostname(name, sizeof name) == 0) {
    host.name = name;
    const hostent* entry = gethostbyname(name);
    if (entry != nullptr && entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr) {
      in_addr address;
      // The hostent belongs to Winsock, so the first address is copied out and turned into a
      // string before the cleanup.
      std::memcpy(&address, entry->h_addr_list[0], sizeof address);
      host.ip = inet_ntoa(address);
    }
  }
  WSACleanup();
  return host;
}

}  // namespace qtest
