// The audio part's vendor library as the update control uses it, with a library registered in
// this process (platform::RegisterModule) whose entry points answer from the fuzzer's input: the
// device count, which devices open, the version text (up to its 128 bytes, ended by a zero or
// not) and the EEPROM write's result. The version read must leave Audio as it was or set it to
// the text up to its first zero; the write must hand over the 64 KiB image of the Realtek file;
// every device opened must be closed and the library released.
//
// Input: one option byte (bit 0: the EEPROM write in place of the version read), two bytes naming
// the entry points the library lacks (bit i: the i-th of the nine); for the write, the image
// file's length (two bytes, 64 KiB more with option bit 1) and its bytes; then the library's
// answers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/scratch.h"
#include "platform/module.h"
#include "platform/rvclib.h"
#include "platform/text.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/realtek.h"

namespace {

namespace rvc = platform::rvclib;

struct Library {
    fuzz::Input* in = nullptr;
    std::array<int, 8> devices{};  // their addresses are the handles
    std::multiset<void*> open;
    std::string version;  // the last version text handed out, up to its first zero
    std::vector<uint8_t> written;
    bool wrote = false;
};
Library g_lib;

bool IsDevice(void* handle) {
    return handle >= static_cast<void*>(g_lib.devices.data()) &&
           handle < static_cast<void*>(g_lib.devices.data() + g_lib.devices.size());
}

int Initialize(int, int) {
    return g_lib.in->Byte();
}
int UnInitialize(int) {
    return 0;
}
int GetCount() {
    return static_cast<int>(g_lib.in->U32());
}
void* Open(int index) {
    if (!g_lib.in->Bit()) {
        return nullptr;
    }
    void* handle = &g_lib.devices[static_cast<size_t>(index) % g_lib.devices.size()];
    g_lib.open.insert(handle);
    return handle;
}
int Close(void* device) {
    const auto it = g_lib.open.find(device);
    FUZZ_CHECK(it != g_lib.open.end());
    g_lib.open.erase(it);
    return 0;
}
int GetVersion(void* device, char* text) {
    FUZZ_CHECK(IsDevice(device) && g_lib.open.count(device) > 0);
    const auto bytes = g_lib.in->Take(g_lib.in->Upto(rvc::kVersionTextSize));
    std::copy(bytes.begin(), bytes.end(), text);
    g_lib.version.assign(text, strnlen(text, rvc::kVersionTextSize));
    return 0;
}
int GetVersionFromBinary(const unsigned char*, unsigned int, char*) {
    return 0;
}
int Write(int mode, int, unsigned int length, const unsigned char* image,
          rvc::ProgressCallback progress, void* context) {
    FUZZ_CHECK(mode == 2 && image != nullptr && progress != nullptr);
    g_lib.written.assign(image, image + length);
    g_lib.wrote = true;
    for (uint32_t n = g_lib.in->Upto(3); n > 0; --n) {
        progress(static_cast<int>(n), context);
    }
    return g_lib.in->Byte() < 0xE0 ? 0 : 1;
}
int CheckRevName(void*, const char*) {
    return 0;
}

// The library's entry points in the order of the "missing" bits.
const std::pair<const char*, void*> kEntries[] = {
    {"RvcLib_Initialize", reinterpret_cast<void*>(&Initialize)},
    {"RvcLib_UnInitialize", reinterpret_cast<void*>(&UnInitialize)},
    {"UVC_Open", reinterpret_cast<void*>(&Open)},
    {"UVC_Close", reinterpret_cast<void*>(&Close)},
    {"UVC_GetCount", reinterpret_cast<void*>(&GetCount)},
    {"UVC_GetFWVersionFromDevice", reinterpret_cast<void*>(&GetVersion)},
    {"UVC_GetFWVersionFromBinary", reinterpret_cast<void*>(&GetVersionFromBinary)},
    {"EEPROMWrite2", reinterpret_cast<void*>(&Write)},
    {"CheckDeviceRevName", reinterpret_cast<void*>(&CheckRevName)},
};

void CheckRead(const std::wstring& before) {
    const std::wstring& audio = update::g_currentVersions.Audio;
    FUZZ_CHECK(audio == before ||
               audio == platform::ShowControlChars(platform::BytesToWide(g_lib.version)));
}

void CheckWrite(update::EepromWrite result, std::span<const uint8_t> file) {
    if (!g_lib.wrote) {
        FUZZ_CHECK(result != update::EepromWrite::Written);
        return;
    }
    // Only a file that fits whole is written, followed by 0xFF.
    FUZZ_CHECK(!file.empty() && file.size() <= rvc::kEepromSize);
    FUZZ_CHECK(g_lib.written.size() == rvc::kEepromSize);
    FUZZ_CHECK(std::equal(file.begin(), file.end(), g_lib.written.begin()));
    FUZZ_CHECK(std::all_of(g_lib.written.begin() + static_cast<std::ptrdiff_t>(file.size()),
                           g_lib.written.end(), [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const uint16_t missing = in.U16();
    g_lib = Library{};
    g_lib.in = &in;
    platform::RegisterModule(rvc::kLibraryName, [missing](const char* name) -> void* {
        for (size_t i = 0; i < std::size(kEntries); ++i) {
            if (std::strcmp(name, kEntries[i].first) == 0) {
                return (missing >> i) & 1 ? nullptr : kEntries[i].second;
            }
        }
        return nullptr;
    });
    const int loaded = platform::LoadedModuleCount();

    if (options & 1) {
        const auto file = in.Take(in.U16() + (options & 2 ? 0x10000 : 0));
        // A plain name in the current folder, where staging puts the image.
        update::g_config.Realtek_File = L"realtek.bin";
        fuzz::WriteFile(update::g_config.Realtek_File, file);
        CheckWrite(update::WriteRealtekEeprom(), file);
    } else {
        update::g_currentVersions.Audio = L"before";
        update::ReadRealtekVersion();
        CheckRead(L"before");
    }

    FUZZ_CHECK(g_lib.open.empty());
    FUZZ_CHECK(platform::LoadedModuleCount() == loaded);
    platform::UnregisterModule(rvc::kLibraryName);
    return 0;
}
