// The server's certificate checked through Windows' SSL chain policy, right after the TLS
// handshake and before the request goes out: the chain must end at a root that Windows trusts,
// and the certificate must name the host of the address. Schannel's own validation stays on as
// the library sets it; this check makes the two switches independent of each other as they are
// with OpenSSL, and holds where the system's Schannel does not validate at all (Wine).
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>
// clang-format on

#include <memory>
#include <string>

#include "platform/server_certificate.h"
#include "platform/win/wide.h"

namespace oak::platform {
namespace {

// The policy's flags (wininet's SECURITY_FLAG_*), spelled out to keep wininet.h out.
constexpr DWORD kIgnoreRevocation = 0x00000080;
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreWrongUsage = 0x00000200;
constexpr DWORD kIgnoreNameInvalid = 0x00001000;
constexpr DWORD kIgnoreDateInvalid = 0x00002000;

struct CertificateFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};

// The host of the handle's current address, "" when it has none.
std::string HostOf(CURL* handle, bool* https) {
  char* url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return {};
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return {};
  std::string host;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    *https = std::string(part) == "https";
    curl_free(part);
  }
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  // An IPv6 address comes in brackets, which the certificate's names do not carry.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

// The address's bytes (4 for IPv4, 16 for IPv6) when the host is an address; empty otherwise.
std::string AddressBytes(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  return {};
}

// An address is matched against the certificate's address names only, as OpenSSL matches it;
// the policy's name check compares host names, and Wine's does not know address names at all.
bool NamesAddress(const CERT_CONTEXT* certificate, const std::string& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!extension) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            std::string(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                        entry.IPAddress.cbData) == address;
  }
  LocalFree(names);
  return found;
}

bool CertificateAccepted(CURL* handle, bool checkPeer, bool checkHost) {
  bool https = false;
  std::string host = HostOf(handle, &https);
  if (!https) return !host.empty();
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
    return false;
  const CERT_CONTEXT* raw = nullptr;
  if (QueryContextAttributesW(static_cast<CtxtHandle*>(session->internals),
                              SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw) != SEC_E_OK ||
      !raw)
    return false;
  std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(raw);

  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  const CERT_CHAIN_CONTEXT* rawChain = nullptr;
  // The intermediate certificates the server sent are in the certificate's own store.
  if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore,
                               &chainPara, 0, nullptr, &rawChain) ||
      !rawChain)
    return false;
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(rawChain);

  std::wstring name = Widen(host);
  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  // Not verifying the peer accepts any chain, as OpenSSL does; the name is a check of its own.
  if (!checkPeer)
    ssl.fdwChecks |= kIgnoreUnknownCa | kIgnoreDateInvalid | kIgnoreWrongUsage | kIgnoreRevocation;
  const std::string address = AddressBytes(host);
  if (checkHost && !address.empty() && !NamesAddress(certificate.get(), address)) return false;
  if (!checkHost || !address.empty()) ssl.fdwChecks |= kIgnoreNameInvalid;
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof policyPara;
  policyPara.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policyPara,
                                          &status) &&
         status.dwError == 0;
}

// The check for one setting of the switches; the handle is the callback's data, so that a
// handle needs nothing else to live as long as it does.
template <bool kCheckPeer, bool kCheckHost>
int CheckBeforeRequest(void* handle, char*, char*, int, int) {
  return CertificateAccepted(static_cast<CURL*>(handle), kCheckPeer, kCheckHost)
             ? CURL_PREREQFUNC_OK
             : CURL_PREREQFUNC_ABORT;
}

}  // namespace

void CheckServerCertificate(CURL* handle, bool skipPeerVerify, bool skipHostVerify) {
  curl_prereq_callback check = nullptr;
  if (!skipPeerVerify && !skipHostVerify) check = CheckBeforeRequest<true, true>;
  if (!skipPeerVerify && skipHostVerify) check = CheckBeforeRequest<true, false>;
  if (skipPeerVerify && !skipHostVerify) check = CheckBeforeRequest<false, true>;
  // Nothing to check when neither is verified.
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, check);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, check ? handle : nullptr);
}

}  // namespace oak::platform
