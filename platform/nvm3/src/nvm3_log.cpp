/**
 * @file nvm3_log.cpp
 * Pages and records of the store's log. Order of every change on flash is
 * chosen so that a power cut at any word leaves a log that reads as before or
 * after the change:
 * - a page is erased, then its header written; a page leaving the log first
 *   has its magic cleared, then is erased;
 * - a record's header words are written before its data; both carry CRCs.
 * Callers hold the store's lock.
 */
#include "nvm3_log.h"

#include <string.h>

#include "nvm3_crc.h"

// Finds pages and records in flash, walks them, appends new ones and frees old pages.
// nvm3_log_scan() builds the RAM state: order[] lists the log's physical pages from oldest to
// newest, pageSeq[] is 0 for a page outside the log, and writeOffset is the append point in the
// newest page. Reading goes through record_parse() and stream_read(), which follow a record across
// page ends. The last intact record of a key counts, so a write appends, and freeing copies
// current records to the end before retiring their page. A failed flash access sets `stale`, after
// which a new scan is needed.
#define NVM3_PAGE_MAGIC 0x3350564Eu /* "NVP3" */
#define NVM3_RECORD_MARKER 0xA5u
// A first word of all ones means nothing was written there. A record header cannot start that way,
// since its top byte is the marker.
#define NVM3_ERASED_WORD 0xFFFFFFFFu
#define NVM3_CHUNK 64u

// End means no further record in this page. Bad covers a failed check, a record that runs off the
// log and a failed flash read, which callers tell apart by the stale flag.
typedef enum { Nvm3ParseOk, Nvm3ParseEnd, Nvm3ParseBad } Nvm3Parse;

/* Where appended bytes come from: RAM, or an existing record (repack). */
typedef struct {
    const uint8_t* ram;
    const Nvm3Record* record;
} Nvm3Source;

uint32_t nvm3_log_payload(const nvm3_Handle_t* handle) { return handle->init.pageSize - NVM3_PAGE_HEADER_SIZE; }

// Data is padded to whole words: 5 bytes take 8, and 0 take none, so a deletion marker is a header
// alone.
uint32_t nvm3_log_record_size(uint32_t length) { return NVM3_RECORD_HEADER_SIZE + ((length + 3u) & ~3u); }

static uint32_t page_address(const nvm3_Handle_t* handle, uint32_t page) {
    return handle->init.base + page * handle->init.pageSize;
}

// `index` counts pages in log order and `offset` counts bytes after the page header; order[] gives
// the physical page.
static uint32_t position_address(const nvm3_Handle_t* handle, uint32_t index, uint32_t offset) {
    return page_address(handle, handle->order[index]) + NVM3_PAGE_HEADER_SIZE + offset;
}

static Ecode_t flash_read(nvm3_Handle_t* handle, uint32_t address, void* data, size_t length) {
    if(handle->init.halHandle->read(handle->init.halContext, address, data, length) == 0) return ECODE_NVM3_OK;
    handle->stale = true;
    return ECODE_NVM3_ERR_FLASH;
}

static Ecode_t flash_write(nvm3_Handle_t* handle, uint32_t address, const void* data, size_t length) {
    if(handle->init.halHandle->write(handle->init.halContext, address, data, length) == 0) return ECODE_NVM3_OK;
    handle->stale = true;
    return ECODE_NVM3_ERR_FLASH;
}

static Ecode_t flash_erase(nvm3_Handle_t* handle, uint32_t page) {
    if(handle->init.halHandle->pageErase(handle->init.halContext, page_address(handle, page)) == 0)
        return ECODE_NVM3_OK;
    handle->stale = true;
    return ECODE_NVM3_ERR_FLASH;
}

