// SPDX-License-Identifier: MIT
// Plain TCP only: the shipper for Windows hosts carries its TLS through
// Schannel; this build serves the tests and trusted networks.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "connection.h"

namespace quillet::tools {

// Carries the shipper's bytes over plain IPv4 TCP on a blocking socket. LoadCredentials is the one
// place that looks at plainTcp and refuses settings that ask for TLS, so it has to succeed before
// Connect is called; Connect takes no notice of the credentials. Connect hands the caller a
// Connection that owns its descriptor, SendBytes and ReceiveBytes work on that descriptor, and
// CloseConnection closes and frees it.
struct Credentials {};
struct Connection {
  int fd = -1;
};

bool LoadCredentials(const ShipSettings& settings, Credentials** credentials, std::string* error) {
  if (!settings.plainTcp) {
    *error = "this build of qlog-ship has no TLS; set plain_tcp = true for a trusted network";
    return false;
  }
  *credentials = new Credentials;
  return true;
}

void FreeCredentials(Credentials* credentials) { delete credentials; }

bool Connect(const ShipSettings& settings, Credentials*, Connection** connection,
             std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The lookup is held to IPv4 to match the AF_INET socket made below, and the first address found
  // is the one tried.
  const int code = getaddrinfo(settings.collector.c_str(), std::to_string(settings.port).c_str(),
                               &hints, &found);
  if (code != 0) {
    *error = "cannot find the collector " + settings.collector + ": " + gai_strerror(code);
    return false;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    *error = "cannot connect to " + settings.collector + " port " + std::to_string(settings.port) +
             ": " + std::strerror(errno);
    // errno is already in the message by now, as close and freeaddrinfo may change it.
    if (fd >= 0) close(fd);
    freeaddrinfo(found);
    return false;
  }
  freeaddrinfo(found);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  *connection = new Connection{fd};
  return true;
}

bool SendBytes(Connection* connection, const std::string& bytes, std::string* error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of what is left, so `done` moves on by what it took. MSG_NOSIGNAL
    // turns a write to a closed connection into an error here instead of a SIGPIPE that would end
    // the process.
    const ssize_t sent =
        send(connection->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      *error = std::string("the connection to the collector broke: ") + std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveBytes(Connection* connection, int timeoutMs, std::string* received,
                  std::string* error) {
  pollfd one{connection->fd, POLLIN, 0};
  const int ready = poll(&one, 1, timeoutMs);
  // A signal counts as a quiet wait: true, nothing appended, perhaps before the time is up.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return ready == 0;
  char buffer[65536];
  const ssize_t got = recv(connection->fd, buffer, sizeof buffer, 0);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {
    *error = got == 0
                 ? "the collector closed the connection"
                 : std::string("the connection to the collector broke: ") + std::strerror(errno);
    return false;
  }
  received->append(buffer, static_cast<std::size_t>(got));
  return true;
}

void CloseConnection(Connection* connection) {
  if (connection == nullptr) return;
  close(connection->fd);
  delete connection;
}

std::string HostName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so a name cut short still ends.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "-";
  return name;
}

}  // namespace quillet::tools
