/**
 * @file chip_map.h
 * Register map of the application core's peripherals: block addresses,
 * register offsets, bit fields and interrupt lines. One public contract between
 * the firmware's hardware abstraction and the peripheral models (sim/chip): the
 * HAL reaches every register through chip_read32/chip_write32 at these
 * addresses and by these field names, and the models behave as documented here.
 *
 * Plain C macros so that C and C++ firmware code can include it. All registers
 * are 32 bits wide; unused bits read as 0 and ignore writes. "W1S"/"W1C" mark
 * registers where writing 1 to a bit sets/clears it and 0 leaves it alone.
 */
#ifndef CHIP_CHIP_MAP_H
#define CHIP_CHIP_MAP_H

/* ======================================================================== */
/* Interrupt lines (exception number = line + 16)                           */
/* ======================================================================== */

#define CHIP_IRQ_TIMER0 2u
#define CHIP_IRQ_TIMER1 3u
#define CHIP_IRQ_TIMER2 4u
#define CHIP_IRQ_TIMER3 5u
#define CHIP_IRQ_UDMA1 10u /* second micro-DMA controller: not modelled, never raised */
#define CHIP_IRQ_ULP_UART 12u
#define CHIP_IRQ_ULP_GPIO 18u       /* all 8 channels of the ULP GPIO controller */
#define CHIP_IRQ_ULP_GPIO_GROUP 19u /* never raised */
#define CHIP_IRQ_UULP_GPIO 21u      /* the four always-on pins */
#define CHIP_IRQ_GPDMA 31u          /* never raised */
#define CHIP_IRQ_UDMA0 33u          /* micro-DMA completion */
#define CHIP_IRQ_USART0 38u
#define CHIP_IRQ_UART1 39u
#define CHIP_IRQ_MCPWM 48u /* never raised */
#define CHIP_IRQ_QEI 49u
#define CHIP_IRQ_HP_GPIO_GROUP0 50u /* never raised */
#define CHIP_IRQ_HP_GPIO_GROUP1 51u /* never raised */
/** HP GPIO interrupt channel `ch` (0 to 7) has a line of its own. */
#define CHIP_IRQ_HP_GPIO_CH(ch) (52u + (ch))
#define CHIP_IRQ_NWP 74u /* a message from the radio processor waits */

/* ======================================================================== */
/* Clocks: M4CLK (application core clock block) and ULPCLK                  */
/* ======================================================================== */
/*
 * The simulated CPU always runs, and its cycle counter always counts, at
 * 180 MHz; these registers model what the firmware programs and polls. At reset
 * (as the boot loader leaves it) the SoC PLL runs at 180 MHz and clocks the core.
 * PLLs lock 10 us after they are enabled; clock switches report "done" 2 us
 * after the source field is written (the done bit reads 0 meanwhile).
 *
 * Clock gates: 107 gates in four enable registers; gate g maps to
 *   g  0..28  -> CHIP_M4CLK_CLK_ENABLE0 bit (g)
 *   g 29..55  -> CHIP_M4CLK_CLK_ENABLE1 bit (g - 29)
 *   g 56..78  -> CHIP_M4CLK_CLK_ENABLE2 bit (g - 56)
 *   g 79..106 -> CHIP_ULPCLK_CLK_ENABLE3 bit (g - 79)   (ultra-low-power domain)
 * Plain read/write registers, all 0 at reset. The models do not refuse to work
 * while their gate is off.
 */
#define CHIP_M4CLK_BASE 0x46000000u
#define CHIP_M4CLK_SIZE 0x100u
#define CHIP_M4CLK_CLK_ENABLE0 0x00u
#define CHIP_M4CLK_CLK_ENABLE1 0x04u
#define CHIP_M4CLK_CLK_ENABLE2 0x08u

/* PLL control registers, one per PLL, same layout. */
#define CHIP_M4CLK_SOC_PLL 0x0Cu   /* reset: enabled, 180 MHz */
#define CHIP_M4CLK_INTF_PLL 0x10u  /* reset: off */
#define CHIP_M4CLK_I2S_PLL 0x14u   /* reset: off */
#define CHIP_M4CLK_MODEM_PLL 0x18u /* reset: off */
#define CHIP_PLL_ENABLE (1u << 0)
#define CHIP_PLL_OUT_MHZ_SHIFT 8u /* output frequency in MHz, 10 bits; 1 to 500 locks, others never lock */
#define CHIP_PLL_OUT_MHZ_MASK (0x3FFu << 8)
#define CHIP_PLL_REFERENCE_HZ 40000000u /* the reference clock every PLL runs from */

