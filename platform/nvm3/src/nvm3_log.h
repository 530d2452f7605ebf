/**
 * @file nvm3_log.h
 * The store's log: pages in sequence order, records appended across them.
 * Internal to the engine; callers hold the store's lock.
 *
 * Page: header {magic, sequence, first record offset, CRC-32 of those}, then
 * payload. Record: {marker|type|key, data length, data CRC, header CRC}, then
 * the data padded to words; a record may continue into the next page.
 * A record counts only when both CRCs hold; the newest valid record of a key
 * is its value (a deletion record hides older ones).
 */
#pragma once

#include "nvm3/nvm3.h"

#define NVM3_RECORD_HEADER_SIZE 16u
#define NVM3_TYPE_DELETED 0xFu

typedef struct {
    nvm3_ObjectKey_t key;
    uint32_t type;
    uint32_t length;  /**< data bytes */
    uint32_t address; /**< flash address of the record's header */
    uint32_t index;   /**< position of the header: page index in the log, payload offset */
    uint32_t offset;
    uint32_t endIndex; /**< first position after the record */
    uint32_t endOffset;
} Nvm3Record;

/** Visits records in log order; return false to stop. */
typedef bool (*Nvm3RecordVisitor)(nvm3_Handle_t* handle, const Nvm3Record* record, void* context);

uint32_t nvm3_log_payload(const nvm3_Handle_t* handle);
uint32_t nvm3_log_record_size(uint32_t length);

/** Rebuilds the RAM view from flash (pages, newest page, live bytes); clears the cache. */
Ecode_t nvm3_log_scan(nvm3_Handle_t* handle);
Ecode_t nvm3_log_for_each(nvm3_Handle_t* handle, Nvm3RecordVisitor visitor, void* context);
/** The key's newest valid record (deletions included); KEY_NOT_FOUND when none. */
Ecode_t nvm3_log_find(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, Nvm3Record* record);
Ecode_t nvm3_log_read_data(nvm3_Handle_t* handle, const Nvm3Record* record, uint32_t offset, void* data,
                           uint32_t length);
/** Appends a record; the caller made room (nvm3_log_free_bytes). */
Ecode_t nvm3_log_append(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t type, const void* data, uint32_t length);
/** Bytes that appending can still use without freeing a page. */
uint32_t nvm3_log_free_bytes(const nvm3_Handle_t* handle);
/** Moves the oldest page's newest records to the head, then erases that page. */
Ecode_t nvm3_log_free_oldest(nvm3_Handle_t* handle);
/** Erases every page, oldest first. */
Ecode_t nvm3_log_erase_all(nvm3_Handle_t* handle);
/** Flash bytes and number of the objects' newest records (deletions not counted). */
Ecode_t nvm3_log_live(nvm3_Handle_t* handle, uint32_t* bytes, uint32_t* count);
