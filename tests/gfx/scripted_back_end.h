// A back end for tests whose Init and ScanPorts follow a script, over any test transport (Base):
// no transfers at all (NoTransfers) or the simulated dock (isptest::SimTransport).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "gfx/gfx_adapter.h"
#include "tests/gfx/result_names.h"
#include "tests/isp/test_gfx.h"

namespace gfxtest {

struct BackEndScript {
    std::wstring vendor;  // what Init puts into m_strVendor, also when it fails
    GfxResult init = GFX_OK;
    int32_t initErrorCode = -2;
    std::wstring initErrorText;
    // What a scan leaves in the members; the port members only when it succeeds.
    std::wstring adapter;
    std::wstring driverVer;
    std::wstring portType;
    std::wstring portStatus;
    GfxResult scan = GFX_OK;
    std::wstring scanLog;
    uint32_t portFound = 0;  // the selected port on success; 0 leaves the one asked for
};

template <class Base>
class ScriptedBackEnd : public Base {
  public:
    template <class... Args>
    explicit ScriptedBackEnd(BackEndScript s, Args&&... args)
        : Base(std::forward<Args>(args)...), script(std::move(s)) {}

    GfxResult Init() override {
        ++inits;
        this->m_strVendor = script.vendor;
        if (script.init != GFX_OK) {
            this->errorCode = script.initErrorCode;
            this->errorText = script.initErrorText;
        }
        return script.init;
    }
    GfxResult ScanPorts(GfxProbeMode mode, uint32_t* port, uint8_t ddcAddr,
                        std::wstring* log) override {
        ++scans;
        scanMode = mode;
        scanPortIn = *port;
        scanDdcAddr = ddcAddr;
        this->ClearError();
        this->m_strAdapter = script.adapter;
        this->m_strDriverVer = script.driverVer;
        *log = script.scanLog;
        if (script.scan == GFX_OK) {
            this->m_strPortType = script.portType;
            this->m_strPortStatus = script.portStatus;
            if (script.portFound != 0) {
                *port = script.portFound;
            }
        }
        return script.scan;
    }

    BackEndScript script;
    int inits = 0;
    int scans = 0;
    GfxProbeMode scanMode{};
    uint32_t scanPortIn = 0;
    uint8_t scanDdcAddr = 0;
};

// A transport that carries nothing: every transfer finds no adapter.
class NoTransfers : public isptest::TestGfx {
  public:
    GfxResult DdcAuxRead(uint8_t, uint8_t*, int32_t*) override { return GFX_NOT_READY; }
    GfxResult DdcAuxWrite(uint8_t, const uint8_t*, int32_t) override { return GFX_NOT_READY; }
    GfxResult NativeAuxRead(uint32_t, uint8_t*, int32_t) override { return GFX_NOT_READY; }
    GfxResult NativeAuxWrite(uint32_t, const uint8_t*, int32_t) override { return GFX_NOT_READY; }
};

using FakeBackEnd = ScriptedBackEnd<NoTransfers>;

// The back ends InitGfxAdapter chooses among while it lives; the current one is cleared on both
// ends, as a program starts with none.
class BackEndTableScope {
  public:
    explicit BackEndTableScope(const GfxBackEndTable& table) : table_(table) {
        g_pGfxLib = nullptr;
        SetGfxBackEnds(&table_);
    }
    ~BackEndTableScope() {
        SetGfxBackEnds(nullptr);
        g_pGfxLib = nullptr;
    }
    BackEndTableScope(const BackEndTableScope&) = delete;
    BackEndTableScope& operator=(const BackEndTableScope&) = delete;

  private:
    GfxBackEndTable table_;
};

}  // namespace gfxtest
