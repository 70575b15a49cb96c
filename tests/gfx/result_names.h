// GoogleTest printers for the result codes, so that a failing assertion names them
// ("GFX_BAD_REPLY (7)") instead of printing a bare number. They stand beside the enums, in the
// global namespace, where GoogleTest looks for them; include this header in every test source of
// a binary that compares these values (backend_helpers.h does), so all print alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "gfx/gfx_adapter.h"
#include "isp/gfx_lib.h"
#include "isp/zelt_aux_isp.h"

namespace gfxtest {

struct Named {
    int64_t value;
    const char* name;
};

inline constexpr Named kGfxResultNames[] = {
    {GFX_OK, "GFX_OK"},
    {GFX_NOT_READY, "GFX_NOT_READY"},
    {GFX_BAD_ARGUMENT, "GFX_BAD_ARGUMENT"},
    {GFX_BAD_MODE, "GFX_BAD_MODE"},
    {GFX_NOT_FOUND, "GFX_NOT_FOUND"},
    {GFX_LIB_ERROR, "GFX_LIB_ERROR"},
    {GFX_BAD_REPLY, "GFX_BAD_REPLY"},
};
inline constexpr Named kIspStatusNames[] = {
    {ISP_STATUS_IDLE, "ISP_STATUS_IDLE"},
    {ISP_STATUS_RUNNING, "ISP_STATUS_RUNNING"},
    {ISP_STATUS_DONE, "ISP_STATUS_DONE"},
    {ISP_STATUS_FAILED, "ISP_STATUS_FAILED"},
    {ISP_STATUS_NOT_SELECTED, "ISP_STATUS_NOT_SELECTED"},
};
inline constexpr Named kGfxInitResultNames[] = {
    {GFX_INIT_PORT_FOUND, "GFX_INIT_PORT_FOUND"},
    {GFX_INIT_NO_PORT, "GFX_INIT_NO_PORT"},
    {GFX_INIT_FAILED, "GFX_INIT_FAILED"},
    {GFX_INIT_NONE, "GFX_INIT_NONE"},
};

// "NAME (value)", or the type's name and the value for one without a name; the ISP status in
// hexadecimal, as its values are written.
template <size_t N>
void PrintNamed(const Named (&names)[N], const char* type, int64_t value, bool hex,
                std::ostream* os) {
    const char* name = type;
    for (const Named& n : names) {
        if (n.value == value) {
            name = n.name;
        }
    }
    std::ostream& out = *os;
    const auto flags = out.flags();
    out << name << " (";
    if (hex) {
        out << "0x" << std::hex << std::uppercase;
    }
    out << value << ")";
    out.flags(flags);
}

}  // namespace gfxtest

inline void PrintTo(GfxResult value, std::ostream* os) {
    gfxtest::PrintNamed(gfxtest::kGfxResultNames, "GfxResult", value, false, os);
}

inline void PrintTo(IspStatus value, std::ostream* os) {
    gfxtest::PrintNamed(gfxtest::kIspStatusNames, "IspStatus", value, true, os);
}

inline void PrintTo(GfxInitResult value, std::ostream* os) {
    gfxtest::PrintNamed(gfxtest::kGfxInitResultNames, "GfxInitResult", value, false, os);
}
