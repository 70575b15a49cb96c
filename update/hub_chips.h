// The dock's hub chips as the update control sees them: their chip information, their firmware
// files and the texts of both, and the loaders of the files the engine is handed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "isp/zelt_aux_isp.h"

namespace update {

// By IspPort, written by ReadHubChipInfo: what each instance reported (type CHIP_NONE: it did
// not answer), its error text when it did not, and what its firmware file names.
extern std::array<ChipInfo, 3> m_aChipInfo;
extern std::array<std::wstring, 3> m_strChipError;
extern std::array<BinInfo, 3> m_aBinInfo;

// The last file each loader read, valid until its next call (empty after a failed load). The
// driver's buffer is its length rounded up to a multiple of 512 bytes, the rest zero.
extern std::vector<uint8_t> g_driverBuffer;
extern std::vector<uint8_t> g_fwBuffer;

// The engine takes driver images of at most this many bytes.
inline constexpr uint32_t kMaxDriverFileBytes = 0x8000;
// A firmware file is written to the chip's flash whole: none is larger than the largest flash.
inline constexpr uint32_t kMaxFwFileBytes = 0x80000;

// For each instance with a firmware file: its chip information (the error text taken at once when
// it fails), then its file loaded and handed to the engine, whose check fills m_aBinInfo. True
// when every such instance answered.
bool ReadHubChipInfo();

// Read a file whole into its buffer, from the path as resolved, whatever staging makes of the
// configured name (staging's copies are not what is read here). On failure `length` is 0, the
// buffer empty and `errorText` ends in "\r\n": the open's text for a file that cannot be read,
// then the file's name and the path it was looked for at (`"<name>", looked for at "<path>"`);
// the read's text for a file above kMaxDriverFileBytes or kMaxFwFileBytes, which is read no
// further than one byte beyond.
bool LoadDriverFile(std::wstring path, uint32_t& length, std::wstring& errorText);
bool LoadFwFile(std::wstring path, uint32_t& length, std::wstring& errorText);

// The firmware version, with ".sub-version" when the sub-version has a text.
std::wstring GetChipVersionText(const ChipInfo& info);
std::wstring GetBinVersionText(const BinInfo& info);
// The found version of instance 0 to 2 in g_currentVersions: Host, port1, port2.
std::wstring& FoundHubVersion(int instance);
// "<Host  > ", "<Port#1> ", "<Port#2> "; "" for any other instance.
std::wstring GetInstancePrefix(int instance);

// The engine's first error, without line end: with GFX_LIB_ERROR the back end's code and text as
// the engine kept them ("Gfx Error (%d): %s" for -65535 to -1, else "Gfx Error (0x%X): %s"),
// otherwise "Error (%d): %s" with the engine's own.
std::wstring FormatIspErrorText();

}  // namespace update