/* UART clock selection (USART0 and UART1). */
#define CHIP_M4CLK_UART_CLK 0x1Cu
#define CHIP_M4CLK_UART_CLK_USART0_SRC_SHIFT 0u /* 3 bits: 1 = SoC PLL (the 180 MHz the baud formula assumes) */
#define CHIP_M4CLK_UART_CLK_USART0_SRC_MASK (0x7u << 0)
#define CHIP_M4CLK_UART_CLK_USART0_DIV_SHIFT 3u /* 4 bits, stored (0 = divide by 1) */
#define CHIP_M4CLK_UART_CLK_USART0_DIV_MASK (0xFu << 3)
#define CHIP_M4CLK_UART_CLK_UART1_SRC_SHIFT 7u /* 3 bits */
#define CHIP_M4CLK_UART_CLK_UART1_SRC_MASK (0x7u << 7)
#define CHIP_M4CLK_UART_CLK_UART1_DIV_SHIFT 10u /* 4 bits, stored */
#define CHIP_M4CLK_UART_CLK_UART1_DIV_MASK (0xFu << 10)
#define CHIP_M4CLK_UART_CLK_SRC_SOC_PLL 1u /* a value of either SRC field */

/* Core clock selection. */
#define CHIP_M4CLK_CORE_CLK 0x20u
#define CHIP_M4CLK_CORE_CLK_SRC_MASK 0x7u /* 0 = reference (40 MHz), 1 = SoC PLL; reset 1 */
#define CHIP_M4CLK_CORE_CLK_SRC_REFERENCE 0u
#define CHIP_M4CLK_CORE_CLK_SRC_SOC_PLL 1u

/* Miscellaneous ULP clock fields; bits 25 to 30 are a divider for the ULP UART path (stored, reset 0x7E000000). */
#define CHIP_M4CLK_MISC 0x24u
#define CHIP_M4CLK_MISC_ULP_DIV_MASK (0x3Fu << 25)

/* QSPI flash clock. */
#define CHIP_M4CLK_QSPI_CLK 0x28u
/* Source: 0 reference, 1 modem PLL, 2 interface PLL, 3 SoC PLL, 4 gated core clock. */
#define CHIP_M4CLK_QSPI_CLK_SRC_MASK 0x7u
#define CHIP_M4CLK_QSPI_CLK_SRC_REFERENCE 0u
#define CHIP_M4CLK_QSPI_CLK_SRC_MODEM_PLL 1u
#define CHIP_M4CLK_QSPI_CLK_SRC_INTF_PLL 2u
#define CHIP_M4CLK_QSPI_CLK_SRC_SOC_PLL 3u
#define CHIP_M4CLK_QSPI_CLK_SRC_CORE 4u
#define CHIP_M4CLK_QSPI_CLK_DIV_SHIFT 3u /* 6 bits */
#define CHIP_M4CLK_QSPI_CLK_DIV_MASK (0x3Fu << 3)
#define CHIP_M4CLK_QSPI_CLK_SWALLOW (1u << 9)
#define CHIP_M4CLK_QSPI_CLK_ODD_DIV (1u << 10)
#define CHIP_M4CLK_QSPI_CLK_ENABLE (1u << 11) /* 0 gates the clock; reset 1, source 3, divider 1 */

/* Status (read only). */
#define CHIP_M4CLK_STATUS 0x58u
#define CHIP_M4CLK_STATUS_SOC_PLL_LOCK (1u << 0)
#define CHIP_M4CLK_STATUS_INTF_PLL_LOCK (1u << 1)
#define CHIP_M4CLK_STATUS_I2S_PLL_LOCK (1u << 2)
#define CHIP_M4CLK_STATUS_MODEM_PLL_LOCK (1u << 3)
#define CHIP_M4CLK_STATUS_CORE_SWITCH_DONE (1u << 8)
#define CHIP_M4CLK_STATUS_QSPI_SWITCH_DONE (1u << 9)
#define CHIP_M4CLK_STATUS_USART0_SWITCH_DONE (1u << 10)
#define CHIP_M4CLK_STATUS_UART1_SWITCH_DONE (1u << 11)

#define CHIP_ULPCLK_BASE 0x24041400u
#define CHIP_ULPCLK_SIZE 0x60u
#define CHIP_ULPCLK_CLK_ENABLE3 0x00u
#define CHIP_ULPCLK_ULP_UART_CLK 0x20u
#define CHIP_ULPCLK_ULP_UART_CLK_SRC_SHIFT 1u /* 4 bits; stored */
#define CHIP_ULPCLK_ULP_UART_CLK_SRC_MASK (0xFu << 1)
#define CHIP_ULPCLK_ULP_UART_CLK_SRC_FIRMWARE 6u /* the source the firmware selects (stored) */
/* Every other offset of the block is plain storage. */

