/**
 * @file nwp_flash.cpp
 * The NWP's common flash (the key partitions): 20480 bytes from address 0 on
 * the NOR flash model, written through to nwp-flash.bin. Access outside it,
 * or an erase off sector boundaries, is refused. Programming and erasing take
 * time by size (nwp_timing.h).
 */
#include <cstring>
#include <string>
#include <vector>

#include "nwp.h"
#include "nwp_crypto.h"
#include "nwp_timing.h"
#include "radio/nwp_crypto_commands.h"
#include "sim/sim.h"

namespace sim::nwp {

bool load_device_key(const std::string& path, std::string* error);

// Built on first use and shared by the handlers and attach_crypto_storage, so every access sees
// the same contents whichever comes first.
sim::flash::FlashModel& common_flash() {
    static sim::flash::FlashModel flash({0, kCommonFlashSize, kCommonFlashSector});
    return flash;
}

// The flash file is attached first. If that fails, the device key is not loaded, and error is left
// to the step that failed.
bool attach_crypto_storage(const std::string& dir, std::string* error) {
    return common_flash().attach_file(dir + "/nwp-flash.bin", error) &&
           load_device_key(dir + "/nwp-device-key.bin", error);
}

namespace {

// Comparing the length with the room left, rather than adding it to the address, keeps a huge
// length from wrapping past 32 bits. With 20480 bytes, address 20476 leaves 4, so length 4 passes
// and 8 does not. The address test must come first or the subtraction could wrap. Length 0 is
// refused.
bool in_flash(uint32_t address, uint32_t length) {
    return length != 0 && address < kCommonFlashSize && length <= kCommonFlashSize - address;
}

sl_status_t status_of(sim::flash::FlashStatus status) {
    return status == sim::flash::FlashStatus::Ok ? SL_STATUS_OK : SL_STATUS_FAIL;
}

void flash_read(Nwp& nwp, const Call& call) {
    NwpFlashRequest request;
    if(!call.read(&request) || !in_flash(request.address, request.length))
        return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> out(request.length);
    sl_status_t status = status_of(common_flash().read(request.address, out.data(), out.size()));
    if(status != SL_STATUS_OK) return nwp.respond(call, status);
    nwp.respond(call, SL_STATUS_OK, out.data(), out.size());
}

// The payload is the request header, followed by the data when programming. The header is
// therefore copied out by hand and the total size is checked in each branch.
void flash_write(Nwp& nwp, const Call& call) {
    NwpFlashRequest request;
    if(call.payload.size() < sizeof(request)) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    std::memcpy(&request, call.payload.data(), sizeof(request));
    if(!in_flash(request.address, request.length)) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    sl_status_t status;
    uint64_t busy_ns;
    if(request.erase) {
        // An erase carries no data, and both its start and its length must be whole sectors.
        if(call.payload.size() != sizeof(request) || request.address % kCommonFlashSector != 0 ||
           request.length % kCommonFlashSector != 0)
            return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
        status = status_of(common_flash().erase(request.address, request.length));
        // 8192 bytes are two sectors, so 50 ms.
        busy_ns = timing::kFlashEraseSectorNs * (request.length / kCommonFlashSector);
    } else {
        if(call.payload.size() != sizeof(request) + request.length)
            return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
        // The flash changes here, at once; only the answer is held back by busy_ns, even when the
        // operation failed.
        status =
            status_of(common_flash().program(request.address, call.payload.data() + sizeof(request), request.length));
        // A started block of 256 bytes counts as a whole one: 256 bytes take 1 ms and 257 take 2
        // ms. The addition cannot wrap because in_flash has bounded the length.
        busy_ns = timing::kFlashProgramPer256Ns * ((request.length + 255) / 256);
    }
    // The NWP is busy with the flash meanwhile: the answer (and the next command) waits.
    sim::schedule_in(busy_ns, [&nwp, call, status] { nwp.respond(call, status); });
}

}  // namespace

void install_flash(Nwp& nwp) {
    nwp.add_command(
        {NwpCommandFlashRead, "sl_si91x_command_to_read_common_flash", timing::kFlashReadNs, true, flash_read});
    nwp.add_command(
        {NwpCommandFlashWrite, "sl_si91x_command_to_write_common_flash", timing::kFlashProgramNs, true, flash_write});
}

}  // namespace sim::nwp
