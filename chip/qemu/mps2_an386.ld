/* Images for the emulated board (smoke boot and core unit tests). */
INCLUDE mps2_an386_memory.ld
INCLUDE common_sections.ld
