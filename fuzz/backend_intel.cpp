// The Intel back end over a driver whose answers the fuzzer chooses: a COM class for the driver's
// ProgID whose instances list displays, take requests and answer them from the input (statuses,
// HRESULTs and the bytes a read brings), behind one or two display adapters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/back_end.h"
#include "fuzz/support/check.h"
#include "fuzz/support/engine_run.h"
#include "fuzz/support/input.h"
#include "gfx/gfx_lib_intel.h"
#include "platform/com.h"
#include "platform/display.h"

namespace {

constexpr platform::Guid kFuzzClassId = {0x1F0F2A31, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr uint32_t kStatuses[] = {0, 0, 0, 0, 70, 5, 0x45, 0x47, 0x10046, 0xFFFFFFFF};

fuzz::Input* g_in = nullptr;

class FuzzCui final : public platform::CuiExternal {
  public:
    uint32_t Release() override {
        const uint32_t left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    platform::HResult EnumDisplay(const wchar_t*, uint32_t index, uint32_t* id, uint32_t* type,
                                  uint32_t* status) override {
        const uint8_t choice = g_in->Byte();
        if (choice >= 0xC0 || g_in->Empty()) {
            return 1;  // past the last display
        }
        *id = choice < 0x80 ? 0x100 + index : (choice < 0xA0 ? 12 + (choice & 3) : g_in->U32());
        *type = g_in->Byte() % 9;
        *status = g_in->Byte();
        return 0;
    }
    platform::HResult GetData(const platform::Guid& dataId, uint32_t size, uint8_t* record,
                              uint32_t* status) override {
        CheckRecord(dataId, size);
        const platform::HResult hr = Answer(status);
        if (*status == 0) {
            // The data field of either record; a helpful driver echoes the DDC address first.
            uint8_t* data = record + (size == 160 ? 28 : 16);
            const uint32_t address = record[size == 160 ? 24 : 12];
            const auto bytes = g_in->Take(16);
            std::copy(bytes.begin(), bytes.end(), data);
            if (!bytes.empty() && (bytes[0] & 1)) {
                data[0] = static_cast<uint8_t>(address);
            }
        }
        return hr;
    }
    platform::HResult SetData(const platform::Guid& dataId, uint32_t size, uint8_t*,
                              uint32_t* status) override {
        CheckRecord(dataId, size);
        return Answer(status);
    }

  private:
    ~FuzzCui() = default;

    // The back end hands each record under its own data ID at its own size.
    static void CheckRecord(const platform::Guid& dataId, uint32_t size) {
        FUZZ_CHECK((dataId == platform::kCuiAuxRequestId && size == 32) ||
                   (dataId == platform::kCuiLsPconAuxRequestId && size == 160));
    }
    static platform::HResult Answer(uint32_t* status) {
        const uint8_t choice = g_in->Byte();
        *status = kStatuses[choice % std::size(kStatuses)];
        return choice >= 0xF0 ? platform::kComFail : platform::kComOk;
    }

    uint32_t references_ = 1;
};

platform::HResult Create(const platform::Guid& iid, void** object) {
    if (!(iid == platform::kCuiInterfaceId) || g_in->Byte() >= 0xF8) {
        return platform::kComNoInterface;
    }
    *object = static_cast<platform::CuiExternal*>(new FuzzCui);
    return platform::kComOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    g_in = &in;
    static const bool registered = [] {
        platform::RegisterComClass(platform::kCuiProgId, kFuzzClassId, Create);
        return true;
    }();
    (void)registered;
    const std::vector<platform::DisplayDevice> adapters(1 + in.Upto(1),
                                                        {L"\\\\.\\DISPLAY1", L"Fuzz Graphics"});
    platform::SetDisplayDeviceSource([adapters] { return adapters; });
    const fuzz::EngineScope scope;
    gfx::intel::ResetIntelBackEnd();

    fuzz::ExerciseBackEnd(g_GfxLibIntel, in);

    gfx::intel::ResetIntelBackEnd();
    platform::SetDisplayDeviceSource(nullptr);
    g_in = nullptr;
    return 0;
}
