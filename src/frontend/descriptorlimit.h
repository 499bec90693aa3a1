#pragma once

namespace veclan {

// Raises the soft limit on open descriptors to the hard one, as servers do: each client costs
// the controller one, and a crowd of idle clients must not keep the emulator's own connections
// out any sooner than the system requires.
void raiseDescriptorLimit();

} // namespace veclan
