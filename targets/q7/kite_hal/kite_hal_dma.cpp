/**
 * @file kite_hal_dma.cpp
 * Micro-DMA: descriptor table, channel set-up and the completion interrupt.
 */
#include "kite_hal_dma.h"

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal_bus.h"
#include "kite_kernel.h"

/* A descriptor's words (CHIP_UDMA_DESC_* are byte offsets). */
#define UDMA_DESC_WORDS (CHIP_UDMA_DESC_SIZE / 4u)
#define UDMA_DESC_WORD(offset) ((offset) / 4u)

#define KITE_HAL_DMA_IRQ_PRIORITY 10u

typedef struct {
    KiteHalDmaCallback callback;
    void* context;
} KiteHalDmaChannelState;

/* Primary descriptors of channels 0 to 31, then the alternate ones. The controller only
 * takes a table on a 1024-byte boundary. */
alignas(1024) static volatile uint32_t kite_hal_dma_table[2 * KiteHalDmaChannelMax * UDMA_DESC_WORDS];
static KiteHalDmaChannelState kite_hal_dma_channels[KiteHalDmaChannelMax];

static_assert(sizeof(kite_hal_dma_table) == 1024, "64 descriptors of 16 bytes");

static uint32_t kite_hal_dma_reg(uint32_t offset) { return CHIP_UDMA0_BASE + offset; }

static volatile uint32_t* kite_hal_dma_descriptor(uint32_t channel) {
    return &kite_hal_dma_table[channel * UDMA_DESC_WORDS];
}

void kite_hal_dma_init_early(void) {
    kite_hal_bus_enable(KiteHalBusUDMA_HCLK);
    for(size_t i = 0; i < sizeof(kite_hal_dma_table) / sizeof(kite_hal_dma_table[0]); i++) kite_hal_dma_table[i] = 0;
    chip_write32(kite_hal_dma_reg(CHIP_UDMA_CTRL_BASE_PTR), (uint32_t)(uintptr_t)kite_hal_dma_table);
    chip_write32(kite_hal_dma_reg(CHIP_UDMA_CFG), CHIP_UDMA_CFG_ENABLE);
    cpu_nvic_set_priority(CHIP_IRQ_UDMA0, KITE_HAL_DMA_IRQ_PRIORITY);
    cpu_nvic_enable_irq(CHIP_IRQ_UDMA0);
}

void kite_hal_dma_set_callback(uint32_t channel, KiteHalDmaCallback callback, void* context) {
    kite_check(channel < KiteHalDmaChannelMax);
    KITE_CRITICAL_SECTION {
        kite_hal_dma_channels[channel].callback = callback;
        kite_hal_dma_channels[channel].context = context;
    }
}

/* The address of the last item: the controller counts down from the end. */
static uint32_t kite_hal_dma_end_address(uint32_t start, uint32_t count, uint8_t increment) {
    if(increment == KiteHalDmaAddressIncrementNone) return start;
    return start + ((count - 1u) << increment);
}

void kite_hal_dma_init_channel(uint32_t channel, const KiteHalDmaTransfer* transfer) {
    kite_check(channel < KiteHalDmaChannelMax);
    kite_check(transfer != NULL);
    kite_check(transfer->count >= 1 && transfer->count <= KITE_HAL_DMA_MAX_COUNT);
    kite_check(transfer->type <= KiteHalDmaTransferTypePeriScatterGather);
    kite_check(transfer->src_width <= KiteHalDmaDataWidth32 && transfer->dst_width <= KiteHalDmaDataWidth32);
    kite_check(transfer->src_increment <= KiteHalDmaAddressIncrementNone);
    kite_check(transfer->dst_increment <= KiteHalDmaAddressIncrementNone);

    uint32_t bit = 1u << channel;
    chip_write32(kite_hal_dma_reg(CHIP_UDMA_CHNL_ENABLE_CLR), bit);
    volatile uint32_t* descriptor = kite_hal_dma_descriptor(channel);
    descriptor[UDMA_DESC_WORD(CHIP_UDMA_DESC_CONTROL)] =
        (uint32_t)transfer->type | ((transfer->count - 1u) << CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) |
        ((uint32_t)transfer->src_width << CHIP_UDMA_CTRL_SRC_SIZE_SHIFT) |
        ((uint32_t)transfer->src_increment << CHIP_UDMA_CTRL_SRC_INC_SHIFT) |
        ((uint32_t)transfer->dst_width << CHIP_UDMA_CTRL_DST_SIZE_SHIFT) |
        ((uint32_t)transfer->dst_increment << CHIP_UDMA_CTRL_DST_INC_SHIFT);
    descriptor[UDMA_DESC_WORD(CHIP_UDMA_DESC_SRC_END)] =
        kite_hal_dma_end_address(transfer->src_address, transfer->count, transfer->src_increment);
    descriptor[UDMA_DESC_WORD(CHIP_UDMA_DESC_DST_END)] =
        kite_hal_dma_end_address(transfer->dst_address, transfer->count, transfer->dst_increment);
    cpu_dsb();  // the descriptor is in RAM before the controller may fetch it
    // Completion interrupt first: a transfer that finishes as soon as its channel is enabled
    // must still be reported.
    chip_write32(kite_hal_dma_reg(CHIP_UDMA_INTR_ENABLE_SET), bit);
    chip_write32(kite_hal_dma_reg(CHIP_UDMA_CHNL_ENABLE_SET), bit);
}

void kite_hal_dma_software_request(uint32_t channel) {
    kite_check(channel < KiteHalDmaChannelMax);
    chip_write32(kite_hal_dma_reg(CHIP_UDMA_CHNL_SW_REQUEST), 1u << channel);
}

void kite_hal_dma_deinit_channel(uint32_t channel) {
    kite_check(channel < KiteHalDmaChannelMax);
    uint32_t bit = 1u << channel;
    KITE_CRITICAL_SECTION {
        chip_write32(kite_hal_dma_reg(CHIP_UDMA_INTR_ENABLE_CLR), bit);
        chip_write32(kite_hal_dma_reg(CHIP_UDMA_CHNL_ENABLE_CLR), bit);
        chip_write32(kite_hal_dma_reg(CHIP_UDMA_DONE_CLR), bit);
        kite_hal_dma_descriptor(channel)[UDMA_DESC_WORD(CHIP_UDMA_DESC_CONTROL)] = KiteHalDmaTransferTypeStop;
    }
}

/* Completion: every finished channel in channel order. The flag is cleared before the
 * callback so that a callback starting the next transfer cannot lose its completion. */
extern "C" void kite_hal_dma_vector(void) {
    uint32_t done = chip_read32(kite_hal_dma_reg(CHIP_UDMA_DONE_STATUS));
    for(uint32_t channel = 0; channel < KiteHalDmaChannelMax; channel++) {
        uint32_t bit = 1u << channel;
        if((done & bit) == 0) continue;
        chip_write32(kite_hal_dma_reg(CHIP_UDMA_DONE_CLR), bit);
        KiteHalDmaChannelState* state = &kite_hal_dma_channels[channel];
        if(state->callback != NULL) state->callback(state->context);
    }
}
