/*
 * Defines the engine object theIsp and gives each member declared in the header a body that does
 * no work. The setters and ExecuteIsp return at once. The queries give false, idle run status,
 * not-selected port status, zero or empty text. SetGfxLib reports only whether it was handed a
 * non-null pointer. None of these bodies reads or keeps state, so the order of calls never changes
 * what they return.
 */
#include "isp/zelt_aux_isp.h"

// The one object callers reach the engine through; its constructor is defaulted, so it sets
// nothing.
ZeltAuxIsp theIsp;

ZeltAuxIsp::ZeltAuxIsp() = default;

void ZeltAuxIsp::SetDdc2biAddr(IspPort, uint8_t) {}
void ZeltAuxIsp::SetFlashEraseTime(uint16_t) {}
void ZeltAuxIsp::SetNextIspDelay(uint16_t) {}
void ZeltAuxIsp::SetProgBootCode(IspPort, uint8_t) {}
void ZeltAuxIsp::SetPrintTimeStamp(uint8_t) {}
// True for any non-null pointer; the pointer itself is not kept.
bool ZeltAuxIsp::SetGfxLib(GfxLib* gfx) {
    return gfx != nullptr;
}
bool ZeltAuxIsp::GetChipInfo(IspPort, ChipInfo&) {
    return false;
}
bool ZeltAuxIsp::AssignFwBuffer(IspPort, const uint8_t*, uint32_t, BinInfo&) {
    return false;
}
bool ZeltAuxIsp::AssignDriverBuffer(IspPort, const uint8_t*, uint32_t) {
    return false;
}
void ZeltAuxIsp::ExecuteIsp() {}
IspStatus ZeltAuxIsp::GetIspStatus() {
    return ISP_STATUS_IDLE;
}
IspStatus ZeltAuxIsp::GetPortStatus(IspPort) {
    return ISP_STATUS_NOT_SELECTED;
}
uint8_t ZeltAuxIsp::GetProgressPercent() {
    return 0;
}
bool ZeltAuxIsp::GetNextLogLine(std::wstring&) {
    return false;
}
int32_t ZeltAuxIsp::GetIspErrorCode() {
    return 0;
}
std::wstring ZeltAuxIsp::GetIspErrorText() {
    return {};
}
int32_t ZeltAuxIsp::GetGfxErrorCode() {
    return 0;
}
std::wstring ZeltAuxIsp::GetGfxErrorText() {
    return {};
}
std::wstring ZeltAuxIsp::GetChipName(ChipType) {
    return {};
}
std::wstring ZeltAuxIsp::GetPortName(IspPort) {
    return {};
}
std::wstring ZeltAuxIsp::GetFwVersionString(ChipType, uint32_t) {
    return {};
}
std::wstring ZeltAuxIsp::GetSubVersionString(ChipType, uint32_t) {
    return {};
}
std::wstring ZeltAuxIsp::GetHwRevString(ChipType, uint16_t) {
    return {};
}
std::wstring ZeltAuxIsp::GetBootCodeVersionString(uint16_t) {
    return {};
}
