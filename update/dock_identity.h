// The dock's USB identity. The hardware's own values; the dock detection looks for them and the
// outside updater's command lines carry the vendor and product ID.
#pragma once

#include <cstdint>

namespace update {

inline constexpr uint16_t kDockUsbVendorId = 0x29C1;
inline constexpr uint16_t kDockUsbProductId = 0x0D09;
inline constexpr uint16_t kDockUsbRevision = 0x0100;

}  // namespace update
