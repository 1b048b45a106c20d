// SPDX-License-Identifier: MIT
// The Windows service: registered with the service control manager to
// start with the system as LocalSystem, running "qlog-ship.exe service
// CONFIG". A stop from the manager lets the shipper finish what is in
// flight and save its offsets before the service reports itself stopped.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error_text.h"
#include "service.h"
#include "settings.h"
#include "wide_text.h"

namespace quillet::tools {
namespace {

// Runs the shipper under the Windows service control manager, registers and removes that service,
// and turns console events into a stop. RunAsService gives its thread to the dispatcher, which
// calls ServiceMain on another thread; that one reads the settings and stays in RunShipper until
// it ends. OnControl and OnConsole reach the running shipper only through pointers to its
// ShipControl, whose stop flag they set. Report keeps the state last told to the manager in one
// shared structure, from which RunAsService takes its exit status at the end.
constexpr wchar_t kServiceName[] = L"qlog-ship";
constexpr wchar_t kDisplayName[] = L"quillet log shipper";

// The service's own state, for the manager's threads and ours.
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// Kept between calls because the checkpoint counts on from one pending report to the next.
SERVICE_STATUS status{};
ShipControl* serviceControl = nullptr;
std::string serviceConfig;
std::FILE* messages = nullptr;  // the service has no console: messages go beside the state

// An exit code of 0 is reported as NO_ERROR; any other goes into the service-specific field, which
// the manager reads only along with ERROR_SERVICE_SPECIFIC_ERROR.
void Report(DWORD state, DWORD exitCode, DWORD waitHint) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Stop and shutdown are accepted only while running, so neither arrives before ServiceMain has
  // set serviceControl.
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exitCode;
  status.dwWaitHint = waitHint;
  // A rising checkpoint tells the manager that a pending start or stop is making progress; in the
  // other states it has to be 0.
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    ++status.dwCheckPoint;
  } else {
    status.dwCheckPoint = 0;
  }
  SetServiceStatus(statusHandle, &status);
}

// Only raises the flag and returns at once, as the manager waits for the handler; the shipper
// winds down on ServiceMain's thread.
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    // Up to 10 s for the frames in flight, and the offsets saved.
    Report(SERVICE_STOP_PENDING, 0, 15000);
    if (serviceControl != nullptr) serviceControl->stop = true;
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void Say(const std::string& what) {
  if (messages == nullptr) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::fprintf(messages, "%04u-%02u-%02u %02u:%02u:%02u qlog-ship: %s\n", now.wYear, now.wMonth,
               now.wDay, now.wHour, now.wMinute, now.wSecond, what.c_str());
  // Flushed at each message, so the file can be read while the service runs and keeps its last
  // words if the process dies.
  std::fflush(messages);
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, OnControl, nullptr);
  // Without a handle no state can be reported, not even a failure.
  if (statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING, 0, 5000);
  ShipSettings settings;
  std::vector<std::string> problems;
  const bool good = ReadShipSettings(serviceConfig, &settings, &problems);
  // Opened for appending, so the messages of earlier runs stay. If it cannot be opened the service
  // runs on and Say drops its messages.
  if (good) messages = std::fopen((settings.state + ".messages.txt").c_str(), "a");
  if (!good) {
    // Said where the service's account can write: beside the configuration.
    messages = std::fopen((serviceConfig + ".messages.txt").c_str(), "a");
    for (const std::string& problem : problems) Say(problem);
    if (messages != nullptr) std::fclose(messages);
    Report(SERVICE_STOPPED, 1, 0);
    return;
  }
  ShipControl control;
  control.say = Say;
  // Has to come before the report of SERVICE_RUNNING, from which on a stop may arrive and would
  // find no flag to set.
  serviceControl = &control;
  Report(SERVICE_RUNNING, 0, 0);
  Say("started");
  // Returns only after a stop or when the start failed; in the second case its 1 becomes the
  // service's exit code.
  const int result = RunShipper(settings, &control);
  Say(result == 0 ? "stopped, the offsets saved" : "could not start");
  // Cleared because the control is a local of this function and OnControl must not follow a
  // pointer to it afterwards.
  serviceControl = nullptr;
  if (messages != nullptr) std::fclose(messages);
  messages = nullptr;
  // Comes last, since the process may end as soon as the manager hears of the stop.
  Report(SERVICE_STOPPED, static_cast<DWORD>(result), 0);
}

