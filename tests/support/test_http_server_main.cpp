// Serves a folder over HTTP on 127.0.0.1 until SIGINT or SIGTERM, download.php's batches
// included, for trying the launcher by hand and for benchmarks that run in another process:
//   oak-test-server --root DIR [--port N] [--delay-ms N] [--port-file FILE]

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <pthread.h>

#include "support/batch_endpoint.h"
#include "support/test_http_server.h"

namespace {

constexpr const char* kUsage =
    "usage: oak-test-server --root DIR [--port N] [--delay-ms N] [--port-file FILE]\n"
    "  --root DIR        folder to serve\n"
    "  --port N          port on 127.0.0.1 (default: one the system picks)\n"
    "  --delay-ms N      wait N milliseconds before every answer\n"
    "  --port-file FILE  write the port there once the server listens\n";

struct Options {
  std::filesystem::path root;
  unsigned long port = 0;
  unsigned long delay_ms = 0;
  std::filesystem::path port_file;
};

std::optional<unsigned long> ParseNumber(const char* text, unsigned long max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || value > max || text[0] == '-') {
    return std::nullopt;
  }
  return value;
}

std::optional<Options> ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::cout << kUsage;
      std::exit(EXIT_SUCCESS);
    }
    if (i + 1 >= argc) {
      std::cerr << "oak-test-server: " << name << " needs a value\n";
      return std::nullopt;
    }
    const char* value = argv[++i];
    if (name == "--root") {
      options.root = value;
    } else if (name == "--port-file") {
      options.port_file = value;
    } else if (name == "--port" || name == "--delay-ms") {
      const auto number = ParseNumber(value, name == "--port" ? 65535 : 3600000);
      if (!number) {
        std::cerr << "oak-test-server: " << name << " needs a number, not \"" << value << "\"\n";
        return std::nullopt;
      }
      (name == "--port" ? options.port : options.delay_ms) = *number;
    } else {
      std::cerr << "oak-test-server: unknown option " << name << "\n";
      return std::nullopt;
    }
  }
  if (options.root.empty()) {
    std::cerr << "oak-test-server: --root is required\n";
    return std::nullopt;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(options.root, error)) {
    std::cerr << "oak-test-server: " << options.root.string() << " is not a folder\n";
    return std::nullopt;
  }
  return options;
}

// Written beside the target and renamed, so that a script polling for the file never reads a
// half-written number.
bool WritePortFile(const std::filesystem::path& file, std::uint16_t port) {
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseArguments(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return EXIT_FAILURE;
  }

  // Blocked before the server starts its threads, which inherit the mask, so that only
  // sigwait below receives them and the server is torn down in order.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    oak::test::TestHttpServer server(options->root, static_cast<std::uint16_t>(options->port));
    oak::test::ServeBatches(server);
    if (options->delay_ms > 0) {
      server.SetFault("", oak::test::HttpFault::Delay(
                              std::chrono::milliseconds(static_cast<long>(options->delay_ms))));
    }
    if (!options->port_file.empty() && !WritePortFile(options->port_file, server.Port())) {
      std::cerr << "oak-test-server: cannot write " << options->port_file.string() << "\n";
      return EXIT_FAILURE;
    }
    std::cout << server.BaseUrl() << std::endl;

    int received = 0;
    sigwait(&stop_signals, &received);
  } catch (const std::exception& error) {
    std::cerr << "oak-test-server: " << error.what() << "\n";
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
