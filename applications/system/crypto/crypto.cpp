/**
 * @file crypto.cpp
 * The `crypto` command on the shell's thread. Numbers are whole words (a
 * number ends at a blank), partition and type decimal, id and flags
 * hexadecimal. Every key write runs under the key storage lock, so the
 * backup server cannot take the same free slot; `gen` and `gen_csr` write
 * nothing when one of their slots exists and stop at the first failure.
 * Plain key material is zeroed before its buffer is freed.
 */
#include "crypto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "args.h"
#include "cli_command.h"
#include "hex.h"
#include "kite_hal_crypto_storage.h"
#include "kite_record.h"
#include "kite_string.h"
#include "radio/sl_si91x_flash.h"
#include "strint.h"

// Runs the subcommands of `crypto` against two partitions of key storage in the NWP flash. The
// entry point takes the first word and hands the rest of the line to a handler, which consumes its
// numbers one by one from the front of that same string. Wipe and dump address the flash directly;
// the others go through a key object that the handler allocates and must free. The generating
// handlers hold the storage lock from the slot check to the last write. Handlers finish with a RET
// line, 0 for success and 1 for failure; the general usage text has none.
#define CRYPTO_DUMP_BLOCK 1024u
#define CRYPTO_DUMP_LINE 32u
#define CRYPTO_DEFAULT_SUBJECT "CN=Default Subject, O=Default Org, C=Default Country"
#define CRYPTO_USAGE_PARTITION "<partition> 0-partition_main, 1-partition_user\r\n"

static const char* const crypto_partition_names[KiteHalCryptoPartitionMax] = {"partition_main", "partition_user"};
// Both tables are indexed by partition, so a value must pass the range check first. The regions
// adjoin: partition 0 covers 0x0000 to 0x3FFF and partition 1 covers 0x4000 to 0x4FFF, so a change
// to one size must keep the next start in step. Sizes must also fit the 16-bit length that the
// wipe passes on.
static const uint32_t crypto_partition_start[KiteHalCryptoPartitionMax] = {0x0000u, 0x4000u};
static const uint32_t crypto_partition_size[KiteHalCryptoPartitionMax] = {0x4000u, 0x1000u};

// Indexed by the numeric key type in a stored header, so the order must match the type enum. The
// reader checks the bound and prints "Unknown type" for a larger value.
static const char* const crypto_type_names[] = {
    "KiteHalCryptoKeyTypeAes128",         "KiteHalCryptoKeyTypeAes192",
    "KiteHalCryptoKeyTypeAes256",         "KiteHalCryptoKeyTypeHmacSha1",
    "KiteHalCryptoKeyTypeHmacSha256",     "KiteHalCryptoKeyTypeHmacSha384",
    "KiteHalCryptoKeyTypeHmacSha512",     "KiteHalCryptoKeyTypeEcdsaPriv224",
    "KiteHalCryptoKeyTypeEcdsaPriv256",   "KiteHalCryptoKeyTypeEcdsaPub224",
    "KiteHalCryptoKeyTypeEcdsaPub256",    "KiteHalCryptoKeyTypeCsrDerEcdsa256",
    "KiteHalCryptoKeyTypeCrtDerEcdsa256", "KiteHalCryptoKeyTypeMatterAttestation",
    "KiteHalCryptoKeyTypeMatterSetup",    "KiteHalCryptoKeyTypeMatterDeviceInfo",
};

/* Plain sizes of the types `gen` makes (0: not generated). */
static const uint8_t crypto_gen_sizes[] = {16, 24, 32, 20, 32, 48, 64, 28, 32};

// The strings end in a bare carriage return because puts adds the line feed, which gives the
// terminal a full CR LF.
static void crypto_command_print_usage(void) {
    puts("Usage:\r");
    puts("crypto <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\tcrypto wipe <partition> Clear crypto storage.\r");
    puts("\tcrypto dump Dump crypto storage.\r");
    puts("\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r");
    puts("\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP "
         "flash\r");
    puts("\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r");
    puts("\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r");
    puts("\tcrypto list <partition> List keys from NWP flash\r");
    puts("\t\t<partition> 0-partition_main, 1-partition_user.\r");
}