/* ======================================================================== */
/* UARTs (16550-compatible, 16-byte FIFOs)                                  */
/* ======================================================================== */
/*
 * Baud rate = 180 MHz * 4 / divisor, divisor = DLH << 14 | DLL << 6 | DLF.
 * A divisor of 0 (the reset value) stops the line: nothing is sent or received.
 * One character takes (1 start + data + parity + stop) bit times per LCR.
 *
 * Flow control (MCR): with AFE set the transmitter starts a character only while
 * the far end is ready (CTS), and with AFE and RTS set the far end is told "ready"
 * exactly while the receive FIFO has room (a sender that respects it never
 * overruns). AFE clear: RTS as seen by the far end is the RTS bit itself and CTS
 * is ignored. A character arriving at a full receive FIFO is lost and sets LSR OE.
 *
 * DMA: the port requests its receive channel while the receive FIFO holds data
 * and its transmit channel while the transmit FIFO has room (see CHIP_UDMA_*).
 *
 * The UART clocks are taken to be 180 MHz whatever CHIP_M4CLK_UART_CLK selects,
 * and the ports' signals reach the board whatever their pins' functions.
 * USART0's far end is the board's host end of the intercom, the ULP UART's
 * transmit line the log; nothing is connected to UART1.
 */
#define CHIP_USART0_BASE 0x44000000u
#define CHIP_UART1_BASE 0x44000100u
#define CHIP_ULP_UART_BASE 0x24041800u
#define CHIP_UART_SIZE 0x100u
#define CHIP_UART_FIFO_DEPTH 16u
#define CHIP_UART_CLOCK_HZ 180000000u

#define CHIP_UART_RBR 0x00u /* read: pop the receive FIFO (0 when empty) */
#define CHIP_UART_THR 0x00u /* write: push the transmit FIFO (dropped when full) */
#define CHIP_UART_DLL 0x00u /* while LCR DLAB: divisor bits 6 to 13 */
#define CHIP_UART_IER 0x04u
#define CHIP_UART_DLH 0x04u /* while LCR DLAB: divisor bits 14 and up (8 bits) */
#define CHIP_UART_IIR 0x08u /* read */
#define CHIP_UART_FCR 0x08u /* write only (reads return IIR) */
#define CHIP_UART_LCR 0x0Cu
#define CHIP_UART_MCR 0x10u
#define CHIP_UART_LSR 0x14u
#define CHIP_UART_MSR 0x18u
#define CHIP_UART_SCR 0x1Cu /* scratch */
#define CHIP_UART_USR 0x7Cu
#define CHIP_UART_DLF 0xC0u /* divisor bits 0 to 5 */
/* The divisor's parts, as the three registers hold them. */
#define CHIP_UART_DIVISOR_DLF_MASK 0x3Fu
#define CHIP_UART_DIVISOR_DLL_MASK (0xFFu << 6)
#define CHIP_UART_DIVISOR_DLH_SHIFT 14u

#define CHIP_UART_IER_ERBFI (1u << 0) /* received data available / character timeout */
#define CHIP_UART_IER_ETBEI (1u << 1) /* transmit FIFO empty */
#define CHIP_UART_IER_ELSI (1u << 2)  /* line status (overrun) */

/* IIR: bits 0 to 3 the identification, bits 6 and 7 set while the FIFOs are on. */
#define CHIP_UART_IIR_ID_MASK 0x0Fu
#define CHIP_UART_IIR_NONE 0x1u
#define CHIP_UART_IIR_THR_EMPTY 0x2u /* cleared by reading IIR or writing THR */
#define CHIP_UART_IIR_RX_DATA 0x4u   /* receive FIFO at or above the trigger level */
#define CHIP_UART_IIR_LINE_STATUS 0x6u
#define CHIP_UART_IIR_CHAR_TIMEOUT 0xCu /* data below the trigger and 4 character times without traffic */
#define CHIP_UART_IIR_FIFOS_ON 0xC0u

/* FCR: every write sets the FIFO enable from bit 0, so reset requests must
 * carry bit 0 (for example 0x0B resets the receive FIFO, 0x0D the transmit FIFO).
 * Turning the FIFOs on or off empties both. FIFOs off: one-character holding registers. */
