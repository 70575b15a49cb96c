// The choice of the graphics back end that carries the system's transfers, and the current one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "isp/gfx_lib.h"

// The back end asked for; 1 to 3 also order the automatic search.
enum GfxVendor : int32_t {
    GFX_VENDOR_AUTO = 0,  // NVIDIA, then AMD, then Intel
    GFX_VENDOR_NVIDIA = 1,
    GFX_VENDOR_AMD = 2,
    GFX_VENDOR_INTEL = 3,
};

enum GfxInitResult : int32_t {
    GFX_INIT_PORT_FOUND = 0,  // a back end initialised and its scan found the dock's port
    GFX_INIT_NO_PORT = 1,     // the last back end tried initialised, its scan found no port
    GFX_INIT_FAILED = 2,      // the last back end tried failed its Init
    GFX_INIT_NONE = 3,        // no back end was tried
};

// The current back end, or null. Only InitGfxAdapter writes it.
extern GfxLib* g_pGfxLib;

// The three back ends by vendor number less one: NVIDIA, AMD, Intel. A null entry is a back end
// that is not built in; it is tried as one whose vendor library is missing.
using GfxBackEndTable = std::array<GfxLib*, 3>;

// The table the program is built with (back_end_table.cpp).
const GfxBackEndTable& ProductionGfxBackEnds();
// Makes InitGfxAdapter choose among `table` (tests); null restores the production table.
void SetGfxBackEnds(const GfxBackEndTable* table);
// The back end of vendor number 1 to 3 in the table in use; null for any other number.
GfxLib* GfxBackEnd(int32_t vendor);
// "NVidia", "AMD", "Intel" for 1 to 3; "" for any other value.
const wchar_t* GfxVendorName(int32_t vendor);

// Initialises the back end asked for, or each in turn, lets each that initialised scan for the
// port behind which the Host answers at `ddcAddr`, and makes the one that found it current.
// *port: in, the configured port (0 for none); out, the selected port. *log is replaced by the
// "Graphics adapter initialization:" report. Back ends opened and not chosen stay open.
GfxInitResult InitGfxAdapter(GfxVendor vendor, uint32_t* port, uint8_t ddcAddr, std::wstring* log);
