// Decoding of side-bus writes and the analog front end's transfer function.
#include "side_bus.h"

namespace simulator {

void SideBus::write(bool to_ports, uint8_t address, uint16_t value) {
    if (to_ports) {
        // The port device takes index * 4 + value whatever the address.
        const int index = (value >> 2) & 0x3F;
        if (index < 6) ports[index] = value & 3;
        return;
    }
    if (address < afe.size()) afe[address] = value & 0x1FF;
}

double SideBus::gain(int segment) const {
    // A 6-bit code; the inverse of the driver's code formula, so that the
    // gain it asks for is the gain it gets (code 0 is slightly above 1).
    const int code = afe[2 + segment] & 0x3F;
    return 378.0 / (368.55 - 4.85 * code);
}

double SideBus::offset(int segment) const {
    // Sign and magnitude, 32 counts per step.
    const uint16_t code = afe[5 + segment];
    const double magnitude = (code & 0xFF) * 32.0;
    return (code & 0x100) ? -magnitude : magnitude;
}

}  // namespace simulator
