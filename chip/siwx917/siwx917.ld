/* The firmware image of the application core. */
INCLUDE siwx917_memory.ld
INCLUDE common_sections.ld
