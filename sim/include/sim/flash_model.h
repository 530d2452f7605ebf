/**
 * @file flash_model.h
 * NOR flash as the firmware's stores see it: erased bytes read 0xFF,
 * programming only clears bits, erasing works on whole sectors. Optionally
 * backed by a file that every operation writes through, so a kill of the
 * process loses nothing an operation finished.
 *
 * Power cuts: cut_power_after(n) lets n more steps (one programmed 32-bit word
 * or one sector erase) complete; the next step is cut halfway (a word gets a
 * random part of its cleared bits, an erase leaves a partly erased sector) and
 * every later operation fails with PowerLost until restore_power().
 *
 * Not thread-safe: used from the simulation's thread only.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sim::flash {

enum class FlashStatus { Ok, OutOfRange, Unaligned, PowerLost, IoError };

struct FlashGeometry {
    uint32_t base = 0;        /**< address of the first byte */
    uint32_t size = 0;        /**< bytes */
    uint32_t sector_size = 0; /**< erase unit */
};

class FlashModel {
public:
    explicit FlashModel(const FlashGeometry& geometry);
    ~FlashModel();
    FlashModel(const FlashModel&) = delete;
    FlashModel& operator=(const FlashModel&) = delete;

    /** Backs the flash with `path`: created erased when absent; an existing file must hold exactly
     * size() bytes, else false with `error` set and the file untouched. */
    bool attach_file(const std::string& path, std::string* error);

    FlashStatus read(uint32_t address, void* out, size_t length) const;
    /** Bytes are ANDed into the flash; a power cut strikes one 32-bit word at a time. */
    FlashStatus program(uint32_t address, const void* data, size_t length);
    /** Sets `length` bytes from a sector-aligned address (whole sectors) to 0xFF. */
    FlashStatus erase(uint32_t address, size_t length);

    void cut_power_after(uint64_t steps, uint64_t seed);
    bool power_lost() const { return power_lost_; }
    void restore_power();
    /** Program and erase steps completed since construction. */
    uint64_t steps() const { return steps_; }
    /** Sector erases completed since construction. */
    uint64_t erases() const { return erases_; }

    const FlashGeometry& geometry() const { return geometry_; }
    const std::vector<uint8_t>& contents() const { return bytes_; }
    /** Test access: overwrite raw bytes (corruption), written through. */
    void poke(uint32_t address, const void* data, size_t length);

private:
    bool in_range(uint32_t address, size_t length) const;
    /** True when the step may run whole; false when it is the one cut. */
    bool take_step();
    bool write_through(size_t offset, size_t length);

    FlashGeometry geometry_;
    std::vector<uint8_t> bytes_;
    int fd_ = -1;
    uint64_t steps_ = 0;
    uint64_t erases_ = 0;
    bool cut_armed_ = false;
    uint64_t cut_at_ = 0;
    bool power_lost_ = false;
    std::mt19937_64 rng_;
};

}  // namespace sim::flash
