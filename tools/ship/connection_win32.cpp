// SPDX-License-Identifier: MIT
// TCP through Winsock, TLS through Schannel (SSPI). Schannel is told to
// present only the host's own certificate and to leave the collector's
// certificate to us: it is checked here against the one authority given
// (nothing of the system's trusted roots counts) and the name given.
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "error_text.h"
#include "connection.h"
#include "wide_text.h"

namespace quillet::tools {

// Carries bytes to the collector over TCP, either plain or inside TLS records made by Schannel.
// LoadCredentials starts Winsock, loads the authority and the host's certificate and gets a
// Schannel handle from them; Connect then opens the socket, runs Handshake, has CheckCollector
// judge the peer and asks for the record sizes. SendBytes and ReceiveBytes encrypt and decrypt
// around SendRaw and ReceiveRaw, or use these two directly for plain TCP. A Connection borrows the
// handle in its Credentials, so it must be closed before FreeCredentials is called.
struct Credentials {
  bool plain = true;
  HCERTSTORE ownStore = nullptr;       // the PFX's store, or LocalMachine\My
  PCCERT_CONTEXT own = nullptr;        // this host's certificate, with its key
  PCCERT_CONTEXT authority = nullptr;  // the collector's authority
  CredHandle handle{};
  bool haveHandle = false;
};

struct Connection {
  SOCKET socket = INVALID_SOCKET;
  // Points into the Credentials given to Connect and is not owned here; CloseConnection still
  // needs it for its last message.
  CredHandle* credentials = nullptr;
  bool tls = false;
  CtxtHandle context{};
  bool haveContext = false;
  SecPkgContext_StreamSizes sizes{};
  // Lives on between calls, since TCP may cut a record anywhere: Handshake leaves here what came
  // after its last step, and ReceiveBytes keeps the part of a record whose rest has yet to come.
  std::string received;  // encrypted bytes not yet decrypted
};

namespace {

// The system's words for an SSPI, CryptoAPI or Winsock code, with the code
// in hexadecimal, as SSPI's codes are looked up.
std::string Reason(DWORD code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return Win32ErrorText(code) + " (" + hex + ")";
}

// False only when the file cannot be opened. An empty file gives true and empty `bytes`, and is
// turned down later by the callers' own parsing.
bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream whole;
  whole << in.rdbuf();
  *bytes = whole.str();
  return true;
}

bool WinsockReady(std::string* error) {
  // Set only after a successful start, so a failed start is tried again at the next call.
  static bool started = false;
  if (started) return true;
  WSADATA data;
  const int code = WSAStartup(MAKEWORD(2, 2), &data);
  if (code != 0) {
    *error = "cannot start Winsock: " + Reason(static_cast<DWORD>(code));
    return false;
  }
  started = true;
  return true;
}

// The authority's certificate, PEM (the first certificate in it) or DER.
PCCERT_CONTEXT LoadAuthority(const std::string& path, std::string* error) {
  std::string bytes;
  if (!ReadWhole(path, &bytes)) {
    *error = "cannot read the authority " + path;
    return nullptr;
  }
  std::vector<BYTE> der;
  const std::size_t begin = bytes.find("-----BEGIN CERTIFICATE-----");
  // Text before the marker is skipped, and a file without the marker is taken as DER as it stands.
  if (begin != std::string::npos) {
    const std::size_t end = bytes.find("-----END CERTIFICATE-----", begin);
    if (end == std::string::npos) {
      *error = path + " holds no whole certificate";
      return nullptr;
    }
    // 25 is the length of the end marker, which has to be part of what is decoded. With the begin
    // marker at 100 and the end marker at 1300, 1300 + 25 - 100 = 1225 characters are taken.
    const std::string pem = bytes.substr(begin, end + 25 - begin);
    DWORD size = 0;
    // The first call has no buffer and only asks for the size; the second fills `der`, which is
    // then cut to the size reported back.
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      *error = path + " holds no readable certificate";
      return nullptr;
    }
    der.resize(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &size, nullptr, nullptr);
    der.resize(size);
  } else {
    der.assign(bytes.begin(), bytes.end());
  }
  PCCERT_CONTEXT certificate = CertCreateCertificateContext(
      X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (certificate == nullptr) *error = path + " holds no readable certificate";
  return certificate;
}

// The first certificate of `store` that comes with its private key.
PCCERT_CONTEXT CertificateWithKey(HCERTSTORE store) {
  PCCERT_CONTEXT certificate = nullptr;
  // Each step of the enumeration frees the context passed in, so contexts that are passed over
  // need no release of their own.
  while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    // A key kept in memory (PKCS12_NO_PERSIST_KEY) shows as a key context
    // or a CNG handle, a stored one as the provider's name.
    for (const DWORD property :
         {DWORD{CERT_KEY_CONTEXT_PROP_ID}, DWORD{CERT_NCRYPT_KEY_HANDLE_PROP_ID},
          DWORD{CERT_KEY_PROV_INFO_PROP_ID}, DWORD{CERT_KEY_PROV_HANDLE_PROP_ID}}) {
      DWORD size = 0;
      // Asking for the size alone tells whether the property is there, without fetching it.
      if (CertGetCertificateContextProperty(certificate, property, nullptr, &size)) {
        return CertDuplicateCertificateContext(certificate);
      }
    }
  }
  return nullptr;
}

