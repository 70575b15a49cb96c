/*
 * Checks the simulated graphics driver's CUI interface against a fixed topology. It covers how
 * request records are validated before anything reaches the dock, how injected answers replace the
 * display's, how displays are listed, how creation can fail and when the last release fires, and
 * what is kept with recording off. The fixture builds the topology, creates one interface instance
 * and releases it at teardown. Run sends one record through GetData or SetData and returns the
 * status the driver wrote.
 */
#include "sim/intel_driver.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"

namespace {

using Method = sim::IntelDriver::Method;

// A request record written by its fields' offsets (the large one has 12 reserved bytes after the
// port).
std::vector<uint8_t> Record(bool lsPcon, uint32_t display, uint32_t command, uint32_t length,
                            uint32_t address) {
    // The small record is 32 bytes and the large one 160, all fields little-endian 32-bit. The
    // display or port sits at offset 0 in both. The large record's other fields move 12 bytes on,
    // putting command at 16, length at 20 and address at 24.
    std::vector<uint8_t> r(lsPcon ? 160 : 32);
    const size_t shift = lsPcon ? 12 : 0;
    const auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            r[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    put(0, display);
    put(shift + 4, command);
    put(shift + 8, length);
    put(shift + 12, address);
    return r;
}

class IntelDriverTest : public ::testing::Test {
  protected:
    // The topology has one adapter holding a dock display 0x100, an unattached HDMI display 0x101,
    // a dock on port 13 marked as LS-PCON, and a TV display 0x102 with vendor type 9.
    IntelDriverTest() {
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"One");
        topology.AddDock(0, 0x100, dock);
        topology.AddDisplay(0, {.id = 0x101, .connector = sim::Connector::Hdmi, .attached = false});
        sim::Display& port = topology.AddDock(0, 13, dock);
        port.extra[sim::kLsPconExtra] = 1;
        topology.AddDisplay(0, {.id = 0x102, .connector = sim::Connector::Tv, .vendorType = 9});
        void* object = nullptr;
        EXPECT_EQ(driver.Create(platform::kCuiInterfaceId, &object), platform::kComOk);
        cui = static_cast<platform::CuiExternal*>(object);
    }
    ~IntelDriverTest() override { cui->Release(); }

    uint32_t Run(Method method, const platform::Guid& id, std::vector<uint8_t> record,
                 uint32_t size = 0) {
        // 0xDEAD reveals a status the driver never wrote.
        uint32_t status = 0xDEAD;
        // A non-zero size overrides the length passed to the driver, and the buffer is padded when
        // that size is larger. This lets the "small record" case send a 32-byte buffer declared as
        // 31 bytes.
        const uint32_t n = size ? size : static_cast<uint32_t>(record.size());
        record.resize(std::max<size_t>(record.size(), n));
        const platform::HResult hr = method == Method::GetData
                                         ? cui->GetData(id, n, record.data(), &status)
                                         : cui->SetData(id, n, record.data(), &status);
        EXPECT_EQ(hr, platform::kComOk);
        return status;
    }

    platform::VirtualClockScope clock;
    std::shared_ptr<sim::HubDock> dock = std::make_shared<sim::HubDock>();
    sim::DisplayTopology topology;
    sim::IntelDriver driver{topology};
    platform::CuiExternal* cui = nullptr;
};

TEST_F(IntelDriverTest, RecordsAreCheckedBeforeAnythingIsCarried) {
    const platform::Guid& aux = platform::kCuiAuxRequestId;
    const platform::Guid& lsPcon = platform::kCuiLsPconAuxRequestId;
    const platform::Guid other = {1, 2, 3, {4}};
    struct Case {
        const char* name;
        Method method;
        const platform::Guid* id;
        std::vector<uint8_t> record;
        uint32_t size;
        uint32_t status;
    };
    // Expected statuses: 0 for the two good reads; 5 for an unknown data ID; 4 when the record
    // size does not suit the ID; 0x36 for these commands through SetData; 0x45 for lengths 0 and
    // 17; 8 for an unknown display or a display and ID that do not go together; 0x47 for an
    // unattached display.
    const Case cases[] = {
        {"native read", Method::GetData, &aux, Record(false, 0x100, 9, 4, 0x100), 0, 0},
        {"LS-PCON port", Method::GetData, &lsPcon, Record(true, 13, 9, 4, 0x100), 0, 0},
        {"unknown data ID", Method::GetData, &other, Record(false, 0x100, 9, 4, 0x100), 0, 5},
        {"small record", Method::GetData, &aux, Record(false, 0x100, 9, 4, 0x100), 31, 4},
        {"large record as ordinary", Method::GetData, &aux, Record(true, 13, 9, 4, 0x100), 0, 4},
        {"ordinary record as LS-PCON", Method::GetData, &lsPcon, Record(false, 13, 9, 4, 0x100), 0,
         4},
        {"read command through set", Method::SetData, &aux, Record(false, 0x100, 9, 4, 0x100), 0,
         0x36},
        {"command 2", Method::SetData, &aux, Record(false, 0x100, 2, 4, 0x6E), 0, 0x36},
        {"size 0", Method::GetData, &aux, Record(false, 0x100, 9, 0, 0x100), 0, 0x45},
        {"size 17", Method::GetData, &aux, Record(false, 0x100, 9, 17, 0x100), 0, 0x45},
        {"no such display", Method::GetData, &aux, Record(false, 0x999, 9, 4, 0x100), 0, 8},
        {"display not attached", Method::GetData, &aux, Record(false, 0x101, 9, 4, 0x100), 0, 0x47},
        {"LS-PCON port through the small record", Method::GetData, &aux,
         Record(false, 13, 9, 4, 0x100), 0, 8},
        {"display through the large record", Method::GetData, &lsPcon,
         Record(true, 0x100, 9, 4, 0x100), 0, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.method, *c.id, c.record, c.size), c.status) << c.name;
    }
    EXPECT_EQ(dock->Trace().size(), 2u);  // only the two good reads reached the dock

