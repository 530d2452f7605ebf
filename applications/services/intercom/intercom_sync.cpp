/**
 * @file intercom_sync.cpp
 * The sync pulse and the polled byte handshake. Reception by DMA is paused by
 * the caller, so the handshake owns the UART's FIFOs.
 */
#include "intercom_sync.h"

#include "kite_hal_gpio.h"
#include "kite_hal_resources.h"
#include "kite_kernel.h"

#define INTERCOM_SYNC_STEP_TIMEOUT_MS 1000u
#define INTERCOM_SYNC_PULSE_US 10u

const IntercomSyncSequence intercom_sync_sequences[INTERCOM_SYNC_SEQUENCE_COUNT] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

void intercom_sync_request(void) {
    /* The line is shared and pulled up by the board: the device only ever drives it low. */
    kite_hal_gpio_init_simple(&gpio_u5_irq, GpioModeOutputOpenDrain);
    kite_hal_gpio_write_open_drain(&gpio_u5_irq, false);
    kite_delay_us(INTERCOM_SYNC_PULSE_US);
    kite_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    kite_hal_gpio_init_simple(&gpio_u5_irq, GpioModeInput);
}

static bool intercom_sync_send_leader(KiteHalSerialHandle* serial, uint8_t leader) {
    if(kite_hal_serial_tx(serial, &leader, 1, INTERCOM_SYNC_STEP_TIMEOUT_MS) < 1) return false;
    return kite_hal_serial_tx_wait_complete(serial, INTERCOM_SYNC_STEP_TIMEOUT_MS);
}

bool intercom_sync_sequence(KiteHalSerialHandle* serial, const IntercomSyncSequence* sequence) {
    uint32_t start = kite_get_tick();
    bool send_leader = true;
    while(kite_get_tick() - start < kite_ms_to_ticks(INTERCOM_SYNC_STEP_TIMEOUT_MS)) {
        if(send_leader) {
            if(!intercom_sync_send_leader(serial, sequence->leader)) return false;
            send_leader = sequence->repeat_leader;
        }
        if(kite_hal_serial_rx_available(serial) && kite_hal_serial_rx(serial) == sequence->leader) return true;
        kite_delay_ms(sequence->interval);
    }
    return false;
}

bool intercom_sync_serial(KiteHalSerialHandle* serial) {
    /* The FIFOs are deliberately not cleared between the steps: the host may already have
     * answered the second step. */
    for(uint32_t i = 0; i < INTERCOM_SYNC_SEQUENCE_COUNT; i++) {
        if(!intercom_sync_sequence(serial, &intercom_sync_sequences[i])) return false;
    }
    return true;
}