/* Steps over the end of a page into the next page of the log; false at the log's end or a gap. */
static bool stream_next_page(const nvm3_Handle_t* handle, uint32_t* index, uint32_t* offset) {
    if(*offset < nvm3_log_payload(handle)) return true;
    if(*index + 1 >= handle->usedCount) return false;
    // A jump in sequence numbers, such as 7 followed by 9, means the page with the rest of the
    // record is gone, and the next page's bytes belong to something else.
    if(handle->pageSeq[handle->order[*index + 1]] != handle->pageSeq[handle->order[*index]] + 1) return false;
    (*index)++;
    *offset = 0;
    return true;
}

/* Reads (data non-null) and/or checksums (crc non-null) `length` log bytes from a position, advancing it. */
static Nvm3Parse stream_read(nvm3_Handle_t* handle, uint32_t* index, uint32_t* offset, uint8_t* data, uint32_t length,
                             uint32_t* crc) {
    uint8_t chunk[NVM3_CHUNK];
    while(length > 0) {
        // The step is taken only when more bytes are wanted, so a record that ends exactly at a
        // page's end keeps that page as its endIndex, with endOffset equal to the payload.
        if(!stream_next_page(handle, index, offset)) return Nvm3ParseBad;
        uint32_t room = nvm3_log_payload(handle) - *offset;
        // Each pass stops at the page end or the chunk size. For 100 bytes with 40 left in the
        // page it takes 40, moves to the next page and takes 60.
        uint32_t count = length < room ? length : room;
        if(count > NVM3_CHUNK) count = NVM3_CHUNK;
        uint8_t* target = data != NULL ? data : chunk;
        if(flash_read(handle, position_address(handle, *index, *offset), target, count) != ECODE_NVM3_OK)
            return Nvm3ParseBad;
        if(crc != NULL) *crc = nvm3_crc32(*crc, target, count);
        if(data != NULL) data += count;
        *offset += count;
        length -= count;
    }
    return Nvm3ParseOk;
}

static bool record_type_valid(uint32_t type, uint32_t length) {
    if(type == NVM3_OBJECTTYPE_DATA) return length <= NVM3_MAX_OBJECT_SIZE;
    if(type == NVM3_OBJECTTYPE_COUNTER) return length == 4;
    return type == NVM3_TYPE_DELETED && length == 0;
}

/* The record at a position. Data is checksummed only when `verify` is set; the header's own CRC
 * makes its length trustworthy either way. */
static Nvm3Parse record_parse(nvm3_Handle_t* handle, uint32_t index, uint32_t offset, bool verify, Nvm3Record* record) {
    // A header never crosses a page end. append() opens a new page by the same test, so a shorter
    // tail holds no record.
    if(offset + NVM3_RECORD_HEADER_SIZE > nvm3_log_payload(handle)) return Nvm3ParseEnd;
    uint32_t words[4];
    if(flash_read(handle, position_address(handle, index, offset), words, sizeof(words)) != ECODE_NVM3_OK)
        return Nvm3ParseBad;
    if(words[0] == NVM3_ERASED_WORD) return Nvm3ParseEnd;
    // The CRC in the fourth word covers the first three, so a header cut short fails here and its
    // length is not used.
    if(nvm3_crc32(0, words, 12) != words[3] || (words[0] >> 24) != NVM3_RECORD_MARKER) return Nvm3ParseBad;
    record->key = words[0] & NVM3_KEY_MAX;
    record->type = (words[0] >> 20) & 0xFu;
    record->length = words[1];
    if(!record_type_valid(record->type, record->length)) return Nvm3ParseBad;
    record->address = position_address(handle, index, offset);
    record->index = index;
    record->offset = offset;
    uint32_t end_index = index, end_offset = offset + NVM3_RECORD_HEADER_SIZE;
    uint32_t crc = 0;
    uint32_t padded = nvm3_log_record_size(record->length) - NVM3_RECORD_HEADER_SIZE;
    if(verify) {
        if(stream_read(handle, &end_index, &end_offset, NULL, record->length, &crc) != Nvm3ParseOk) return Nvm3ParseBad;
        if(crc != words[2]) return Nvm3ParseBad;
        padded -= record->length;
    }
    // Even without `verify` this walks the data, so a record whose continuation pages are missing
    // is reported as bad.
    if(stream_read(handle, &end_index, &end_offset, NULL, padded, NULL) != Nvm3ParseOk) return Nvm3ParseBad;
    record->endIndex = end_index;
    record->endOffset = end_offset;
    return Nvm3ParseOk;
}

