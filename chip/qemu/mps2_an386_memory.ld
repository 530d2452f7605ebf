/*
 * Memories of the emulated Cortex-M4F board (QEMU's mps2-an386): code in the
 * 4 MiB SSRAM at 0x00000000, data in the 4 MiB SSRAM at 0x20000000 (QEMU's
 * model of the board). The heap region has the chip's size, so that the same
 * figures hold on both.
 */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4096K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4096K
}

HEAP_BYTES = 156792;
MAIN_STACK_BYTES = 8192;
