#pragma once
// The headless front-end started as a process of its own, for tests that kill it, limit it or
// watch its system calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace oak::test {

struct ProcessEnd {
  bool exited = false;  // ended by itself, with `code`
  int code = -1;
  int signal = 0;  // the signal that ended it otherwise
};

struct UpdateProcessOptions {
  // Where standard output and error go: "" for a pipe that Finish reads.
  std::string output = "/dev/null";
  // The file-size limit (RLIMIT_FSIZE) of the process, in bytes.
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // A program that runs the front-end, e.g. {"strace", "-o", "trace"}.
  std::vector<std::string> wrapper;
};

class UpdateProcess {
 public:
  // Starts argv (the front-end and its arguments) in the folder.
  UpdateProcess(const std::filesystem::path& folder, const std::vector<std::string>& argv,
                const UpdateProcessOptions& options = {}) {
    std::vector<std::string> all = options.wrapper;
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> arguments;
    for (auto& argument : all) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (options.output.empty() && pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      int out = options.output.empty()
                    ? pipeEnds[1]
                    : open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || chdir(folder.c_str()) != 0) _exit(126);
      dup2(out, 1);
      dup2(out, 2);
      // The front-end must set up its own handling, whatever the test process does.
      signal(SIGXFSZ, SIG_DFL);
      if (options.fileSizeLimit != RLIM_INFINITY) {
        rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      execvp(arguments[0], arguments.data());
      _exit(127);
    }
    if (options.output.empty()) {
      close(pipeEnds[1]);
      output_ = pipeEnds[0];
    }
  }
  ~UpdateProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Finish();
    }
    if (output_ >= 0) close(output_);
  }
  UpdateProcess(const UpdateProcess&) = delete;
  UpdateProcess& operator=(const UpdateProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Kill() { kill(pid_, SIGKILL); }

  // Waits for the end, reading the pipe meanwhile when there is one.
  ProcessEnd Finish() {
    ProcessEnd end;
    if (pid_ <= 0 || ended_) return end;
    if (output_ >= 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(output_, buffer, sizeof buffer)) > 0) text_.append(buffer, n);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    ended_ = true;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
  }
  // What the process wrote to the pipe.
  const std::string& Output() const { return text_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool ended_ = false;
  std::string text_;
};

}  // namespace oak::test
