/**
 * @file psa_its_ram.cpp
 * PSA's internal trusted storage kept in firmware RAM: persistent PSA keys and
 * secure-element bookkeeping last until reset. Our keys rest in NWP flash slots,
 * wrapped; nothing here has to survive a restart. Callers hold the PSA lock.
 */
#include <stdlib.h>
#include <string.h>

#include "psa/crypto.h"
#include "psa/internal_trusted_storage.h"

typedef struct PsaItsEntry {
    struct PsaItsEntry* next;
    psa_storage_uid_t uid;
    psa_storage_create_flags_t flags;
    uint32_t size;
    uint8_t* data;
} PsaItsEntry;

static PsaItsEntry* psa_its_entries;

// Returns the address of the pointer that leads to the entry with `uid`, or of the null pointer
// that ends the list when there is none. Callers replace or unlink an entry through it, with no
// special case for the list head.
static PsaItsEntry** psa_its_find(psa_storage_uid_t uid) {
    PsaItsEntry** link = &psa_its_entries;
    while(*link != NULL && (*link)->uid != uid) link = &(*link)->next;
    return link;
}

// Does not unlink the entry; the caller reads `next` beforehand and redirects the link itself.
static void psa_its_entry_free(PsaItsEntry* entry) {
    memset(entry->data, 0, entry->size);
    free(entry->data);
    free(entry);
}

extern "C" psa_status_t psa_its_set(psa_storage_uid_t uid, uint32_t data_length, const void* p_data,
                                    psa_storage_create_flags_t create_flags) {
    if(data_length != 0 && p_data == NULL) return PSA_ERROR_INVALID_ARGUMENT;
    PsaItsEntry** link = psa_its_find(uid);
    // Checked before anything is allocated. The first write with this flag succeeds because no
    // entry exists yet; later ones for the same uid are refused.
    if(*link != NULL && ((*link)->flags & PSA_STORAGE_FLAG_WRITE_ONCE)) return PSA_ERROR_NOT_PERMITTED;
    PsaItsEntry* entry = (PsaItsEntry*)malloc(sizeof(PsaItsEntry));
    entry->uid = uid;
    entry->flags = create_flags;
    entry->size = data_length;
    // malloc(0) may return null, so an empty item still gets a block of one byte.
    entry->data = (uint8_t*)malloc(data_length != 0 ? data_length : 1);
    if(data_length != 0) memcpy(entry->data, p_data, data_length);
    if(*link != NULL) {
        PsaItsEntry* old = *link;
        // The successor must be read before `old` is freed. `link` stays valid afterwards because
        // it lies in the predecessor or the list head, not in `old`.
        entry->next = old->next;
        psa_its_entry_free(old);
    }
    *link = entry;
    return PSA_SUCCESS;
}

extern "C" psa_status_t psa_its_get(psa_storage_uid_t uid, uint32_t data_offset, uint32_t data_length, void* p_data,
                                    size_t* p_data_length) {
    PsaItsEntry* entry = *psa_its_find(uid);
    if(entry == NULL) return PSA_ERROR_DOES_NOT_EXIST;
    // An offset equal to the size passes and reads 0 bytes; this check also keeps the subtraction
    // below from wrapping.
    if(data_offset > entry->size) return PSA_ERROR_INVALID_ARGUMENT;
    uint32_t available = entry->size - data_offset;
    // Short reads succeed: with size 10, offset 8 and length 16, 2 bytes are copied and reported.
    uint32_t count = data_length < available ? data_length : available;
    if(count != 0) memcpy(p_data, entry->data + data_offset, count);
    if(p_data_length != NULL) *p_data_length = count;
    return PSA_SUCCESS;
}

extern "C" psa_status_t psa_its_get_info(psa_storage_uid_t uid, struct psa_storage_info_t* p_info) {
    PsaItsEntry* entry = *psa_its_find(uid);
    if(entry == NULL) return PSA_ERROR_DOES_NOT_EXIST;
    p_info->size = entry->size;
    p_info->flags = entry->flags;
    return PSA_SUCCESS;
}

extern "C" psa_status_t psa_its_remove(psa_storage_uid_t uid) {
    PsaItsEntry** link = psa_its_find(uid);
    PsaItsEntry* entry = *link;
    if(entry == NULL) return PSA_ERROR_DOES_NOT_EXIST;
    // Same rule as in psa_its_set: a write-once entry can be neither replaced nor removed.
    if(entry->flags & PSA_STORAGE_FLAG_WRITE_ONCE) return PSA_ERROR_NOT_PERMITTED;
    *link = entry->next;
    psa_its_entry_free(entry);
    return PSA_SUCCESS;
}
