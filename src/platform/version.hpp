// What the running system is.
#pragma once

namespace vok {

// The major version of the NT family, 0 on the 9x family; read once and cached.
// The Linux layer answers like a current NT system (wide names preferred).
int WindowsVersion();

}  // namespace vok
