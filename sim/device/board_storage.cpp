/**
 * @file board_storage.cpp
 * Board directory lock (flock, released when the process ends, even killed)
 * and the flash images: nvm-flash.bin (application flash of the key-value
 * store), nwp-flash.bin (the NWP's key partitions) and the NWP's device key.
 */
#include "board_storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nwp_crypto.h"
#include "sim/app_flash.h"

namespace sim::device {

bool board_storage_open(const std::string& dir, std::string* error) {
    const std::string lock_path = dir + "/device.lock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if(fd < 0) {
        *error = lock_path + ": " + std::strerror(errno);
        return false;
    }
    if(::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = dir + ": in use by another tovi-device";
        ::close(fd);
        return false;
    }
    // The descriptor stays open (and locked) for the life of the process.
    return sim::flash::app_flash().attach_file(dir + "/nvm-flash.bin", error) &&
           sim::nwp::attach_crypto_storage(dir, error);
}

}  // namespace sim::device