// Fills `ownStore` and `own`, from the PFX file when one is set and otherwise by thumbprint from
// the machine's store. On failure it may leave `ownStore` open; LoadCredentials then hands the
// whole object to FreeCredentials.
bool LoadOwnCertificate(const ShipSettings& settings, Credentials* credentials,
                        std::string* error) {
  if (!settings.pfx.empty()) {
    std::string bytes;
    if (!ReadWhole(settings.pfx, &bytes)) {
      *error = "cannot read this host's certificate " + settings.pfx;
      return false;
    }
    // The blob points into `bytes` and copies nothing, so `bytes` has to stay unchanged until the
    // import is done.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    if (!PFXIsPFXBlob(&blob)) {
      *error = settings.pfx + " is no PFX (PKCS #12) file";
      return false;
    }
    // A PFX without a password, kept readable by the service's account
    // only; the key is held in memory, never added to a key store.
    for (const DWORD flags : {DWORD{PKCS12_NO_PERSIST_KEY}, DWORD{0}}) {
      // An absent password can be stored in a PFX as an empty string or as none at all, and the
      // two are not the same to the import. Both are tried with the first flags, then both with
      // the second; the first store that opens is kept and the remaining turns do nothing.
      for (const wchar_t* password : {L"", static_cast<const wchar_t*>(nullptr)}) {
        if (credentials->ownStore == nullptr) {
          credentials->ownStore = PFXImportCertStore(&blob, password, flags);
        }
      }
    }
    if (credentials->ownStore == nullptr) {
      *error = "cannot open " + settings.pfx + ": " + Reason(GetLastError()) +
               " (it must have no password; protect the file by its rights instead)";
      return false;
    }
    credentials->own = CertificateWithKey(credentials->ownStore);
    if (credentials->own == nullptr) {
      *error = settings.pfx + " holds no certificate with its private key";
      return false;
    }
    return true;
  }
  credentials->ownStore =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"MY");
  if (credentials->ownStore == nullptr) {
    *error = "cannot open the certificate store LocalMachine\\My: " + Reason(GetLastError());
    return false;
  }
  BYTE hash[20];
  // Two hex digits make one byte: a thumbprint starting "a1b2" gives hash[0] = 161 and hash[1] =
  // 178. It needs forty digits without separators, as std::stoi throws on a pair that does not
  // start with a number.
  for (int i = 0; i < 20; ++i) {
    hash[i] = static_cast<BYTE>(std::stoi(settings.thumbprint.substr(2 * i, 2), nullptr, 16));
  }
  CRYPT_HASH_BLOB wanted{20, hash};
  credentials->own =
      CertFindCertificateInStore(credentials->ownStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_FIND_HASH, &wanted, nullptr);
  if (credentials->own == nullptr) {
    *error = "no certificate of thumbprint " + settings.thumbprint + " in LocalMachine\\My";
    return false;
  }
  return true;
}

