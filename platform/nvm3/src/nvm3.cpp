/**
 * @file nvm3.cpp
 * The store's operations: argument checks, space policy, locking.
 *
 * Space: the newest records of all objects may fill the log except four
 * pages. Before appending, pages are freed (oldest first) until the record
 * fits with room left for freeing one more page (its payload and a record
 * spilling out of it) even after a power cut closes the newest page; so
 * freeing always makes progress, and a write that cannot fit is refused
 * before anything is written.
 */
#include "nvm3/nvm3.h"

#include <string.h>

#include "nvm3_log.h"

// Runs the public operations of a keyed store for data objects and 32-bit counters. Apart from
// nvm3_open(), an operation takes the lock in begin(), which refuses an unopened handle and
// rescans the log after an earlier flash failure, and releases it through end() or nvm3_lockEnd().
// Writes, increments and deletes go through write_object(): it checks the live total, lets
// make_room() free old pages, appends a record and then adjusts liveBytes. Reads look up the key's
// newest record first and then copy its bytes.
#define NVM3_RESERVE_PAGES 4u
#define NVM3_MIN_PAGES (NVM3_RESERVE_PAGES + 2u)

// With 10 pages, 6 payloads may be live. nvm3_open() requires at least 6 pages, so the subtraction
// leaves 2 or more.
static uint32_t capacity(const nvm3_Handle_t* handle) {
    return (handle->pageCount - NVM3_RESERVE_PAGES) * nvm3_log_payload(handle);
}

/* Room to copy the newest records of one page (its payload and a record spilling out of it),
 * and the rest of a newest page that a cut closes. */
static uint32_t repack_reserve(const nvm3_Handle_t* handle) { return 3u * nvm3_log_payload(handle) + 64u; }

// Takes the lock even when it fails, so a caller must release it on every path, normally with
// return end(status).
static Ecode_t begin(nvm3_Handle_t* handle) {
    nvm3_lockBegin();
    if(handle == NULL || !handle->opened) return ECODE_NVM3_ERR_NOT_OPENED;
    // After a failed flash access the RAM picture of the log may not match flash, so it is rebuilt
    // before use. If that fails too, the flag is set again and the next call retries.
    if(handle->stale) return nvm3_log_scan(handle);
    return ECODE_NVM3_OK;
}

static Ecode_t end(Ecode_t status) {
    nvm3_lockEnd();
    return status;
}

// Frees oldest pages until a record of `size` bytes fits on top of the reserve. Copying live
// records out of a page uses free space too, so the test is repeated each round.
static Ecode_t make_room(nvm3_Handle_t* handle, uint32_t size) {
    /* Each round frees a page; two passes over the log are more than any progress needs. */
    for(uint32_t round = 0; round <= 2u * handle->pageCount; round++) {
        if(nvm3_log_free_bytes(handle) >= size + repack_reserve(handle)) return ECODE_NVM3_OK;
        if(handle->usedCount == 0) break;
        Ecode_t status = nvm3_log_free_oldest(handle);
        if(status != ECODE_NVM3_OK) return status;
    }
    return ECODE_NVM3_ERR_STORAGE_FULL;
}

/* Live bytes of the key's current object (0 when absent or deleted); `type` gets its type. */
static Ecode_t current(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, Nvm3Record* record, bool* exists) {
    // A missing key and a deletion marker both come back as success with `exists` false; `record`
    // may be used only when `exists` is true.
    Ecode_t status = nvm3_log_find(handle, key, record);
    *exists = status == ECODE_NVM3_OK && record->type != NVM3_TYPE_DELETED;
    return status == ECODE_NVM3_ERR_KEY_NOT_FOUND ? ECODE_NVM3_OK : status;
}

