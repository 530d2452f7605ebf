/*
 * Prints the coloured welcome text, then one firmware line if a version record exists, in which a
 * dirty build has "-dirty" after its hash.
 */
#include <stdio.h>

#include "cli_q7.h"
#include "kite_hal_version.h"

void cli_main_motd(void* context) {
    (void)context;
    // The closing escape resets the colours, so the version line and later output are plain.
    printf("\033[38;2;255;130;0m\r\n"
           "\033[97mWelcome to Tovi Hub \033[93m917\033[97m Command Line Interface!\r\n"
           "Read the manual: [insert docs link here]\r\n"
           "Run `help` or `?` to list available commands\r\n"
           "\r\n"
           "\033[0m");
    const Version* version = kite_hal_version_get_firmware_version();
    if(version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
               version_get_version(version), version_get_githash(version),
               version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}
