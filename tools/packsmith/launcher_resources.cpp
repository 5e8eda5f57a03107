/*
 * Loads a launcher's resources for a command, turning away paths that are no regular file and
 * archives that were read only in part. The checks run in that order, and each failure fills
 * *error.
 */
#include "launcher_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "formats/resource_writer.h"

namespace oak::packsmith {

bool ReadLauncher(const std::string& launcher, std::vector<formats::ResourceEntry>* entries,
                  std::string* error) {
  int fd = ::open(launcher.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = launcher + ": cannot open the launcher: " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // fstat asks about the file just opened, so a directory, which opens for reading too, is refused
  // here.
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) {
    *error = launcher + ": not a regular file; give the path of the launcher executable";
    return false;
  }
  *entries = formats::ReadAllResources(launcher);
  // The archive is opened a second time only to compare counts: 12 entries listed but 11 read is
  // an error. When OpenFile gives no archive, there is nothing to compare and the call succeeds.
  std::optional<formats::ResourceArchive> archive = formats::ResourceArchive::OpenFile(launcher);
  if (archive && entries->size() != archive->Entries().size()) {
    *error = launcher + ": cannot read the resources it carries; the launcher was not changed";
    return false;
  }
  return true;
}

}  // namespace oak::packsmith
