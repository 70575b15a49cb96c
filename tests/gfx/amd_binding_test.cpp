// The AMD back end's binding of the display library, served in this process: the file names in
// order, each entry point, the context, and the balance of loads and frees, creates and
// destroys.
#include <functional>
#include <set>
#include <string>

#include "platform/module.h"
#include "tests/gfx/amd_fixture.h"

namespace amdtest {
namespace {

namespace adl = platform::adl;

using AmdBindingTest = AmdTest;

TEST_F(AmdBindingTest, TheFirstFileNameThenTheSecond) {
    const std::wstring first = adl::kLibraryNames[0];
    const std::wstring second = adl::kLibraryNames[1];
    struct Case {
        const char* name;
        std::function<void()> arrange;
        GfxResult result;
        const wchar_t* text;
        int creates;
    };
    // Neither: the contract test.
    const Case cases[] = {
        {"the first", [&] { library.Install(first); }, GFX_OK, L"", 1},
        {"the second", [&] { library.Install(second); }, GFX_OK, L"", 1},
        // The first name is taken although the second would bind.
        {"both",
         [&] {
             library.Install(first, {adl::kAdapterActiveGet});
             library.Install(second);
         },
         GFX_LIB_ERROR, L"Init handles... failed!", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfx::amd::ResetAmdBackEnd();
        library.Uninstall();
        c.arrange();
        const int creates = library.Creates();
        EXPECT_EQ(g_GfxLibAmd.Init(), c.result);
        EXPECT_EQ(g_GfxLibAmd.m_strVendor, L"AMD");
        EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), c.result == GFX_OK ? 0 : -2);
        EXPECT_EQ(g_GfxLibAmd.GetErrorText(), c.text);
        EXPECT_EQ(library.Creates() - creates, c.creates);
    }
}

TEST_F(AmdBindingTest, EachEntryPointLeftOut) {
    const int loaded = platform::LoadedModuleCount();
    for (size_t i = 0; i < std::size(adl::kEntryNames); ++i) {
        const char* entry = adl::kEntryNames[i];
        SCOPED_TRACE(entry);
        gfx::amd::ResetAmdBackEnd();
        library.Uninstall();
        library.Install(adl::kLibraryNames[0], {entry});
        EXPECT_EQ(g_GfxLibAmd.Init(), GFX_LIB_ERROR);
        EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -2);
        EXPECT_EQ(g_GfxLibAmd.GetErrorText(), i < 6    ? L"Init handles... failed!"
                                              : i == 6 ? L"Getting Native AUX ch... failed!"
                                                       : L"Getting DDC lock access... failed!");
        EXPECT_EQ(library.Creates(), 0);
        EXPECT_EQ(platform::LoadedModuleCount(), loaded + 1);  // left loaded until bound again
    }
    gfx::amd::ResetAmdBackEnd();
    EXPECT_EQ(platform::LoadedModuleCount(), loaded);
}

TEST_F(AmdBindingTest, TheContextIsCreatedWithTheMemoryCallback) {
    const int loaded = platform::LoadedModuleCount();
    library.Install();
    library.FailCreate(-1);
    EXPECT_EQ(g_GfxLibAmd.Init(), GFX_LIB_ERROR);
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -2);
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"Init ADL... failed!");
    EXPECT_EQ(platform::LoadedModuleCount(), loaded + 1);

    // Bound again: the library the failure left loaded is released first.
    library.FailCreate(0);
    EXPECT_EQ(g_GfxLibAmd.Init(), GFX_OK);
    EXPECT_EQ(platform::LoadedModuleCount(), loaded + 1);
    const std::vector<Call> creates = library.Calls(Entry::Create);
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[1].option, 1);
    EXPECT_EQ(creates[1].result, 0);
    // The failed Init's error stays kept until cleared.
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"Init ADL... failed!");
    EXPECT_EQ(library.Violations(), 0);  // a callback was given
}

TEST_F(AmdBindingTest, AFailingInitKeepsAnEarlierError) {
    EXPECT_EQ(g_GfxLibAmd.Init(), GFX_LIB_ERROR);
    library.Install(adl::kLibraryNames[0], {adl::kDdcBlockAccessGet});
    EXPECT_EQ(g_GfxLibAmd.Init(), GFX_LIB_ERROR);
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"Loading DLL... failed!");
    g_GfxLibAmd.ClearError();
    EXPECT_EQ(g_GfxLibAmd.Init(), GFX_LIB_ERROR);
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"Getting DDC lock access... failed!");
}

TEST_F(AmdBindingTest, InitThreeTimesThenTheEndBalancesEverything) {
    const int loaded = platform::LoadedModuleCount();
    library.Install();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(g_GfxLibAmd.Init(), GFX_OK);
        g_GfxLibAmd.Close();  // releases nothing: the library stays bound
        EXPECT_TRUE(library.Created());
    }
    EXPECT_EQ(library.Creates(), 3);
    EXPECT_EQ(library.Destroys(), 2);
    EXPECT_EQ(platform::LoadedModuleCount(), loaded + 1);
    {
        // The state is the back end's: any object's end releases it, as the global's does at
        // the program's end.
        GfxLibAmd another;
    }
    EXPECT_EQ(library.Destroys(), 3);
    EXPECT_FALSE(library.Created());
    EXPECT_EQ(platform::LoadedModuleCount(), loaded);
}

}  // namespace
}  // namespace amdtest