/* Walks every record with a valid header (its length is trustworthy even when its data is torn);
 * `verify` visits only those whose data is intact too. */
static Ecode_t for_each(nvm3_Handle_t* handle, bool verify, Nvm3RecordVisitor visitor, void* context) {
    for(uint32_t index = 0; index < handle->usedCount; index++) {
        // Skips bytes that belong to a record begun in an earlier page; a value equal to the
        // payload means no record starts here.
        uint32_t offset = handle->firstOffset[handle->order[index]];
        for(;;) {
            Nvm3Record record;
            Nvm3Parse parse = record_parse(handle, index, offset, false, &record);
            // A flash failure looks like a bad record in `parse`, so the flag is checked before
            // the walk moves on as if the page had ended.
            if(handle->stale) return ECODE_NVM3_ERR_FLASH;
            if(parse != Nvm3ParseOk) break;
            Nvm3Record checked;
            bool intact = !verify || record_parse(handle, index, offset, true, &checked) == Nvm3ParseOk;
            if(handle->stale) return ECODE_NVM3_ERR_FLASH;
            if(intact && !visitor(handle, &record, context)) return ECODE_NVM3_OK;
            if(record.endIndex != index) break; /* the next page says where its first record starts */
            offset = record.endOffset;
        }
    }
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_log_for_each(nvm3_Handle_t* handle, Nvm3RecordVisitor visitor, void* context) {
    return for_each(handle, true, visitor, context);
}

static void cache_clear(nvm3_Handle_t* handle) {
    // All ones cannot be a key, as keys lie below the type field at bit 20, so a cleared entry
    // matches no lookup.
    memset(handle->cache, 0xFF, sizeof(handle->cache));
    handle->cacheNext = 0;
}

static void cache_put(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t address) {
    for(uint32_t i = 0; i < NVM3_CACHE_SIZE; i++) {
        // Reusing the key's entry keeps one address per key; a second, older one could be returned
        // as the current value.
        if(handle->cache[i].key == key) {
            handle->cache[i].address = address;
            return;
        }
    }
    handle->cache[handle->cacheNext].key = key;
    handle->cache[handle->cacheNext].address = address;
    handle->cacheNext = (handle->cacheNext + 1) % NVM3_CACHE_SIZE;
}

static void cache_drop_page(nvm3_Handle_t* handle, uint32_t page) {
    uint32_t start = page_address(handle, page);
    for(uint32_t i = 0; i < NVM3_CACHE_SIZE; i++) {
        if(handle->cache[i].address - start < handle->init.pageSize)
            memset(&handle->cache[i], 0xFF, sizeof(handle->cache[i]));
    }
}

/* The log position of a flash address, if its page is in the log. */
static bool address_position(const nvm3_Handle_t* handle, uint32_t address, uint32_t* index, uint32_t* offset) {
    uint32_t relative = address - handle->init.base;
    uint32_t page = relative / handle->init.pageSize;
    if(page >= handle->pageCount || relative % handle->init.pageSize < NVM3_PAGE_HEADER_SIZE) return false;
    for(uint32_t i = 0; i < handle->usedCount; i++) {
        if(handle->order[i] == page) {
            *index = i;
            *offset = relative % handle->init.pageSize - NVM3_PAGE_HEADER_SIZE;
            return true;
        }
    }
    return false;
}

static uint32_t live_in_page(nvm3_Handle_t* handle, uint32_t index, uint32_t* count);

// Walks the log once per page, asking which records starting there are still current. This
// overwrites the handle's scratch list, and the outputs are set only on success.
Ecode_t nvm3_log_live(nvm3_Handle_t* handle, uint32_t* bytes, uint32_t* count) {
    uint32_t total = 0, objects = 0;
    for(uint32_t index = 0; index < handle->usedCount; index++) {
        uint32_t page_objects = 0;
        total += live_in_page(handle, index, &page_objects);
        if(handle->stale) return ECODE_NVM3_ERR_FLASH;
        objects += page_objects;
    }
    if(bytes != NULL) *bytes = total;
    if(count != NULL) *count = objects;
    return ECODE_NVM3_OK;
}

// Rebuilds the RAM state from flash alone and writes nothing to flash, so it can be repeated after
// a failure.
Ecode_t nvm3_log_scan(nvm3_Handle_t* handle) {
    uint32_t payload = nvm3_log_payload(handle);
    handle->usedCount = 0;
    handle->nextSeq = 1;
    handle->stale = false;
    cache_clear(handle);
    for(uint32_t page = 0; page < handle->pageCount; page++) {
        uint32_t words[4];
        // 0 marks the page as outside the log and free for open_page(). For that reason a stored
        // sequence number of 0 is refused below.
        handle->pageSeq[page] = 0;
        if(flash_read(handle, page_address(handle, page), words, sizeof(words)) != ECODE_NVM3_OK)
            return ECODE_NVM3_ERR_FLASH;
        // words[2] may equal the payload, which is the case when a long record takes up the whole
        // page.
        bool valid = words[0] == NVM3_PAGE_MAGIC && nvm3_crc32(0, words, 12) == words[3] && words[1] != 0 &&
                     words[1] != NVM3_ERASED_WORD && words[2] <= payload && words[2] % 4 == 0;
        if(!valid) continue;
        handle->pageSeq[page] = words[1];
        handle->firstOffset[page] = words[2];
        if(words[1] >= handle->nextSeq) handle->nextSeq = words[1] + 1;
        /* Insert in sequence order. */
        uint32_t at = handle->usedCount++;
        // Pages 0, 1, 2 with numbers 5, 3, 4 end up as order 1, 2, 0.
        while(at > 0 && handle->pageSeq[handle->order[at - 1]] > words[1]) {
            handle->order[at] = handle->order[at - 1];
            at--;
        }
        handle->order[at] = page;
    }
    /* The newest page: append after its last record. A record with a torn header has no known end,
     * so the page takes no more records; one with torn data is skipped over. */
    handle->headClosed = handle->usedCount == 0;
    handle->writeOffset = payload;
    if(handle->usedCount > 0) {
        uint32_t index = handle->usedCount - 1;
        uint32_t offset = handle->firstOffset[handle->order[index]];
        for(;;) {
            Nvm3Record record;
            Nvm3Parse parse = record_parse(handle, index, offset, false, &record);
            if(handle->stale) return ECODE_NVM3_ERR_FLASH;
            // Flash behind a bad header may be partly written, and programming can only clear
            // bits, so nothing is appended there.
            if(parse == Nvm3ParseBad) handle->headClosed = true;
            if(parse != Nvm3ParseOk) break;
            offset = record.endOffset;
        }
        handle->writeOffset = offset;
    }
    return nvm3_log_live(handle, &handle->liveBytes, NULL);
}

typedef struct {
    nvm3_ObjectKey_t key;
    bool found;
    Nvm3Record record;
} Nvm3Find;

// Returns true throughout the walk, so a later record overwrites an earlier match and the newest
// intact one remains.
static bool find_visitor(nvm3_Handle_t* handle, const Nvm3Record* record, void* context) {
    Nvm3Find* find = (Nvm3Find*)context;
    if(record->key != find->key) return true;
    /* Only a record with intact data counts (a torn one is never the value). */
    Nvm3Record checked;
    if(record_parse(handle, record->index, record->offset, true, &checked) == Nvm3ParseOk) {
        find->record = checked;
        find->found = true;
    }
    return true;
}

Ecode_t nvm3_log_find(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, Nvm3Record* record) {
    for(uint32_t i = 0; i < NVM3_CACHE_SIZE; i++) {
        if(handle->cache[i].key != key) continue;
        uint32_t index, offset;
        // The cached address is only a hint: the record there is parsed, checksummed and compared
        // by key before use.
        if(address_position(handle, handle->cache[i].address, &index, &offset) &&
           record_parse(handle, index, offset, true, record) == Nvm3ParseOk && record->key == key)
            return ECODE_NVM3_OK;
        memset(&handle->cache[i], 0xFF, sizeof(handle->cache[i]));
        break;
    }
    Nvm3Find find = {key, false, {}};
    // Walks without checksums and lets the visitor verify records of the wanted key, which spares
    // checksumming the data of other objects.
    Ecode_t status = for_each(handle, false, find_visitor, &find);
    if(status != ECODE_NVM3_OK) return status;
    if(!find.found) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    *record = find.record;
    cache_put(handle, key, record->address);
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_log_read_data(nvm3_Handle_t* handle, const Nvm3Record* record, uint32_t offset, void* data,
                           uint32_t length) {
    if(offset > record->length || length > record->length - offset) return ECODE_NVM3_ERR_READ_DATA_SIZE;
    uint32_t index = record->index, position = record->offset + NVM3_RECORD_HEADER_SIZE;
    // The first call passes null to move over `offset` bytes, following page ends. The data CRC is
    // not checked here, so this relies on a record that was verified when it was looked up.
    if(stream_read(handle, &index, &position, NULL, offset, NULL) != Nvm3ParseOk ||
       stream_read(handle, &index, &position, (uint8_t*)data, length, NULL) != Nvm3ParseOk)
        return ECODE_NVM3_ERR_FLASH;
    return ECODE_NVM3_OK;
}

uint32_t nvm3_log_free_bytes(const nvm3_Handle_t* handle) {
    uint32_t payload = nvm3_log_payload(handle);
    // With 10 pages, 7 in the log and 100 bytes left in an open newest page, the result is 100
    // plus 3 payloads; a closed one adds nothing.
    uint32_t head = handle->headClosed ? 0 : payload - handle->writeOffset;
    return head + (handle->pageCount - handle->usedCount) * payload;
}

/* Takes a page outside the log (erased first, whatever it held) as the newest page. */
static Ecode_t open_page(nvm3_Handle_t* handle, uint32_t first_offset) {
    // The search starts behind the newest page and goes round, so use moves across the physical
    // pages instead of returning to the lowest free one.
    uint32_t start = handle->usedCount > 0 ? handle->order[handle->usedCount - 1] + 1 : 0;
    for(uint32_t step = 0; step < handle->pageCount; step++) {
        uint32_t page = (start + step) % handle->pageCount;
        if(handle->pageSeq[page] != 0) continue;
        if(flash_erase(handle, page) != ECODE_NVM3_OK) return ECODE_NVM3_ERR_FLASH;
        uint32_t words[4] = {NVM3_PAGE_MAGIC, handle->nextSeq, first_offset, 0};
        words[3] = nvm3_crc32(0, words, 12);
        if(flash_write(handle, page_address(handle, page), words, sizeof(words)) != ECODE_NVM3_OK)
            return ECODE_NVM3_ERR_FLASH;
        // The RAM state changes only after the header is in flash, so a failed erase or write does
        // not add the page to order[].
        handle->pageSeq[page] = handle->nextSeq++;
        handle->firstOffset[page] = first_offset;
        handle->order[handle->usedCount++] = page;
        handle->writeOffset = 0;
        handle->headClosed = false;
        return ECODE_NVM3_OK;
    }
    return ECODE_NVM3_ERR_STORAGE_FULL;
}

static Ecode_t source_read(nvm3_Handle_t* handle, const Nvm3Source* source, uint32_t offset, uint8_t* out,
                           uint32_t length) {
    if(source->ram != NULL) {
        memcpy(out, source->ram + offset, length);
        return ECODE_NVM3_OK;
    }
    return nvm3_log_read_data(handle, source->record, offset, out, length);
}

static Ecode_t append(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t type, uint32_t length, uint32_t crc,
                      const Nvm3Source* source) {
    uint32_t payload = nvm3_log_payload(handle);
    if(handle->usedCount == 0 || handle->headClosed || handle->writeOffset + NVM3_RECORD_HEADER_SIZE > payload) {
        Ecode_t status = open_page(handle, 0);
        if(status != ECODE_NVM3_OK) return status;
    }
    // The marker is in the top byte, the type starts at bit 20 and the key lies below. A key above
    // NVM3_KEY_MAX would alter the type, so the callers check it.
    uint32_t header[4] = {((uint32_t)NVM3_RECORD_MARKER << 24) | (type << 20) | key, length, crc, 0};
    header[3] = nvm3_crc32(0, header, 12);
    uint32_t head = handle->usedCount - 1;
    uint32_t address = position_address(handle, head, handle->writeOffset);
    // With the header first, a cut during the data leaves a known length, so later walks can step
    // over the torn record and the older value still counts.
    if(flash_write(handle, address, header, sizeof(header)) != ECODE_NVM3_OK) return ECODE_NVM3_ERR_FLASH;
    handle->writeOffset += NVM3_RECORD_HEADER_SIZE;

    uint32_t padded = (length + 3u) & ~3u;
    uint32_t done = 0;
    while(done < padded) {
        if(handle->writeOffset == payload) {
            uint32_t rest = padded - done;
            // The new page records how many of its bytes finish this record. With a payload of
            // 1000 and 1500 bytes left, the first page gets 1000, so no record starts there, and
            // the next gets 500.
            Ecode_t status = open_page(handle, rest < payload ? rest : payload);
            if(status != ECODE_NVM3_OK) return status;
        }
        uint32_t words[NVM3_CHUNK / 4];
        uint32_t count = padded - done;
        if(count > NVM3_CHUNK) count = NVM3_CHUNK;
        if(count > payload - handle->writeOffset) count = payload - handle->writeOffset;
        memset(words, 0xFF, sizeof(words));
        // Length 5 gives count 8 and real 5; the last three bytes keep 0xFF.
        uint32_t real = done < length ? (length - done < count ? length - done : count) : 0;
        Ecode_t status = source_read(handle, source, done, (uint8_t*)words, real);
        if(status != ECODE_NVM3_OK) return status;
        if(flash_write(handle, position_address(handle, handle->usedCount - 1, handle->writeOffset), words, count) !=
           ECODE_NVM3_OK)
            return ECODE_NVM3_ERR_FLASH;
        handle->writeOffset += count;
        done += count;
    }
    // Done last, so the cache points to the record only once its data is written.
    cache_put(handle, key, address);
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_log_append(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t type, const void* data, uint32_t length) {
    Nvm3Source source = {(const uint8_t*)data, NULL};
    if(data == NULL) source.ram = (const uint8_t*)"";
    return append(handle, key, type, length, nvm3_crc32(0, data, length), &source);
}

/* Accounting of the records that start in one page: which of them are still their key's newest. */
typedef struct {
    uint32_t index;
    uint32_t count;
} Nvm3PageLive;

static void scratch_supersede(nvm3_Handle_t* handle, uint32_t count, nvm3_ObjectKey_t key) {
    for(uint32_t i = 0; i < count; i++) {
        if(handle->scratch[i].key == key) handle->scratch[i].newest = 0;
    }
}

static bool page_live_visitor(nvm3_Handle_t* handle, const Nvm3Record* record, void* context) {
    Nvm3PageLive* live = (Nvm3PageLive*)context;
    if(record->index < live->index) return true;
    // Comes before the record is added, so it supersedes older copies but not itself. A deletion
    // marker supersedes them too and is never added.
    scratch_supersede(handle, live->count, record->key);
    if(record->index == live->index && record->type != NVM3_TYPE_DELETED && live->count < NVM3_PAGE_RECORDS_MAX) {
        nvm3_ScratchEntry_t* entry = &handle->scratch[live->count++];
        entry->address = record->address;
        entry->size = (uint16_t)nvm3_log_record_size(record->length);
        entry->newest = 1;
        entry->key = record->key;
    }
    return true;
}

/* Fills the scratch list with the records starting at log index `index`; returns their live bytes. */
static uint32_t live_in_page(nvm3_Handle_t* handle, uint32_t index, uint32_t* count) {
    // If a page holds keys 1, 2 and 1 again and a later page holds key 2, only the second record
    // of key 1 counts.
    Nvm3PageLive live = {index, 0};
    if(for_each(handle, true, page_live_visitor, &live) != ECODE_NVM3_OK) return 0;
    uint32_t bytes = 0, objects = 0;
    for(uint32_t i = 0; i < live.count; i++) {
        if(!handle->scratch[i].newest) continue;
        bytes += handle->scratch[i].size;
        objects++;
    }
    if(count != NULL) *count = objects;
    return bytes;
}

static Ecode_t retire_page(nvm3_Handle_t* handle, uint32_t index) {
    uint32_t page = handle->order[index];
    uint32_t zero = 0;
    // Writing 0 only clears bits, so it needs no erase first. After that, a cut during the erase
    // cannot leave a page that still passes as valid.
    if(flash_write(handle, page_address(handle, page), &zero, sizeof(zero)) != ECODE_NVM3_OK ||
       flash_erase(handle, page) != ECODE_NVM3_OK)
        return ECODE_NVM3_ERR_FLASH;
    handle->pageSeq[page] = 0;
    for(uint32_t i = index + 1; i < handle->usedCount; i++) handle->order[i - 1] = handle->order[i];
    handle->usedCount--;
    cache_drop_page(handle, page);
    return ECODE_NVM3_OK;
}

// Copies the still current records of the oldest page to the end of the log, then retires the
// page. Deletion markers are left behind, because nothing older than this page remains for them to
// hide. liveBytes does not change, as each copy replaces its original.
Ecode_t nvm3_log_free_oldest(nvm3_Handle_t* handle) {
    if(handle->usedCount == 0) return ECODE_NVM3_OK;
    /* Copies must not land in the page being freed. */
    if(handle->usedCount == 1) handle->headClosed = true;
    Nvm3PageLive live = {0, 0};
    Ecode_t status = for_each(handle, true, page_live_visitor, &live);
    if(status != ECODE_NVM3_OK) return status;
    for(uint32_t i = 0; i < live.count; i++) {
        nvm3_ScratchEntry_t entry = handle->scratch[i];
        if(!entry.newest) continue;
        uint32_t index, offset;
        Nvm3Record record;
        uint32_t words[3];
        // The address from the scratch list is turned back into a position and the record verified
        // again, because the copy reuses the data CRC stored in the original header.
        if(!address_position(handle, entry.address, &index, &offset) ||
           record_parse(handle, index, offset, true, &record) != Nvm3ParseOk ||
           flash_read(handle, entry.address, words, sizeof(words)) != ECODE_NVM3_OK)
            return ECODE_NVM3_ERR_FLASH;
        Nvm3Source source = {NULL, &record};
        status = append(handle, record.key, record.type, record.length, words[2], &source);
        if(status != ECODE_NVM3_OK) return status;
    }
    // Comes only after the copies are complete. Until then originals and copies are both in the
    // log with equal content, so a cut loses neither.
    return retire_page(handle, 0);
}

Ecode_t nvm3_log_erase_all(nvm3_Handle_t* handle) {
    /* Oldest first: whatever survives a cut is a newer part of the log, so no older value reappears. */
    while(handle->usedCount > 0) {
        Ecode_t status = retire_page(handle, 0);
        if(status != ECODE_NVM3_OK) return status;
    }
    // With no page left, the next append opens one. nextSeq runs on, so new pages get higher
    // numbers than those just erased.
    handle->headClosed = true;
    handle->liveBytes = 0;
    cache_clear(handle);
    return ECODE_NVM3_OK;
}