// Prints the part of the line not yet consumed, so what the user sees depends on how many numbers
// were parsed before the failure.
static void crypto_usage(const char* command, const char* usage, KiteString* args) {
    cli_print_usage(command, usage, kite_string_get_cstr(args));
    puts("RET: 1\r");
}

/* The next whole word of `args` as a 32-bit number; false when absent, not a number, or followed
 * by anything but a blank. */
static bool crypto_read_number(KiteString* args, uint8_t base, uint32_t* value) {
    // Blanks go first, so a remainder made only of blanks counts as absent.
    kite_string_trim(args, " ");
    const char* text = kite_string_get_cstr(args);
    if(*text == '\0') return false;
    char* end = NULL;
    if(strint_to_uint32(text, &end, value, base) != StrintParseNoError) return false;
    // Parsing stops at the first character that is no digit of the base, and this test turns a
    // partial match into a failure. In base 10, "12ab" stops at 'a' and is refused, with the word
    // still in `args`.
    if(*end != '\0' && *end != ' ') return false;
    // Drops the consumed word so the next call starts at the following one: "0 8 1F" yields 0 and
    // leaves "8 1F". The length is worked out before the string changes, as `text` and `end` point
    // into its buffer.
    kite_string_right(args, (size_t)(end - text));
    kite_string_trim(args, " ");
    return true;
}

// On failure the usage and RET line are already printed, so the caller just returns. The number is
// consumed before its range is checked, so an out-of-range partition no longer appears in the
// echoed arguments.
static bool crypto_read_partition(KiteString* args, const char* command, KiteHalCryptoPartition* partition) {
    uint32_t value = 0;
    if(!crypto_read_number(args, 10, &value) || value >= KiteHalCryptoPartitionMax) {
        crypto_usage(command, CRYPTO_USAGE_PARTITION, args);
        return false;
    }
    *partition = (KiteHalCryptoPartition)value;
    return true;
}

// Takes partition, type and id from the key object, so these must be set even when an operation
// failed. Partition 0, type 8, id 1F and the name "write" give "Key 0:8:1F write SUCCESS". The id
// is in hex, the other two in decimal.
static void crypto_command_show_status(KiteHalCryptoStatus status, const KiteHalCryptoKey* key, const char* name) {
    if(status == KiteHalCryptoStatusOk) {
        printf("Key %d:%d:%lX %s SUCCESS\r\nRET: 0\r\n", (int)key->partition, (int)key->header.type,
               (unsigned long)key->header.id, name);
        return;
    }
    printf("Key %d:%d:%lX %s ERROR: ", (int)key->partition, (int)key->header.type, (unsigned long)key->header.id, name);
    switch(status) {
        case KiteHalCryptoStatusFail: puts("Fail\r"); break;
        case KiteHalCryptoStatusFailWrite: puts("Write error\r"); break;
        case KiteHalCryptoStatusStorageFull: puts("Storage full\r"); break;
        case KiteHalCryptoStatusDuplicate: puts("Duplicate key\r"); break;
        case KiteHalCryptoStatusNotFound: puts("Key not found\r"); break;
        case KiteHalCryptoStatusErrorCrc: puts("CRC error\r"); break;
        default: puts("Unknown error\r"); break;
    }
    puts("RET: 1\r");
}

// `address` only labels the lines; bytes are taken from the start of `data`. The second bound in
// the inner loop ends a short last line: 40 bytes give one line of 32 and one of 8, labelled 0x20
// further on.
static void crypto_print_lines(const uint8_t* data, size_t size, uint32_t address) {
    for(size_t line = 0; line < size; line += CRYPTO_DUMP_LINE) {
        printf("%08lx: ", (unsigned long)(address + line));
        for(size_t i = line; i < line + CRYPTO_DUMP_LINE && i < size; i++) printf("%02x ", data[i]);
        puts("\r");
    }
}

