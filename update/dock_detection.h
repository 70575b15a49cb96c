// Dock detection by the dock's USB hardware ID among the present USB devices.
#pragma once

#include <string>
#include <vector>

#include "platform/usb.h"

namespace update {

// Set when a detection found the dock; no detection clears it.
extern bool m_bDockFound;

// "VID_xxxx&PID_xxxx&REV_xxxx" of the dock (update/dock_identity.h).
std::wstring DockIdText();

// True when the first hardware ID of a present USB device at enumeration index 0 to 99 contains
// the dock's ID text; a device whose ID list does not fit 2048 bytes of UTF-16 is passed over. Sets
// g_config.m_strFilesSection to "RZ3_FILES" when found, else "RZ2_FILES".
bool DetectDock();

// The same search over a listed device set (`listed` false: the set could not be obtained).
bool FindDockAmong(const std::vector<platform::UsbDevice>& devices, bool listed);

}  // namespace update
