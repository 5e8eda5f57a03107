/*
 * Turns a launcher file into its stamped settings, and separately judges whether an update address
 * would work for players. Reading goes from resource archive to record to parsed fields to UTF-8
 * text, and stops at the first step that yields nothing. The address check lets libcurl split the
 * address, then tests scheme, host and locality in that order. Both report problems as phrases
 * without a subject, such as "is empty", so the caller has to name what they concern.
 */
#include "stamped_settings.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "engine/settings.h"
#include "engine/settings_record.h"
#include "engine/text.h"
#include "formats/resource_archive.h"

namespace oak::publisher {
namespace {

struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlText>;

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The host as libcurl's URL parser gives it, with IPv4 numbers already in dotted form ("127.1"
// and "2130706433" both read 127.0.0.1), as the launcher's transfers would connect to it.
bool IsLocalHost(std::string host) {
  host = Lower(host);
  // A final dot only marks a fully qualified name, so "localhost." has to match like "localhost".
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || EndsWith(host, ".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    uint8_t first = static_cast<uint8_t>(ntohl(v4.s_addr) >> 24);
    return first == 127 || first == 0;
  }
  // IPv6 hosts arrive in brackets, which inet_pton does not accept.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, kMapped, 12) == 0)
      return v6.s6_addr[12] == 127 || v6.s6_addr[12] == 0;
    static const uint8_t kZero[15] = {};
    return std::memcmp(v6.s6_addr, kZero, 15) == 0 && v6.s6_addr[15] <= 1;  // :: and ::1
  }
  return false;
}

}  // namespace

std::optional<StampedSettings> ReadStampedSettings(const std::filesystem::path& launcher,
                                                   std::string* problem) {
  std::optional<formats::ResourceArchive> archive =
      formats::ResourceArchive::OpenFile(launcher.string());
  // A file that does not open as an archive and one without the record both end in the same
  // message below.
  std::optional<std::vector<uint8_t>> record =
      archive ? archive->Find(formats::ResourceType::Data, kSettingsResourceId) : std::nullopt;
  if (!record) {
    *problem = "carries no settings; the launcher would refuse to start";
    return std::nullopt;
  }
  std::optional<SettingsFields> fields = ParseSettingsRecord(*record);
  if (!fields) {
    *problem = "carries settings that cannot be read; the launcher would refuse to start";
    return std::nullopt;
  }
  return StampedSettings{ToUtf8(fields->updateUrl), ToUtf8(fields->gamePath),
                         ToUtf8(fields->publicKey)};
}

std::string UpdateUrlProblem(const std::string& url, bool allowLocal) {
  if (url.empty()) return "is empty";
  if (url.back() != '/') return "does not end with \"/\"; the launcher would refuse to start";
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed) return "cannot be checked (out of memory)";
  // The launcher's transfers take an address without a scheme as http, and so does this check.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK)
    return "is not a valid address";
  // The results of curl_url_get are not tested; a part that could not be read stays null and is
  // refused below as a wrong scheme or a missing server.
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  CurlString schemeText(scheme);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  CurlString hostText(host);
  std::string schemeName = schemeText ? Lower(schemeText.get()) : "";
  if (schemeName != "http" && schemeName != "https") return "is not an http or https address";
  if (!hostText || !*hostText) return "names no server";
  if (!allowLocal && IsLocalHost(hostText.get()))
    return "names the player's own machine (" + std::string(hostText.get()) +
           "), so every player's launcher would look for updates there";
  return "";
}

}  // namespace oak::publisher