static void crypto_wipe(KiteString* args) {
    KiteHalCryptoPartition partition;
    if(!crypto_read_partition(args, "crypto wipe", &partition)) return;
    kite_hal_crypto_storage_lock();
    // No data is passed; the final 1 asks for the sectors to be erased over the partition's whole
    // length. The lock keeps other users of the storage out meanwhile, and is released before
    // anything is printed.
    sl_status_t status = sl_si91x_command_to_write_common_flash(crypto_partition_start[partition], NULL,
                                                                (uint16_t)crypto_partition_size[partition], 1);
    kite_hal_crypto_storage_unlock();
    if(status != SL_STATUS_OK) {
        printf("Error: Failed to wipe NWP flash %s: 0x%08lx\r\n", crypto_partition_names[partition],
               (unsigned long)status);
        puts("RET: 1\r");
        return;
    }
    printf("Wipe NWP flash %s\r\n", crypto_partition_names[partition]);
    puts("RET: 0\r");
}

static void crypto_dump(void) {
    uint8_t* block = (uint8_t*)malloc(CRYPTO_DUMP_BLOCK);
    bool ok = true;
    // The first failed read clears `ok` and ends the loop, so blocks already printed stay on
    // screen and the result is RET: 1.
    for(uint32_t address = 0; ok && address < KITE_HAL_CRYPTO_STORAGE_SIZE; address += CRYPTO_DUMP_BLOCK) {
        printf("Read data from NWP flash address:: 0x%08lx\r\n", (unsigned long)address);
        sl_status_t status = sl_si91x_command_to_read_common_flash(address, CRYPTO_DUMP_BLOCK, block);
        if(status != SL_STATUS_OK) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", (unsigned long)status);
            ok = false;
        } else {
            crypto_print_lines(block, CRYPTO_DUMP_BLOCK, address);
        }
    }
    // The block may hold key material from the last read, so it is cleared on the failure path
    // too.
    memset(block, 0, CRYPTO_DUMP_BLOCK);
    free(block);
    puts(ok ? "RET: 0\r" : "RET: 1\r");
}

static void crypto_list(KiteString* args) {
    KiteHalCryptoPartition partition;
    uint32_t value = 0;
    if(!crypto_read_number(args, 10, &value) || value >= KiteHalCryptoPartitionMax) {
        crypto_usage("crypto list", "<partition> List keys from NWP flash.\r\n", args);
        return;
    }
    partition = (KiteHalCryptoPartition)value;
    puts("\t<part>\t<type>\t<id>\r");
    // The same key object is passed to every call and acts as the cursor of the walk, so its
    // header must not be altered inside the loop.
    KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(partition);
    KiteHalCryptoStatus status;
    while((status = kite_hal_crypto_storage_get_next_key(key)) == KiteHalCryptoStatusOk) {
        printf("key:\t%d\t%d\t0x%08lX\r\n", (int)partition, (int)key->header.type, (unsigned long)key->header.id);
    }
    // The walk always ends on a status other than Ok. These two mean there are no more keys, so an
    // empty partition also gives RET: 0; any other status is reported as a read error.
    if(status == KiteHalCryptoStatusNotFound || status == KiteHalCryptoStatusStorageFull) {
        puts("RET: 0\r");
    } else {
        crypto_command_show_status(status, key, "read");
    }
    kite_hal_crypto_storage_free(key);
}