static Ecode_t write_object(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t type, const void* data,
                            uint32_t length) {
    Nvm3Record record;
    bool exists;
    Ecode_t status = current(handle, key, &record, &exists);
    if(status != ECODE_NVM3_OK) return status;
    // Only the length is used from `record`, since make_room() may move the object and leave its
    // position out of date.
    uint32_t old_size = exists ? nvm3_log_record_size(record.length) : 0;
    // A deletion marker is not live data and counts as 0, though room for its header is still made
    // below.
    uint32_t new_size = type == NVM3_TYPE_DELETED ? 0 : nvm3_log_record_size(length);
    // Checked before make_room(), so a refused object costs no page erase. With a limit of 6000
    // and 5900 live, replacing a record of 200 by one of 280 gives 5980 and passes; as a new key
    // it would give 6180 and fail.
    if(handle->liveBytes - old_size + new_size > capacity(handle)) return ECODE_NVM3_ERR_STORAGE_FULL;
    status = make_room(handle, nvm3_log_record_size(length));
    if(status != ECODE_NVM3_OK) return status;
    status = nvm3_log_append(handle, key, type, data, length);
    if(status != ECODE_NVM3_OK) return status;
    // Updated only after the append succeeded. A flash failure sets the stale flag instead, and
    // the next begin() recounts the total from the log.
    handle->liveBytes = handle->liveBytes - old_size + new_size;
    return ECODE_NVM3_OK;
}

/* The key's current object of the given type. */
static Ecode_t find_typed(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t type, Nvm3Record* record) {
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    Ecode_t status = nvm3_log_find(handle, key, record);
    if(status != ECODE_NVM3_OK) return status;
    // nvm3_log_find() returns deletion markers as ordinary records, so they are turned into a
    // missing key here.
    if(record->type == NVM3_TYPE_DELETED) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    if(record->type != type)
        return type == NVM3_OBJECTTYPE_DATA ? ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA
                                            : ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_open(nvm3_Handle_t* handle, const nvm3_Init_t* init) {
    nvm3_lockBegin();
    // The page-size test comes before the divisions and remainders, so a page size of 0 never
    // reaches them.
    if(handle == NULL || init == NULL || init->halHandle == NULL || init->pageSize <= NVM3_PAGE_HEADER_SIZE + 16u ||
       init->pageSize % 4 != 0 || init->size % init->pageSize != 0 || init->size / init->pageSize < NVM3_MIN_PAGES ||
       init->size / init->pageSize > NVM3_MAX_PAGES)
        return end(ECODE_NVM3_ERR_PARAMETER);
    memset(handle, 0, sizeof(*handle));
    handle->init = *init;
    handle->pageCount = init->size / init->pageSize;
    Ecode_t status = nvm3_log_scan(handle);
    handle->opened = status == ECODE_NVM3_OK;
    return end(status);
}

Ecode_t nvm3_close(nvm3_Handle_t* handle) {
    Ecode_t status = begin(handle);
    if(status == ECODE_NVM3_OK) handle->opened = false;
    return end(status);
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type, size_t* length) {
    Ecode_t status = begin(handle);
    Nvm3Record record;
    if(status == ECODE_NVM3_OK && key > NVM3_KEY_MAX) status = ECODE_NVM3_ERR_KEY_INVALID;
    if(status == ECODE_NVM3_OK) status = nvm3_log_find(handle, key, &record);
    if(status == ECODE_NVM3_OK && record.type == NVM3_TYPE_DELETED) status = ECODE_NVM3_ERR_KEY_NOT_FOUND;
    if(status == ECODE_NVM3_OK) {
        if(type != NULL) *type = record.type;
        if(length != NULL) *length = record.length;
    }
    return end(status);
}

Ecode_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* data, size_t length) {
    Ecode_t status = begin(handle);
    if(status != ECODE_NVM3_OK) return end(status);
    if(key > NVM3_KEY_MAX) return end(ECODE_NVM3_ERR_KEY_INVALID);
    // Checked before the cast to uint32_t below, which could otherwise cut off a larger size_t.
    if(length > NVM3_MAX_OBJECT_SIZE) return end(ECODE_NVM3_ERR_WRITE_DATA_SIZE);
    if(data == NULL && length != 0) return end(ECODE_NVM3_ERR_PARAMETER);
    return end(write_object(handle, key, NVM3_OBJECTTYPE_DATA, data, (uint32_t)length));
}

