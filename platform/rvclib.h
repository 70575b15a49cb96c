// The audio part's vendor library, RvcLib.dll: the entry points the update control looks up and
// the prototypes both it and the simulated library use. Names are the library's exports.
#pragma once

#include <cstddef>

namespace platform::rvclib {

inline constexpr const wchar_t* kLibraryName = L"RvcLib.dll";

// The EEPROM image the library writes, and the version text buffer it fills.
inline constexpr std::size_t kEepromSize = 0x10000;
inline constexpr std::size_t kVersionTextSize = 128;

// Called by EEPROMWrite2 as the write goes on; returns the caller's running count.
using ProgressCallback = int (*)(int percent, void* context);

using InitializeFn = int (*)(int, int);
using UnInitializeFn = int (*)(int);
using OpenFn = void* (*)(int deviceIndex);  // null when the device cannot be opened
using CloseFn = int (*)(void* device);
using GetCountFn = int (*)();
// Fills `text` (kVersionTextSize bytes) with the device's firmware version; not always ended by
// a zero byte when the text fills the buffer.
using GetFWVersionFromDeviceFn = int (*)(void* device, char* text);
using GetFWVersionFromBinaryFn = int (*)(const unsigned char* image, unsigned int length,
                                         char* text);
// 0 on success.
using EEPROMWrite2Fn = int (*)(int mode, int deviceIndex, unsigned int length,
                               const unsigned char* image, ProgressCallback progress,
                               void* context);
using CheckDeviceRevNameFn = int (*)(void* device, const char* name);

}  // namespace platform::rvclib
