// What reaches the disk before data.dat advances, watched through the front-end's system calls
// (strace): after a power cut, a data.dat that names the new release must not stand beside files
// that were never written out, since the quick check only looks whether files exist.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/update_process.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

namespace fs = std::filesystem;

struct Call {
  std::string name;  // "rename", "syncfs", ...
  std::string line;
};

std::vector<Call> ReadTrace(const fs::path& file) {
  std::vector<Call> calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // "1234  renameat2(AT_FDCWD, ..." with the process id first, padded to a width of its own.
    size_t start = line.find(' ');
    if (start == std::string::npos) continue;
    start = line.find_first_not_of(' ', start);
    size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos) continue;
    calls.push_back({line.substr(start, paren - start), line});
  }
  return calls;
}

bool IsRename(const Call& call) {
  return call.name == "rename" || call.name == "renameat" || call.name == "renameat2";
}

TEST(Durability, EveryInstalledFileIsFlushedBeforeDataDatIsWritten) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's leak check ends a traced process with an error of its own; the order of
  // the calls is the same in every build, and the plain build checks it.
  GTEST_SKIP() << "the front-end cannot run under strace with AddressSanitizer";
#endif
  test::TempFolder serverRoot, player, traceFolder;
  test::TestHttpServer server(serverRoot.Path());
  test::ServeBatches(server);
  serverRoot.Write("files.xml",
                   test::ManifestText("2A", test::PublishFile(serverRoot, "system/l2.ini", "a") +
                                                test::PublishFile(serverRoot, "maps/m.map", "b") +
                                                test::PublishFile(serverRoot, "readme.txt", "c")));
  const fs::path trace = traceFolder / "calls.trace";
  test::UpdateProcessOptions options;
  options.wrapper = {OAK_STRACE,
                     "-f",
                     "-qq",
                     "-e",
                     "signal=none",
                     "-e",
                     "trace=rename,renameat,renameat2,sync,syncfs,fsync,fdatasync",
                     "-o",
                     trace.string()};
  test::UpdateProcess process(player.Path(), {OAK_UPDATE_BINARY, "--url", server.BaseUrl()},
                              options);
  test::ProcessEnd end = process.Finish();
  ASSERT_TRUE(end.exited && end.code == 0);
  ASSERT_EQ(player.Read("system/data.dat"), std::string("\x2A\0\0\0\0\0\0\0", 8));

  std::vector<Call> calls = ReadTrace(trace);
  int lastFile = -1, sync = -1, dataDat = -1, dataDatFlush = -1, folderFlush = -1;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const Call& call = calls[i];
    if (IsRename(call) && call.line.find("data.dat\"") != std::string::npos) {
      if (dataDat < 0) dataDat = i;
    } else if (IsRename(call)) {
      lastFile = i;
    } else if ((call.name == "syncfs" || call.name == "sync") && sync < 0 && lastFile >= 0) {
      sync = i;
    } else if (call.name == "fsync" || call.name == "fdatasync") {
      if (dataDat < 0)
        dataDatFlush = i;
      else if (folderFlush < 0)
        folderFlush = i;
    }
  }
  std::string shown;
  for (const auto& call : calls) shown += call.line + "\n";
  ASSERT_GE(lastFile, 0) << shown;
  ASSERT_GE(dataDat, 0) << shown;
  // One flush of the file system after the last file took its name, before data.dat takes its
  // own; data.dat's own bytes are flushed before its rename.
  EXPECT_GT(sync, lastFile) << shown;
  EXPECT_LT(sync, dataDat) << shown;
  EXPECT_GT(dataDatFlush, sync) << shown;
  EXPECT_LT(dataDatFlush, dataDat) << shown;
  // Then its folder, so that the new name itself survives a power cut.
  EXPECT_GT(folderFlush, dataDat) << shown;
}

}  // namespace
}  // namespace oak
