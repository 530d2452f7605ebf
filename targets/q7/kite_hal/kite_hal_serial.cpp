/**
 * @file kite_hal_serial.cpp
 * The 16550-style UARTs: port set-up, polled and DMA transfers, and the port
 * interrupts.
 */
#include "kite_hal_serial.h"

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "cpu/cpu.h"
#include "kite_base.h"
#include "kite_check.h"
#include "kite_hal_bus.h"
#include "kite_hal_clock.h"
#include "kite_hal_cortex.h"
#include "kite_hal_dma.h"
#include "kite_hal_resources.h"
#include "kite_kernel.h"

#define KITE_HAL_SERIAL_BAUD_MIN 9600u
// With a 180 MHz core clock this rate gives a divisor count of exactly 64, which is 1.0 baud
// clocks.
#define KITE_HAL_SERIAL_BAUD_MAX 11250000u
// Must fit the 16-bit channel fields below and must never equal a real channel number.
#define KITE_HAL_SERIAL_NO_DMA 0xFFFFu
/* Clock switches take microseconds; longer means the clock block failed. */
#define KITE_HAL_SERIAL_CLOCK_WAIT_US 1000u
// Counts reset attempts, not time.
#define KITE_HAL_SERIAL_CLEAR_POLLS 1000u

// Run-time state of one port, found by handle id. Thread code writes it, and the port and DMA
// interrupt callbacks read it.
typedef struct {
    KiteHalSerialHandle* handle; /**< the handle that initialised the port, or null */
    // Either callback may be null; the event is then dropped.
    KiteHalSerialRxCallback rx_callback;
    KiteHalSerialTxCallback tx_callback;
    void* callback_context;
    uint32_t fcr; /**< last FIFO control value: the register cannot be read back */
} KiteHalSerial;

typedef struct {
    uint32_t periph;
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    uint32_t irqn;
} KiteHalSerialResources;

// Static storage starts zeroed, so each port begins uninitialised, without callbacks and with a
// FIFO control value of 0.
static KiteHalSerial kite_hal_serial[KiteHalSerialIdMax];

// Indexed by KiteHalSerialId, so the rows must stay in the enum's order: USART0, UART1, low-power
// UART.
static const KiteHalSerialResources kite_hal_serial_resources[KiteHalSerialIdMax] = {
    {CHIP_USART0_BASE, KiteHalDmaChannelSrcUsart0, KiteHalDmaChannelDstUsart0, CHIP_IRQ_USART0},
    {CHIP_UART1_BASE, KiteHalDmaChannelSrcUart1, KiteHalDmaChannelDstUart1, CHIP_IRQ_UART1},
    {CHIP_ULP_UART_BASE, KITE_HAL_SERIAL_NO_DMA, KITE_HAL_SERIAL_NO_DMA, CHIP_IRQ_ULP_UART},
};

/* ---- Helpers ---- */

static const KiteHalSerialResources* kite_hal_serial_port(const KiteHalSerialHandle* handle) {
    kite_check(handle != NULL);
    // KiteHalSerialIdMax doubles as "no port", so a handle carrying it stops here instead of
    // indexing past the tables.
    kite_check(handle->id < KiteHalSerialIdMax);
    return &kite_hal_serial_resources[handle->id];
}

static uint32_t kite_hal_serial_read(const KiteHalSerialResources* port, uint32_t offset) {
    return chip_read32(port->periph + offset);
}

static void kite_hal_serial_write(const KiteHalSerialResources* port, uint32_t offset, uint32_t value) {
    chip_write32(port->periph + offset, value);
}

static bool kite_hal_serial_status(const KiteHalSerialResources* port, uint32_t bit) {
    return (kite_hal_serial_read(port, CHIP_UART_USR) & bit) != 0;
}

/* A polled time-out of any length in milliseconds (the cycle-counter timers cover
 * only one counter period, about 23 s). */