#define CHIP_UART_FCR_FIFO_ENABLE (1u << 0)
#define CHIP_UART_FCR_RX_RESET (1u << 1)
#define CHIP_UART_FCR_TX_RESET (1u << 2)
#define CHIP_UART_FCR_DMA_MODE (1u << 3)  /* stored */
#define CHIP_UART_FCR_RX_TRIGGER_SHIFT 6u /* 0: 1 byte, 1: 4, 2: 8, 3: 14 */

#define CHIP_UART_LCR_WLS_MASK 0x3u /* data bits - 5 */
#define CHIP_UART_LCR_STB (1u << 2) /* two stop bits */
#define CHIP_UART_LCR_PEN (1u << 3) /* parity bit present */
#define CHIP_UART_LCR_DLAB (1u << 7)
#define CHIP_UART_LCR_8N1 0x03u

#define CHIP_UART_MCR_DTR (1u << 0) /* stored */
#define CHIP_UART_MCR_RTS (1u << 1)
#define CHIP_UART_MCR_AFE (1u << 5)
#define CHIP_UART_MCR_AUTO_FLOW 0x22u /* AFE | RTS: automatic RTS/CTS */

#define CHIP_UART_LSR_DR (1u << 0)   /* receive FIFO not empty */
#define CHIP_UART_LSR_OE (1u << 1)   /* overrun; cleared by reading LSR */
#define CHIP_UART_LSR_PE (1u << 2)   /* never set */
#define CHIP_UART_LSR_FE (1u << 3)   /* never set */
#define CHIP_UART_LSR_BI (1u << 4)   /* never set */
#define CHIP_UART_LSR_THRE (1u << 5) /* transmit FIFO empty */
#define CHIP_UART_LSR_TEMT (1u << 6) /* transmit FIFO and shift register empty */

#define CHIP_UART_MSR_CTS (1u << 4) /* the far end is ready */

#define CHIP_UART_USR_BUSY (1u << 0) /* a character is being shifted out or the transmit FIFO holds data */
#define CHIP_UART_USR_TFNF (1u << 1) /* transmit FIFO not full */
#define CHIP_UART_USR_TFE (1u << 2)  /* transmit FIFO empty */
#define CHIP_UART_USR_RFNE (1u << 3) /* receive FIFO not empty */
#define CHIP_UART_USR_RFF (1u << 4)  /* receive FIFO full */

/* ======================================================================== */
/* Micro-DMA controller (UDMA0)                                             */
/* ======================================================================== */
/*
 * 32 channels. The descriptor table (64 descriptors of 16 bytes, primary for
 * channels 0 to 31 then alternate) lies in firmware RAM at the 1024-aligned
 * address in CTRL_BASE_PTR; descriptor words: source end address, destination
 * end address, control word, spare. Addresses are 32-bit (firmware RAM lies
 * below 4 GiB); an address inside a peripheral block reaches that register.
 *
 * A channel moves items while it is enabled, the controller is enabled and its
 * primary descriptor is not Stop: peripheral channels (below) whenever their
 * port requests, every other channel at once after a software request. The
 * next item is read at (source end - (remaining - 1) * source increment) and
 * written likewise (a side with increment "none" stays at its end address);
 * the control word's n_minus_1 is written back as items go, so a stopped
 * channel shows how many items were left. After the last item the control word becomes Stop with n_minus_1 0, the
 * channel is disabled, its DONE bit set, and the UDMA0 line raised when the
 * channel's interrupt is enabled. Types other than Basic and Auto, an item
 * width above 32 bits or a zero table address set the channel's ERR bit and
 * disable it. Items move in no simulated time.
 */
#define CHIP_UDMA0_BASE 0x44030000u
#define CHIP_UDMA0_SIZE 0x100u
#define CHIP_UDMA_CHANNELS 32u
#define CHIP_UDMA_STATUS 0x00u /* read: bit 0 controller enabled */
#define CHIP_UDMA_CFG 0x04u    /* bit 0 controller enable */
#define CHIP_UDMA_CFG_ENABLE (1u << 0)
#define CHIP_UDMA_CTRL_BASE_PTR 0x08u     /* descriptor table address (low 10 bits ignored) */
#define CHIP_UDMA_ALT_CTRL_BASE_PTR 0x0Cu /* read: table + 0x200 */
#define CHIP_UDMA_CHNL_SW_REQUEST 0x14u   /* W1: start a memory channel */
#define CHIP_UDMA_CHNL_ENABLE_SET 0x20u   /* W1S; reads the enabled channels */
#define CHIP_UDMA_CHNL_ENABLE_CLR 0x24u   /* W1C; reads the enabled channels */
#define CHIP_UDMA_DONE_STATUS 0x40u       /* read: completed channels */
#define CHIP_UDMA_DONE_CLR 0x44u          /* W1C */
#define CHIP_UDMA_INTR_ENABLE_SET 0x48u   /* W1S; reads the channels whose completion interrupts */
#define CHIP_UDMA_INTR_ENABLE_CLR 0x4Cu   /* W1C */
#define CHIP_UDMA_ERR_STATUS 0x50u        /* read: channels stopped by an error */
#define CHIP_UDMA_ERR_CLR 0x54u           /* W1C */

