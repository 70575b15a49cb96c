// GoogleTest printers for the result codes, so that a failing assertion names them
// ("GFX_BAD_REPLY (7)") instead of printing a bare number. They stand beside the enums, in the
// global namespace, where GoogleTest looks for them; include this header in every test source of
// a binary that compares these values (backend_helpers.h does), so all print alike.
#pragma once

#include <cstdint>
#include <ostream>

#include "gfx/gfx_adapter.h"
#include "isp/gfx_lib.h"
#include "isp/zelt_aux_isp.h"

namespace gfxtest {

// The value's name, or null for a value that has none.
inline const char* GfxResultName(int32_t value) {
    switch (value) {
        case GFX_OK:
            return "GFX_OK";
        case GFX_NOT_READY:
            return "GFX_NOT_READY";
        case GFX_BAD_ARGUMENT:
            return "GFX_BAD_ARGUMENT";
        case GFX_BAD_MODE:
            return "GFX_BAD_MODE";
        case GFX_NOT_FOUND:
            return "GFX_NOT_FOUND";
        case GFX_LIB_ERROR:
            return "GFX_LIB_ERROR";
        case GFX_BAD_REPLY:
            return "GFX_BAD_REPLY";
        default:
            return nullptr;
    }
}

inline const char* IspStatusName(uint32_t value) {
    switch (value) {
        case ISP_STATUS_IDLE:
            return "ISP_STATUS_IDLE";
        case ISP_STATUS_RUNNING:
            return "ISP_STATUS_RUNNING";
        case ISP_STATUS_DONE:
            return "ISP_STATUS_DONE";
        case ISP_STATUS_FAILED:
            return "ISP_STATUS_FAILED";
        case ISP_STATUS_NOT_SELECTED:
            return "ISP_STATUS_NOT_SELECTED";
        default:
            return nullptr;
    }
}

inline const char* GfxInitResultName(int32_t value) {
    switch (value) {
        case GFX_INIT_PORT_FOUND:
            return "GFX_INIT_PORT_FOUND";
        case GFX_INIT_NO_PORT:
            return "GFX_INIT_NO_PORT";
        case GFX_INIT_FAILED:
            return "GFX_INIT_FAILED";
        case GFX_INIT_NONE:
            return "GFX_INIT_NONE";
        default:
            return nullptr;
    }
}

// "NAME (value)", or the type's name and the value for one without a name; the ISP status in
// hexadecimal, as its values are written.
inline void PrintNamed(const char* name, const char* type, int64_t value, bool hex,
                       std::ostream* os) {
    std::ostream& out = *os;
    const auto flags = out.flags();
    out << (name != nullptr ? name : type) << " (";
    if (hex) {
        out << "0x" << std::hex << std::uppercase;
    }
    out << value << ")";
    out.flags(flags);
}

}  // namespace gfxtest

inline void PrintTo(GfxResult value, std::ostream* os) {
    gfxtest::PrintNamed(gfxtest::GfxResultName(value), "GfxResult", value, false, os);
}

inline void PrintTo(IspStatus value, std::ostream* os) {
    gfxtest::PrintNamed(gfxtest::IspStatusName(value), "IspStatus", value, true, os);
}

inline void PrintTo(GfxInitResult value, std::ostream* os) {
    gfxtest::PrintNamed(gfxtest::GfxInitResultName(value), "GfxInitResult", value, false, os);
}
