/*
 * Sections of an application-core image, shared by the chip's and the emulated
 * board's scripts; they define the FLASH and RAM regions and HEAP_BYTES first.
 */
ENTRY(Reset_Handler)

SECTIONS
{
  .text :
  {
    KEEP(*(.isr_vector))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; } > FLASH

  /* Code that runs from RAM: copied at reset; calls to flash go through the linker's long-branch stubs. */
  .ramcode : ALIGN(4)
  {
    __ramcode_start = .;
    *(.ramcode .ramcode.*)
    . = ALIGN(4);
    __ramcode_end = .;
  } > RAM AT > FLASH
  __ramcode_load = LOADADDR(.ramcode);

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  /* The one heap of the firmware: every thread stack, kernel object and buffer comes from it. */
  .heap (NOLOAD) : ALIGN(8)
  {
    __heap_start = .;
    . = . + HEAP_BYTES;
    __heap_end = .;
  } > RAM

  /* Start-up and interrupt handlers run on the main stack. */
  .main_stack (NOLOAD) : ALIGN(8)
  {
    . = . + MAIN_STACK_BYTES;
    __main_stack_top = .;
  } > RAM

  /DISCARD/ : { *(.ARM.attributes) }
}

ASSERT(__heap_end - __heap_start == 156792, "the heap region must be 156792 bytes")
