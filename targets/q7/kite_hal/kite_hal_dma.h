/**
 * @file kite_hal_dma.h
 * The micro-DMA controller: 32 channels, one completion interrupt, a callback
 * per channel. Each channel is owned by one driver.
 */
#pragma once

#include <stdint.h>

#include "chip/chip_map.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Channels 0 to 31; the ones with a peripheral request line are named. */
typedef enum {
    KiteHalDmaChannelSrcUsart0 = CHIP_UDMA_CH_USART0_RX, /**< USART0 receive register to memory */
    KiteHalDmaChannelDstUsart0 = CHIP_UDMA_CH_USART0_TX, /**< memory to USART0 transmit register */
    KiteHalDmaChannelSrcUart1 = CHIP_UDMA_CH_UART1_RX,
    KiteHalDmaChannelDstUart1 = CHIP_UDMA_CH_UART1_TX,
    KiteHalDmaChannelMax = 32,
} KiteHalDmaChannel;

typedef enum {
    KiteHalDmaTransferTypeStop = 0,
    KiteHalDmaTransferTypeSimple = 1,
    KiteHalDmaTransferTypeAuto = 2,
    KiteHalDmaTransferTypePingPong = 3,
    KiteHalDmaTransferTypeMemScatterGather = 4,
    KiteHalDmaTransferTypeMemAltScatterGather = 5,
    KiteHalDmaTransferTypePeriScatterGather = 6,
} KiteHalDmaTransferType;

typedef enum {
    KiteHalDmaDataWidth8 = 0,
    KiteHalDmaDataWidth16 = 1,
    KiteHalDmaDataWidth32 = 2,
} KiteHalDmaDataWidth;

typedef enum {
    KiteHalDmaAddressIncrement8 = 0,
    KiteHalDmaAddressIncrement16 = 1,
    KiteHalDmaAddressIncrement32 = 2,
    KiteHalDmaAddressIncrementNone = 3,
} KiteHalDmaAddressIncrement;

/** Item limit of one transfer. */
#define KITE_HAL_DMA_MAX_COUNT 1024u

typedef struct {
    uint32_t src_address;
    uint32_t dst_address;
    uint32_t count;        /**< items, 1 to KITE_HAL_DMA_MAX_COUNT */
    uint8_t type;          /**< KiteHalDmaTransferType */
    uint8_t src_width;     /**< KiteHalDmaDataWidth */
    uint8_t src_increment; /**< KiteHalDmaAddressIncrement */
    uint8_t dst_width;     /**< KiteHalDmaDataWidth */
    uint8_t dst_increment; /**< KiteHalDmaAddressIncrement */
} KiteHalDmaTransfer;

/** Called from the completion interrupt. */
typedef void (*KiteHalDmaCallback)(void* context);

/** Clock on, descriptor table cleared and installed, controller and its interrupt (priority 10) on. */
void kite_hal_dma_init_early(void);
/** Sets the channel's completion callback (channel below 32). */
void kite_hal_dma_set_callback(uint32_t channel, KiteHalDmaCallback callback, void* context);
/** Programs and enables the channel and its completion interrupt. Peripheral channels then move
 * items whenever their port asks; other channels wait for kite_hal_dma_software_request. */
void kite_hal_dma_init_channel(uint32_t channel, const KiteHalDmaTransfer* transfer);
/** Starts a programmed memory channel. */
void kite_hal_dma_software_request(uint32_t channel);
/** Stops the channel: interrupt and channel off, done flag cleared, descriptor Stop. */
void kite_hal_dma_deinit_channel(uint32_t channel);

#ifdef __cplusplus
}
#endif
