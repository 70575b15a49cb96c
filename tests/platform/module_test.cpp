/*
 * Tests for the module loader. LoadModule binds a library only from the folder it is given and
 * refuses names that carry a path. A library registered in-process with RegisterModule is bound in
 * place of a file of the same name. LoadedModuleCount rises with each load and falls with each
 * FreeModule. LoadDriverModule looks only in the simulated machine's system folder or among
 * registered libraries, and FileNameHolding maps an address back to the file that holds it. Each
 * test works in its own temporary current folder and copies the built RvcLib.dll in where it needs
 * one.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "tests/platform/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ModuleTest, LoadsOnlyFromTheNamedFolder) {
    testing_support::TempFolder folder;
    testing_support::CurrentFolderScope inFolder(folder.path());
    // The count is checked against its value here, so the checks hold whatever was loaded before
    // the test began.
    const int before = LoadedModuleCount();
    // Not in the current folder: no fallback to the build folder or the loader's search path.
    EXPECT_EQ(LoadModule(L".", L"RvcLib.dll"), nullptr);
    EXPECT_EQ(LoadModule(L".", L"libc.so.6"), nullptr);
    // An empty folder does not send the name to the loader's search path either: a system library
    // name still gives null.
    EXPECT_EQ(LoadModule(L"", L"libstdc++.so.6"), nullptr);

    // Only after this copy does the same call succeed, so the earlier null came from the file
    // being absent.
    fs::copy_file(fs::path(TEST_RVCLIB_DIR) / "RvcLib.dll", "RvcLib.dll");
    Module* m = LoadModule(L".", L"RvcLib.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(LoadedModuleCount(), before + 1);
    EXPECT_NE(ModuleEntry(m, "UVC_GetCount"), nullptr);
    // ModuleEntry gives null for an unknown entry name and for a null module instead of failing.
    EXPECT_EQ(ModuleEntry(m, "NoSuchEntry"), nullptr);
    EXPECT_EQ(ModuleEntry(nullptr, "UVC_GetCount"), nullptr);
    FreeModule(m);
    // FreeModule accepts null; the count afterwards shows it released nothing extra.
    FreeModule(nullptr);
    EXPECT_EQ(LoadedModuleCount(), before);

    // A full folder path works as well as "."; the build folder, a UTF-8 string, is widened
    // because LoadModule takes wide text.
    Module* fromBuild = LoadModule(Utf8ToWide(TEST_RVCLIB_DIR), L"RvcLib.dll");
    EXPECT_NE(fromBuild, nullptr);
    FreeModule(fromBuild);
}

TEST(ModuleTest, RefusesNamesThatArePaths) {
    testing_support::TempFolder folder;
    testing_support::CurrentFolderScope inFolder(folder.path());
    fs::create_directory("sub");
    fs::copy_file(fs::path(TEST_RVCLIB_DIR) / "RvcLib.dll", "sub/RvcLib.dll");
    fs::copy_file(fs::path(TEST_RVCLIB_DIR) / "RvcLib.dll", "RvcLib.dll");
    // Each name holds a separator, a drive prefix, or is a dot name or empty. All of them are
    // refused even though both sub/RvcLib.dll and RvcLib.dll exist, so a name cannot reach a file
    // outside the given folder.
    for (const wchar_t* name :
         {L"sub\\RvcLib.dll", L"sub/RvcLib.dll", L"C:RvcLib.dll", L"..", L".", L""}) {
        EXPECT_EQ(LoadModule(L".", name), nullptr) << WideToUtf8(name);
    }
    // A backslash is accepted in the folder argument: the path belongs in the folder, not in the
    // name.
    Module* m = LoadModule(L".\\sub", L"RvcLib.dll");
    EXPECT_NE(m, nullptr);
    FreeModule(m);
}

// The address the registered resolver hands back; only its identity is compared.
int g_registeredEntry = 0;

TEST(ModuleTest, ARegisteredLibraryIsBoundInPlaceOfAFile) {
    testing_support::TempFolder folder;
    testing_support::CurrentFolderScope inFolder(folder.path());
    fs::copy_file(fs::path(TEST_RVCLIB_DIR) / "RvcLib.dll", "RvcLib.dll");
    // The resolver answers a single entry name and gives null for every other, as the UVC_Open
    // check below shows.
    RegisterModule(L"RvcLib.dll", [](const char* name) -> void* {
        return std::string(name) == "UVC_GetCount" ? &g_registeredEntry : nullptr;
    });
    const int before = LoadedModuleCount();
    // A real RvcLib.dll is in the folder, yet the registered library is bound instead, and it
    // counts as a loaded module.
    Module* m = LoadModule(L".", L"RvcLib.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(LoadedModuleCount(), before + 1);
    EXPECT_EQ(ModuleEntry(m, "UVC_GetCount"), &g_registeredEntry);
    EXPECT_EQ(ModuleEntry(m, "UVC_Open"), nullptr);
    UnregisterModule(L"RvcLib.dll");
    // Unregistering affects only later loads; a module already bound keeps its resolver until it
    // is freed.
    EXPECT_EQ(ModuleEntry(m, "UVC_GetCount"), &g_registeredEntry);  // bound stays bound
    FreeModule(m);
    EXPECT_EQ(LoadedModuleCount(), before);

    m = LoadModule(L".", L"RvcLib.dll");  // the file again
    ASSERT_NE(m, nullptr);
    // With the registration gone, the file is loaded, so the entry is a real address and not the
    // registered one.
    EXPECT_NE(ModuleEntry(m, "UVC_GetCount"), &g_registeredEntry);
    FreeModule(m);
}

TEST(ModuleTest, DriverModulesComeFromTheMachineOrFromThisProcess) {
    testing_support::TempFolder folder;
    testing_support::CurrentFolderScope inFolder(folder.path());
    fs::copy_file(fs::path(TEST_RVCLIB_DIR) / "RvcLib.dll", "RvcLib.dll");
    {
        // A real machine: no driver folder, and never the current folder.
        testing_support::MachineScope real("");
        EXPECT_EQ(DriverFolder(), L"");
        // RvcLib.dll sits in the current folder but is not found, because with no machine there is
        // no driver folder to search.
        EXPECT_EQ(LoadDriverModule(L"RvcLib.dll"), nullptr);

        // A registered library is found by LoadDriverModule even on the real machine; once
        // unregistered, the same name fails again.
        RegisterModule(L"drv.dll", [](const char*) -> void* { return &g_registeredEntry; });
        Module* m = LoadDriverModule(L"drv.dll");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(ModuleEntry(m, "any"), &g_registeredEntry);
        FreeModule(m);
        UnregisterModule(L"drv.dll");
        EXPECT_EQ(LoadDriverModule(L"drv.dll"), nullptr);
    }
    testing_support::MachineScope machine(folder / "machine");
    EXPECT_EQ(NativePath(DriverFolder()), folder / "machine/system");
    // The driver folder is named before it exists, and loading fails until the file is copied into
    // it.
    EXPECT_EQ(LoadDriverModule(L"RvcLib.dll"), nullptr);
    fs::create_directories(folder / "machine/system");
    fs::copy_file(fs::path(TEST_RVCLIB_DIR) / "RvcLib.dll", folder / "machine/system/RvcLib.dll");
    Module* m = LoadDriverModule(L"RvcLib.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(ModuleEntry(m, "UVC_GetCount"), nullptr);
    FreeModule(m);
    // A driver name carrying a path is refused, as it is by LoadModule.
    EXPECT_EQ(LoadDriverModule(L"system/RvcLib.dll"), nullptr);
}

TEST(ModuleTest, ALibraryNamesItselfByAnAddressInIt) {
    testing_support::TempFolder folder;
    fs::copy_file(fs::path(TEST_RVCLIB_DIR) / "RvcLib.dll", folder / "Renamed.dll");
    Module* m = LoadModule(Utf8ToWide(folder.path()), L"Renamed.dll");
    ASSERT_NE(m, nullptr);
    // The name comes from the file that contains the address, so the copy's new name is returned.
    EXPECT_EQ(FileNameHolding(ModuleEntry(m, "UVC_GetCount")), L"Renamed.dll");
    FreeModule(m);
    // An address inside the test program names the running executable, read from /proc/self/exe
    // and turned into system path form.
    EXPECT_EQ(FileNameHolding(reinterpret_cast<void*>(&LoadedModuleCount)),
              SystemPath(fs::read_symlink("/proc/self/exe").filename().string()));
    EXPECT_EQ(FileNameHolding(nullptr), L"");
}

}  // namespace
}  // namespace platform