    // Once the adapter is marked as having no LS-PCON, the LS-PCON ID is answered like an unknown
    // ID, with status 5.
    topology.Adapters()[0].extra[sim::kNoLsPconExtra] = 1;
    EXPECT_EQ(Run(Method::GetData, lsPcon, Record(true, 13, 9, 4, 0x100)), 5u);
}

TEST_F(IntelDriverTest, InjectionsReplaceTheDisplaysAnswer) {
    // The first injection answers two GetData calls with status 70. The second matches command 8
    // and makes the call itself fail while writing status 0.
    driver.Inject({.status = 70, .times = 2, .method = Method::GetData});
    driver.Inject({.status = 0, .result = platform::kComFail, .command = 8u});
    const auto read = Record(false, 0x100, 9, 4, 0x100);
    EXPECT_EQ(Run(Method::GetData, platform::kCuiAuxRequestId, read), 70u);
    EXPECT_EQ(Run(Method::GetData, platform::kCuiAuxRequestId, read), 70u);
    // With the first injection used up, the third read reaches the display.
    EXPECT_EQ(Run(Method::GetData, platform::kCuiAuxRequestId, read), 0u);
    auto write = Record(false, 0x100, 8, 1, 0x100);
    uint32_t status = 7;
    EXPECT_EQ(cui->SetData(platform::kCuiAuxRequestId, 32, write.data(), &status),
              platform::kComFail);
    EXPECT_EQ(status, 0u);
    // Only that third read reaches the dock; injected answers never do.
    EXPECT_EQ(dock->Trace().size(), 1u);
    const auto calls = driver.Calls();
    // All four calls are recorded, injected ones included, together with the calling thread.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].status, 70u);
    EXPECT_EQ(calls[3].command, 8u);
    EXPECT_EQ(calls[3].thread, std::this_thread::get_id());
}

