// The simulated machine's displays as the three simulated graphics drivers see them: adapters,
// each with the displays its driver lists, and behind one display the dock's hub chips. A
// simulated driver is a thin translation of its vendor's calls onto this: it finds a display by
// its own IDs and carries I2C-over-AUX and native AUX transfers there. Thread-safe: transfers are
// serialised; change adapters and displays only while no transfer runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "sim/hub_dock.h"

namespace sim {

// The kind of output; each driver names it by its own type code unless a display gives one.
enum class Connector { Dp, EmbeddedDp, Hdmi, Dvi, Crt, LocalPanel, ExternalPanel, Tv, Unknown };
const char* ConnectorName(Connector c);  // "dp", "edp", "hdmi", ...
std::optional<Connector> ConnectorFromName(const std::string& name);

// What answers on a display's AUX channel.
enum class Behind {
    Nothing,     // writes are taken, reads bring nothing back (NACK)
    BadAck,      // writes are taken, every read gives `reply` (default: a framed NACK, 03 0B)
    FailWrites,  // writes fail (Wire::Fail with `failCode`), reads NACK
    Dock,        // the dock's hub chips (`dock`)
};
const char* BehindName(Behind b);
std::optional<Behind> BehindFromName(const std::string& name);

struct Display {
    uint32_t id = 0;  // the ID the driver reports for it (Intel display ID, NVAPI display ID, ...)
    Connector connector = Connector::Dp;
    std::optional<int32_t> vendorType{};  // the driver's own type code, in place of the connector's
    bool attached = true;
    Behind behind = Behind::Nothing;
    int failCode = 0;  // FailWrites: the vendor status a failed write reports (0: the driver's)
    std::shared_ptr<HubDock> dock{};  // Behind::Dock
    std::vector<uint8_t> reply{};     // Behind::BadAck: the reply as it stands on the wire
    // A vendor driver's own values by name, prefixed with its vendor ("nv.", "adl."); see
    // sim/README.md for the names each driver reads.
    std::map<std::string, int64_t> extra{};

    int64_t Extra(const std::string& key, int64_t fallback = 0) const;
};

struct Adapter {
    std::wstring deviceName;   // the OS's display device name ("\\.\DISPLAY1")
    std::wstring description;  // its device string, the adapter's name ("Intel(R) UHD Graphics")
    std::vector<Display> displays;
    std::map<std::string, int64_t> extra;  // as Display::extra

    int64_t Extra(const std::string& key, int64_t fallback = 0) const;
};

// A display by its place: adapter index and display index on that adapter.
struct DisplayRef {
    size_t adapter = 0;
    size_t display = 0;
    bool operator<(const DisplayRef& o) const {
        return adapter != o.adapter ? adapter < o.adapter : display < o.display;
    }
};

class DisplayTopology {
  public:
    DisplayTopology() = default;
    explicit DisplayTopology(std::vector<Adapter> adapters) : adapters_(std::move(adapters)) {}
    DisplayTopology(const DisplayTopology&) = delete;
    DisplayTopology& operator=(const DisplayTopology&) = delete;

    std::vector<Adapter>& Adapters() { return adapters_; }
    const std::vector<Adapter>& Adapters() const { return adapters_; }
    // Appends an adapter or a display; references stay valid until the next append.
    Adapter& AddAdapter(std::wstring deviceName, std::wstring description);
    Display& AddDisplay(size_t adapter, Display display);
    // A DisplayPort display with `dock` behind it, attached.
    Display& AddDock(size_t adapter, uint32_t id, std::shared_ptr<HubDock> dock);

    const Display* At(DisplayRef ref) const;
    // The first display with this ID, adapters in order.
    std::optional<DisplayRef> Find(uint32_t id) const;
    // The dock behind the first display that has one; null when none.
    std::shared_ptr<HubDock> Dock() const;

    // One I2C-over-AUX request to the device at the 8-bit DDC address: written bytes gather
    // until the request that ends the transaction (`last`), then go to the device as one
    // DDC/CI message. A deferred last request leaves the gathered bytes, so it can be sent again;
    // a request to another address starts a new message (what was gathered never reaches it).
    Transfer I2cWrite(DisplayRef ref, uint8_t ddcAddr, const uint8_t* data, size_t len, bool last);
    // Reads stream the device's pending reply: the first read fetches a whole reply, later reads
    // go on where the last stopped until it is used up (or a write starts a new message);
    // bytes past its end read 0xFF.
    Transfer I2cRead(DisplayRef ref, uint8_t ddcAddr, uint8_t* out, size_t len);
    // The read transaction ended: what is left of the pending reply is dropped, so the next read
    // fetches a new one.
    void EndI2cRead(DisplayRef ref);
    Transfer NativeRead(DisplayRef ref, uint32_t dpcdAddr, uint8_t* out, size_t len);
    Transfer NativeWrite(DisplayRef ref, uint32_t dpcdAddr, const uint8_t* data, size_t len);

  private:
    struct Link {  // one display's I2C transaction in progress
        std::vector<uint8_t> gathered;
        uint8_t gatheredAddr = 0;
        std::vector<uint8_t> reply;
        size_t replyPos = 0;
        uint8_t replyAddr = 0;
    };

    std::vector<Adapter> adapters_;
    // Held across the dock's transfers, which take time on the clock.
    platform::Mutex mutex_;
    std::map<DisplayRef, Link> links_;
};

// The machine folder's displays (layout in sim/README.md): displays.txt, display_devices.txt
// (what the OS's display enumeration reports) and the dock's state under dock/.
bool SaveTopology(const DisplayTopology& topology, const std::string& machine);
// The dock behind Behind::Dock displays (all share the one dock) comes from dock/, or is
// DockConfig::Default() when none was saved; its Port#1 is powered by dock/gpio.txt. Null when
// displays.txt is missing or malformed.
std::unique_ptr<DisplayTopology> LoadTopology(const std::string& machine);
// The dock's state alone (a driver saves it after a run); false when there is no dock.
bool SaveDock(const DisplayTopology& topology, const std::string& machine);
// The topology of the machine named by DOCKUPDATE_MACHINE; null when none is set or readable.
std::unique_ptr<DisplayTopology> LoadMachineTopology();

}  // namespace sim
