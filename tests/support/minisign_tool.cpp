/*
 * Builds shell commands for the minisign program and judges them by their exit status. Paths,
 * comments and passwords pass through Quoted, so the shell takes them literally. Failed key
 * generation throws, because a test can't go on without keys, while signing and verifying report
 * failure as false.
 */
#include "support/minisign_tool.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace oak::test {
namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // A single quote can't appear inside single quotes, so it closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A command ended by a signal has no exit code; -1 makes it count as a failure for callers that
  // compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

MinisignKeys MakeMinisignKeys(const std::filesystem::path& folder, const std::string& name) {
  MinisignKeys keys;
  keys.publicKey = folder / (name + ".pub");
  keys.secretKey = folder / (name + ".key");
  if (Shell(Quoted(OAK_MINISIGN_BINARY) + " -G -W -f -p " + Quoted(keys.publicKey.string()) +
            " -s " + Quoted(keys.secretKey.string()) + " >/dev/null 2>&1") != 0)
    throw std::runtime_error("minisign -G failed");
  std::ifstream in(keys.publicKey);
  std::string comment;
  std::getline(in, comment);
  std::getline(in, keys.keyLine);
  // The id is the comment's last word. It is cut at the last space rather than by length, since it
  // can have fewer than 16 digits.
  keys.keyId = comment.substr(comment.rfind(' ') + 1);
  return keys;
}

bool MinisignSign(const std::filesystem::path& secretKey, const std::filesystem::path& file,
                  const std::filesystem::path& signature, const std::string& trustedComment,
                  bool legacy, const std::string& password) {
  // printf's %s keeps percent signs and backslashes in the password as they are. The pipeline's
  // status is that of its last command, minisign.
  std::string command = "printf '%s\\n' " + Quoted(password) + " | " + Quoted(OAK_MINISIGN_BINARY) +
                        " -S -s " + Quoted(secretKey.string()) + " -m " + Quoted(file.string()) +
                        " -x " + Quoted(signature.string());
  if (!trustedComment.empty()) command += " -t " + Quoted(trustedComment);
  if (legacy) command += " -l";
  return Shell(command + " >/dev/null 2>&1") == 0;
}

bool MinisignVerify(const std::filesystem::path& publicKey, const std::filesystem::path& file,
                    const std::filesystem::path& signature) {
  // False also covers a missing file or a program that couldn't be started, not just a rejected
  // signature.
  return Shell(Quoted(OAK_MINISIGN_BINARY) + " -V -q -p " + Quoted(publicKey.string()) + " -m " +
               Quoted(file.string()) + " -x " + Quoted(signature.string()) + " >/dev/null 2>&1") ==
         0;
}

}  // namespace oak::test
