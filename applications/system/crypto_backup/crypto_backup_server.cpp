/**
 * @file crypto_backup_server.cpp
 * Serving channel 6. The receive callback refuses a frame that is not one
 * 524-byte event before copying anything (answering Error), takes the access
 * semaphore (one command at a time) and starts "CryptoBackup" on a copy of
 * the frame; the thread's end gives the semaphore back. Writes and wipes hold
 * the key storage lock, so they never race the `crypto` command.
 */
#include "crypto_backup_server.h"

#include <stdlib.h>
#include <string.h>

#include "intercom.h"
#include "kite_check.h"
#include "kite_hal_crypto_storage.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_record.h"
#include "kite_semaphore.h"
#include "kite_thread.h"
#include "radio/sl_si91x_flash.h"

// Turns each well-sized frame into one thread run that reads, programs or wipes the flash and
// answers in events of the same layout as the request. Control goes from the receive callback to
// the thread callback, on to the handler for the command and out through crypto_backup_server_tx;
// the thread's state callback then cleans up. They share one static struct, whose buffer belongs
// to the running command from the moment the semaphore is taken until the state callback gives it
// back. The intercom and the semaphore are set once, by init, before any frame can arrive.
#define TAG "CryptoBackupServer"
#define CRYPTO_BACKUP_STACK 2048u

// buffer and buffer_size hold a request only while the semaphore is taken; when a command has
// ended they are NULL and 0.
typedef struct {
    Intercom* intercom;
    KiteSemaphore* access_semaphore;
    uint32_t buffer_size;
    uint8_t* buffer;
} CryptoBackupServer;

static CryptoBackupServer crypto_backup_server;

// Sends one whole event and waits as long as that takes. A partial send fails the check, since the
// host could not find the start of the next event after it.
static void crypto_backup_server_tx(const CryptoBackupEvent* event) {
    size_t sent =
        intercom_tx(crypto_backup_server.intercom, IntercomChannelCryptoBackup, event, sizeof(*event), KiteWaitForever);
    kite_check(sent == sizeof(*event));
}

// Clearing the whole event first means that an answer carries no key bytes left in the buffer by a
// block read, including a read that failed halfway.
static void crypto_backup_server_reply(CryptoBackupEvent* reply, uint32_t cmd) {
    memset(reply, 0, sizeof(*reply));
    reply->cmd = cmd;
    crypto_backup_server_tx(reply);
}

// The host gets Ask, then 20480 / 512 = 40 Read events, and no closing event. The address stays 0
// in each of them, so the host has to place blocks by counting them; their order is part of the
// protocol.
static void crypto_backup_server_read(CryptoBackupEvent* reply) {
    kite_log_print_format(KiteLogLevelDebug, TAG, "Get command received");
    crypto_backup_server_reply(reply, CryptoBackupCmdAsk);
    kite_delay_ms(CRYPTO_BACKUP_EVENT_GAP_MS);
    uint32_t sent = 0;
    // The offset runs 0, 512 and so on up to 19968. The area is a whole number of blocks, so the
    // last read ends exactly at 20480.
    for(uint32_t offset = 0; offset < CRYPTO_BACKUP_FLASH_SIZE; offset += CRYPTO_BACKUP_DATA_SIZE) {
        memset(reply, 0, sizeof(*reply));
        sl_status_t status = sl_si91x_command_to_read_common_flash(offset, CRYPTO_BACKUP_DATA_SIZE, reply->data);
        if(status != SL_STATUS_OK) {
            // The host must not mistake a cut-short copy for a complete one.
            kite_log_print_format(KiteLogLevelError, TAG, "Failed to read from NWP flash: 0x%08lx",
                                  (unsigned long)status);
            crypto_backup_server_reply(reply, CryptoBackupCmdNack);
            return;
        }
        reply->cmd = CryptoBackupCmdRead;
        reply->data_size = CRYPTO_BACKUP_DATA_SIZE;
        crypto_backup_server_tx(reply);
        sent++;
        kite_log_print_format(KiteLogLevelTrace, TAG, "Transmitted %d packets, %ld  bytes", (int)sent,
                              (long)(sent * CRYPTO_BACKUP_DATA_SIZE));
        // The gap separates one block from the next, so there is none after the last and the
        // thread can end at once.
        if(sent < CRYPTO_BACKUP_READ_EVENTS) kite_delay_ms(CRYPTO_BACKUP_EVENT_GAP_MS);
    }
    memset(reply, 0, sizeof(*reply));
}

