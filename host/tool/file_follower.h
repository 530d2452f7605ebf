// Follows a file that grows, as `tail -F` does: what was appended since the
// last look, starting over when the file is truncated or replaced (a restarted
// device writes a new log).
#pragma once

#include <sys/types.h>

#include <ios>
#include <string>

namespace tovi_host {

class FileFollower {
 public:
  // Follows from byte `from` of the file as it is now.
  FileFollower(std::string path, std::streamoff from);
  // The bytes appended since the last call; "" when none or while the file is missing.
  std::string read_new();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::streamoff offset_;
  ino_t inode_ = 0;
};

}  // namespace tovi_host