#define CHIP_UDMA_DESC_SIZE 16u
#define CHIP_UDMA_DESC_SRC_END 0x0u
#define CHIP_UDMA_DESC_DST_END 0x4u
#define CHIP_UDMA_DESC_CONTROL 0x8u
#define CHIP_UDMA_ALT_TABLE_OFFSET 0x200u

/* Control word. */
#define CHIP_UDMA_CTRL_CYCLE_MASK 0x7u /* transfer type */
#define CHIP_UDMA_CYCLE_STOP 0u
#define CHIP_UDMA_CYCLE_BASIC 1u /* "Simple" */
#define CHIP_UDMA_CYCLE_AUTO 2u
#define CHIP_UDMA_CYCLE_PING_PONG 3u
#define CHIP_UDMA_CYCLE_MEM_SG 4u
#define CHIP_UDMA_CYCLE_MEM_ALT_SG 5u
#define CHIP_UDMA_CYCLE_PERI_SG 6u
#define CHIP_UDMA_CTRL_N_MINUS_1_SHIFT 4u /* 10 bits: items - 1 (1 to 1024 items) */
#define CHIP_UDMA_CTRL_N_MINUS_1_MASK (0x3FFu << 4)
#define CHIP_UDMA_CTRL_R_POWER_SHIFT 14u  /* 4 bits, stored */
#define CHIP_UDMA_CTRL_SRC_SIZE_SHIFT 24u /* 2 bits: 0 8-bit, 1 16-bit, 2 32-bit */
#define CHIP_UDMA_CTRL_SRC_INC_SHIFT 26u  /* 2 bits: 0 byte, 1 halfword, 2 word, 3 none */
#define CHIP_UDMA_CTRL_DST_SIZE_SHIFT 28u
#define CHIP_UDMA_CTRL_DST_INC_SHIFT 30u
#define CHIP_UDMA_INC_NONE 3u

/* Peripheral request lines. */
#define CHIP_UDMA_CH_USART0_RX 24u /* USART0 receive FIFO -> memory */
#define CHIP_UDMA_CH_USART0_TX 25u /* memory -> USART0 transmit FIFO */
#define CHIP_UDMA_CH_UART1_RX 26u
#define CHIP_UDMA_CH_UART1_TX 27u

/* ======================================================================== */
/* Hardware random number generator                                         */
/* ======================================================================== */
/* Deterministic sequence from the board's seed (fixed in virtual time). */
#define CHIP_RNG_BASE 0x45090000u
#define CHIP_RNG_SIZE 0x10u
#define CHIP_RNG_CTRL 0x00u /* bit 0: generator on */
#define CHIP_RNG_CTRL_ENABLE (1u << 0)
#define CHIP_RNG_DATA 0x04u   /* read: the next 32-bit word while on; 0 while off */
#define CHIP_RNG_STATUS 0x08u /* bit 0: a word is ready (= on) */

/* ======================================================================== */
/* Pins: HP pads, ULP pads, pad selection                                   */
/* ======================================================================== */
/*
 * Electrical model of a pin: a driver that pulls low wins, then one that drives
 * high, then the pad's pull, then a resistor on the board; a pin nobody drives
 * or pulls reads 0. The chip drives an HP/ULP pin only while its GPIO_CONFIG
 * MODE is 0 and DIRECTION is 0 (output), and a UULP pin while its function is 0
 * and its OEN bit is 0. Receivers off read 0.
 *
 * Pull field encoding (P1_P2, two bits): 0 none, 1 pull-up, 2 pull-down, 3 none.
 */
#define CHIP_PULL_NONE 0u
#define CHIP_PULL_UP 1u
#define CHIP_PULL_DOWN 2u

#define CHIP_HP_PIN_COUNT 76u
#define CHIP_ULP_PIN_COUNT 12u
#define CHIP_UULP_PIN_COUNT 4u

/** HP pad configuration, one word per HP pin (0 to 75); reset 0. */
#define CHIP_HP_PAD_CONFIG(pin) (0x46004000u + 4u * (pin))
#define CHIP_PAD_E1_E2_MASK 0x3u /* drive strength, stored */
#define CHIP_PAD_REN (1u << 4)   /* receiver on (HP pads only) */
#define CHIP_PAD_SR (1u << 5)    /* slew rate, stored */
#define CHIP_PAD_P1_P2_SHIFT 6u  /* pull, 2 bits */
#define CHIP_PAD_P1_P2_MASK (0x3u << 6)