typedef struct {
    bool forever;
    uint32_t last;
    // Counted in core cycles. It needs 64 bits: 60,000 ms at 180 cycles per microsecond is 10.8
    // billion cycles, more than 32 bits can hold.
    uint64_t remaining;
} KiteHalSerialDeadline;

static KiteHalSerialDeadline kite_hal_serial_deadline(uint32_t timeout_ms) {
    KiteHalSerialDeadline deadline;
    deadline.forever = timeout_ms == KiteWaitForever;
    deadline.last = cpu_cycle_counter();
    // The cast comes first so that the whole product is computed in 64 bits. For KiteWaitForever
    // the result is never looked at.
    deadline.remaining = (uint64_t)timeout_ms * 1000u * kite_hal_cortex_instructions_per_microsecond();
    return deadline;
}

// Each call takes the cycles since the previous call off the budget. It must therefore be polled
// at least once per counter period, or whole periods go uncounted. A timeout of 0 is expired at
// the first call.
static bool kite_hal_serial_deadline_expired(KiteHalSerialDeadline* deadline) {
    if(deadline->forever) return false;
    uint32_t now = cpu_cycle_counter();
    // Unsigned subtraction stays right across a counter wrap: from 0xFFFFFF00 to 0x00000100 gives
    // 0x200, or 512 cycles.
    uint32_t elapsed = now - deadline->last;
    deadline->last = now;
    // Stops at zero instead of wrapping to a huge budget, so an expired deadline stays expired.
    deadline->remaining = elapsed >= deadline->remaining ? 0 : deadline->remaining - elapsed;
    return deadline->remaining == 0;
}

// Returns false on a time-out; both callers turn that into a kite_check failure, because a port
// without its clock cannot run.
static bool kite_hal_serial_wait_clock_switch(uint32_t done_bit) {
    KiteHalCortexTimer timer = kite_hal_cortex_timer_get(KITE_HAL_SERIAL_CLOCK_WAIT_US);
    while((chip_read32(CHIP_M4CLK_BASE + CHIP_M4CLK_STATUS) & done_bit) == 0) {
        if(kite_hal_cortex_timer_is_expired(timer)) return false;
    }
    return true;
}

/* ---- Per-port power and pins ---- */

static void kite_hal_serial_init_usart0(void) {
    kite_hal_bus_enable(KiteHalBusUSART1_PCLK);
    kite_hal_bus_enable(KiteHalBusUSART1_SCLK);
    uint32_t clk = CHIP_M4CLK_BASE + CHIP_M4CLK_UART_CLK;
    // Selects the clock the baud divisor is based on. kite_hal_serial_set_baud_rate calculates
    // from SystemCoreClock, so changing this source or the divider below means changing that sum
    // too.
    chip_write_field32(clk, CHIP_M4CLK_UART_CLK_USART0_SRC_MASK, CHIP_M4CLK_UART_CLK_SRC_SOC_PLL);
    kite_check(kite_hal_serial_wait_clock_switch(CHIP_M4CLK_STATUS_USART0_SWITCH_DONE));
    // The divider is written only after the switch to the new source is reported done.
    chip_write_field32(clk, CHIP_M4CLK_UART_CLK_USART0_DIV_MASK, 0);
    // An idle UART line is high. The pull-up keeps an unconnected input idle instead of letting it
    // float into false start bits.
    kite_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_RX);
    kite_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn2USART0_TX);
}

static void kite_hal_serial_init_uart1(void) {
    kite_hal_bus_enable(KiteHalBusUSART2_PCLK);
    kite_hal_bus_enable(KiteHalBusUSART2_SCLK);
    uint32_t clk = CHIP_M4CLK_BASE + CHIP_M4CLK_UART_CLK;
    chip_write_field32(clk, CHIP_M4CLK_UART_CLK_UART1_SRC_MASK, CHIP_M4CLK_UART_CLK_SRC_SOC_PLL);
    kite_check(kite_hal_serial_wait_clock_switch(CHIP_M4CLK_STATUS_UART1_SWITCH_DONE));
    chip_write_field32(clk, CHIP_M4CLK_UART_CLK_UART1_DIV_MASK, 0);
    // Each UART1 signal needs two pins set up: the ULP pad on the outside and the HP pin that
    // carries it inside the chip. The pull-up belongs on the outer receive pad only.
    kite_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn6UART1_RX);
    kite_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_11);
    kite_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn6UART1_RX);
    kite_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn9UART1_TX);
}

