// SPDX-License-Identifier: MIT
// The collector's own TLS files, tried as they are to serve: the authority
// that signs the hosts, the collector's certificate and its key. librelp
// reads them only at a shipper's first handshake; a file that holds
// nothing usable would otherwise show only as every shipper's handshake
// failing while the collector seems to listen.
#ifndef QUILLET_TOOLS_COLLECT_TLS_FILES_H
#define QUILLET_TOOLS_COLLECT_TLS_FILES_H

#include <string>

namespace quillet::tools {

// Which of the three keys of [tls] is at fault, and why.
struct TlsFileProblem {
  std::string key;  // "ca", "certificate" or "key"
  std::string reason;
};

// False, with the first problem, when OpenSSL cannot take the files as a
// server takes them.
bool CheckTlsFiles(const std::string& ca, const std::string& certificate, const std::string& key,
                   TlsFileProblem* problem);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_COLLECT_TLS_FILES_H