/* Programs the block and reads it back; false on any difference or error (logged). */
static bool crypto_backup_server_program(const CryptoBackupEvent* request) {
    sl_status_t status =
        sl_si91x_command_to_write_common_flash(request->address, request->data, (uint16_t)request->data_size, 0);
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to write to NWP flash: 0x%08lx", (unsigned long)status);
        return false;
    }
    uint8_t* back = (uint8_t*)malloc(CRYPTO_BACKUP_DATA_SIZE);
    status = sl_si91x_command_to_read_common_flash(request->address, request->data_size, back);
    // A write that reports OK can still differ, because programming only clears bits: 0xFF written
    // over 0x00 reads back as 0x00. The comparison runs only after a good read, since otherwise
    // the buffer was never filled.
    bool same = status == SL_STATUS_OK && memcmp(back, request->data, request->data_size) == 0;
    // The copy may be key material, so it is cleared before the heap can hand the memory out
    // again.
    memset(back, 0, CRYPTO_BACKUP_DATA_SIZE);
    free(back);
    if(!same)
        kite_log_print_format(KiteLogLevelError, TAG, "Write at 0x%08lx did not read back",
                              (unsigned long)request->address);
    return same;
}

static void crypto_backup_server_write(const CryptoBackupEvent* request, CryptoBackupEvent* reply) {
    kite_log_print_format(KiteLogLevelDebug, TAG, "Set command received");
    // The whole size counts (not its low 16 bits), and the block must lie inside the partitions.
    bool in_range = request->data_size >= 1 && request->data_size <= CRYPTO_BACKUP_DATA_SIZE &&
                    request->address < CRYPTO_BACKUP_FLASH_SIZE &&
                    request->data_size <= CRYPTO_BACKUP_FLASH_SIZE - request->address;
    // At address 20000 only 480 bytes remain, so a write of 512 is refused. The address is
    // compared before the subtraction, which therefore cannot wrap below zero: at 20480 the check
    // has already failed.
    if(!in_range) {
        kite_log_print_format(KiteLogLevelError, TAG, "Write of %lu bytes at 0x%08lx refused",
                              (unsigned long)request->data_size, (unsigned long)request->address);
        crypto_backup_server_reply(reply, CryptoBackupCmdNack);
        return;
    }
    // One lock spans programming and read-back, so no other holder of the lock can change the
    // block in between. The answer goes out after the unlock, so waiting for the intercom does not
    // keep the storage locked.
    kite_hal_crypto_storage_lock();
    bool ok = crypto_backup_server_program(request);
    kite_hal_crypto_storage_unlock();
    crypto_backup_server_reply(reply, ok ? CryptoBackupCmdAsk : CryptoBackupCmdNack);
}

static void crypto_backup_server_wipe(CryptoBackupEvent* reply) {
    kite_log_print_format(KiteLogLevelDebug, TAG, "User Data Wipe command received");
    kite_hal_crypto_storage_lock();
    // One call covers the area from address 0, so both partitions go together. 20480 fits in 16
    // bits, so the cast keeps the full length; the final 1 selects erasing, where the write path
    // passes 0.
    sl_status_t status = sl_si91x_command_to_write_common_flash(0, NULL, (uint16_t)CRYPTO_BACKUP_FLASH_SIZE, 1);
    kite_hal_crypto_storage_unlock();
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to wipe NWP flash: 0x%08lx", (unsigned long)status);
        crypto_backup_server_reply(reply, CryptoBackupCmdNack);
        return;
    }
    kite_log_print_format(KiteLogLevelDebug, TAG, "Wiped NWP flash");
    crypto_backup_server_reply(reply, CryptoBackupCmdAsk);
}

