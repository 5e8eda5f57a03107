#pragma once
// download.php as the launcher expects it, answered by the test server itself: the POST field
// "files" holds the percent-encoded bzip2 stream of "a\b.bz2;c.bz2", and the answer is the named
// files of the server's folder back to back.
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak::test {

void ServeBatches(TestHttpServer& server);

// The names listed in a batch body, or an empty list when the body is not one.
std::vector<std::string> BatchNames(const std::string& body);

// Writes what a publisher writes for a client file: root/<path>.bz2 (path with "/" between
// folders), and returns the manifest element for it (path with backslashes, digest, size of the
// compressed file).
std::string PublishFile(const TempFolder& root, const std::string& path, const std::string& content,
                        const std::string& element = "file", const std::string& extra = "");

// The MD5 of the bytes as 32 small hexadecimal digits, as a manifest's hash gives it.
std::string Md5Hex(const std::string& content);

// A manifest around the given entries.
std::string ManifestText(const std::string& timestamp, const std::string& entries);

}  // namespace oak::test
