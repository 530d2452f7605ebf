// Where the virtual device's board can be reached.
#pragma once

#include <string>

namespace hostlink {

inline constexpr const char* kDefaultBoardDir = "/tmp/tovi-hub";

inline std::string intercom_socket_path(const std::string& board_dir) { return board_dir + "/intercom.sock"; }
inline std::string control_socket_path(const std::string& board_dir) { return board_dir + "/control.sock"; }

}  // namespace hostlink