// A DNS name of the certificate equal to `peer`, ignoring case: the
// subjectAltName's DNS names, or, when it has none, the common name.
bool CarriesName(PCCERT_CONTEXT certificate, const std::string& peer) {
  const std::wstring wanted = Wide(peer);
  auto same = [&](const wchar_t* name) {
    return name != nullptr &&
           CompareStringOrdinal(name, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                        certificate->pCertInfo->rgExtension);
  if (extension != nullptr) {
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                             &size)) {
      return false;
    }
    bool found = false;
    bool anyDns = false;
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
      // Other kinds of entry, such as IP addresses, neither match nor count as a DNS name.
      if (names->rgAltEntry[i].dwAltNameChoice != CERT_ALT_NAME_DNS_NAME) continue;
      anyDns = true;
      if (same(names->rgAltEntry[i].pwszDNSName)) found = true;
    }
    // CRYPT_DECODE_ALLOC_FLAG made the decoder allocate `names`, which is ours to free with
    // LocalFree.
    LocalFree(names);
    // One DNS name is enough to rule the common name out, matched or not. With only an IP address
    // in the extension, the common name below decides.
    if (anyDns) return found;
  }
  wchar_t common[512] = {};
  CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                     common, 512);
  return same(common);
}

// The collector's certificate: a chain up to the given authority, none of
// it out of its time or otherwise faulty, and the name given.
bool CheckCollector(Connection* connection, const ShipSettings& settings, Credentials* credentials,
                    std::string* error) {
  PCCERT_CONTEXT remote = nullptr;
  // This gives a context of our own to release, which happens at the end for every outcome past
  // the next test.
  SECURITY_STATUS status =
      QueryContextAttributesA(&connection->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
  if (status != SEC_E_OK || remote == nullptr) {
    *error = "the collector presented no certificate";
    return false;
  }
  // The chain is built with the authority and what the collector sent
  // beside its own certificate; the system's roots may complete it only to
  // be refused below, as only the given authority may end it.
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  CertAddCertificateContextToStore(extra, credentials->authority, CERT_STORE_ADD_ALWAYS, nullptr);
  if (remote->hCertStore != nullptr) {
    PCCERT_CONTEXT sent = nullptr;
    // The enumeration frees the context of the step before and ends on null, so running it to its
    // end leaves nothing to release.
    while ((sent = CertEnumCertificatesInStore(remote->hCertStore, sent)) != nullptr) {
      if (!CertCompareCertificate(X509_ASN_ENCODING, sent->pCertInfo, remote->pCertInfo)) {
        CertAddCertificateContextToStore(extra, sent, CERT_STORE_ADD_USE_EXISTING, nullptr);
      }
    }
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  // The chain must be good for server authentication; a certificate made for another use shows up
  // as CERT_TRUST_IS_NOT_VALID_FOR_USAGE in the faults below.
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const bool built =
      CertGetCertificateChain(nullptr, remote, nullptr, extra, &para, 0, nullptr, &chain);
  bool good = false;
  if (!built || chain == nullptr || chain->cChain == 0) {
    *error = "the collector's certificate: no chain can be built: " + Reason(GetLastError());
  } else {
    // Elements run from the collector's certificate up to the end of the chain: with three of
    // them, index 0 is the collector, 1 an intermediate and 2 the root. If the chain stops early,
    // the last element is simply not our authority.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    // An authority of our own is no trusted root of the system's; every
    // other fault of the chain counts.
    const DWORD faults = chain->TrustStatus.dwErrorStatus & ~CERT_TRUST_IS_UNTRUSTED_ROOT;
    // The whole encoded certificate is compared, not just its name or key. This test has to stay
    // as long as the untrusted-root bit is masked out above, since it is what ties the chain to
    // the given authority. The lengths are compared first, which keeps memcmp within both buffers.
    const bool ours = root->cbCertEncoded == credentials->authority->cbCertEncoded &&
                      std::memcmp(root->pbCertEncoded, credentials->authority->pbCertEncoded,
                                  root->cbCertEncoded) == 0;
    if (!ours) {
      *error = "the collector's certificate is not signed by the authority " + settings.ca;
    } else if (simple->cElement < 2) {
      *error = "the collector presented the authority's own certificate";
    } else if (faults != 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(faults));
      *error = std::string("the collector's certificate is not valid (") +
               ((faults & CERT_TRUST_IS_NOT_TIME_VALID) != 0 ? "out of its dates, " : "") +
               ((faults & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0 ? "a bad signature, " : "") +
               ((faults & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0 ? "not for a server, " : "") +
               "chain status " + hex + ")";
    } else if (!CarriesName(remote, settings.peer)) {
      *error = "the collector's certificate does not carry the name " + settings.peer;
    } else {
      good = true;
    }
  }
  // `good` and the error text are settled by now, so the chain, the store and the collector's
  // certificate are released once here for all outcomes.
  if (chain != nullptr) CertFreeCertificateChain(chain);
  CertCloseStore(extra, 0);
  CertFreeCertificateContext(remote);
  return good;
}

// Loops until all of `data` is handed to Winsock. After a failure part of it may already have gone
// out, so the same bytes cannot simply be sent again on this connection.
bool SendRaw(SOCKET socket, const char* data, std::size_t size, std::string* error) {
  std::size_t done = 0;
  while (done < size) {
    // send takes an int, so a piece is held to 0x100000 (1048576) bytes. If each piece is taken
    // whole, 2500000 bytes go as 1048576, 1048576 and 402848.
    const int chunk = size - done > 0x100000 ? 0x100000 : static_cast<int>(size - done);
    const int sent = send(socket, data + done, chunk, 0);
    if (sent == SOCKET_ERROR) {
      *error = "the connection to the collector broke: " + Reason(WSAGetLastError());
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// 1: bytes came; 0: none within the time; -1: closed or broken.
int ReceiveRaw(SOCKET socket, int timeoutMs, std::string* into, std::string* error) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  // 2500 ms becomes 2 seconds and 500000 microseconds. The first argument of select is ignored by
  // Winsock.
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) {
    *error = "the connection to the collector broke: " + Reason(WSAGetLastError());
    return -1;
  }
  // A timeout leaves `error` as it was; Handshake relies on this to put in its own words.
  if (ready == 0) return 0;
  char buffer[65536];
  const int got = recv(socket, buffer, sizeof buffer, 0);
  if (got == 0) {
    *error = "the collector closed the connection";
    return -1;
  }
  if (got == SOCKET_ERROR) {
    *error = "the connection to the collector broke: " + Reason(WSAGetLastError());
    return -1;
  }
  // Appends rather than replaces, as `into` may already hold the start of a record.
  into->append(buffer, static_cast<std::size_t>(got));
  return 1;
}

// ISC_REQ_ALLOCATE_MEMORY lets Schannel allocate the output tokens, which is why Handshake and
// CloseConnection release them with FreeContextBuffer. Both pass these same flags.
constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                  ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS;

// Feeds what the collector sends to Schannel and sends back what Schannel answers, until it
// reports the handshake done. Each read waits up to ten seconds and there are at most 32 rounds,
// so a peer that keeps talking cannot hold the loop forever. `error` should be empty on entry, as
// the timeout message is written only then.
bool Handshake(Connection* connection, const ShipSettings& settings, Credentials* credentials,
               std::string* error) {
  std::string target = settings.peer;
  std::string in;
  bool first = true;
  for (int round = 0; round < 32; ++round) {
    // The descriptors are built anew each round because `in` changes its size and may move in
    // memory. The first call passes neither a context nor input; it creates the context that later
    // calls continue.
    SecBuffer inBuffers[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                              {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBuffers};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextA(
        &credentials->handle, first ? nullptr : &connection->context,
        const_cast<char*>(target.c_str()), kContextRequest, 0, 0, first ? nullptr : &inDesc, 0,
        &connection->context, &outDesc, &attributes, nullptr);
    // From here a context exists and CloseConnection has to delete it, even if a later round
    // fails. When the first call itself fails there is none to delete.
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                  status == SEC_E_INCOMPLETE_MESSAGE)) {
      connection->haveContext = true;
    }
    first = false;
    // Sent before the status is looked at, since a call can hand out a token whether it continues
    // or completes the handshake. The token is released whether or not sending worked.
    if (outBuffers[0].cbBuffer > 0 && outBuffers[0].pvBuffer != nullptr) {
      const bool sent =
          SendRaw(connection->socket, static_cast<const char*>(outBuffers[0].pvBuffer),
                  outBuffers[0].cbBuffer, error);
      FreeContextBuffer(outBuffers[0].pvBuffer);
      if (!sent) return false;
    }
    // Schannel used nothing of `in`; the bytes stay, more are appended, and the next round offers
    // the longer input again.
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (ReceiveRaw(connection->socket, 10000, &in, error) <= 0) {
        if (error->empty()) *error = "the collector did not complete the TLS handshake";
        return false;
      }
      continue;
    }
    // SECBUFFER_EXTRA counts the unused bytes at the end of the input. With 300 bytes in and 40 of
    // them extra, the substring from 260 on is kept; without extra bytes all of it was used.
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
      // What the server sent beyond this step is kept for the next one.
      if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0) {
        in = in.substr(in.size() - inBuffers[1].cbBuffer);
      } else {
        in.clear();
      }
      if (status == SEC_E_OK) {
        // These bytes belong to the session that follows and are already encrypted, so
        // ReceiveBytes has to see them before it reads the socket.
        connection->received = in;
        return true;
      }
      // Waits only when nothing is left over; otherwise the next round would stall on bytes that
      // are already here.
      if (in.empty() && ReceiveRaw(connection->socket, 10000, &in, error) <= 0) {
        if (error->empty()) *error = "the collector did not complete the TLS handshake";
        return false;
      }
      continue;
    }
    *error = "the TLS handshake with the collector failed: " + Reason(static_cast<DWORD>(status));
    return false;
  }
  *error = "the TLS handshake with the collector did not end";
  return false;
}

}  // namespace

