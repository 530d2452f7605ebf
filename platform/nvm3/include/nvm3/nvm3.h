/**
 * @file nvm3.h
 * Flash object store: data objects (0 to 4092 bytes) and 32-bit counters
 * under 20-bit keys, in a log of flash pages that survives power loss at any
 * point. A single-object operation cut by a power loss leaves the old or the
 * new value; an interrupted erase-all leaves each object old or gone.
 *
 * Not re-entrant: every operation runs between nvm3_lockBegin() and
 * nvm3_lockEnd(), which the user of the store provides.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nvm3/nvm3_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t nvm3_ObjectKey_t;

#define ECODE_NVM3_OK 0u
#define ECODE_NVM3_ERR_NOT_OPENED 0x000E0001u
#define ECODE_NVM3_ERR_PARAMETER 0x000E0002u
#define ECODE_NVM3_ERR_KEY_INVALID 0x000E0003u
#define ECODE_NVM3_ERR_KEY_NOT_FOUND 0x000E0004u
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA 0x000E0005u
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER 0x000E0006u
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE 0x000E0007u
#define ECODE_NVM3_ERR_READ_DATA_SIZE 0x000E0008u
#define ECODE_NVM3_ERR_STORAGE_FULL 0x000E0009u
#define ECODE_NVM3_ERR_FLASH 0x000E000Au
#define ECODE_NVM3_ERR_SIZE_TOO_SMALL 0x000E000Bu

#define NVM3_KEY_MAX 0xFFFFFu
#define NVM3_MAX_OBJECT_SIZE 4092u
#define NVM3_MAX_PAGES 16u
#define NVM3_CACHE_SIZE 200u
/** Page header bytes; the rest of a page carries records. */
#define NVM3_PAGE_HEADER_SIZE 16u
/** Largest number of records that can start in one page (a header is 16 bytes). */
#define NVM3_PAGE_RECORDS_MAX 256u

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

typedef struct {
    nvm3_ObjectKey_t key;
    uint32_t address; /**< flash address of the key's newest record */
} nvm3_CacheEntry_t;

typedef struct {
    uint32_t address; /**< a record of the page being freed */
    uint16_t size;    /**< its flash bytes */
    uint16_t newest;  /**< no later record has its key */
    nvm3_ObjectKey_t key;
} nvm3_ScratchEntry_t;

typedef struct {
    const nvm3_HalHandle_t* halHandle;
    void* halContext;
    uint32_t base;     /**< first page's address */
    uint32_t size;     /**< bytes, a multiple of pageSize */
    uint32_t pageSize; /**< 4096 */
} nvm3_Init_t;

/** An open store; the caller owns the memory (a static). Fields are the engine's. */
typedef struct {
    nvm3_Init_t init;
    bool opened;
    bool stale; /**< a flash error left the RAM view unsure: rescan first */
    uint32_t pageCount;
    uint32_t pageSeq[NVM3_MAX_PAGES];     /**< log sequence of each page, 0: not in the log */
    uint32_t firstOffset[NVM3_MAX_PAGES]; /**< where the first record starting in a page begins */
    uint32_t order[NVM3_MAX_PAGES];       /**< pages of the log, oldest first */
    uint32_t usedCount;
    uint32_t writeOffset; /**< next record's offset in the newest page's payload */
    bool headClosed;      /**< the newest page takes no more records */
    uint32_t nextSeq;
    uint32_t liveBytes; /**< flash bytes of the newest record of every object */
    nvm3_CacheEntry_t cache[NVM3_CACHE_SIZE];
    uint32_t cacheNext;
    nvm3_ScratchEntry_t scratch[NVM3_PAGE_RECORDS_MAX]; /**< repack and accounting: one page's records */
} nvm3_Handle_t;

/** Opens over any content: unreadable records are skipped, never fatal. */
Ecode_t nvm3_open(nvm3_Handle_t* handle, const nvm3_Init_t* init);
Ecode_t nvm3_close(nvm3_Handle_t* handle);

/** Object's type and size (a counter reports 4). */
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type, size_t* length);
Ecode_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* data, size_t length);
/** Reads a whole data object; `length` must be its size. */
Ecode_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* data, size_t length);
Ecode_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* data, size_t offset, size_t length);
Ecode_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value);
Ecode_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value);
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* newValue);
Ecode_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key);
Ecode_t nvm3_eraseAll(nvm3_Handle_t* handle);
/** Number of objects (data and counters). */
size_t nvm3_countObjects(nvm3_Handle_t* handle);

/** Provided by the store's user: serialise the store's operations. */
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

/** The default instance over the application flash area. */
extern nvm3_Handle_t* const nvm3_defaultHandle;
extern const nvm3_Init_t* const nvm3_defaultInit;
Ecode_t nvm3_initDefault(void);

#ifdef __cplusplus
}
#endif