/** ULP pads: settings shared by groups of four pins. REG0 bits 0 to 7 serve pins
 * 0 to 3 and bits 8 to 15 pins 4 to 7; REG1 bits 0 to 7 serve pins 8 to 11. Within
 * a group's byte: E1_E2 bits 0-1, SR bit 5, P1_P2 bits 6-7 (as CHIP_PAD_*). */
#define CHIP_ULP_PAD_CONFIG_REG0 0x2404A000u
#define CHIP_ULP_PAD_CONFIG_REG1 0x2404A004u
#define CHIP_ULP_PAD_GROUP2_SHIFT 8u
/** ULP receiver enables: bit `pin` turns on the receiver of ULP pin `pin`. */
#define CHIP_ULP_PAD_REN 0x2404A008u

/** Pad selection for the application core (two words; stored, not enforced). */
#define CHIP_PAD_SELECT0 0x41300610u
#define CHIP_PAD_SELECT1 0x41300618u

/* ======================================================================== */
/* GPIO controllers (HP: pins 0 to 75, ULP: pins 0 to 11)                    */
/* ======================================================================== */
/*
 * Each pin has a 16-byte block at controller base + 16 * pin. HP pins 64 to 75
 * are in-chip routes to ULP pads 0 to 11.
 *
 * Interrupt channels (8 per controller) at base + 0x1000 + 8 * ch. A channel
 * watches pin PORT_NUMBER * 16 + PIN_NUMBER of its controller; an enabled edge
 * of that pin's input sets INTERRUPT_STATUS and the edge's status bit whatever
 * the mask; each such edge raises the channel's line (HP: its own line, ULP:
 * the shared line) while the channel is unmasked, and unmasking a channel with
 * INTERRUPT_STATUS set raises it too.
 */
#define CHIP_HP_GPIO_BASE 0x46130000u
#define CHIP_ULP_GPIO_BASE 0x2404C000u
#define CHIP_GPIO_SIZE 0x1040u
#define CHIP_GPIO_CHANNELS 8u

#define CHIP_GPIO_CONFIG(base, pin) ((base) + 16u * (pin) + 0x0u)
#define CHIP_GPIO_CONFIG_DIRECTION (1u << 0) /* 1: output off (input); reset 1 */
#define CHIP_GPIO_CONFIG_MODE_SHIFT 1u       /* 4 bits: the pin's function, 0 = GPIO */
#define CHIP_GPIO_CONFIG_MODE_MASK (0xFu << 1)
/** Read: bit 0 the pin's input level. Write: bit 0 the output latch (reset 0). */
#define CHIP_GPIO_BIT_LOAD(base, pin) ((base) + 16u * (pin) + 0x4u)
/** Read: 0xFFFF when the input is high, else 0. Write: the latch = value != 0. */
#define CHIP_GPIO_WORD_LOAD(base, pin) ((base) + 16u * (pin) + 0x8u)

#define CHIP_GPIO_INTR_CTRL(base, ch) ((base) + 0x1000u + 8u * (ch))
#define CHIP_GPIO_INTR_CTRL_PIN_NUMBER_SHIFT 0u /* 4 bits */
#define CHIP_GPIO_INTR_CTRL_PIN_NUMBER_MASK 0xFu
#define CHIP_GPIO_INTR_CTRL_PORT_NUMBER_SHIFT 4u /* 3 bits */
#define CHIP_GPIO_INTR_CTRL_PORT_NUMBER_MASK (0x7u << 4)
#define CHIP_GPIO_INTR_CTRL_RISE_EDGE_ENABLE (1u << 8)
#define CHIP_GPIO_INTR_CTRL_FALL_EDGE_ENABLE (1u << 9)

#define CHIP_GPIO_INTR_STATUS(base, ch) ((base) + 0x1004u + 8u * (ch))
#define CHIP_GPIO_INTR_STATUS_INTERRUPT (1u << 0)  /* W1C */
#define CHIP_GPIO_INTR_STATUS_RISE (1u << 1)       /* W1C */
#define CHIP_GPIO_INTR_STATUS_FALL (1u << 2)       /* W1C; writing 7 clears the channel */
#define CHIP_GPIO_INTR_STATUS_MASK_SET (1u << 3)   /* W1: mask; reads 1 while masked (reset masked) */
#define CHIP_GPIO_INTR_STATUS_MASK_CLEAR (1u << 4) /* W1: unmask; reads 0 */