// Sets `*out` only on success; after a failure everything loaded so far has been freed. The choice
// between plain TCP and TLS is stored in `plain`, and Connect follows that rather than the
// settings.
bool LoadCredentials(const ShipSettings& settings, Credentials** out, std::string* error) {
  if (!WinsockReady(error)) return false;
  auto* credentials = new Credentials;
  credentials->plain = settings.plainTcp;
  if (settings.plainTcp) {
    *out = credentials;
    return true;
  }
  credentials->authority = LoadAuthority(settings.ca, error);
  if (credentials->authority == nullptr || !LoadOwnCertificate(settings, credentials, error)) {
    FreeCredentials(credentials);
    return false;
  }
  SCHANNEL_CRED schannel{};
  schannel.dwVersion = SCHANNEL_CRED_VERSION;
  schannel.cCreds = 1;
  schannel.paCred = &credentials->own;
  // Only TLS 1.2 is offered, so a collector that does not speak it fails in Handshake.
  schannel.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  // Only the certificate given, never one Windows would pick; the
  // collector's certificate is checked by CheckCollector, not by Schannel's
  // view of the system's trusted roots.
  schannel.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
  TimeStamp expiry;
  const SECURITY_STATUS status = AcquireCredentialsHandleA(
      nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &schannel, nullptr,
      nullptr, &credentials->handle, &expiry);
  if (status != SEC_E_OK) {
    *error =
        "Schannel does not take this host's certificate: " + Reason(static_cast<DWORD>(status));
    FreeCredentials(credentials);
    return false;
  }
  // Marks the handle as one to free; FreeCredentials would otherwise be given a handle that was
  // never acquired.
  credentials->haveHandle = true;
  *out = credentials;
  return true;
}

