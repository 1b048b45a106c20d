// SPDX-License-Identifier: MIT
// The shipper's connection to its collector: TCP, with TLS through the
// system's own library (Schannel on Windows) unless plain TCP is asked for.
// The host's own certificate is loaded once, at start; every connection
// checks the collector's certificate against the given authority and name.
#ifndef QUILLET_TOOLS_SHIP_CONNECTION_H
#define QUILLET_TOOLS_SHIP_CONNECTION_H

#include <string>

#include "settings.h"

namespace quillet::tools {

struct Credentials;  // the host's certificate and key, and the authority
struct Connection;

// Loads what every TLS connection needs (nothing for plain TCP). False with
// the reason when a file cannot be read or holds no usable certificate.
bool LoadCredentials(const ShipSettings& settings, Credentials** credentials, std::string* error);
void FreeCredentials(Credentials* credentials);

// Connects and, for TLS, completes the handshake and checks the collector.
bool Connect(const ShipSettings& settings, Credentials* credentials, Connection** connection,
             std::string* error);

// Sends all of `bytes`.
bool SendBytes(Connection* connection, const std::string& bytes, std::string* error);

// Waits up to `timeoutMs` for bytes from the collector and appends what
// came to `received`. False when the connection is closed or broken.
bool ReceiveBytes(Connection* connection, int timeoutMs, std::string* received, std::string* error);

void CloseConnection(Connection* connection);

// The name this host goes by, for the frames.
std::string HostName();

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_CONNECTION_H