/** ULP-on-HP route of ULP pin `pin`: bits 0 to 2 the function (stored). */
#define CHIP_ULP_ON_HP_ROUTE(pin) (0x24041460u + 4u * (pin))
#define CHIP_ULP_ON_HP_ROUTE_FUNCTION_MASK 0x7u

/* ======================================================================== */
/* UULP: the four always-on pins                                            */
/* ======================================================================== */
/** Control word of UULP pin `pin` (0 to 3); reset CHIP_UULP_CTRL_OEN. */
#define CHIP_UULP_CTRL(pin) (0x2404861Cu + 4u * (pin))
#define CHIP_UULP_CTRL_FUNCTION_MASK 0x7u /* 0 = GPIO */
#define CHIP_UULP_CTRL_REN (1u << 3)      /* input buffer on */
#define CHIP_UULP_CTRL_OEN (1u << 4)      /* 1: output off (input) */
#define CHIP_UULP_CTRL_OUT (1u << 5)      /* output level */

/* Interrupts: pin `pin` uses bit pin + 1 of the mask and status registers. An
 * enabled edge sets the status bit whatever the mask and raises CHIP_IRQ_UULP_GPIO
 * while unmasked; unmasking a pin whose status is set raises it too. */
#define CHIP_UULP_INTR_MASK_SET 0x12080000u   /* W1: mask; reads the mask (reset 0x1E) */
#define CHIP_UULP_INTR_MASK_CLEAR 0x12080004u /* W1: unmask; reads the mask */
#define CHIP_UULP_INTR_CLEAR 0x12080008u      /* W1C status */
#define CHIP_UULP_INTR_STATUS 0x1208000Cu     /* read */
#define CHIP_UULP_INTR_CONFIG 0x12080010u     /* bit pin: rising edge, bit pin + 8: falling edge */
#define CHIP_UULP_INTR_CONFIG_RISE(pin) (1u << (pin))
#define CHIP_UULP_INTR_CONFIG_FALL(pin) (1u << ((pin) + 8u))
#define CHIP_UULP_INPUT 0x12080014u /* read: bit pin = input level */
#define CHIP_UULP_INTR_BIT(pin) (1u << ((pin) + 1u))
#define CHIP_UULP_INPUT_BIT(pin) (1u << (pin))

/* ======================================================================== */
/* MCPWM (motor-control PWM, channels 0 to 3)                               */
/* ======================================================================== */
/*
 * A channel's output is high for DUTY of every PERIOD counts while it runs (and
 * polarity is high; polarity low inverts it). Outputs are held inactive while
 * any of the three override bits is set (all set at reset). The counter clock
 * is the 180 MHz core clock.
 */
#define CHIP_MCPWM_BASE 0x47070000u
#define CHIP_MCPWM_SIZE 0x200u
#define CHIP_MCPWM_CHANNELS 4u
#define CHIP_MCPWM_PERIOD(ch) (0x00u + 4u * (ch))  /* 16 bits */
#define CHIP_MCPWM_COUNTER(ch) (0x10u + 4u * (ch)) /* initial counter, 16 bits, stored */
#define CHIP_MCPWM_RUN 0x20u                       /* bit ch: channel running (read/write) */
#define CHIP_MCPWM_RUN_SET 0x24u                   /* W1S: start channels */
#define CHIP_MCPWM_RUN_CLEAR 0x28u                 /* W1C: stop channels */
#define CHIP_MCPWM_COUNTER_RESET 0x2Cu             /* W1: counter of channel ch to 0 */
#define CHIP_MCPWM_POLARITY 0x30u                  /* bit 0 high-side, bit 1 low-side outputs active high; reset 0 */
#define CHIP_MCPWM_POLARITY_HIGH_SIDE (1u << 0)
#define CHIP_MCPWM_POLARITY_LOW_SIDE (1u << 1)
#define CHIP_MCPWM_OVERRIDE0 0x34u                   /* bit 0: outputs forced inactive; reset 1 */
#define CHIP_MCPWM_OVERRIDE_FORCE_INACTIVE (1u << 0) /* of OVERRIDE0, OVERRIDE1 and OVERRIDE2 */
/** Per-channel mode: bits 0-3 output mode, bit 4 base-timer mode, bits 8-11
 * pre-scale, bits 12-15 post-scale (stored; the model runs mode 0 without scaling). */