// Takes null and a half-filled object alike, as LoadCredentials calls it from its failure paths.
// The Schannel handle goes first, before the certificate it was made from, and the store last.
void FreeCredentials(Credentials* credentials) {
  if (credentials == nullptr) return;
  if (credentials->haveHandle) FreeCredentialsHandle(&credentials->handle);
  if (credentials->own != nullptr) CertFreeCertificateContext(credentials->own);
  if (credentials->authority != nullptr) CertFreeCertificateContext(credentials->authority);
  if (credentials->ownStore != nullptr) CertCloseStore(credentials->ownStore, 0);
  delete credentials;
}

// `credentials` must come from LoadCredentials and may not be null, even for plain TCP. `*out` is
// set only once every step has succeeded, so the caller has nothing to close after a false.
bool Connect(const ShipSettings& settings, Credentials* credentials, Connection** out,
             std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(settings.collector.c_str(), std::to_string(settings.port).c_str(),
                               &hints, &found);
  if (code != 0) {
    *error =
        "cannot find the collector " + settings.collector + ": " + Reason(static_cast<DWORD>(code));
    return false;
  }
  auto* connection = new Connection;
  connection->socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The first IPv4 address found is the one tried. The message takes the error code before
  // freeaddrinfo and CloseConnection run, as these may overwrite it.
  if (connection->socket == INVALID_SOCKET ||
      connect(connection->socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    *error = "cannot connect to " + settings.collector + " port " + std::to_string(settings.port) +
             ": " + Reason(WSAGetLastError());
    freeaddrinfo(found);
    CloseConnection(connection);
    return false;
  }
  freeaddrinfo(found);
  BOOL on = TRUE;
  // Turns off the gathering of small writes, so a short message goes out at once. The result is
  // not looked at, since the connection works without the option.
  setsockopt(connection->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
             sizeof on);
  if (!credentials->plain) {
    connection->tls = true;
    connection->credentials = &credentials->handle;
    // The order matters: the collector's certificate can be asked for only once the handshake is
    // done, and none of the caller's bytes are sent before both have succeeded.
    if (!Handshake(connection, settings, credentials, error) ||
        !CheckCollector(connection, settings, credentials, error)) {
      CloseConnection(connection);
      return false;
    }
    // The sizes depend on the cipher agreed on, so they are known only after the handshake.
    // SendBytes lays out its records by them.
    const SECURITY_STATUS status =
        QueryContextAttributesA(&connection->context, SECPKG_ATTR_STREAM_SIZES, &connection->sizes);
    if (status != SEC_E_OK) {
      *error = "Schannel gives no record sizes: " + Reason(static_cast<DWORD>(status));
      CloseConnection(connection);
      return false;
    }
  }
  *out = connection;
  return true;
}

// For TLS, cuts `bytes` into pieces of at most cbMaximumMessage and sends each as its own record.
// With a maximum of 16384, 40000 bytes go as 16384, 16384 and 7232. After a failure the earlier
// records may already have left. Empty `bytes` send nothing and give true.
bool SendBytes(Connection* connection, const std::string& bytes, std::string* error) {
  if (!connection->tls) return SendRaw(connection->socket, bytes.data(), bytes.size(), error);
  const SecPkgContext_StreamSizes& sizes = connection->sizes;
  std::string record;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, sizes.cbMaximumMessage);
    // EncryptMessage works in place, so header, data and trailer lie one after another in a single
    // string, with the plain bytes copied in behind the room for the header.
    record.resize(sizes.cbHeader + chunk + sizes.cbTrailer);
    std::memcpy(record.data() + sizes.cbHeader, bytes.data() + done, chunk);
    SecBuffer buffers[4] = {
        {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + sizes.cbHeader},
        {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + chunk},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&connection->context, 0, &desc, 0);
    if (status != SEC_E_OK) {
      *error = "cannot encrypt for the collector: " + Reason(static_cast<DWORD>(status));
      return false;
    }
    // Encryption may use less of the trailer than was set aside, so the length comes from the
    // buffers as they were updated, not from record.size().
    const std::size_t size = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (!SendRaw(connection->socket, record.data(), size, error)) return false;
    done += chunk;
  }
  return true;
}

