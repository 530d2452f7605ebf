/**
 * @file nvm3_default.cpp
 * The default instance: ten 4096-byte pages of application flash from
 * 0x083F5000 (reserved by the linker), through the chip's flash layer.
 */
#include "nvm3/nvm3.h"

#define NVM3_DEFAULT_BASE 0x083F5000u
#define NVM3_DEFAULT_SIZE 0xA000u
#define NVM3_DEFAULT_PAGE_SIZE 4096u

static nvm3_Handle_t nvm3_default_handle;
static const nvm3_Init_t nvm3_default_init = {&nvm3_halFlashHandle, NULL, NVM3_DEFAULT_BASE, NVM3_DEFAULT_SIZE,
                                              NVM3_DEFAULT_PAGE_SIZE};

nvm3_Handle_t* const nvm3_defaultHandle = &nvm3_default_handle;
const nvm3_Init_t* const nvm3_defaultInit = &nvm3_default_init;

Ecode_t nvm3_initDefault(void) { return nvm3_open(nvm3_defaultHandle, nvm3_defaultInit); }
