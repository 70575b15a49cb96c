/*
 * Looks up COM-style classes and creates their instances. Classes registered in this process with
 * a factory are searched first, then the simulated machine's com_classes.txt, which is read again
 * on every lookup. A machine class's module is loaded once into a process-wide registry that is
 * never freed, and its exported create entry makes the instance. Per-thread initialisation is a
 * plain thread-local count, and ComCreateInstance requires it to be above zero. GUIDs convert to
 * and from the braced 8-4-4-4-12 text form.
 */
#include "platform/com.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/module.h"
#include "platform/text.h"

namespace platform {
namespace {

// Per thread, so each thread needs its own ComInitialize before it can create instances.
thread_local int t_initCount = 0;

struct InProcessClass {
    Guid classId;
    ComFactory factory;
};

struct Registry {
    std::mutex mutex;
    // Keyed by ProgID, so registering a ProgID again replaces its class.
    std::map<std::wstring, InProcessClass> classes;
    std::map<std::wstring, Module*> modules;  // class modules stay loaded for the process
};

// Never destroyed: a class module must outlive every instance it made, and the back ends release
// theirs as the process ends.
Registry& Classes() {
    static Registry* registry = new Registry;
    return *registry;
}

struct MachineClass {
    std::wstring progId;
    Guid classId;
    std::wstring module;
};

// system/com_classes.txt of the simulated machine; empty without one.
std::vector<MachineClass> MachineClasses() {
    std::vector<MachineClass> out;
    const std::wstring folder = DriverFolder();
    if (folder.empty()) {
        return out;
    }
    // A missing file gives a failed stream, the loop reads no lines, and the list comes back
    // empty.
    std::ifstream in(NativePath(folder) + "/com_classes.txt");
    for (std::string line; std::getline(in, line);) {
        // Strips the carriage return of CRLF line endings so the last field compares cleanly.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream fields(line);
        std::string progId, classId, module;
        // Lines with fewer than three tab-separated fields are skipped; any text after a third tab
        // is ignored.
        if (std::getline(fields, progId, '\t') && std::getline(fields, classId, '\t') &&
            std::getline(fields, module, '\t')) {
            // Lines whose class ID does not parse are skipped as well.
            if (const auto guid = ParseGuid(Utf8ToWide(classId))) {
                out.push_back({Utf8ToWide(progId), *guid, Utf8ToWide(module)});
            }
        }
    }
    return out;
}

// -1 for any character that is not a hex digit.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<Guid> ParseGuid(std::wstring_view text) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') {
        return std::nullopt;
    }
    uint8_t bytes[16];
    size_t n = 0;
    // Indexes 9, 14, 19 and 24 must be hyphens; every other index starts a pair of hex digits,
    // which fill the 16 bytes in text order.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i++] != L'-') {
                return std::nullopt;
            }
            continue;
        }
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    Guid g;
    // The first three groups read big-endian from the text, so "{12345678-..." gives data1
    // 0x12345678; the remaining eight bytes fill data4 in order.
    g.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
              bytes[3];
    g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::copy(bytes + 8, bytes + 16, g.data4);
    return g;
}

std::wstring GuidText(const Guid& g) {
    // Prints uppercase hex; ParseGuid of this text gives the same Guid back.
    return FormatText(L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2,
                      g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                      g.data4[5], g.data4[6], g.data4[7]);
}

HResult ComInitialize() {
    // Post-increment: the first call on a thread sees 0 and returns kComOk, and every later call
    // returns kComFalse.
    return t_initCount++ == 0 ? kComOk : kComFalse;
}

void ComUninitialize() {
    // Extra calls never drive the count below zero.
    if (t_initCount > 0) {
        --t_initCount;
    }
}

int ComInitCount() {
    return t_initCount;
}

HResult ComClassFromProgId(const wchar_t* progId, Guid* classId) {
    if (progId == nullptr || classId == nullptr) {
        return kComInvalidProgId;
    }
    {
        Registry& r = Classes();
        std::lock_guard lock(r.mutex);
        const auto it = r.classes.find(progId);
        if (it != r.classes.end()) {
            *classId = it->second.classId;
            return kComOk;
        }
    }
    // The file is read on every call, and the first line with a matching ProgID wins.
    for (const MachineClass& c : MachineClasses()) {
        if (c.progId == progId) {
            *classId = c.classId;
            return kComOk;
        }
    }
    return kComInvalidProgId;
}

HResult ComCreateInstance(const Guid& classId, void*, uint32_t, const Guid& iid, void** object) {
    if (object == nullptr) {
        return kComFail;
    }
    *object = nullptr;
    // *object is already cleared here, so this failure leaves it null too.
    if (t_initCount == 0) {
        return kComNotInitialized;
    }
    ComFactory factory;
    {
        Registry& r = Classes();
        std::lock_guard lock(r.mutex);
        // A linear scan, since the map is keyed by ProgID; when two ProgIDs share a class ID, the
        // one first in map order wins.
        for (const auto& [progId, c] : r.classes) {
            if (c.classId == classId) {
                factory = c.factory;
                break;
            }
        }
    }
    // Called outside the lock, so a factory may itself register or create classes.
    if (factory) {
        return factory(iid, object);
    }
    for (const MachineClass& c : MachineClasses()) {
        if (c.classId != classId) {
            continue;
        }
        Module* module = nullptr;
        {
            Registry& r = Classes();
            std::lock_guard lock(r.mutex);
            // operator[] inserts a null slot on first sight; if the load gives null, the slot
            // stays null and a later call tries again.
            Module*& loaded = r.modules[c.module];
            if (loaded == nullptr) {
                loaded = LoadDriverModule(c.module);
            }
            module = loaded;
        }
        const auto create = ModuleEntryAs<ComModuleCreate>(module, kComModuleCreateEntry);
        // Returns at the first matching machine line, whether or not its module exports the entry.
        return create ? create(&classId, &iid, object) : kComClassNotRegistered;
    }
    return kComClassNotRegistered;
}

void RegisterComClass(const std::wstring& progId, const Guid& classId, ComFactory factory) {
    Registry& r = Classes();
    std::lock_guard lock(r.mutex);
    // Replaces any class already under the same ProgID.
    r.classes[progId] = {classId, std::move(factory)};
}

void UnregisterComClass(const std::wstring& progId) {
    Registry& r = Classes();
    std::lock_guard lock(r.mutex);
    r.classes.erase(progId);
}

}  // namespace platform