static void kite_hal_serial_init_ulp_uart(void) {
    kite_hal_bus_enable(KiteHalBusUlpPCLK_UART);
    kite_hal_bus_enable(KiteHalBusUlpSCLK_UART);
    kite_hal_bus_enable(KiteHalBusULPSS_CLK);
    // Unlike the other two ports, this one has no switch-done wait after selecting its source.
    chip_write_field32(CHIP_ULPCLK_BASE + CHIP_ULPCLK_ULP_UART_CLK, CHIP_ULPCLK_ULP_UART_CLK_SRC_MASK,
                       CHIP_ULPCLK_ULP_UART_CLK_SRC_FIRMWARE);
    chip_write_field32(CHIP_M4CLK_BASE + CHIP_M4CLK_MISC, CHIP_M4CLK_MISC_ULP_DIV_MASK, 0);
    kite_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn9ULPPERH_ON_SOC_GPIO_2);
    kite_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn9ULPPERH_ON_SOC_GPIO_3);
    // The signals take two steps here as well: the HP pins above are set to carry ULP pins 2 and
    // 3, and these calls connect those ULP pins to the UART.
    kite_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFn3ULP_UART_RX);
    kite_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFn3ULP_UART_TX);
}

// Undoes only the clock enables of the matching init function; the pins keep their set-up.
static void kite_hal_serial_power_off(uint8_t id) {
    switch(id) {
        case KiteHalSerialIdUsart0:
            kite_hal_bus_disable(KiteHalBusUSART1_PCLK);
            kite_hal_bus_disable(KiteHalBusUSART1_SCLK);
            break;
        case KiteHalSerialIdUart1:
            kite_hal_bus_disable(KiteHalBusUSART2_PCLK);
            kite_hal_bus_disable(KiteHalBusUSART2_SCLK);
            break;
        // Stands for the low-power UART. The caller has already rejected ids out of range.
        default:
            kite_hal_bus_disable(KiteHalBusUlpPCLK_UART);
            kite_hal_bus_disable(KiteHalBusUlpSCLK_UART);
            kite_hal_bus_disable(KiteHalBusULPSS_CLK);
            break;
    }
}

/* ---- Port operations ---- */

void kite_hal_serial_init(KiteHalSerialHandle* handle, uint32_t baud) {
    kite_check(handle != NULL);
    if(handle->id >= KiteHalSerialIdMax) kite_crash("Invalid serial id");
    KiteHalSerial* serial = &kite_hal_serial[handle->id];
    // A port has one user at a time: a second init fails here until kite_hal_serial_deinit has
    // cleared the handle.
    kite_check(serial->handle == NULL);
    serial->handle = handle;
    switch(handle->id) {
        case KiteHalSerialIdUsart0: kite_hal_serial_init_usart0(); break;
        case KiteHalSerialIdUart1: kite_hal_serial_init_uart1(); break;
        default: kite_hal_serial_init_ulp_uart(); break;
    }
    // The register writes from here on need the clocks that the per-port set-up has just enabled.
    kite_hal_serial_set_baud_rate(handle, baud);
    // Must come before the clear below, which builds its reset commands on the FIFO control value
    // stored here.
    kite_hal_serial_enable_fifo(handle);
    kite_hal_serial_set_hw_flow_control(handle, KiteHalSerialHwFlowControlNone);
    kite_hal_serial_clear(handle, KiteHalSerialDirectionTxRx);
}

