/**
 * @file flash_model.cpp
 * NOR flash with write-through file backing and power-cut injection.
 */
#include "sim/flash_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim::flash {

// Starts fully erased, every byte 0xFF, because program() can only clear bits.
FlashModel::FlashModel(const FlashGeometry& geometry) : geometry_(geometry), bytes_(geometry.size, 0xFF) {}

FlashModel::~FlashModel() {
    if(fd_ >= 0) ::close(fd_);
}

// Binds the model to a backing file. An empty or new file receives the current contents of memory;
// a file of exactly the geometry's size replaces them; any other size is refused.
bool FlashModel::attach_file(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if(fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if(::fstat(fd, &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if(st.st_size == 0) {
        if(::pwrite(fd, bytes_.data(), bytes_.size(), 0) != (ssize_t)bytes_.size()) {
            *error = path + ": cannot write: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
    } else if((uint64_t)st.st_size != geometry_.size) {
        *error = path + ": holds " + std::to_string(st.st_size) + " bytes, expected " + std::to_string(geometry_.size);
        ::close(fd);
        return false;
    } else if(::pread(fd, bytes_.data(), bytes_.size(), 0) != (ssize_t)bytes_.size()) {
        *error = path + ": cannot read: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The old descriptor is replaced only after the new file has been filled or loaded, so the
    // error returns above leave the earlier attachment in place.
    if(fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
}

bool FlashModel::in_range(uint32_t address, size_t length) const {
    // Comparing against size minus length, after length is known to fit, keeps the arithmetic from
    // wrapping. With base 0x083F5000 and size 0xA000, 4 bytes at 0x083FEFFC pass (0x9FFC <=
    // 0x9FFC), while 8 bytes there fail (0x9FFC > 0x9FF8).
    return address >= geometry_.base && length <= geometry_.size && address - geometry_.base <= geometry_.size - length;
}

FlashStatus FlashModel::read(uint32_t address, void* out, size_t length) const {
    if(!in_range(address, length)) return FlashStatus::OutOfRange;
    if(power_lost_) return FlashStatus::PowerLost;
    std::memcpy(out, bytes_.data() + (address - geometry_.base), length);
    return FlashStatus::Ok;
}

// Counts one programmed word or one erased sector. A false return means this step is the one cut
// short: the caller must leave it half done and report PowerLost. From then on read(), program()
// and erase() fail until restore_power().
bool FlashModel::take_step() {
    if(cut_armed_ && steps_ == cut_at_) {
        power_lost_ = true;
        return false;
    }
    steps_++;
    return true;
}

FlashStatus FlashModel::program(uint32_t address, const void* data, size_t length) {
    if(!in_range(address, length)) return FlashStatus::OutOfRange;
    if(power_lost_) return FlashStatus::PowerLost;
    // Word by word; bytes of a word outside the range are programmed as 0xFF (no change).
    size_t offset = address - geometry_.base;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // Rounds down to a word boundary: 2 bytes at offset 5 give first = 4, and bytes 4 and 7 of
    // that word are padded with 0xFF.
    size_t first = offset & ~size_t{3};
    for(size_t word_at = first; word_at < offset + length; word_at += 4) {
        uint8_t old_bytes[4], new_bytes[4];
        for(size_t b = 0; b < 4; b++) {
            size_t at = word_at + b;
            old_bytes[b] = at < bytes_.size() ? bytes_[at] : 0xFF;
            new_bytes[b] = at >= offset && at < offset + length ? src[at - offset] : 0xFF;
        }
        uint32_t old_word, new_word;
        std::memcpy(&old_word, old_bytes, 4);
        std::memcpy(&new_word, new_bytes, 4);
        bool whole = take_step();
        if(!whole) new_word |= (uint32_t)rng_();  // only some of the bits to clear get cleared
        // The AND models NOR programming, which turns ones into zeros but not back: 0x0F
        // programmed over 0xF0 leaves 0x00. Setting bits again takes an erase.
        uint32_t result = old_word & new_word;
        std::memcpy(new_bytes, &result, 4);
        for(size_t b = 0; b < 4 && word_at + b < bytes_.size(); b++) bytes_[word_at + b] = new_bytes[b];
        if(!whole) {
            (void)write_through(first, word_at + 4 - first);
            return FlashStatus::PowerLost;
        }
    }
    // Memory already holds the new data here, so IoError means only that the file did not take it.
    // The 3 extra bytes cover the padded end of the last word, clamped to the end of the flash.
    return write_through(first, std::min(bytes_.size(), offset + length + 3) - first) ? FlashStatus::Ok
                                                                                      : FlashStatus::IoError;
}

FlashStatus FlashModel::erase(uint32_t address, size_t length) {
    if(!in_range(address, length)) return FlashStatus::OutOfRange;
    if((address - geometry_.base) % geometry_.sector_size != 0 || length % geometry_.sector_size != 0)
        return FlashStatus::Unaligned;
    if(power_lost_) return FlashStatus::PowerLost;
    size_t offset = address - geometry_.base;
    for(size_t sector = 0; sector < length; sector += geometry_.sector_size) {
        uint8_t* start = bytes_.data() + offset + sector;
        if(!take_step()) {
            // A cut erase: a random part of the sector is erased, one word in between holds noise.
            size_t erased = rng_() % geometry_.sector_size;
            std::memset(start, 0xFF, erased);
            if(erased + 4 <= geometry_.sector_size) {
                uint32_t noise = (uint32_t)rng_();
                std::memcpy(start + (erased & ~size_t{3}), &noise, 4);
            }
            (void)write_through(offset, length);
            return FlashStatus::PowerLost;
        }
        std::memset(start, 0xFF, geometry_.sector_size);
        // Counts completed sector erases; a cut one returns before this.
        erases_++;
    }
    return write_through(offset, length) ? FlashStatus::Ok : FlashStatus::IoError;
}

// Overwrites bytes directly, ignoring the AND rule, the step count and a lost supply, and silently
// does nothing when out of range.
void FlashModel::poke(uint32_t address, const void* data, size_t length) {
    if(!in_range(address, length)) return;
    std::memcpy(bytes_.data() + (address - geometry_.base), data, length);
    (void)write_through(address - geometry_.base, length);
}

// Lets the given number of further steps complete and tears the next: 2 allows two, then cuts the
// third; 0 cuts the very next one. The seed makes the torn bits repeatable.
void FlashModel::cut_power_after(uint64_t steps, uint64_t seed) {
    cut_armed_ = true;
    cut_at_ = steps_ + steps;
    rng_.seed(seed);
}

// Leaves the contents as the cut left them, so half-done words and sectors become readable.
void FlashModel::restore_power() {
    cut_armed_ = false;
    power_lost_ = false;
}

// Without an attached file there is nothing to write, which counts as success; a short write
// counts as failure.
bool FlashModel::write_through(size_t offset, size_t length) {
    if(fd_ < 0 || length == 0) return true;
    // The page cache keeps it across a kill of the process; nothing here needs fsync.
    return ::pwrite(fd_, bytes_.data() + offset, length, (off_t)offset) == (ssize_t)length;
}

}  // namespace sim::flash