static void crypto_read(KiteString* args) {
    const char* usage = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
    KiteHalCryptoPartition partition;
    if(!crypto_read_partition(args, "crypto read", &partition)) return;
    uint32_t type = 0, id = 0;
    if(!crypto_read_number(args, 10, &type) || !crypto_read_number(args, 16, &id)) {
        crypto_usage("crypto read", usage, args);
        return;
    }
    KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(partition);
    KiteHalCryptoStatus status = kite_hal_crypto_storage_read(key, (KiteHalCryptoKeyType)type, id);
    if(status == KiteHalCryptoStatusOk) {
        const KiteHalCryptoKeyHeader* h = &key->header;
        printf("partition: %d\r\n", (int)partition);
        printf("magic_number: 0x%08lx\r\n", (unsigned long)h->magic_number);
        printf("key_reserved: 0x%04X\r\n", (unsigned)h->reserved);
        printf("key_size: %d\r\n", (int)h->size);
        printf("key_type: %ld\r\n", (long)h->type);
        printf("key_type_name: %s\r\n", h->type < sizeof(crypto_type_names) / sizeof(crypto_type_names[0])
                                            ? crypto_type_names[h->type]
                                            : "Unknown type");
        printf("key_flags: 0x%08lX\r\n", (unsigned long)h->flags);
        printf("key_id: 0x%08lX\r\n", (unsigned long)h->id);
        printf("key_reserved1: 0x%08lX\r\n", (unsigned long)h->reserved1);
        printf("key_crc32: 0x%08lX\r\n", (unsigned long)h->crc32);
        puts("key_data:\r");
        crypto_print_lines(key->data, h->size, 0);
        printf("\r\n");
    } else {
        // The error line is printed from the header, so after a failed read the requested type and
        // id are put there to name the key the user asked for.
        key->header.type = type;
        key->header.id = id;
    }
    crypto_command_show_status(status, key, "read");
    kite_hal_crypto_storage_free(key);
}

static void crypto_write(KiteString* args) {
    const char* usage = "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
    KiteHalCryptoPartition partition;
    if(!crypto_read_partition(args, "crypto write", &partition)) return;
    uint32_t type = 0, id = 0, flags = 0, size = 0;
    if(!crypto_read_number(args, 10, &type) || !crypto_read_number(args, 16, &id) ||
       !crypto_read_number(args, 16, &flags) || !crypto_read_number(args, 10, &size) || size == 0) {
        crypto_usage("crypto write", usage, args);
        return;
    }
    // The bound must be checked before the hex data is decoded, because `size` bytes go straight
    // into the fixed data area of the key object. It also keeps the later cast to 16 bits within
    // that area's size.
    if(size > KITE_HAL_CRYPTO_KEY_DATA_SIZE) {
        crypto_usage("crypto write", "<size> of range\r\n", args);
        return;
    }
    KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(partition);
    // The data word: exactly 2 * size hex digits and nothing after it.
    bool data_ok =
        args_get_first_word_length(args) == kite_string_size(args) && args_read_hex_bytes(args, key->data, size);
    // The key object is filled in only once the data word is accepted. For "0 0 1A 0 2 BEEF" the
    // size is 2, so four hex digits are needed; "BEEF 00" fails because the first word is shorter
    // than the remaining string.
    if(!data_ok) {
        kite_hal_crypto_storage_free(key);
        crypto_usage("crypto write", usage, args);
        return;
    }
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = (uint16_t)size;
    crypto_command_show_status(kite_hal_crypto_storage_write(key), key, "write");
    kite_hal_crypto_storage_free(key);
    // The command line held the key in plain.
    memset((char*)kite_string_get_cstr(args), 0, kite_string_size(args));
}

/* True when the slot (type, id) holds an intact key: generating over it would duplicate it. */
static bool crypto_slot_taken(KiteHalCryptoPartition partition, uint32_t type, uint32_t id) {
    KiteHalCryptoKey* probe = kite_hal_crypto_storage_alloc(partition);
    bool taken = kite_hal_crypto_storage_read(probe, (KiteHalCryptoKeyType)type, id) == KiteHalCryptoStatusOk;
    kite_hal_crypto_storage_free(probe);
    return taken;
}

