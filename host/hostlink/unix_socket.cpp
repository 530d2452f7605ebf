/*
 * Opens Unix stream sockets for both ends of a connection and turns each failure into an exception
 * carrying the system's reason. Connecting and listening both build the address first, so an
 * overlong path throws before any descriptor exists. The descriptor returned belongs to the
 * caller, who must close it.
 */
#include "hostlink/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hostlink {

namespace {

// The path must leave room for its terminating NUL, which the copy includes; hence a path as long
// as sun_path is already refused.
sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("socket path too long (" + std::to_string(path.size()) + " bytes, limit " +
                             std::to_string(sizeof addr.sun_path - 1) + "): " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    throw std::runtime_error(std::string("cannot make socket non-blocking: ") + std::strerror(errno));
  }
}

// The connect itself still blocks; only later reads and writes do not. errno is saved because
// close() may change it.
int unix_socket_connect(const std::string& path) {
  sockaddr_un addr = address_of(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    int err = errno;
    ::close(fd);
    throw std::runtime_error("cannot connect to " + path + ": " + std::strerror(err));
  }
  set_nonblocking(fd);
  return fd;
}

// bind() fails if the path exists, so a leftover file is unlinked first. The listening descriptor
// stays in blocking mode, with a backlog of 4.
int unix_socket_listen(const std::string& path) {
  sockaddr_un addr = address_of(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
  ::unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 4) < 0) {
    int err = errno;
    ::close(fd);
    throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(err));
  }
  return fd;
}

}  // namespace hostlink
