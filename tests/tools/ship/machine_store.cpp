// SPDX-License-Identifier: MIT
// For the tests of qlog-ship's thumbprint: puts a PFX's certificate into
// the machine's store (LocalMachine\My), with its key, and prints its SHA-1
// thumbprint; or takes it out again.
//
//   machine_store add PFX        prints the thumbprint
//   machine_store remove THUMBPRINT
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string command = argv[1];
  HCERTSTORE machine =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"MY");
  if (machine == nullptr) {
    std::fprintf(stderr, "cannot open LocalMachine\\My: %lu\n", GetLastError());
    return 1;
  }
  if (command == "add") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string bytes = whole.str();
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    // Wine 8.0 imports every key into one default container, and its
    // Schannel looks for a store certificate's key in the user's keys
    // whatever the certificate says (with CRYPT_MACHINE_KEYSET it presented
    // another key: "The certificate and the given key do not match"). So
    // the key goes into the user's default container, emptied first.
    HCRYPTPROV old = 0;
    CryptAcquireContextW(&old, nullptr, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    HCERTSTORE pfx = PFXImportCertStore(&blob, L"", 0);
    if (pfx == nullptr) {
      std::fprintf(stderr, "cannot import %s: %lu\n", argv[2], GetLastError());
      return 1;
    }
    PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(pfx, nullptr);
    PCCERT_CONTEXT added = nullptr;
    if (certificate == nullptr ||
        !CertAddCertificateContextToStore(machine, certificate, CERT_STORE_ADD_REPLACE_EXISTING,
                                          &added)) {
      std::fprintf(stderr, "cannot add the certificate: %lu\n", GetLastError());
      return 1;
    }
    BYTE hash[20];
    DWORD size = sizeof hash;
    CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, hash, &size);
    for (DWORD i = 0; i < size; ++i) std::printf("%02X", hash[i]);
    std::printf("\n");
    // A registry store is written out when it is closed.
    CertFreeCertificateContext(added);
    CertCloseStore(machine, 0);
    return 0;
  }
  if (command == "remove") {
    BYTE hash[20];
    for (int i = 0; i < 20; ++i) {
      hash[i] = static_cast<BYTE>(std::stoi(std::string(argv[2] + 2 * i, 2), nullptr, 16));
    }
    CRYPT_HASH_BLOB wanted{20, hash};
    PCCERT_CONTEXT found = CertFindCertificateInStore(
        machine, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_HASH, &wanted, nullptr);
    const bool removed = found != nullptr && CertDeleteCertificateFromStore(found);
    CertCloseStore(machine, 0);
    return removed ? 0 : 1;
  }
  return 2;
}