static int32_t crypto_backup_server_thread_callback(void* context) {
    (void)context;
    kite_log_print_format(KiteLogLevelDebug, TAG, "Start");
    (void)kite_record_open("wifi");
    // Points into the shared buffer without copying. That holds because the buffer is freed only
    // in the state callback, after this function has returned.
    const CryptoBackupEvent* request = (const CryptoBackupEvent*)crypto_backup_server.buffer;
    kite_log_print_format(KiteLogLevelDebug, TAG, "Cmd: %d", (int)request->cmd);
    CryptoBackupEvent* reply = (CryptoBackupEvent*)malloc(sizeof(CryptoBackupEvent));
    switch(request->cmd) {
        case CryptoBackupCmdRead: crypto_backup_server_read(reply); break;
        case CryptoBackupCmdWrite: crypto_backup_server_write(request, reply); break;
        // Init and deinit are acknowledged with Ask and change nothing in this server.
        case CryptoBackupCmdNwpInit:
            kite_log_print_format(KiteLogLevelDebug, TAG, "NWP Init command received");
            crypto_backup_server_reply(reply, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdNwpDeinit:
            kite_log_print_format(KiteLogLevelDebug, TAG, "NWP Deinit command received");
            crypto_backup_server_reply(reply, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdUserDataWipe: crypto_backup_server_wipe(reply); break;
        // Error means that the frame or command was not understood, while Nack means that a known
        // command was refused or failed. Either way the host gets an answer.
        default:
            kite_log_print_format(KiteLogLevelError, TAG, "Unknown command: %d", (int)request->cmd);
            crypto_backup_server_reply(reply, (uint32_t)CryptoBackupCmdError);
            break;
    }
    memset(reply, 0, sizeof(*reply));
    free(reply);
    kite_log_print_format(KiteLogLevelDebug, TAG, "Stopping thread");
    kite_record_close("wifi");
    return 0;
}

// Runs for each state change but acts only on the stop, when the thread no longer uses the
// request.
static void crypto_backup_server_thread_state(KiteThread* thread, KiteThreadState state, void* context) {
    (void)context;
    if(state != KiteThreadStateStopped) return;
    kite_thread_free(thread);
    kite_log_print_format(KiteLogLevelDebug, TAG, "Stop");
    // The request may hold key bytes, so it is cleared while buffer_size still gives its length.
    memset(crypto_backup_server.buffer, 0, crypto_backup_server.buffer_size);
    free(crypto_backup_server.buffer);
    crypto_backup_server.buffer = NULL;
    crypto_backup_server.buffer_size = 0;
    // Must come last: a callback waiting for the semaphore stores its own buffer as soon as it
    // gets it, and later cleanup here would destroy that request.
    kite_check(kite_semaphore_release(crypto_backup_server.access_semaphore) == KiteStatusOk);
}

static void crypto_backup_server_rx_callback(const void* data, size_t data_size, void* context) {
    (void)context;
    if(data_size != CRYPTO_BACKUP_EVENT_SIZE) {
        // Refused before anything is copied; the host learns at once.
        kite_log_print_format(KiteLogLevelError, TAG, "Frame of %u bytes refused (an event has 524)",
                              (unsigned)data_size);
        // Uses its own event and skips the semaphore, because the shared buffer may belong to a
        // running command. A refusal can therefore reach the host between the blocks of a read.
        CryptoBackupEvent* reply = (CryptoBackupEvent*)malloc(sizeof(CryptoBackupEvent));
        crypto_backup_server_reply(reply, (uint32_t)CryptoBackupCmdError);
        free(reply);
        return;
    }
    // A second well-sized frame waits here until the running command's thread has stopped and been
    // cleaned up.
    kite_check(kite_semaphore_acquire(crypto_backup_server.access_semaphore, KiteWaitForever) == KiteStatusOk);
    crypto_backup_server.buffer = (uint8_t*)malloc(data_size);
    crypto_backup_server.buffer_size = (uint32_t)data_size;
    // The thread goes on after this callback returns, so it needs its own copy. Memory from malloc
    // is also aligned for the later cast to CryptoBackupEvent.
    memcpy(crypto_backup_server.buffer, data, data_size);
    KiteThread* thread =
        kite_thread_alloc_ex("CryptoBackup", CRYPTO_BACKUP_STACK, crypto_backup_server_thread_callback, NULL);
    // Has to precede the start: a thread that stopped before the callback was set would never
    // release the semaphore, and the next command would wait forever.
    kite_thread_set_state_callback(thread, crypto_backup_server_thread_state);
    kite_log_print_format(KiteLogLevelTrace, TAG, "Starting thread");
    kite_thread_start(thread);
}

void crypto_backup_server_init(void) {
    kite_log_print_format(KiteLogLevelInfo, TAG, "Server Init");
    // A maximum of 1 admits one command at a time, and the initial 1 lets the first one in without
    // waiting.
    crypto_backup_server.access_semaphore = kite_semaphore_alloc(1, 1);
    crypto_backup_server.intercom = (Intercom*)kite_record_open("intercom");
    // Registered last, since a frame may arrive right afterwards and the callback needs both the
    // semaphore and the intercom.
    intercom_set_rx_callback(crypto_backup_server.intercom, IntercomChannelCryptoBackup,
                             crypto_backup_server_rx_callback, NULL);
}