void kite_hal_serial_deinit(KiteHalSerialHandle* handle) {
    kite_check(handle != NULL);
    if(handle->id >= KiteHalSerialIdMax) kite_crash("Invalid serial id");
    KiteHalSerial* serial = &kite_hal_serial[handle->id];
    // A port given back without ever being initialised has nothing to undo.
    if(serial->handle == NULL) return;
    const KiteHalSerialResources* port = &kite_hal_serial_resources[handle->id];
    // Stop the port's DMA so that no transfer writes into its owner's buffer after the port is gone.
    if(port->dma_rx_channel != KITE_HAL_SERIAL_NO_DMA) kite_hal_dma_deinit_channel(port->dma_rx_channel);
    if(port->dma_tx_channel != KITE_HAL_SERIAL_NO_DMA) kite_hal_dma_deinit_channel(port->dma_tx_channel);
    // Done while the port's clocks still run, since it writes a UART register.
    kite_hal_serial_disable_fifo(handle);
    kite_hal_serial_power_off(handle->id);
    // Cleared last, which lets the port be initialised again. The callbacks are left in place and
    // serve the next user until replaced.
    serial->handle = NULL;
}

// The range is the same for all ports; the handle is only checked for null.
bool kite_hal_serial_is_baud_rate_supported(KiteHalSerialHandle* handle, uint32_t baud) {
    kite_check(handle != NULL);
    return baud >= KITE_HAL_SERIAL_BAUD_MIN && baud <= KITE_HAL_SERIAL_BAUD_MAX;
}

// The divisor is held in 1/64 steps: clock / (16 * baud) * 64 is clock * 4 / baud. At 180 MHz and
// 115200 baud that is 6250, or 97 whole and 42/64, exactly 97.65625. The product is taken in 64
// bits, as four times the clock could overflow 32 on a faster core.
void kite_hal_serial_set_baud_rate(KiteHalSerialHandle* handle, uint32_t baud) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    kite_check(kite_hal_serial_is_baud_rate_supported(handle, baud));
    // 16 times oversampling with a 6-bit fraction: the divisor counts 1/64 of a baud clock.
    uint32_t divisor = (uint32_t)(((uint64_t)SystemCoreClock * 4u) / baud);
    // DLAB maps the divisor latches over the data and interrupt-enable registers. Until it is
    // cleared again, a data access would hit the divisor, so nothing may use the port in between.
    kite_hal_serial_write(port, CHIP_UART_LCR, CHIP_UART_LCR_DLAB);
    kite_hal_serial_write(port, CHIP_UART_DLL, chip_field_get32(CHIP_UART_DIVISOR_DLL_MASK, divisor));
    kite_hal_serial_write(port, CHIP_UART_DLH, divisor >> CHIP_UART_DIVISOR_DLH_SHIFT);
    kite_hal_serial_write(port, CHIP_UART_DLF, chip_field_get32(CHIP_UART_DIVISOR_DLF_MASK, divisor));
    // Clears DLAB and sets the frame format in one write.
    kite_hal_serial_write(port, CHIP_UART_LCR, CHIP_UART_LCR_8N1);
}

void kite_hal_serial_set_hw_flow_control(KiteHalSerialHandle* handle, KiteHalSerialHwFlowControl flow_control) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    // Only USART0 has RTS and CTS pins in the board table. For the other ports just the modem
    // control register changes.
    bool usart0 = handle->id == KiteHalSerialIdUsart0;
    switch(flow_control) {
        case KiteHalSerialHwFlowControlNone:
            kite_hal_serial_write(port, CHIP_UART_MCR, 0);
            if(usart0) {
                // Turned into plain inputs, so that the UART no longer drives RTS.
                kite_hal_gpio_init_simple(&gpio_usart0_rts, GpioModeInput);
                kite_hal_gpio_init_simple(&gpio_usart0_cts, GpioModeInput);
            }
            break;
        case KiteHalSerialHwFlowControlRtsCts:
            kite_hal_serial_write(port, CHIP_UART_MCR, CHIP_UART_MCR_AUTO_FLOW);
            if(usart0) {
                // The pull-up holds CTS inactive when nothing is connected; CTS is active low, so
                // the sender then waits.
                kite_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_CTS);
                kite_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                                      GpioAltFn2USART0_RTS);
            }
            break;
        default: kite_crash(NULL);
    }
}

