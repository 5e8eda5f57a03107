// The headless front-end on a terminal while a file comes over a slow link: its progress line,
// read from a pseudo-terminal as the program writes it, moves with the bytes and shows the link's
// speed, whichever bzip2 decoder the program uses.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/slow_link.h"
#include "support/test_http_server.h"

extern char** environ;

namespace oak {
namespace {

using Clock = std::chrono::steady_clock;

// What a program wrote to its terminal, with the time each piece arrived.
struct TerminalOutput {
  struct Piece {
    Clock::time_point at;
    size_t end;  // offset in `text` after the piece
  };
  std::string text;
  std::vector<Piece> pieces;
  int exitCode = -1;

  // When the byte at `offset` arrived.
  Clock::time_point ArrivalOf(size_t offset) const {
    for (const Piece& piece : pieces)
      if (offset < piece.end) return piece.at;
    return pieces.empty() ? Clock::time_point{} : pieces.back().at;
  }
};

// Runs argv in `folder` with standard output and error on a pseudo-terminal, with
// OAK_BZ2_DECODER set to `decoder` (removed when empty), and reads the terminal until the program
// ends. A program still running after `limit` is killed.
TerminalOutput RunOnTerminal(const std::filesystem::path& folder,
                             const std::vector<std::string>& argv, const std::string& decoder,
                             std::chrono::seconds limit) {
  // Everything the child needs is made before the fork: the test server's threads run on.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "OAK_BZ2_DECODER=", 16) != 0) environment.push_back(*entry);
  if (!decoder.empty()) environment.push_back("OAK_BZ2_DECODER=" + decoder);
  std::vector<char*> envp, arguments;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (std::string& argument : args) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  const std::string where = folder.string();

  TerminalOutput output;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 120;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return output;
  }
  if (pid == 0) {
    if (chdir(where.c_str()) != 0) _exit(126);
    execve(arguments[0], arguments.data(), envp.data());
    _exit(127);
  }
  const Clock::time_point deadline = Clock::now() + limit;
  char buffer[4096];
  while (true) {
    pollfd readable{terminal, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ADD_FAILURE() << "still running after " << limit.count() << " s";
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    // The terminal reads as ended (EIO) once the program and its children have closed it.
    if (n <= 0) break;
    output.text.append(buffer, static_cast<size_t>(n));
    output.pieces.push_back({Clock::now(), output.text.size()});
  }
  close(terminal);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// One showing of the progress line: the console clears the line and writes it anew.
struct ProgressLine {
  Clock::time_point at;
  std::string text;
};

std::vector<ProgressLine> ProgressLines(const TerminalOutput& output) {
  static const std::string kRewrite = "\r\033[K";
  std::vector<ProgressLine> lines;
  for (size_t at = output.text.find(kRewrite); at != std::string::npos;
       at = output.text.find(kRewrite, at + 1)) {
    const size_t begin = at + kRewrite.size();
    const size_t end = output.text.find_first_of("\r\n", begin);
    lines.push_back({output.ArrivalOf(at), output.text.substr(begin, end - begin)});
  }
  return lines;
}

long long Ms(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

TEST(HeadlessSlowLinkTest, TheProgressLineMovesWithTheBytesAndShowsTheLinksSpeed) {
  test::TempFolder serverRoot;
  test::TestHttpServer server{serverRoot.Path()};
  test::ServeBatches(server);
  // About 600 KB of stream, fetched alone (a ";" in its path keeps it out of batches).
  const std::string content = test::SlowLinkContent();
  serverRoot.Write(
      "files.xml",
      test::ManifestText("1F", test::PublishFile(serverRoot, "maps/slow;link.unr", content)));
  server.SetFault("", test::HttpFault::Slow(test::kSlowLinkPiece,
                                            std::chrono::milliseconds(test::kSlowLinkPauseMs)));

  for (const char* decoder : {"", "libbz2"}) {
    SCOPED_TRACE(*decoder ? decoder : "parallel");
    test::TempFolder player;
    const TerminalOutput run =
        RunOnTerminal(player.Path(), {OAK_UPDATE_BINARY, "--url", server.BaseUrl()}, decoder,
                      std::chrono::seconds(60));
    ASSERT_EQ(run.exitCode, 0) << run.text;
    ASSERT_EQ(player.Read("maps/slow;link.unr"), content);

    // The file's lines are those with a percentage ("0 MB of 1 MB (40%)"), the list's have none.
    std::vector<ProgressLine> file;
    for (const ProgressLine& line : ProgressLines(run))
      if (line.text.find("%)") != std::string::npos) file.push_back(line);
    ASSERT_GE(file.size(), 10u) << run.text;
    EXPECT_NE(file.back().text.find("(100%)"), std::string::npos) << file.back().text;
    // From the file's status line (its transfer opens) to its last piece, no second without a
    // new line.
    const size_t opened = run.text.find("Downloading maps\\slow;link.unr");
    ASSERT_NE(opened, std::string::npos) << run.text;
    EXPECT_LT(Ms(file.front().at - run.ArrivalOf(opened)), 1000) << "ms before the first line";
    for (size_t i = 1; i < file.size(); ++i)
      EXPECT_LT(Ms(file[i].at - file[i - 1].at), 1000)
          << "ms between \"" << file[i - 1].text << "\" and \"" << file[i].text << "\"";

    // Every speed shown with the file is the link's within a factor of two.
    int speeds = 0;
    for (const ProgressLine& line : file) {
      const size_t gap = line.text.rfind("  ");
      if (gap == std::string::npos) continue;
      const std::optional<double> bytes = test::SpeedInBytes(line.text.substr(gap + 2));
      ASSERT_TRUE(bytes) << line.text;
      ++speeds;
      EXPECT_GT(*bytes, test::kSlowLinkRate / 2) << line.text;
      EXPECT_LT(*bytes, test::kSlowLinkRate * 2) << line.text;
    }
    EXPECT_GE(speeds, 2) << run.text;
  }
}

}  // namespace
}  // namespace oak