/* A new key object of `size` random bytes; NULL after printing the failure. */
static KiteHalCryptoKey* crypto_random_key(KiteHalCryptoPartition partition, uint32_t type, uint32_t id, uint32_t flags,
                                           uint32_t size) {
    KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = (uint16_t)size;
    KiteHalCryptoStatus status = kite_hal_crypto_storage_gen_random_buf(key->data, size);
    if(status != KiteHalCryptoStatusOk) {
        printf("Error: Failed to generate random buffer:: %d\r\n", (int)status);
        puts("RET: 1\r");
        kite_hal_crypto_storage_free(key);
        return NULL;
    }
    return key;
}

// Needs the private key in `key`. It prints a RET line only on failure, since after success the
// caller goes on and a later step reports the final result.
static bool crypto_gen_public(KiteHalCryptoKey* key) {
    KiteHalCryptoStatus status = kite_hal_crypto_storage_gen_asymmetric_pub_key(key);
    if(status == KiteHalCryptoStatusOk) {
        puts("Generated public key successfully\r");
        return true;
    }
    puts("Error: Failed to generate public key\r");
    crypto_command_show_status(status, key, "write");
    return false;
}

// The last step of both generating commands, also used for symmetric keys, which get the same
// "private key" wording. It prints the command's RET line either way.
static void crypto_gen_private(KiteHalCryptoKey* key) {
    KiteHalCryptoStatus status = kite_hal_crypto_storage_write(key);
    puts(status == KiteHalCryptoStatusOk ? "Generated private key successfully\r"
                                         : "Error: Failed to generate private key\r");
    crypto_command_show_status(status, key, "write");
}

static void crypto_duplicate(KiteHalCryptoPartition partition, uint32_t type, uint32_t id) {
    printf("Key %d:%d:%lX write ERROR: ", (int)partition, (int)type, (unsigned long)id);
    puts("Duplicate key\r");
    puts("RET: 1\r");
}

static void crypto_gen(KiteString* args) {
    const char* usage = "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
    KiteHalCryptoPartition partition;
    if(!crypto_read_partition(args, "crypto gen", &partition)) return;
    uint32_t type = 0, id = 0, flags = 0;
    if(!crypto_read_number(args, 10, &type) || !crypto_read_number(args, 16, &id) ||
       !crypto_read_number(args, 16, &flags)) {
        crypto_usage("crypto gen", usage, args);
        return;
    }
    // Guards the index into the size table, whose nine entries cover types 0 to 8. Type 8 gives 32
    // bytes; type 9, a public key, is refused before the lock is taken.
    if(type >= sizeof(crypto_gen_sizes)) {
        printf("Error: Unsupported key type: %ld\r\n", (long)type);
        puts("RET: 1\r");
        return;
    }
    bool asymmetric = type == KiteHalCryptoKeyTypeEcdsaPriv224 || type == KiteHalCryptoKeyTypeEcdsaPriv256;
    kite_hal_crypto_storage_lock();
    // For a symmetric type this falls to the P-256 public type, which is harmless because the
    // value is used only when `asymmetric` is true.
    uint32_t public_type =
        type == KiteHalCryptoKeyTypeEcdsaPriv224 ? KiteHalCryptoKeyTypeEcdsaPub224 : KiteHalCryptoKeyTypeEcdsaPub256;
    // Both halves of a pair are checked before anything is generated. The message names the
    // requested private type even when it is the public slot that is occupied.
    if(crypto_slot_taken(partition, type, id) || (asymmetric && crypto_slot_taken(partition, public_type, id))) {
        crypto_duplicate(partition, type, id);
    } else {
        KiteHalCryptoKey* key = crypto_random_key(partition, type, id, flags, crypto_gen_sizes[type]);
        if(key != NULL) {
            // A symmetric key is written at once. For a pair the public key comes first, and if
            // that fails the private key is not written.
            if(!asymmetric || crypto_gen_public(key)) crypto_gen_private(key);
            kite_hal_crypto_storage_free(key);
        }
    }
    kite_hal_crypto_storage_unlock();
}