void kite_hal_serial_set_callback(KiteHalSerialHandle* handle, KiteHalSerialTxCallback tx_callback,
                                  KiteHalSerialRxCallback rx_callback, void* context) {
    // Called only for its checks on the handle; the result is not needed.
    kite_hal_serial_port(handle);
    KiteHalSerial* serial = &kite_hal_serial[handle->id];
    KITE_CRITICAL_SECTION {  // the port's interrupts must never see a half-written set
        serial->tx_callback = tx_callback;
        serial->rx_callback = rx_callback;
        serial->callback_context = context;
    }
}

size_t kite_hal_serial_tx(KiteHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    kite_check(buffer != NULL);
    kite_check(size != 0);
    // One deadline covers the whole buffer, not each byte.
    KiteHalSerialDeadline deadline = kite_hal_serial_deadline(timeout_ms);
    for(size_t i = 0; i < size; i++) {
        while(!kite_hal_serial_status(port, CHIP_UART_USR_TFNF)) {
            // The index equals the number of bytes already written, so the caller can resume at
            // buffer + i. With a timeout of 0 and room for 16 bytes, a 100-byte buffer stops here
            // at about 16.
            if(kite_hal_serial_deadline_expired(&deadline)) return i;
        }
        // A timeout of 0 means "what fits now"; any other stops once it has run out.
        if(timeout_ms != 0 && kite_hal_serial_deadline_expired(&deadline)) return i;
        kite_hal_serial_write(port, CHIP_UART_THR, buffer[i]);
    }
    return size;
}

bool kite_hal_serial_tx_wait_complete(KiteHalSerialHandle* handle, uint32_t timeout_ms) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    KiteHalSerialDeadline deadline = kite_hal_serial_deadline(timeout_ms);
    for(;;) {
        // The status is read before the deadline, so a timeout of 0 still gets one real look. An
        // empty FIFO says nothing of the byte still being shifted out on the line.
        if(kite_hal_serial_status(port, CHIP_UART_USR_TFE)) return true;
        if(kite_hal_serial_deadline_expired(&deadline)) return false;
    }
}

bool kite_hal_serial_rx_available(KiteHalSerialHandle* handle) {
    return kite_hal_serial_status(kite_hal_serial_port(handle), CHIP_UART_USR_RFNE);
}

uint8_t kite_hal_serial_rx(KiteHalSerialHandle* handle) {
    // Reading this register takes the byte out of the FIFO, so each byte can be read only once.
    return (uint8_t)kite_hal_serial_read(kite_hal_serial_port(handle), CHIP_UART_RBR);
}

void kite_hal_serial_clear(KiteHalSerialHandle* handle, KiteHalSerialDirection dir) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    // The reset bits are added to the stored value, because writing them alone would switch the
    // FIFOs and the DMA mode off.
    uint32_t fcr = kite_hal_serial[handle->id].fcr;
    if(dir & KiteHalSerialDirectionTx) {
        // Drops bytes that were not sent yet; use kite_hal_serial_tx_wait_complete first if they
        // matter.
        kite_hal_serial_write(port, CHIP_UART_FCR, fcr | CHIP_UART_FCR_TX_RESET);
        while(!kite_hal_serial_status(port, CHIP_UART_USR_TFE)) {}
    }
    if(dir & KiteHalSerialDirectionRx) {
        // A far end that keeps sending refills the FIFO at once: give up after a while rather than spin for ever.
        for(uint32_t polls = 0; polls < KITE_HAL_SERIAL_CLEAR_POLLS; polls++) {
            kite_hal_serial_write(port, CHIP_UART_FCR, fcr | CHIP_UART_FCR_RX_RESET);
            if(!kite_hal_serial_status(port, CHIP_UART_USR_RFNE)) break;
        }
    }
}