ShipControl* consoleControl = nullptr;

// Windows calls this on a thread of its own, so the shipper goes on during the sleep. TRUE keeps
// the default handler, which would end the process at once, from running on Ctrl+C.
BOOL WINAPI OnConsole(DWORD event) {
  if (consoleControl != nullptr) consoleControl->stop = true;
  // The process ends when the handler returns from a close, a logoff or a
  // shutdown; the offsets are saved meanwhile.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(3000);
  return TRUE;
}

}  // namespace

int InstallService(const std::string& config, std::string* error) {
  wchar_t program[MAX_PATH + 1] = {};
  wchar_t full[MAX_PATH + 1] = {};
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0 ||
      GetFullPathNameW(Wide(config).c_str(), MAX_PATH, full, nullptr) == 0) {
    *error = "cannot name the program or the configuration: " + Win32ErrorText(GetLastError());
    return 1;
  }
  // Both paths are quoted because they may hold spaces. The configuration is absolute since a
  // service does not start in the installer's current folder.
  const std::wstring command = L"\"" + std::wstring(program) + L"\" service \"" + full + L"\"";
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    *error = "cannot open the service control manager: " + Win32ErrorText(GetLastError());
    return 1;
  }
  // Tcpip is named as a dependency, so the manager starts it first; the list of dependencies ends
  // with an empty string, hence the extra zeros.
  SC_HANDLE service =
      CreateServiceW(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     command.c_str(), nullptr, nullptr, L"Tcpip\0\0", nullptr, nullptr);
  if (service == nullptr) {
    *error = "cannot install the service qlog-ship: " + Win32ErrorText(GetLastError());
    // Closed after the error text is made, as a further call could replace the last error.
    CloseServiceHandle(manager);
    return 1;
  }
  SERVICE_DESCRIPTIONW description{
      const_cast<wchar_t*>(L"Sends the quillet logs of this host to the collector.")};
  ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  std::printf("qlog-ship: installed the service qlog-ship; start it with \"sc start qlog-ship\"\n");
  return 0;
}

int UninstallService(std::string* error) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    *error = "cannot open the service control manager: " + Win32ErrorText(GetLastError());
    return 1;
  }
  SC_HANDLE service =
      OpenServiceW(manager, kServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    *error = "no service qlog-ship: " + Win32ErrorText(GetLastError());
    CloseServiceHandle(manager);
    return 1;
  }
  SERVICE_STATUS now{};
  // Fails at once when the service is not running, and then there is nothing to wait for.
  if (ControlService(service, SERVICE_CONTROL_STOP, &now)) {
    for (int i = 0;
         i < 150 && QueryServiceStatus(service, &now) && now.dwCurrentState != SERVICE_STOPPED;
         ++i) {
      Sleep(100);
    }
  }
  const bool deleted = DeleteService(service);
  if (!deleted) *error = "cannot remove the service qlog-ship: " + Win32ErrorText(GetLastError());
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (deleted) std::printf("qlog-ship: removed the service qlog-ship\n");
  return deleted ? 0 : 1;
}

int RunAsService(const std::string& config) {
  // Set before the dispatcher starts, because ServiceMain gets the path from here and not through
  // its arguments.
  serviceConfig = config;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), ServiceMain},
                                  {nullptr, nullptr}};
  // Blocks until the service has stopped. It fails when the manager did not start this process,
  // for example when the command is typed in a console.
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr,
                 "qlog-ship: \"service\" is for the service control manager (%s); try \"run\"\n",
                 Win32ErrorText(GetLastError()).c_str());
    return 1;
  }
  return status.dwServiceSpecificExitCode == 0 ? 0 : 1;
}

void StopOnConsoleSignals(ShipControl* control) {
  consoleControl = control;
  SetConsoleCtrlHandler(OnConsole, TRUE);
}

}  // namespace quillet::tools