#define CHIP_MCPWM_CH_CONFIG(ch) (0x38u + 4u * (ch))
#define CHIP_MCPWM_CH_CONFIG_OUTPUT_MODE_MASK (0xFu << 0)
#define CHIP_MCPWM_CH_CONFIG_BASE_TIMER_MODE_MASK (0x1u << 4)
#define CHIP_MCPWM_CH_CONFIG_PRE_SCALE_MASK (0xFu << 8)
#define CHIP_MCPWM_CH_CONFIG_POST_SCALE_MASK (0xFu << 12)
#define CHIP_MCPWM_UPDATE0 0x50u                /* write 1: load settings (stored) */
#define CHIP_MCPWM_UPDATE1 0x54u                /* write 1: load settings (stored) */
#define CHIP_MCPWM_DUTY(ch) (0x58u + 4u * (ch)) /* low 16 bits */
#define CHIP_MCPWM_DUTY_MASK 0xFFFFu
#define CHIP_MCPWM_OVERRIDE1 0x124u /* bit 0: outputs forced inactive; reset 1 */
#define CHIP_MCPWM_OVERRIDE2 0x13Cu /* bit 0: outputs forced inactive; reset 1 */
#define CHIP_MCPWM_TIME_BASE 0x148u /* bit 0: time base shared (stored) */
#define CHIP_MCPWM_TIME_BASE_SHARED (1u << 0)

/* ======================================================================== */
/* QEI (quadrature decoder)                                                 */
/* ======================================================================== */
/*
 * Phase inputs: phase A is ULP pad 9 and phase B ULP pad 10, reaching the
 * decoder only while ULP 9/10 run function 6 and their in-chip routes HP 73/74
 * function 3; otherwise the decoder sees both phases high.
 *
 * Counting (ENCODING_MODE): 1 counts once per quadrature cycle (on phase A
 * rising: up when B is low), 2 on both edges of A, 3 on every edge; 0 counts
 * nothing. Turning the encoder one detent forward is one full cycle with A
 * leading (one count up in mode 1). The position counter is 16 bits and wraps.
 *
 * Interrupt causes are recorded in INTR_STATUS only while unmasked (a masked
 * cause is discarded) and each recorded cause raises CHIP_IRQ_QEI:
 *   POSITION_RESET  the counter wrapped (0 -> 0xFFFF or 0xFFFF -> 0)
 *   POSITION_MATCH  a count made the counter equal POSITION_MATCH
 *   VELOCITY_OVER   a velocity period (DELTA_TIME us) ended while VELOCITY_CTRL runs
 *   VELOCITY_LESS   with VELOCITY_OVER, when that period counted fewer than VELOCITY_COMPARE
 * Starting VELOCITY_CTRL begins a period; periods follow back to back until it stops.
 */
#define CHIP_QEI_BASE 0x47060000u
#define CHIP_QEI_SIZE 0x100u
#define CHIP_QEI_ENCODING_MODE 0x00u
#define CHIP_QEI_ENCODING_MODE_X1 1u /* one count per quadrature cycle (stored) */
#define CHIP_QEI_CLK_FREQ 0x04u      /* input filter setting (stored) */
#define CHIP_QEI_DELTA_TIME 0x08u    /* velocity period in microseconds */
#define CHIP_QEI_VELOCITY_COMPARE 0x0Cu
#define CHIP_QEI_POSITION_MATCH 0x10u
#define CHIP_QEI_POSITION 0x14u      /* read: the counter (16 bits); write: set it */
#define CHIP_QEI_VELOCITY 0x18u      /* read: counts in the last completed period */
#define CHIP_QEI_VELOCITY_CTRL 0x1Cu /* bit 0: velocity counter running */
#define CHIP_QEI_VELOCITY_CTRL_RUN (1u << 0)
#define CHIP_QEI_INTR_STATUS 0x20u     /* read */
#define CHIP_QEI_INTR_ACK 0x24u        /* W1C */
#define CHIP_QEI_INTR_MASK 0x28u       /* read/write, 1 = masked; reset all masked */
#define CHIP_QEI_INTR_MASK_SET 0x2Cu   /* W1S */
#define CHIP_QEI_INTR_MASK_CLEAR 0x30u /* W1C: unmask */
#define CHIP_QEI_DIRECTION 0x34u       /* read: bit 0 set when the last count went up */

#define CHIP_QEI_INTR_POSITION_RESET 0x01u
#define CHIP_QEI_INTR_VELOCITY_LESS 0x08u
#define CHIP_QEI_INTR_POSITION_MATCH 0x10u
#define CHIP_QEI_INTR_VELOCITY_OVER 0x20u
#define CHIP_QEI_INTR_ALL 0x39u

#endif /* CHIP_CHIP_MAP_H */
