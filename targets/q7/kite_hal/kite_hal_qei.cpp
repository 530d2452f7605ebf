/**
 * @file kite_hal_qei.cpp
 * Quadrature decoder: the first step from rest arrives as a position match (or a
 * counter wrap when turning backwards); the velocity timer then reports the
 * steps of each period, and a period with no step returns the decoder to rest.
 */
#include "kite_hal_qei.h"

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "kite_check.h"
#include "kite_hal_bus.h"
#include "kite_hal_interrupt.h"
#include "kite_hal_resources.h"
#include "kite_kernel.h"

/* A register of the quadrature decoder. */
#define QEI(reg) (CHIP_QEI_BASE + (reg))

#define QEI_INTR_FIRST_STEP (CHIP_QEI_INTR_POSITION_RESET | CHIP_QEI_INTR_POSITION_MATCH)
#define QEI_INTR_VELOCITY (CHIP_QEI_INTR_VELOCITY_LESS | CHIP_QEI_INTR_VELOCITY_OVER)

#define QEI_FILTER_SETTING 511u
#define QEI_VELOCITY_PERIOD_US 10000u

typedef struct {
    KiteHalQeiState state;
    int pos;
    KiteHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
} KiteHalQei;

static KiteHalQei kite_hal_qei;

/* Reports the steps since the last report; at rest it only forgets the position. */
static void kite_hal_qei_process(uint16_t pos) {
    if(kite_hal_qei.state == HalQeiStateIDLE) {
        kite_hal_qei.pos = 0;
        return;
    }
    int16_t delta = (int16_t)(uint16_t)(pos - (uint16_t)kite_hal_qei.pos);
    KiteHalQeiDeltaPosCallback callback = kite_hal_qei.delta_pos_callback;
    if(delta != 0 && callback != NULL) callback(delta, kite_hal_qei.context);
    kite_hal_qei.pos = pos;
}

static uint16_t kite_hal_qei_position(void) { return (uint16_t)chip_read32(QEI(CHIP_QEI_POSITION)); }

static void kite_qei_irq_callback(void* context) {
    (void)context;
    uint32_t status = chip_read32(QEI(CHIP_QEI_INTR_STATUS));
    if(status & QEI_INTR_FIRST_STEP) {
        if(kite_hal_qei.state == HalQeiStateIDLE) {
            kite_hal_qei.state = HalQeiStateStart;
            kite_hal_qei_process(kite_hal_qei_position());
            // From now on the velocity timer reports, period by period.
            chip_write32(QEI(CHIP_QEI_INTR_MASK_SET), QEI_INTR_FIRST_STEP);
            chip_write32(QEI(CHIP_QEI_INTR_MASK_CLEAR), QEI_INTR_VELOCITY);
            chip_write32(QEI(CHIP_QEI_VELOCITY_CTRL), CHIP_QEI_VELOCITY_CTRL_RUN);
            chip_write32(QEI(CHIP_QEI_INTR_ACK), QEI_INTR_VELOCITY);
        }
        chip_write32(QEI(CHIP_QEI_INTR_ACK), QEI_INTR_FIRST_STEP);
    }
    if(status & CHIP_QEI_INTR_VELOCITY_OVER) {
        kite_hal_qei.state = HalQeiStateRotation;
        kite_hal_qei_process(kite_hal_qei_position());
        chip_write32(QEI(CHIP_QEI_INTR_ACK), CHIP_QEI_INTR_VELOCITY_OVER);
    }
    if(status & CHIP_QEI_INTR_VELOCITY_LESS) {
        // A period without movement: back to rest, counting from 0 again.
        kite_hal_qei.state = HalQeiStateIDLE;
        kite_hal_qei_process(0);
        chip_write32(QEI(CHIP_QEI_VELOCITY_CTRL), 0);
        chip_write32(QEI(CHIP_QEI_INTR_ACK), QEI_INTR_VELOCITY);
        chip_write32(QEI(CHIP_QEI_INTR_MASK_SET), QEI_INTR_VELOCITY);
        chip_write32(QEI(CHIP_QEI_POSITION), 0);
        chip_write32(QEI(CHIP_QEI_INTR_MASK_CLEAR), QEI_INTR_FIRST_STEP);
    }
}

void kite_hal_qei_init(void) {
    kite_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
    kite_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn6SOCPERH_ON_ULP_GPIO_10);
    kite_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHA);
    kite_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHB);
    kite_hal_bus_enable(KiteHalBusQEI_PCLK);
    chip_write32(QEI(CHIP_QEI_ENCODING_MODE), CHIP_QEI_ENCODING_MODE_X1);
    chip_write32(QEI(CHIP_QEI_CLK_FREQ), QEI_FILTER_SETTING);
    chip_write32(QEI(CHIP_QEI_DELTA_TIME), QEI_VELOCITY_PERIOD_US);
    chip_write32(QEI(CHIP_QEI_VELOCITY_COMPARE), 1);
    chip_write32(QEI(CHIP_QEI_POSITION_MATCH), 1);
    chip_write32(QEI(CHIP_QEI_INTR_MASK_CLEAR), QEI_INTR_FIRST_STEP);
    chip_write32(QEI(CHIP_QEI_INTR_MASK_SET), CHIP_QEI_INTR_VELOCITY_OVER);
    kite_hal_interrupt_set_isr(KiteHalInterruptIdQEI, kite_qei_irq_callback, NULL);
}

void kite_hal_qei_set_delta_pos_callback(KiteHalQeiDeltaPosCallback callback, void* context) {
    kite_check(callback != NULL);
    KITE_CRITICAL_SECTION {
        kite_hal_qei.context = context;
        kite_hal_qei.delta_pos_callback = callback;
    }
}
