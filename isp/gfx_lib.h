// The one road to the graphics adapter: the transport that every vendor back end implements.
#pragma once

#include <cstdint>
#include <string>

// Result of Init, ScanPorts and the four transfers. 1 is not a result; a back end may also hand
// back a raw vendor status, which is nonzero on failure.
enum GfxResult : int32_t {
    GFX_OK = 0,
    GFX_NOT_READY = 2,
    GFX_BAD_ARGUMENT = 3,
    GFX_BAD_MODE = 4,
    GFX_NOT_FOUND = 5,
    GFX_LIB_ERROR = 6,
    GFX_BAD_REPLY = 7,
};

// How ScanPorts tests a candidate port.
enum GfxProbeMode : uint32_t {
    GFX_PROBE_DDC2BI = 1,
};

class GfxLib {
  public:
    virtual void SetPort(uint32_t portId) = 0;
    virtual GfxResult Init() = 0;
    virtual void Close() = 0;
    // portId: in, the configured port (0 for none); out, the selected port. log: replaced.
    virtual GfxResult ScanPorts(GfxProbeMode mode, uint32_t* portId, uint8_t ddc2biAddr,
                                std::wstring* log) = 0;
    virtual uint16_t GetMaxTransferSize() = 0;
    // One whole DDC/CI reply from its source byte through its checksum; *length := length byte
    // - 125. GFX_BAD_REPLY when the first byte is not ddcAddr or the length byte is below 0x7E.
    virtual GfxResult DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) = 0;
    virtual GfxResult DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) = 0;
    virtual GfxResult NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) = 0;
    // Bytes reach ascending addresses in order; a later call reaches the chip after this one.
    virtual GfxResult NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) = 0;
    virtual void ClearError() = 0;
    virtual int32_t GetErrorCode() = 0;
    virtual std::wstring GetErrorText() = 0;

    std::wstring m_strVendor;
    std::wstring m_strAdapter;
    std::wstring m_strDriverVer;
    std::wstring m_strPortType;
    std::wstring m_strPortStatus;

  protected:
    // Not virtual: each back end is one global object. Protected, so that no back end can be
    // deleted through this type.
    ~GfxLib() = default;
};