static void crypto_gen_csr(KiteString* args) {
    const char* usage = "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
    KiteHalCryptoPartition partition;
    if(!crypto_read_partition(args, "crypto gen_csr", &partition)) return;
    uint32_t id = 0, flags = 0;
    if(!crypto_read_number(args, 16, &id) || !crypto_read_number(args, 16, &flags)) {
        crypto_usage("crypto gen_csr", usage, args);
        return;
    }
    // Everything left on the line is the subject, inner blanks included. The pointer refers to the
    // buffer of `args`, so that string must stay unchanged until the CSR is made.
    const char* subject = kite_string_get_cstr(args);
    if(*subject == '\0') {
        puts("Warning: Subject name is required for CSR generation\r");
        subject = CRYPTO_DEFAULT_SUBJECT;
        printf("Using default subject name: %s\r\n", subject);
    }
    kite_hal_crypto_storage_lock();
    // One id is shared by the private key, public key and CSR, so a single occupied slot refuses
    // the whole command.
    if(crypto_slot_taken(partition, KiteHalCryptoKeyTypeEcdsaPriv256, id) ||
       crypto_slot_taken(partition, KiteHalCryptoKeyTypeEcdsaPub256, id) ||
       crypto_slot_taken(partition, KiteHalCryptoKeyTypeCsrDerEcdsa256, id)) {
        crypto_duplicate(partition, KiteHalCryptoKeyTypeEcdsaPriv256, id);
        // This early return needs its own unlock; the later paths all reach the one at the end.
        kite_hal_crypto_storage_unlock();
        return;
    }
    // The request is signed with the plain key; the private key is stored wrapped whatever was given.
    KiteHalCryptoKey* key = crypto_random_key(partition, KiteHalCryptoKeyTypeEcdsaPriv256, id,
                                              flags & ~(uint32_t)KiteHalCryptoKeyFlagWrap, 32);
    if(key != NULL) {
        if(crypto_gen_public(key)) {
            KiteHalCryptoStatus status = kite_hal_crypto_storage_gen_csr_der_ecdsa256(key, subject);
            if(status == KiteHalCryptoStatusOk) {
                puts("Generated CSR successfully\r");
                // The wrap flag was held back while the public key and the CSR were made from the
                // plain bytes. It is set only now, just before the private key is stored, so
                // moving this line up would change what those steps receive.
                key->header.flags |= KiteHalCryptoKeyFlagWrap;
                crypto_gen_private(key);
            } else {
                puts("Error: Failed to generate CSR\r");
                crypto_command_show_status(status, key, "write");
            }
        }
        kite_hal_crypto_storage_free(key);
    }
    kite_hal_crypto_storage_unlock();
}

void crypto_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)context;
    (void)kite_record_open("wifi");
    KiteString* word = kite_string_alloc();
    // The word is removed from `args`, so each handler sees only its own arguments. An empty line
    // and an unknown word both lead to the general usage.
    if(!args_read_string_and_trim(args, word)) {
        crypto_command_print_usage();
    } else if(kite_string_cmp_str(word, "dump") == 0) {
        crypto_dump();
    } else if(kite_string_cmp_str(word, "wipe") == 0) {
        crypto_wipe(args);
    } else if(kite_string_cmp_str(word, "write") == 0) {
        crypto_write(args);
    } else if(kite_string_cmp_str(word, "read") == 0) {
        crypto_read(args);
    } else if(kite_string_cmp_str(word, "gen") == 0) {
        crypto_gen(args);
    } else if(kite_string_cmp_str(word, "gen_csr") == 0) {
        crypto_gen_csr(args);
    } else if(kite_string_cmp_str(word, "list") == 0) {
        crypto_list(args);
    } else {
        crypto_command_print_usage();
    }
    kite_string_free(word);
    // Pairs with the open at the top. Handlers return here whatever their result, so the record
    // stays open for the whole command and is closed exactly once.
    kite_record_close("wifi");
}
