#include "update/realtek.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/run_log.h"
#include "update/staging.h"

namespace update {

std::atomic<uint32_t> m_nEepromProgressCount{0};

namespace rvc = platform::rvclib;

RvcLibModule::~RvcLibModule() {
    UnloadRvcLib();
}

bool RvcLibModule::LoadRvcLib() {
    UnloadRvcLib();
    module = platform::LoadModule(L".", rvc::kLibraryName);
    return module != nullptr;
}

bool RvcLibModule::ResolveRvcLibExports() {
    using platform::ModuleEntryAs;
    RvcLib_Initialize = ModuleEntryAs<rvc::InitializeFn>(module, "RvcLib_Initialize");
    RvcLib_UnInitialize = ModuleEntryAs<rvc::UnInitializeFn>(module, "RvcLib_UnInitialize");
    UVC_Open = ModuleEntryAs<rvc::OpenFn>(module, "UVC_Open");
    UVC_Close = ModuleEntryAs<rvc::CloseFn>(module, "UVC_Close");
    UVC_GetCount = ModuleEntryAs<rvc::GetCountFn>(module, "UVC_GetCount");
    UVC_GetFWVersionFromDevice =
        ModuleEntryAs<rvc::GetFWVersionFromDeviceFn>(module, "UVC_GetFWVersionFromDevice");
    UVC_GetFWVersionFromBinary =
        ModuleEntryAs<rvc::GetFWVersionFromBinaryFn>(module, "UVC_GetFWVersionFromBinary");
    EEPROMWrite2 = ModuleEntryAs<rvc::EEPROMWrite2Fn>(module, "EEPROMWrite2");
    CheckDeviceRevName = ModuleEntryAs<rvc::CheckDeviceRevNameFn>(module, "CheckDeviceRevName");
    return true;
}

void RvcLibModule::UnloadRvcLib() {
    platform::FreeModule(module);
    module = nullptr;
    // No entry point may outlive the library it points into.
    RvcLib_Initialize = nullptr;
    RvcLib_UnInitialize = nullptr;
    UVC_Open = nullptr;
    UVC_Close = nullptr;
    UVC_GetCount = nullptr;
    UVC_GetFWVersionFromDevice = nullptr;
    UVC_GetFWVersionFromBinary = nullptr;
    EEPROMWrite2 = nullptr;
    CheckDeviceRevName = nullptr;
}

namespace {

// The first device that opens, else device 0.
int ChooseDevice(const RvcLibModule& lib) {
    const uint8_t count = static_cast<uint8_t>(lib.UVC_GetCount());
    for (int i = 0; i < count; ++i) {
        if (void* device = lib.UVC_Open(i)) {
            lib.UVC_Close(device);
            return i;
        }
    }
    return 0;
}

// The image file's bytes, then 0xFF up to 64 KiB. False, with a run-log line naming the file,
// when staging refuses its name, or it cannot be read, is empty (all 0xFF would erase the part)
// or would not fit whole (read no further than one byte beyond).
bool LoadEepromImage(std::vector<uint8_t>& image) {
    const std::wstring& name = g_config.Realtek_File;
    std::wstring why = NameRefusal(name);
    if (why.empty()) {
        if (!platform::ReadFileUpTo(name, rvc::kEepromSize + 1, image)) {
            why = L"cannot be read";
        } else if (image.empty()) {
            why = L"is empty";
        } else if (image.size() > rvc::kEepromSize) {
            why = platform::FormatText(L"is larger than %u bytes",
                                       static_cast<unsigned>(rvc::kEepromSize));
        }
    }
    if (!why.empty()) {
        image.clear();
        AppendLog(FileLine(L"WriteRealtekEeprom", name, why, L"not written!"));
        return false;
    }
    image.resize(rvc::kEepromSize, 0xFF);
    return true;
}

}  // namespace

void ReadRealtekVersion() {
    RvcLibModule lib;
    if (!lib.LoadRvcLib()) {
        return;
    }
    lib.ResolveRvcLibExports();
    if (!lib.RvcLib_Initialize || !lib.RvcLib_UnInitialize || !lib.UVC_GetCount || !lib.UVC_Open ||
        !lib.UVC_Close || !lib.UVC_GetFWVersionFromDevice) {
        lib.UnloadRvcLib();
        return;
    }
    lib.RvcLib_Initialize(0, 0);
    const int index = ChooseDevice(lib);
    char text[rvc::kVersionTextSize] = {};
    if (void* device = lib.UVC_Open(index)) {
        lib.UVC_GetFWVersionFromDevice(device, text);
        lib.UVC_Close(device);
        // The library may fill all 128 bytes with no zero after them; its text is shown as the
        // other outside texts are.
        g_currentVersions.Audio = platform::ShowControlChars(
            platform::BytesToWide(std::string_view(text, strnlen(text, sizeof text))));
    }
    lib.RvcLib_UnInitialize(0);
    lib.UnloadRvcLib();
}

EepromWrite WriteRealtekEeprom(const ProgressFn& progress) {
    RvcLibModule lib;
    if (!lib.LoadRvcLib()) {
        AppendLog(L"WriteRealtekEeprom: RvcLib.dll could not be loaded, not written!\r\n");
        return EepromWrite::NoLibrary;
    }
    // Without an image the device is not even opened.
    std::vector<uint8_t> image;
    if (!LoadEepromImage(image)) {
        return EepromWrite::Failed;
    }
    lib.ResolveRvcLibExports();
    bool written = false;
    if (lib.RvcLib_Initialize && lib.UVC_GetCount && lib.UVC_Open && lib.UVC_Close &&
        lib.EEPROMWrite2) {
        lib.RvcLib_Initialize(0, 0);
        const int index = ChooseDevice(lib);
        if (progress) {
            progress(1, 100);
        }
        int context = 0;
        // The write addresses the device by its index: no close or uninitialise follows.
        const int result = lib.EEPROMWrite2(2, index, static_cast<unsigned int>(image.size()),
                                            image.data(), OnEepromWriteProgress, &context);
        written = result == 0;
        if (!written) {
            AppendLog(platform::FormatText(
                L"WriteRealtekEeprom: EEPROMWrite2 failed (%d), not written!\r\n", result));
        }
    } else {
        AppendLog(L"WriteRealtekEeprom: RvcLib.dll lacks an entry point, not written!\r\n");
    }
    lib.UnloadRvcLib();
    return written ? EepromWrite::Written : EepromWrite::Failed;
}

int OnEepromWriteProgress(int, void*) {
    // Through the console, in order with the rest of the output (and safe from the library's
    // thread).
    platform::CurrentConsole().Write("\r");
    return static_cast<int>(m_nEepromProgressCount.fetch_add(1) + 1);
}

}  // namespace update