Ecode_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* data, size_t length) {
    Ecode_t status = begin(handle);
    Nvm3Record record;
    if(status == ECODE_NVM3_OK) status = find_typed(handle, key, NVM3_OBJECTTYPE_DATA, &record);
    if(status == ECODE_NVM3_OK && record.length != length) status = ECODE_NVM3_ERR_READ_DATA_SIZE;
    if(status == ECODE_NVM3_OK && length != 0 && data == NULL) status = ECODE_NVM3_ERR_PARAMETER;
    if(status == ECODE_NVM3_OK) status = nvm3_log_read_data(handle, &record, 0, data, (uint32_t)length);
    return end(status);
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* data, size_t offset, size_t length) {
    Ecode_t status = begin(handle);
    Nvm3Record record;
    if(status == ECODE_NVM3_OK) status = find_typed(handle, key, NVM3_OBJECTTYPE_DATA, &record);
    // Written as a subtraction so that offset plus length cannot wrap. With a 10-byte object,
    // offset 8 and length 3 fail because 3 > 2; offset 10 with length 0 passes.
    if(status == ECODE_NVM3_OK && (offset > record.length || length > record.length - offset))
        status = ECODE_NVM3_ERR_READ_DATA_SIZE;
    if(status == ECODE_NVM3_OK && length != 0 && data == NULL) status = ECODE_NVM3_ERR_PARAMETER;
    if(status == ECODE_NVM3_OK) status = nvm3_log_read_data(handle, &record, (uint32_t)offset, data, (uint32_t)length);
    return end(status);
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value) {
    Ecode_t status = begin(handle);
    if(status != ECODE_NVM3_OK) return end(status);
    if(key > NVM3_KEY_MAX) return end(ECODE_NVM3_ERR_KEY_INVALID);
    return end(write_object(handle, key, NVM3_OBJECTTYPE_COUNTER, &value, sizeof(value)));
}

static Ecode_t read_counter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value) {
    Nvm3Record record;
    Ecode_t status = find_typed(handle, key, NVM3_OBJECTTYPE_COUNTER, &record);
    if(status != ECODE_NVM3_OK) return status;
    return nvm3_log_read_data(handle, &record, 0, value, sizeof(*value));
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value) {
    Ecode_t status = begin(handle);
    if(status == ECODE_NVM3_OK && value == NULL) status = ECODE_NVM3_ERR_PARAMETER;
    if(status == ECODE_NVM3_OK) status = read_counter(handle, key, value);
    return end(status);
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* newValue) {
    Ecode_t status = begin(handle);
    uint32_t value = 0;
    // A missing counter is an error here; it is not created from 0.
    if(status == ECODE_NVM3_OK) status = read_counter(handle, key, &value);
    // Wraps from 0xFFFFFFFF to 0. After a failed read the result is not used.
    value++;
    if(status == ECODE_NVM3_OK) status = write_object(handle, key, NVM3_OBJECTTYPE_COUNTER, &value, sizeof(value));
    if(status == ECODE_NVM3_OK && newValue != NULL) *newValue = value;
    return end(status);
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key) {
    Ecode_t status = begin(handle);
    Nvm3Record record;
    bool exists = false;
    if(status == ECODE_NVM3_OK && key > NVM3_KEY_MAX) status = ECODE_NVM3_ERR_KEY_INVALID;
    if(status == ECODE_NVM3_OK) status = current(handle, key, &record, &exists);
    // Without this test, deleting an absent key would append a marker that hides nothing.
    if(status == ECODE_NVM3_OK && !exists) status = ECODE_NVM3_ERR_KEY_NOT_FOUND;
    if(status == ECODE_NVM3_OK) status = write_object(handle, key, NVM3_TYPE_DELETED, NULL, 0);
    return end(status);
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* handle) {
    Ecode_t status = begin(handle);
    if(status == ECODE_NVM3_OK) status = nvm3_log_erase_all(handle);
    return end(status);
}

size_t nvm3_countObjects(nvm3_Handle_t* handle) {
    uint32_t count = 0;
    // An unopened handle or a flash failure leaves `count` at 0, the same result as an empty
    // store.
    if(begin(handle) == ECODE_NVM3_OK) (void)nvm3_log_live(handle, NULL, &count);
    nvm3_lockEnd();
    return count;
}
