/*
 * Remembers a byte offset and an inode between calls, compares them with a fresh stat, and reads
 * just the bytes past the offset.
 */
#include "file_follower.h"

#include <sys/stat.h>

#include <fstream>

namespace tovi_host {

FileFollower::FileFollower(std::string path, std::streamoff from) : path_(std::move(path)), offset_(from) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
}

std::string FileFollower::read_new() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return "";  // between a removal and its successor
  // With offset 500 and a size of 120, reading restarts at 0 and returns all 120 bytes.
  if (st.st_ino != inode_ || st.st_size < offset_) {
    inode_ = st.st_ino;
    offset_ = 0;
  }
  if (st.st_size == offset_) return "";
  std::ifstream in(path_, std::ios::binary);
  in.seekg(offset_);
  std::string chunk(static_cast<size_t>(st.st_size - offset_), '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(in.gcount()));
  // Advances by what was really read, so a short read leaves the rest for the next call.
  offset_ += static_cast<std::streamoff>(chunk.size());
  return chunk;
}

}  // namespace tovi_host
