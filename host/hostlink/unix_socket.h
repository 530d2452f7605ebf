// Small helpers for Unix stream sockets.
#pragma once

#include <string>

namespace hostlink {

// Connects to the socket at `path`, non-blocking afterwards. Throws
// std::runtime_error naming the path and the reason.
int unix_socket_connect(const std::string& path);
// Listening socket at `path` (an old socket file there is replaced).
int unix_socket_listen(const std::string& path);
void set_nonblocking(int fd);

}  // namespace hostlink
