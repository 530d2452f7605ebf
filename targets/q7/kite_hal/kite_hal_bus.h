/**
 * @file kite_hal_bus.h
 * Peripheral clock gates. Each gate is one bit of one of four clock-enable
 * registers: gates 0 to 28, 29 to 55 and 56 to 78 in the M4 clock block, 79 to
 * 106 in the ultra-low-power domain. A gate without a bit is not controllable
 * and is ignored.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* First clock-enable register. */
    KiteHalBusUSART1_PCLK = 0,
    KiteHalBusUSART1_SCLK,
    KiteHalBusUSART2_PCLK,
    KiteHalBusUSART2_SCLK,
    KiteHalBusCT_PCLK,
    KiteHalBusCT_CLK,
    KiteHalBusICACHE_CLK,
    KiteHalBusICACHE_CLK_2X,
    KiteHalBusGPDMA_HCLK,
    KiteHalBusSOC_PLL_SPI_CLK,
    KiteHalBusCRC_CLK,
    KiteHalBusHWRNG_PCLK,
    KiteHalBusULPSS_CLK,
    KiteHalBusQSPI_CLK,
    KiteHalBusQSPI_HCLK,
    KiteHalBusQSPI_SYNC_CLK,
    KiteHalBusSDIO_HCLK,
    KiteHalBusEFUSE_CLK,
    KiteHalBusEFUSE_PCLK,
    KiteHalBusGSPI_CLK,
    KiteHalBusGSPI_PCLK,
    KiteHalBusSSI_SLAVE_PCLK,
    KiteHalBusSSI_SLAVE_SCLK,
    KiteHalBusSSI_MASTER_PCLK,
    KiteHalBusSSI_MASTER_SCLK,
    KiteHalBusIID_CLK,
    KiteHalBusM4_CORE_CLK,    /**< always on */
    KiteHalBusBUS_MATRIX_CLK, /**< always on */
    KiteHalBusROM_CLK,        /**< always on */
    /* Second clock-enable register. */
    KiteHalBusUDMA_HCLK = 29,
    KiteHalBusMCPWM_PCLK,
    KiteHalBusQEI_PCLK,
    KiteHalBusSIO_PCLK,
    KiteHalBusI2C0_CLK,
    KiteHalBusI2C1_CLK,
    KiteHalBusI2S_CLK,
    KiteHalBusI2S_PCLK,
    KiteHalBusEGPIO_CLK,
    KiteHalBusEGPIO_PCLK,
    KiteHalBusTIMER0_CLK,
    KiteHalBusTIMER1_CLK,
    KiteHalBusTIMER2_CLK,
    KiteHalBusTIMER3_CLK,
    KiteHalBusWDT_CLK,
    KiteHalBusSYSRTC_CLK,
    KiteHalBusMVP_CLK,
    KiteHalBusMVP_PCLK,
    KiteHalBusHIF_CLK,
    KiteHalBusTASS_CLK,
    KiteHalBusM4_RAM_CLK,
    KiteHalBusFIM_CLK,
    KiteHalBusRPDMA_CLK,
    KiteHalBusSDMEM_CLK,
    KiteHalBusDEBUG_CLK, /**< always on */
    KiteHalBusJTAG_CLK,  /**< always on */
    KiteHalBusSRAM_CLK,  /**< always on */
    /* Third clock-enable register. */
    KiteHalBusTOUCH_SENSOR_CLK = 56,
    KiteHalBusTOUCH_SENSOR_PCLK,
    KiteHalBusIR_CLK,
    KiteHalBusIR_PCLK,
    KiteHalBusADC_CLK,
    KiteHalBusADC_PCLK,
    KiteHalBusDAC_CLK,
    KiteHalBusCOMP_CLK,
    KiteHalBusAUX_CLK,
    KiteHalBusPLL_CLK,
    KiteHalBusTEMP_SENSOR_CLK,
    KiteHalBusVBAT_CLK,
    KiteHalBusCAL_CLK,
    KiteHalBusCAL_RTC_CLK,
    KiteHalBusNPSS_CLK,
    KiteHalBusMCU_RAM_CLK,
    KiteHalBusPWR_CTRL_CLK,
    KiteHalBusBOD_CLK,
    KiteHalBusBUTTON_CLK,
    KiteHalBusSDC_CLK,
    KiteHalBusOSC_CLK,       /**< always on */
    KiteHalBusLP_RAM_CLK,    /**< always on */
    KiteHalBusRETENTION_CLK, /**< always on */
    /* Ultra-low-power domain. */
    KiteHalBusUlpSCLK_UART = 79,
    KiteHalBusUlpPCLK_UART,
    KiteHalBusUlpEGPIO_CLK_EN,
    KiteHalBusUlpEGPIO_PCLK,
    KiteHalBusUlpSSI_SCLK,
    KiteHalBusUlpSSI_PCLK,
    KiteHalBusUlpI2C_SCLK,
    KiteHalBusUlpI2C_PCLK,
    KiteHalBusUlpI2S_SCLK,
    KiteHalBusUlpI2S_PCLK,
    KiteHalBusUlpADC_SCLK,
    KiteHalBusUlpADC_PCLK,
    KiteHalBusUlpDAC_SCLK,
    KiteHalBusUlpDAC_PCLK,
    KiteHalBusUlpAUX_SCLK,
    KiteHalBusUlpAUX_PCLK,
    KiteHalBusUlpTIMER_SCLK,
    KiteHalBusUlpTIMER_PCLK,
    KiteHalBusUlpUDMA_HCLK,
    KiteHalBusUlpIR_SCLK,
    KiteHalBusUlpIR_PCLK,
    KiteHalBusUlpTOUCH_SCLK,
    KiteHalBusUlpTOUCH_PCLK,
    KiteHalBusUlpFIM_SCLK,
    KiteHalBusUlpFIM_PCLK,
    KiteHalBusUlpVAD_SCLK,
    KiteHalBusUlpVAD_PCLK,
    KiteHalBusUlpPCM = 106,
    KiteHalBusMax = 107,
} KiteHalBus;

/** Nothing to do on this target. */
void kite_hal_bus_init_early(void);
/** Turns a gate on (in a critical section); a gate already on is a kite_check failure. */
void kite_hal_bus_enable(KiteHalBus bus);
/** Turns a gate off (in a critical section); a gate already off is a kite_check failure. */
void kite_hal_bus_disable(KiteHalBus bus);
/** Whether a controllable gate is on (false for gates that are not controllable). */
bool kite_hal_bus_is_enabled(KiteHalBus bus);

#ifdef __cplusplus
}
#endif
