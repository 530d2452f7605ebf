/**
 * @file kite_hal_serial.h
 * The three UARTs: USART0 (the intercom), UART1 and the low-power UART (the
 * log). A port is driven by the thread that acquired its handle from the serial
 * control (kite_hal_serial_control.h); these operations take no lock.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KiteHalSerialIdUsart0 = 0,
    KiteHalSerialIdUart1 = 1,
    KiteHalSerialIdUlpuart = 2,
    KiteHalSerialIdMax = 3, /**< also "no port" */
} KiteHalSerialId;

/** One per port, owned by the serial control; users only pass it around. */
typedef struct {
    uint8_t id; /**< KiteHalSerialId */
    bool in_use;
} KiteHalSerialHandle;

typedef enum {
    KiteHalSerialDirectionNone = 0,
    KiteHalSerialDirectionTx = 1,
    KiteHalSerialDirectionRx = 2,
    KiteHalSerialDirectionTxRx = 3,
} KiteHalSerialDirection;

typedef enum {
    KiteHalSerialHwFlowControlNone = 0,
    KiteHalSerialHwFlowControlRtsCts = 1,
} KiteHalSerialHwFlowControl;

/** Bit set. */
typedef enum {
    KiteHalSerialRxEventData = 1,
    KiteHalSerialRxEventIdle = 2,
    KiteHalSerialRxEventBreak = 4,
    KiteHalSerialRxEventFrameError = 8,
    KiteHalSerialRxEventNoiseError = 16,
    KiteHalSerialRxEventOverrunError = 32,
} KiteHalSerialRxEvent;

typedef enum {
    KiteHalSerialTxEventComplete = 1,
} KiteHalSerialTxEvent;

/** Both called from interrupt context; they may only signal threads. */
typedef void (*KiteHalSerialTxCallback)(KiteHalSerialHandle* handle, KiteHalSerialTxEvent event, void* context);
typedef void (*KiteHalSerialRxCallback)(KiteHalSerialHandle* handle, KiteHalSerialRxEvent event, void* context);

/** Largest DMA transfer in bytes. */
#define KITE_HAL_SERIAL_DMA_MAX 1024u

/** Clocks, pins, baud rate, 8N1, FIFOs on and emptied, no flow control. Initialising an
 * initialised port is a kite_check failure. */
void kite_hal_serial_init(KiteHalSerialHandle* handle, uint32_t baud);
/** FIFOs off, DMA channels stopped, clocks off. Callbacks stay stored. Nothing to do for a
 * port that is not initialised. */
void kite_hal_serial_deinit(KiteHalSerialHandle* handle);
/** 9600 to 11,250,000 baud. */
bool kite_hal_serial_is_baud_rate_supported(KiteHalSerialHandle* handle, uint32_t baud);
/** An unsupported rate is a kite_check failure. */
void kite_hal_serial_set_baud_rate(KiteHalSerialHandle* handle, uint32_t baud);
void kite_hal_serial_set_hw_flow_control(KiteHalSerialHandle* handle, KiteHalSerialHwFlowControl flow_control);
void kite_hal_serial_set_callback(KiteHalSerialHandle* handle, KiteHalSerialTxCallback tx_callback,
                                  KiteHalSerialRxCallback rx_callback, void* context);

/**
 * Polled send; returns the bytes written. Stops when `timeout_ms` has run out
 * (KiteWaitForever: never). A timeout of 0 writes what fits into the transmit FIFO now.
 */
size_t kite_hal_serial_tx(KiteHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
/** True once the transmit FIFO is empty, false when `timeout_ms` ran out first (0: just look). */
bool kite_hal_serial_tx_wait_complete(KiteHalSerialHandle* handle, uint32_t timeout_ms);
bool kite_hal_serial_rx_available(KiteHalSerialHandle* handle);
/** One byte of the receive FIFO; call only when kite_hal_serial_rx_available. */
uint8_t kite_hal_serial_rx(KiteHalSerialHandle* handle);

/** DMA of 1 to 1024 bytes to the transmit register; the tx callback gets Complete when the
 * last byte is in the UART. Not for the low-power UART (it has no DMA). */
void kite_hal_serial_dma_tx(KiteHalSerialHandle* handle, const uint8_t* buffer, size_t size);
/** DMA of exactly `size` (1 to 1024) received bytes into `buffer`; the rx callback gets Data
 * after the last one. */
void kite_hal_serial_dma_rx_start(KiteHalSerialHandle* handle, uint8_t* buffer, size_t size);
/** Stops the receive DMA; bytes already stored stay in the buffer, no event follows. */
void kite_hal_serial_dma_rx_stop(KiteHalSerialHandle* handle);

/** Empties the transmit and/or receive FIFO. */
void kite_hal_serial_clear(KiteHalSerialHandle* handle, KiteHalSerialDirection dir);
void kite_hal_serial_enable_fifo(KiteHalSerialHandle* handle);
void kite_hal_serial_disable_fifo(KiteHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
