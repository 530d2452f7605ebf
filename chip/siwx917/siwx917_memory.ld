/*
 * Memories of the application core. Only the heap region (156,792 bytes) is a
 * given figure; the rest is this project's budget, with where each number comes
 * from, so that the link fails when the image outgrows them.
 *
 * FLASH 0x08212000, 1 MiB: the application image in the common QSPI flash
 *   window at 0x08000000, after the region kept for the boot loader and the
 *   radio processor's firmware (taken as 0x212000 bytes from our reading of the
 *   chip's flash layout; to be confirmed against the board's partition table).
 *   1 MiB is the budget we grant the image: the first whole-firmware link came
 *   to about 71 KB of text.
 * RAM 0x0C000000, 320 KiB: the application core's SRAM window, with the share of
 *   the chip's SRAM taken as the application core's in the memory configuration
 *   we assume (320 KiB; to be confirmed with the radio processor's setting). It
 *   holds the heap region, the main stack, .data, .bss and the RAM code.
 */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08212000, LENGTH = 1024K
  RAM   (rwx) : ORIGIN = 0x0C000000, LENGTH = 320K
}

HEAP_BYTES = 156792;
MAIN_STACK_BYTES = 4096;
