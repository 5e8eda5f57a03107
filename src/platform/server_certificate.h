#pragma once
// The server's certificate checked by the system itself before a transfer sends its request.
// With OpenSSL (Linux) the transfer library already makes both checks as its options say, and
// nothing is added. Schannel (Windows) leaves the name unchecked whenever the chain is not
// verified, and Wine's Schannel checks neither; so on Windows the chain and the name are checked
// once more through the system's certificate policy, each unless its switch turns it off.
#include <curl/curl.h>

namespace oak::platform {

// Installs the check on a transfer handle; the handle's other options are left alone. The
// transfer then fails (CURLE_ABORTED_BY_CALLBACK) on a certificate that the checks refuse.
void CheckServerCertificate(CURL* handle, bool skipPeerVerify, bool skipHostVerify);

}  // namespace oak::platform