// For TLS, first decrypts what is already held and goes to the socket only when no whole record is
// left. It waits at most once per call, so true may come with nothing appended: the time ran out,
// or only part of a record arrived.
bool ReceiveBytes(Connection* connection, int timeoutMs, std::string* received,
                  std::string* error) {
  if (!connection->tls) {
    return ReceiveRaw(connection->socket, timeoutMs, received, error) >= 0;
  }
  bool waited = false;
  for (;;) {
    if (!connection->received.empty()) {
      // Decryption works in place inside connection->received; the three empty buffers give
      // Schannel room to describe the header, the trailer and any bytes after the record.
      SecBuffer buffers[4] = {{static_cast<unsigned long>(connection->received.size()),
                               SECBUFFER_DATA, connection->received.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&connection->context, &desc, 0, nullptr);
      if (status == SEC_E_OK) {
        // The extra bytes lie inside connection->received, so they are copied out before that
        // string is replaced. If two and a half records are held, the loop decrypts two and keeps
        // the half.
        std::string extra;
        for (const SecBuffer& buffer : buffers) {
          if (buffer.BufferType == SECBUFFER_DATA) {
            received->append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
          } else if (buffer.BufferType == SECBUFFER_EXTRA) {
            extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
          }
        }
        connection->received = extra;
        if (connection->received.empty()) return true;
        continue;
      }
      if (status == SEC_I_CONTEXT_EXPIRED) {
        *error = "the collector closed the TLS session";
        return false;
      }
      // An incomplete record is no failure: its bytes stay held while the code below waits for
      // more. Other statuses, a request to renegotiate among them, end the connection's use.
      if (status != SEC_E_INCOMPLETE_MESSAGE) {
        *error = "cannot decrypt what the collector sent: " + Reason(static_cast<DWORD>(status));
        return false;
      }
    }
    // Reached after the one wait when the bytes that came still make no whole record; they are
    // kept for the next call.
    if (waited) return true;
    const int got = ReceiveRaw(connection->socket, timeoutMs, &connection->received, error);
    if (got < 0) return false;
    if (got == 0) return true;
    waited = true;
  }
}

// Also clears up after a Connect that failed halfway, so each part is released only if it was
// reached. The TLS farewell needs both context and socket, and therefore comes before either is
// given up.
void CloseConnection(Connection* connection) {
  if (connection == nullptr) return;
  if (connection->haveContext) {
    if (connection->tls && connection->socket != INVALID_SOCKET) {
      // close_notify, so that the collector sees an orderly end.
      DWORD type = SCHANNEL_SHUTDOWN;
      SecBuffer in{sizeof type, SECBUFFER_TOKEN, &type};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
      if (ApplyControlToken(&connection->context, &inDesc) == SEC_E_OK) {
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        unsigned long attributes = 0;
        // After the shutdown token is applied, this call turns it into the bytes to send. Their
        // sending is a courtesy: a failure is ignored, as the connection is going away in any
        // case.
        InitializeSecurityContextA(connection->credentials, &connection->context, nullptr,
                                   kContextRequest, 0, 0, nullptr, 0, nullptr, &outDesc,
                                   &attributes, nullptr);
        if (out.pvBuffer != nullptr) {
          std::string ignored;
          SendRaw(connection->socket, static_cast<const char*>(out.pvBuffer), out.cbBuffer,
                  &ignored);
          FreeContextBuffer(out.pvBuffer);
        }
      }
    }
    DeleteSecurityContext(&connection->context);
  }
  if (connection->socket != INVALID_SOCKET) closesocket(connection->socket);
  delete connection;
}

std::string HostName() {
  std::string error;
  // gethostname needs Winsock started, and this may be called before LoadCredentials. If the start
  // fails, gethostname fails too and the name becomes "-".
  WinsockReady(&error);
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "-";
  return name;
}

}  // namespace quillet::tools
