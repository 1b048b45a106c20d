// SPDX-License-Identifier: MIT
// A stand-in for wsock32.dll, loaded instead of the system's from the
// folder of a test host, to steer the lookups of the log header and to
// record the calls made. QUILLET_LOOKUP selects what the calls do:
//   no-startup  WSAStartup fails
//   no-name     gethostname fails, after scribbling into the buffer
//   no-address  gethostbyname finds nothing
//   empty-list  gethostbyname finds an entry without addresses
//   widest      the address is 255.255.255.255
// Otherwise the name is "shimhost" at 10.1.2.3. Every call is appended to
// the file QUILLET_LOOKUP_TRACE names.
// Our definitions are the DLL's own, not imports.
#define WINSOCK_API_LINKAGE
#include <winsock2.h>
#include <windows.h>

#include <cstdarg>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Is(const char* mode) {
  const char* chosen = std::getenv("QUILLET_LOOKUP");
  return chosen != nullptr && std::strcmp(chosen, mode) == 0;
}

void Trace(const char* format, ...) {
  const char* path = std::getenv("QUILLET_LOOKUP_TRACE");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "ab")) {
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
  }
}

in_addr address;
char* addressList[2];
char hostNameText[] = "shimhost";
hostent entry;
char dotted[16];

}  // namespace

extern "C" {

int WSAAPI WSAStartup(WORD version, LPWSADATA data) {
  Trace("WSAStartup %#06x", version);
  if (Is("no-startup")) return WSASYSNOTREADY;
  std::memset(data, 0, sizeof *data);
  data->wVersion = version;
  data->wHighVersion = version;
  return 0;
}

int WSAAPI WSACleanup() {
  Trace("WSACleanup");
  return 0;
}

int WSAAPI gethostname(char* name, int length) {
  Trace("gethostname %d", length);
  std::strncpy(name, Is("no-name") ? "half-written" : "shimhost", static_cast<size_t>(length));
  return Is("no-name") ? SOCKET_ERROR : 0;
}

hostent* WSAAPI gethostbyname(const char* name) {
  Trace("gethostbyname %s", name);
  if (Is("no-address")) return nullptr;
  const unsigned char bytes[4] = {10, 1, 2, 3};
  if (Is("widest")) {
    address.s_addr = 0xFFFFFFFFu;
  } else {
    std::memcpy(&address, bytes, sizeof address);
  }
  addressList[0] = Is("empty-list") ? nullptr : reinterpret_cast<char*>(&address);
  addressList[1] = nullptr;
  entry.h_name = hostNameText;
  entry.h_addrtype = AF_INET;
  entry.h_length = 4;
  entry.h_addr_list = addressList;
  return &entry;
}

char* WSAAPI inet_ntoa(in_addr in) {
  Trace("inet_ntoa");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&in);
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return dotted;
}

}  // extern "C"
