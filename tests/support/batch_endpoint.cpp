/*
 * Answers batch downloads for the tests and makes the files and manifest text they are checked
 * against. A request body is percent-decoded, unpacked with bzip2 and split at semicolons, and the
 * handler turns the names into paths below the server's folder. A body that can't be unpacked
 * becomes an empty list on the way, which the handler answers with 400. PublishFile fills such a
 * folder, and its elements go into ManifestText.
 */
#include "support/batch_endpoint.h"

#include <bzlib.h>

#include <algorithm>

#include "engine/download_files.h"
#include "engine/file_record.h"
#include "platform/digest.h"
#include "support/fixtures.h"

namespace oak::test {
namespace {

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      // A bare '+' means a space, as in form encoding, so a '+' byte of the bzip2 stream has to
      // arrive as %2B.
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::string Bunzip(const std::string& compressed) {
  // The unpacked length isn't known beforehand, so each try starts over with a buffer four times
  // as large, from 4096 bytes up to 16 MiB.
  for (unsigned int capacity = 4096; capacity <= (1u << 24); capacity *= 4) {
    std::string out(capacity, '\0');
    unsigned int length = capacity;
    int result =
        BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(compressed.data()),
                                   static_cast<unsigned int>(compressed.size()), 0, 0);
    if (result == BZ_OK) {
      out.resize(length);
      return out;
    }
    if (result != BZ_OUTBUFF_FULL) return {};
  }
  return {};
}

}  // namespace

std::string Md5Hex(const std::string& content) {
  std::vector<uint8_t> md5 =
      platform::DigestOf(platform::DigestKind::kMd5, content.data(), content.size());
  Digest digest{};
  std::copy(md5.begin(), md5.end(), digest.begin());
  return DigestHex(digest);
}

std::vector<std::string> BatchNames(const std::string& body) {
  if (body.rfind("files=", 0) != 0) return {};
  std::string list = Bunzip(PercentDecode(body.substr(6)));
  std::vector<std::string> names;
  size_t start = 0;
  // With <=, "a;" gives "a" and then an empty name; without the empty() test an empty list would
  // give one empty name instead of none.
  while (!list.empty() && start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

void ServeBatches(TestHttpServer& server) {
  server.SetHandler("download.php", [&server](const HttpRequest& request) {
    std::vector<std::string> names = BatchNames(request.body);
    if (request.method != "POST" || names.empty()) return TestHttpServer::ErrorPage(400);
    HttpResponse response;
    response.headers.push_back({"Content-Type", "application/octet-stream"});
    for (std::string name : names) {
      for (char& c : name)
        if (c == '\\') c = '/';
      std::filesystem::path file = server.Root() / std::filesystem::u8path(name);
      // One refused name fails the whole batch. An empty name leads to the folder itself, which is
      // no regular file, so it gets 404 too.
      if (name.find("..") != std::string::npos || !std::filesystem::is_regular_file(file))
        return TestHttpServer::ErrorPage(404);
      response.body_files.push_back(file);
    }
    return response;
  });
}

std::string PublishFile(const TempFolder& root, const std::string& path, const std::string& content,
                        const std::string& element, const std::string& extra) {
  std::string compressed = CompressBz2(content.data(), content.size());
  root.Write(path + ".bz2", compressed);
  std::string manifestPath = path;
  for (char& c : manifestPath)
    if (c == '/') c = '\\';
  // The hash covers the unpacked content, while the size is that of the .bz2 file.
  return "<" + element + " path=\"" + manifestPath + "\" hash=\"" + Md5Hex(content) + "\" size=\"" +
         std::to_string(compressed.size()) + "\"" + (extra.empty() ? "" : " ") + extra + "/>";
}

std::string ManifestText(const std::string& timestamp, const std::string& entries) {
  return "<files><header timestamp=\"" + timestamp + "\"/>" + entries + "</files>";
}

}  // namespace oak::test