TEST_F(IntelDriverTest, DisplaysListedPerAdapterWithoutTheLsPconPorts) {
    struct Listed {
        uint32_t id, type, status;
    };
    std::vector<Listed> listed;
    uint32_t id = 0, type = 0, status = 0;
    // EnumDisplay returns 0 as long as index i names a display on that adapter.
    for (uint32_t i = 0; cui->EnumDisplay(L"\\\\.\\DISPLAY1", i, &id, &type, &status) == 0; ++i) {
        listed.push_back({id, type, status});
    }
    // Three displays are listed, 0x100, 0x101 and 0x102, and the LS-PCON port 13 is left out.
    // 0x100 is type 7 with status 2, the unattached HDMI display is type 5 with status 0, and the
    // TV display's type is its vendor type 9.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, 0x100u);
    EXPECT_EQ(listed[0].type, 7u);
    EXPECT_EQ(listed[0].status, 2u);
    EXPECT_EQ(listed[1].type, 5u);
    EXPECT_EQ(listed[1].status, 0u);
    EXPECT_EQ(listed[2].type, 9u);
    // An adapter name that is not in the topology gives a non-zero result.
    EXPECT_NE(cui->EnumDisplay(L"\\\\.\\DISPLAY9", 0, &id, &type, &status), 0);
}

TEST_F(IntelDriverTest, CreationFailuresAndTheLastRelease) {
    // object starts non-null so the test can see Create clear it on failure.
    void* object = &object;
    driver.FailCreate(platform::kComClassNotRegistered);
    EXPECT_EQ(driver.Create(platform::kCuiInterfaceId, &object), platform::kComClassNotRegistered);
    EXPECT_EQ(object, nullptr);
    // kComOk with the second flag set makes Create report success yet hand back a null object.
    driver.FailCreate(platform::kComOk, true);
    EXPECT_EQ(driver.Create(platform::kCuiInterfaceId, &object), platform::kComOk);
    EXPECT_EQ(object, nullptr);
    // Any interface ID other than the CUI one is refused.
    EXPECT_EQ(driver.Create(platform::kCuiAuxRequestId, &object), platform::kComNoInterface);

    int lastReleases = 0;
    driver.OnLastRelease([&] { ++lastReleases; });
    ASSERT_EQ(driver.Create(platform::kCuiInterfaceId, &object), platform::kComOk);
    // The two live instances are the fixture's and this one; the last-release callback fires only
    // when both are gone.
    EXPECT_EQ(driver.LiveInstances(), 2);
    static_cast<platform::CuiExternal*>(object)->Release();
    EXPECT_EQ(lastReleases, 0);
    cui->Release();
    EXPECT_EQ(lastReleases, 1);
    ASSERT_EQ(driver.Create(platform::kCuiInterfaceId, &object), platform::kComOk);
    cui = static_cast<platform::CuiExternal*>(object);  // released by the fixture
}

// With recording off the calls are carried and nothing is kept, but a call from a thread the
// instance does not belong to still counts.
TEST_F(IntelDriverTest, RecordingOffKeepsNoCallsAndStillCountsWrongThreads) {
    driver.SetRecording(false);
    // With recording off, a good call is still carried and returns kCuiOk.
    EXPECT_EQ(Run(Method::GetData, platform::kCuiAuxRequestId, Record(false, 0x100, 9, 4, 0x100)),
              sim::kCuiOk);
    // A call from another thread is refused with kComWrongThread and counted even though no calls
    // are kept.
    std::thread([&] {
        uint32_t status = 0;
        auto record = Record(false, 0x100, 9, 4, 0x100);
        EXPECT_EQ(cui->GetData(platform::kCuiAuxRequestId, 32, record.data(), &status),
                  platform::kComWrongThread);
    }).join();
    EXPECT_TRUE(driver.Calls().empty());
    EXPECT_EQ(driver.WrongThreadCalls(), 1);
    // ClearCalls also resets the wrong-thread count.
    driver.ClearCalls();
    EXPECT_EQ(driver.WrongThreadCalls(), 0);
}

}  // namespace