void kite_hal_serial_enable_fifo(KiteHalSerialHandle* handle) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    // The stored copy is updated together with the register, since later clears and the disable
    // work from the copy.
    kite_hal_serial[handle->id].fcr = CHIP_UART_FCR_FIFO_ENABLE | CHIP_UART_FCR_DMA_MODE;
    kite_hal_serial_write(port, CHIP_UART_FCR, kite_hal_serial[handle->id].fcr);
}

void kite_hal_serial_disable_fifo(KiteHalSerialHandle* handle) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    // Only the enable bit goes; the DMA mode bit stays in the stored value.
    kite_hal_serial[handle->id].fcr &= ~CHIP_UART_FCR_FIFO_ENABLE;
    kite_hal_serial_write(port, CHIP_UART_FCR, kite_hal_serial[handle->id].fcr);
}

/* ---- DMA ---- */

static void kite_hal_serial_dma_tx_irq_callback(void* context) {
    // The context is the handle given to kite_hal_dma_set_callback when the transfer was set up.
    KiteHalSerialHandle* handle = (KiteHalSerialHandle*)context;
    KiteHalSerial* serial = &kite_hal_serial[handle->id];
    // The callback is looked up when the transfer ends, so one replaced during a transfer receives
    // the completion.
    if(serial->tx_callback != NULL) serial->tx_callback(handle, KiteHalSerialTxEventComplete, serial->callback_context);
}

static void kite_hal_serial_dma_rx_irq_callback(void* context) {
    KiteHalSerialHandle* handle = (KiteHalSerialHandle*)context;
    KiteHalSerial* serial = &kite_hal_serial[handle->id];
    // Reports the same Data event as the receive interrupt, but here it means the whole requested
    // block has arrived.
    if(serial->rx_callback != NULL) serial->rx_callback(handle, KiteHalSerialRxEventData, serial->callback_context);
}

static void kite_hal_serial_dma_check(const void* buffer, size_t size, uint16_t channel) {
    kite_check(channel != KITE_HAL_SERIAL_NO_DMA);  // the low-power UART has no DMA
    kite_check(buffer != NULL);
    kite_check((uintptr_t)buffer <= UINT32_MAX);  // the controller sees 32-bit addresses
    kite_check(size >= 1 && size <= KITE_HAL_SERIAL_DMA_MAX);
}

void kite_hal_serial_dma_tx(KiteHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    kite_hal_serial_dma_check(buffer, size, port->dma_tx_channel);
    // Registered before the channel is set up, so that even a very short transfer finds its
    // callback.
    kite_hal_dma_set_callback(port->dma_tx_channel, kite_hal_serial_dma_tx_irq_callback, handle);
    KiteHalDmaTransfer transfer = {};
    // The buffer is used directly, not copied, and must stay valid and unchanged until the
    // Complete event.
    transfer.src_address = (uint32_t)(uintptr_t)buffer;
    transfer.dst_address = port->periph + CHIP_UART_THR;
    transfer.count = (uint32_t)size;
    transfer.type = KiteHalDmaTransferTypeSimple;
    transfer.src_width = KiteHalDmaDataWidth8;
    transfer.src_increment = KiteHalDmaAddressIncrement8;
    transfer.dst_width = KiteHalDmaDataWidth8;
    // The source address steps through the buffer while the destination stays on the one transmit
    // register.
    transfer.dst_increment = KiteHalDmaAddressIncrementNone;
    kite_hal_dma_init_channel(port->dma_tx_channel, &transfer);
}

