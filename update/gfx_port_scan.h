// The update control's entry into the graphics transport: the back-end choice and port scan,
// the engine's transport, and what the dialog shows of them.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/gfx_adapter.h"
#include "update/main_window.h"

namespace update {

// A graphics vendor is configured, or the last scan found the dock's port. Every hub chip
// comparison and hub chip update flag depends on it.
extern bool m_bHDMI_or_DP_Connected;
// The last scan of the windowed tool found the dock's port.
extern bool m_bGfxPortConnected;

// What both tools' scans share: InitGfxAdapter from the configured vendor, device ID (into
// `selector`, which comes back as the port chosen) and Host address, the engine's transport, the
// report and a line of 37 dots to the run log, and m_bHDMI_or_DP_Connected.
GfxInitResult FindGraphicsPort(uint32_t& selector);

// The selector in upper-case hex: two, four or eight digits by its size.
std::wstring PortText(uint32_t selector);
// What IDC_GFX_ADAPTER shows of the current back end and the port.
std::wstring AdapterText(uint32_t selector);

// The windowed tool's scan: FindGraphicsPort, then the adapter and status texts and colours of
// the dialog and m_bGfxPortConnected.
void ScanGraphicsPort(MainWindow& window);

}  // namespace update
