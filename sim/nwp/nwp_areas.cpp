/**
 * @file nwp_areas.cpp
 * The NWP model's areas: one line each. An area registers its commands (and
 * its operations that can be failed) in a file of its own.
 */
#include "nwp.h"
#include "nwp_mbr.h"

namespace sim::nwp {

void install_device(Nwp& nwp);
void install_wifi(Nwp& nwp);
void install_crypto(Nwp& nwp);
void install_flash(Nwp& nwp);

void install_areas(Nwp& nwp) {
    mbr_map();
    install_device(nwp);
    install_wifi(nwp);
    install_crypto(nwp);
    install_flash(nwp);
}

}  // namespace sim::nwp
