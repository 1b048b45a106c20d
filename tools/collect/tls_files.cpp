// SPDX-License-Identifier: MIT
#include "tls_files.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace quillet::tools {
namespace {

// OpenSSL's reason for the last failure, in its own words.
std::string OpenSslReason() {
  // Takes the newest error, then empties the queue so that a later failure is not explained by
  // this one. The reason text is static in OpenSSL and outlives the clearing; a code without a
  // text gives "not usable".
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : "not usable";
}

}  // namespace

// Loads the three files into a context made only for this trial. Each step runs only if the one
// before it succeeded, and the certificate must come before the key, which is compared with it on
// loading.
bool CheckTlsFiles(const std::string& ca, const std::string& certificate, const std::string& key,
                   TlsFileProblem* problem) {
  // An error left on this thread by earlier calls could otherwise be given as the reason.
  ERR_clear_error();
  SSL_CTX* const context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    *problem = {"certificate", "TLS cannot start: " + OpenSslReason()};
    return false;
  }
  bool usable = false;
  if (SSL_CTX_load_verify_locations(context, ca.c_str(), nullptr) != 1) {
    *problem = {"ca", ca + " holds no usable certificate (" + OpenSslReason() + ")"};
  } else if (SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1) {
    *problem = {"certificate",
                certificate + " holds no usable certificate (" + OpenSslReason() + ")"};
  } else if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // A key that is read but matches another certificate is said as such.
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      // This branch does not call OpenSslReason, so it has to empty the queue itself.
      ERR_clear_error();
      *problem = {"key", key + " is not the key of the certificate " + certificate};
    } else {
      *problem = {"key", key + " holds no usable private key (" + OpenSslReason() + ")"};
    }
  } else if (SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    *problem = {"key", key + " is not the key of the certificate " + certificate};
  } else {
    usable = true;
  }
  // Reached by success and by each failure after the context was made.
  SSL_CTX_free(context);
  return usable;
}

}  // namespace quillet::tools