void kite_hal_serial_dma_rx_start(KiteHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    kite_hal_serial_dma_check(buffer, size, port->dma_rx_channel);
    kite_hal_dma_set_callback(port->dma_rx_channel, kite_hal_serial_dma_rx_irq_callback, handle);
    KiteHalDmaTransfer transfer = {};
    // The mirror of the transmit case: a fixed source register and a stepping destination. The
    // buffer belongs to the DMA until the Data event or kite_hal_serial_dma_rx_stop.
    transfer.src_address = port->periph + CHIP_UART_RBR;
    transfer.dst_address = (uint32_t)(uintptr_t)buffer;
    transfer.count = (uint32_t)size;
    transfer.type = KiteHalDmaTransferTypeSimple;
    transfer.src_width = KiteHalDmaDataWidth8;
    transfer.src_increment = KiteHalDmaAddressIncrementNone;
    transfer.dst_width = KiteHalDmaDataWidth8;
    transfer.dst_increment = KiteHalDmaAddressIncrement8;
    kite_hal_dma_init_channel(port->dma_rx_channel, &transfer);
}

void kite_hal_serial_dma_rx_stop(KiteHalSerialHandle* handle) {
    const KiteHalSerialResources* port = kite_hal_serial_port(handle);
    kite_check(port->dma_rx_channel != KITE_HAL_SERIAL_NO_DMA);
    // How many bytes had arrived is not reported, so a caller that needs the number must find it
    // another way.
    kite_hal_dma_deinit_channel(port->dma_rx_channel);
}

/* ---- Port interrupts ---- */

static uint32_t kite_hal_serial_line_status_events(const KiteHalSerialResources* port) {
    // Reading this register clears its error bits, so it is read once and each test uses the copy.
    // Errors can combine: overrun with a framing error gives 32 + 8 = 40.
    uint32_t lsr = kite_hal_serial_read(port, CHIP_UART_LSR);
    uint32_t events = 0;
    if(lsr & CHIP_UART_LSR_OE) events |= KiteHalSerialRxEventOverrunError;
    if(lsr & CHIP_UART_LSR_FE) events |= KiteHalSerialRxEventFrameError;
    if(lsr & CHIP_UART_LSR_BI) events |= KiteHalSerialRxEventBreak;
    return events;
}

static void kite_hal_serial_irq(KiteHalSerialId id) {
    const KiteHalSerialResources* port = &kite_hal_serial_resources[id];
    KiteHalSerial* serial = &kite_hal_serial[id];
    // Several causes can be pending at once, so the identification is read again after each one
    // until the port reports none.
    for(;;) {
        uint32_t identification = kite_hal_serial_read(port, CHIP_UART_IIR) & CHIP_UART_IIR_ID_MASK;
        uint32_t events;
        switch(identification) {
            case CHIP_UART_IIR_NONE: return;
            case CHIP_UART_IIR_RX_DATA: events = KiteHalSerialRxEventData; break;
            // Bytes are waiting in the FIFO but the line has gone quiet before the trigger level
            // was reached.
            case CHIP_UART_IIR_CHAR_TIMEOUT: events = KiteHalSerialRxEventIdle; break;
            case CHIP_UART_IIR_LINE_STATUS: events = kite_hal_serial_line_status_events(port); break;
            default: kite_crash(NULL);  // no other interrupt source is ever enabled
        }
        if(serial->rx_callback != NULL) {
            // The cast is needed because events may hold several flags, which is not a single
            // enumerator.
            serial->rx_callback(serial->handle, (KiteHalSerialRxEvent)events, serial->callback_context);
        }
    }
}

// The handlers must keep these exact unmangled names, so that the vector table finds them by
// interrupt number.
extern "C" void IRQ038_Handler(void) { kite_hal_serial_irq(KiteHalSerialIdUsart0); }
extern "C" void IRQ039_Handler(void) { kite_hal_serial_irq(KiteHalSerialIdUart1); }
extern "C" void IRQ012_Handler(void) { kite_hal_serial_irq(KiteHalSerialIdUlpuart); }
