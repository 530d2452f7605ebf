/**
 * @file nwp_mbr.cpp
 * The master boot record: one page mapped twice from one memory file, read-only
 * at the address the firmware reads and writable for the model.
 */
#include "nwp_mbr.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "chip/chip_mbr.h"

namespace sim::nwp {

namespace {

// Where a named value sits: byte is the offset in the record, shift its lowest bit and width its
// number of bits. A field must lie within one byte (shift + width at most 8), since the accessors
// touch a single byte.
struct Field {
    const char* name;
    uint16_t byte;
    uint8_t shift;
    uint8_t width;
};

const Field kFields[] = {
    {"ta_secure_boot_enable", 337, 6, 1},
    {"ta_anti_roll_back", 337, 7, 1},
    {"ta_digital_signature_validation", 338, 0, 1},
    {"m4_anti_roll_back", 338, 1, 1},
    {"m4_digital_signature_validation", 338, 2, 1},
    {"ta_encrypt_firmware", 343, 1, 2},
    {"m4_secure_boot_enable", 345, 4, 1},
    {"m4_encrypt_firmware", 345, 5, 1},
    {"disable_ta_jtag", 351, 4, 1},
    {"disable_m4_jtag", 354, 2, 1},
    {"disable_m4_access_frm_tass_sec", 354, 4, 1},
    {"m4_fw_encryption_mode", 357, 4, 2},
    {"mbr_variant", 404, 0, 8},
};

// The writable view of the page, null until mbr_map has run. A write through it shows at
// CHIP_MBR_ADDRESS because both mappings share the same memory.
uint8_t* g_writable = nullptr;

const Field* find(const std::string& name) {
    for(const Field& f : kFields) {
        if(name == f.name) return &f;
    }
    return nullptr;
}

// Prints the text for errno after the message, so it has to be called before anything else can
// change errno.
[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

void mbr_map() {
    // Later calls return here, so the accessors can call this freely.
    if(g_writable != nullptr) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    int fd = memfd_create("tovi-mbr", MFD_CLOEXEC);
    // A new memory file is empty. Growing it to one page gives the zero bytes of the record;
    // touching a mapping beyond the file's end would raise SIGBUS.
    if(fd < 0 || ftruncate(fd, static_cast<off_t>(page)) != 0) fail("sim: memory file of the boot record");
    // MAP_FIXED_NOREPLACE fails if something already occupies the address, where plain MAP_FIXED
    // would silently replace that mapping.
    void* fixed = mmap(reinterpret_cast<void*>(uintptr_t{CHIP_MBR_ADDRESS}), page, PROT_READ,
                       MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    // Comparing with the wanted address catches MAP_FAILED as well as a kernel that does not know
    // the flag and maps elsewhere.
    if(fixed != reinterpret_cast<void*>(uintptr_t{CHIP_MBR_ADDRESS}))
        fail("sim: mapping the boot record at 0x081F0000");
    void* writable = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if(writable == MAP_FAILED) fail("sim: mapping the boot record for the model");
    // The two mappings keep the memory alive without the descriptor.
    close(fd);
    g_writable = static_cast<uint8_t*>(writable);
}

/* Mapped before main: the firmware RAM is mapped below 4 GiB wherever the host puts it, and
 * must not take this address first. */
__attribute__((constructor)) static void mbr_map_at_start() { mbr_map(); }

bool mbr_set_field(const std::string& name, uint32_t value, std::string* error) {
    const Field* f = find(name);
    if(f == nullptr) {
        *error = "unknown boot record field '" + name + "'";
        return false;
    }
    // The largest value of the width: 1 for one bit, 3 for two, 255 for eight.
    const uint32_t limit = (1u << f->width) - 1u;
    if(value > limit) {
        *error = name + " takes 0 to " + std::to_string(limit);
        return false;
    }
    mbr_map();
    const uint8_t mask = static_cast<uint8_t>(limit << f->shift);
    // Only the field's own bits change. Setting m4_fw_encryption_mode (shift 4, width 2) to 2
    // clears mask 0x30 and sets 0x20, leaving the other six bits of byte 357 as they were.
    g_writable[f->byte] = static_cast<uint8_t>((g_writable[f->byte] & ~mask) | (value << f->shift));
    return true;
}

bool mbr_get_field(const std::string& name, uint32_t* value) {
    const Field* f = find(name);
    // An unknown name leaves *value untouched.
    if(f == nullptr) return false;
    mbr_map();
    *value = (g_writable[f->byte] >> f->shift) & ((1u << f->width) - 1u);
    return true;
}

std::vector<std::string> mbr_field_names() {
    std::vector<std::string> names;
    for(const Field& f : kFields) names.push_back(f.name);
    return names;
}

}  // namespace sim::nwp
