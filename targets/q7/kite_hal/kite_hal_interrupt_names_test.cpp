// Exception names for crash reports: the table has gaps, so check its edges and holes.
#include <gtest/gtest.h>

#include "kite_hal_interrupt.h"

namespace {

// Runs a list of exception numbers through the name lookup and compares each result with the
// expected text or with null. The rows sit on both sides of the table's gaps, for example 45, 46
// and 47, so a missing or extra filler entry shows up as a shifted name. Rows 90, 91 and
// 0xFFFFFFFF pin the end of the table.
struct NameCase {
    uint32_t exception;
    const char* name;  // null: no name
};

TEST(HalInterruptNames, ByExceptionNumber) {
    const NameCase cases[] = {
        {0, nullptr},
        {1, nullptr},
        {2, "NMI"},
        {4, "MemMgmt"},
        {6, "UsageFault"},
        {7, nullptr},
        {10, nullptr},
        {11, "SVC"},
        {12, "DebugMon"},
        {13, nullptr},
        {14, "PendSV"},
        {15, "SysTick"},
        {16, nullptr},
        {17, nullptr},
        {18, "TIMER0"},
        {21, "TIMER3"},
        {25, nullptr},
        {26, "UDMA1"},
        {36, "NPSS_TO_MCU_WDT_INTR"},
        {45, "MCU_CAL_RTC"},
        {46, nullptr},
        {47, "GPDMA"},
        {48, nullptr},
        {49, "UDMA0"},
        {54, "USART0"},
        {55, "UART1"},
        {56, nullptr},
        {57, "EGPIO_WAKEUP"},
        {59, nullptr},
        {60, "SSISlave"},
        {61, nullptr},
        {62, "GSPI0"},
        {65, "QEI"},
        {68, "EGPIO_PIN_0"},
        {75, "EGPIO_PIN_7"},
        {76, "QSPI"},
        {80, "I2S0"},
        {81, nullptr},
        {84, nullptr},
        {85, "PLL_CLOCK"},
        {89, nullptr},
        {90, "TASS_P2P"},
        {91, nullptr},
        {111, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for(const NameCase& c : cases) {
        const char* name = kite_hal_interrupt_get_name(c.exception);
        // Null rows compare the pointer itself; the others compare characters, since equal
        // literals need not share an address. The streamed number tells which row failed, and the
        // loop carries on after a failure.
        if(c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << c.exception;
        } else {
            EXPECT_STREQ(name, c.name) << c.exception;
        }
    }
}

}  // namespace
