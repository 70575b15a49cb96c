/*
 * Holds the adapters and their displays, carries DDC and DPCD traffic to the hub dock behind a
 * display, and reads and writes the machine's text description of them. I2cWrite gathers a split
 * write per display in a Link until the last piece, then hands the whole message to the dock.
 * I2cRead fetches one reply from the dock, or from a display's canned reply, and hands it out in
 * pieces until it is used up or another address is read. Every transfer holds the topology's
 * mutex. LoadTopology gives all dock displays one shared HubDock, whose state SaveDock writes
 * back.
 */
#include "sim/display_topology.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine.h"
#include "platform/text.h"
#include "sim/ddcci.h"
#include "sim/dock_state.h"
#include "sim/outside/dock_state.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// ConnectorName indexes this by the enum's value and FromName casts the position back, so the
// order must follow Connector's values.
const char* const kConnectorNames[] = {"dp",         "edp",           "hdmi", "dvi",    "crt",
                                       "localpanel", "externalpanel", "tv",   "unknown"};
// Ordered by Behind's values, like the connector table; these are the names the text file stores.
const char* const kBehindNames[] = {"nothing", "badack", "failwrites", "dock"};

// Exact, case-sensitive match. The position found becomes the enum value, and an unknown name
// gives nullopt.
template <class E, size_t N>
std::optional<E> FromName(const char* const (&names)[N], const std::string& name) {
    for (size_t i = 0; i < N; ++i) {
        if (name == names[i]) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

int64_t ExtraOf(const std::map<std::string, int64_t>& extra, const std::string& key,
                int64_t fallback) {
    const auto it = extra.find(key);
    return it == extra.end() ? fallback : it->second;
}

Transfer Nack() {
    return {Wire::Nack, 0, 0};
}

// Nothing to write to, or a display whose writes fail.
std::optional<Transfer> WriteRefused(const Display* d) {
    if (d == nullptr) {
        return Nack();
    }
    // A FailWrites display fails with the code its fail= field set, not with a NACK.
    if (d->behind == Behind::FailWrites) {
        return Transfer{Wire::Fail, 0, d->failCode};
    }
    return std::nullopt;
}

bool ParseNumber(const std::string& text, int64_t* out) {
    // Empty text is refused first: strtoll would consume nothing yet leave end at the terminator,
    // which would read as a valid 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    *out = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0';
}

std::vector<std::string> SplitTabs(const std::string& line) {
    // getline drops a trailing empty field, so "a\tb\t" gives two fields, while "a\t\tb" keeps its
    // empty middle field. An empty line gives no fields.
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) {
        fields.push_back(f);
    }
    return fields;
}

void WriteExtra(std::ostream& out, const std::map<std::string, int64_t>& extra) {
    // Writes each extra as a tab and key=value, in the map's key order; LoadTopology reads such
    // unknown keys back as numbers.
    for (const auto& [key, value] : extra) {
        out << '\t' << key << '=' << value;
    }
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    // Two uppercase digits per byte, no separators: {0x6E, 0x05} gives "6E05", which ParseHexBytes
    // reads back.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
    // Refuses empty, odd-length or non-hex text before touching out, so a refused value leaves the
    // earlier bytes in place.
    if (text.empty() || text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        return false;
    }
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        out->push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

std::string DockFolderOf(const std::string& machine) {
    return outside::DockFolder(machine).string();
}

}  // namespace

const char* ConnectorName(Connector c) {
    // No range check: c must be a value the table covers.
    return kConnectorNames[static_cast<size_t>(c)];
}
std::optional<Connector> ConnectorFromName(const std::string& name) {
    return FromName<Connector>(kConnectorNames, name);
}
const char* BehindName(Behind b) {
    return kBehindNames[static_cast<size_t>(b)];
}
std::optional<Behind> BehindFromName(const std::string& name) {
    return FromName<Behind>(kBehindNames, name);
}

// A key the file did not set gives the caller's fallback, not zero.
int64_t Display::Extra(const std::string& key, int64_t fallback) const {
    return ExtraOf(extra, key, fallback);
}
int64_t Adapter::Extra(const std::string& key, int64_t fallback) const {
    return ExtraOf(extra, key, fallback);
}

// The new adapter has no displays. Its position, Adapters().size() - 1, is the index AddDisplay
// takes.
Adapter& DisplayTopology::AddAdapter(std::wstring deviceName, std::wstring description) {
    Adapter& a = adapters_.emplace_back();
    a.deviceName = std::move(deviceName);
    a.description = std::move(description);
    return a;
}

Display& DisplayTopology::AddDisplay(size_t adapter, Display display) {
    // at() throws std::out_of_range for an adapter index past the end, so a display can only join
    // an existing adapter.
    return adapters_.at(adapter).displays.emplace_back(std::move(display));
}

Display& DisplayTopology::AddDock(size_t adapter, uint32_t id, std::shared_ptr<HubDock> dock) {
    // Connector, attachment and the other fields keep Display's defaults; only id, behind and the
    // dock are set.
    Display d;
    d.id = id;
    d.behind = Behind::Dock;
    d.dock = std::move(dock);
    return AddDisplay(adapter, std::move(d));
}

const Display* DisplayTopology::At(DisplayRef ref) const {
    // Null for a position off either end; every transfer method then treats the display as missing
    // and NACKs.
    if (ref.adapter >= adapters_.size() || ref.display >= adapters_[ref.adapter].displays.size()) {
        return nullptr;
    }
    return &adapters_[ref.adapter].displays[ref.display];
}

// Searches adapter by adapter, display by display, and gives the first match, so a later display
// with the same id is never found.
std::optional<DisplayRef> DisplayTopology::Find(uint32_t id) const {
    for (size_t a = 0; a < adapters_.size(); ++a) {
        const auto& displays = adapters_[a].displays;
        for (size_t d = 0; d < displays.size(); ++d) {
            if (displays[d].id == id) {
                return DisplayRef{a, d};
            }
        }
    }
    return std::nullopt;
}

std::shared_ptr<HubDock> DisplayTopology::Dock() const {
    // LoadTopology shares one HubDock among all dock displays, so the first one with a dock object
    // yields the dock SaveDock writes.
    for (const Adapter& a : adapters_) {
        for (const Display& d : a.displays) {
            if (d.behind == Behind::Dock && d.dock) {
                return d.dock;
            }
        }
    }
    return nullptr;
}

Transfer DisplayTopology::I2cWrite(DisplayRef ref, uint8_t ddcAddr, const uint8_t* data, size_t len,
                                   bool last) {
    std::lock_guard lock(mutex_);
    const Display* d = At(ref);
    // The refusal comes before any link is touched, so a refused piece leaves bytes gathered
    // earlier in place.
    if (const auto refused = WriteRefused(d)) {
        return *refused;
    }
    // links_[ref] makes an empty link on first use. Any write drops a reply still being read, so
    // the next read asks the dock afresh.
    Link& link = links_[ref];
    link.reply.clear();
    // A piece that is not the last is only gathered and reported as success. Pieces of 16, 16 and
    // 4 bytes reach the dock once, as one 36-byte message.
    if (!last) {
        link.gathered.insert(link.gathered.end(), data, data + len);
        return {};
    }
    // Any display other than a dock with a dock object takes the write and discards it, reporting
    // success.
    if (d->behind != Behind::Dock || !d->dock) {
        link.gathered.clear();
        return {};
    }
    std::vector<uint8_t> message = link.gathered;
    message.insert(message.end(), data, data + len);
    const Transfer t = d->dock->DdcWrite(ddcAddr, message.data(), message.size());
    // A deferred write keeps the gathered part, so sending the last piece again rebuilds and
    // retries the whole message.
    if (t.wire != Wire::Defer) {
        link.gathered.clear();
    }
    return t;
}

Transfer DisplayTopology::I2cRead(DisplayRef ref, uint8_t ddcAddr, uint8_t* out, size_t len) {
    std::lock_guard lock(mutex_);
    const Display* d = At(ref);
    // No reply can come here: no display, nothing behind it, a failing display, or a dock display
    // without a dock object.
    if (d == nullptr || d->behind == Behind::Nothing || d->behind == Behind::FailWrites ||
        (d->behind == Behind::Dock && !d->dock)) {
        return Nack();
    }
    Link& link = links_[ref];
    // A read ends any write being gathered; its pieces are dropped.
    link.gathered.clear();
    // A new reply is fetched only when the last one is used up or another address is named;
    // otherwise reading continues where the previous read stopped.
    if (link.replyPos >= link.reply.size() || link.replyAddr != ddcAddr) {
        uint8_t reply[kMaxReply];
        size_t n = 0;
        // A bad-ack display answers with its canned bytes as they stand, cut to kMaxReply, or with
        // a framed NACK payload when it has none. Any other display reaching here is a dock with
        // its object.
        if (d->behind == Behind::BadAck && !d->reply.empty()) {
            n = std::min(d->reply.size(), sizeof reply);
            std::copy_n(d->reply.begin(), n, reply);
        } else if (d->behind == Behind::BadAck) {
            n = FrameReply(ddcAddr, kNackPayload, reply);
        } else {
            const Transfer t = d->dock->DdcRead(ddcAddr, reply, sizeof reply, &n);
            // A failed dock read is passed on with the link unchanged, so the next read fetches
            // again.
            if (!t.ok()) {
                return t;
            }
        }
        link.reply.assign(reply, reply + n);
        link.replyPos = 0;
        link.replyAddr = ddcAddr;
    }
    // Past the reply's end the rest is filled with 0xFF. A 3-byte null reply read with len 5 gives
    // its 3 bytes and two 0xFF, and the next read fetches a new reply.
    const size_t take = std::min(len, link.reply.size() - link.replyPos);
    std::copy_n(link.reply.begin() + static_cast<std::ptrdiff_t>(link.replyPos), take, out);
    std::fill(out + take, out + len, 0xFF);
    link.replyPos += take;
    return {};
}

void DisplayTopology::EndI2cRead(DisplayRef ref) {
    // Drops what is left of the reply so the next read fetches afresh; gathered write bytes and
    // replyAddr stay.
    std::lock_guard lock(mutex_);
    Link& link = links_[ref];
    link.reply.clear();
    link.replyPos = 0;
}

Transfer DisplayTopology::NativeRead(DisplayRef ref, uint32_t dpcdAddr, uint8_t* out, size_t len) {
    std::lock_guard lock(mutex_);
    // Native DPCD access exists only through a dock, so every other display, a failing one
    // included, NACKs a read.
    const Display* d = At(ref);
    if (d == nullptr || d->behind != Behind::Dock || !d->dock) {
        return Nack();
    }
    return d->dock->NativeRead(dpcdAddr, out, len);
}

Transfer DisplayTopology::NativeWrite(DisplayRef ref, uint32_t dpcdAddr, const uint8_t* data,
                                      size_t len) {
    std::lock_guard lock(mutex_);
    const Display* d = At(ref);
    // FailWrites is checked before the dock test, so a failing display reports its code rather
    // than the NACK other non-dock displays give.
    if (const auto refused = WriteRefused(d)) {
        return *refused;
    }
    if (d->behind != Behind::Dock || !d->dock) {
        return Nack();
    }
    return d->dock->NativeWrite(dpcdAddr, data, len);
}

bool SaveTopology(const DisplayTopology& topology, const std::string& machine) {
    std::error_code ec;
    // The folder error is ignored here; a failed folder shows up as an unopened stream, checked
    // after writing.
    fs::create_directories(machine, ec);
    std::ofstream displays(fs::path(machine) / "displays.txt", std::ios::trunc);
    std::ofstream devices(fs::path(machine) / "display_devices.txt", std::ios::trunc);
    for (const Adapter& a : topology.Adapters()) {
        const std::string name = platform::WideToUtf8(a.deviceName);
        const std::string description = platform::WideToUtf8(a.description);
        displays << "adapter\tname=" << name << "\tdescription=" << description;
        WriteExtra(displays, a.extra);
        displays << '\n';
        devices << name << '\t' << description << '\n';
        for (const Display& d : a.displays) {
            // The id goes out as uppercase hex with 0x, which ParseNumber's base 0 reads back.
            // std::dec restores decimal for the fields that follow.
            displays << "display\tid=0x" << std::hex << std::uppercase << d.id << std::dec
                     << "\tconnector=" << ConnectorName(d.connector)
                     << "\tattached=" << (d.attached ? 1 : 0)
                     << "\tbehind=" << BehindName(d.behind);
            // Optional fields are written only when set, so a reload keeps them unset: no type,
            // fail 0, no reply.
            if (d.vendorType) {
                displays << "\ttype=" << *d.vendorType;
            }
            if (d.failCode != 0) {
                displays << "\tfail=" << d.failCode;
            }
            if (!d.reply.empty()) {
                displays << "\treply=" << HexBytes(d.reply);
            }
            WriteExtra(displays, d.extra);
            displays << '\n';
        }
    }
    // Stream state is checked only after all writing, so a failed open or write gives false. The
    // dock's state is saved only when there is a dock, and its result decides.
    if (!displays || !devices) {
        return false;
    }
    return !topology.Dock() || SaveDock(topology, machine);
}

bool SaveDock(const DisplayTopology& topology, const std::string& machine) {
    const std::shared_ptr<HubDock> dock = topology.Dock();
    // False when no display has a dock; otherwise the state goes to the machine's dock folder,
    // created if needed.
    if (!dock) {
        return false;
    }
    const std::string folder = DockFolderOf(machine);
    std::error_code ec;
    fs::create_directories(folder, ec);
    return SaveDockState(dock->State(), folder);
}

std::unique_ptr<DisplayTopology> LoadTopology(const std::string& machine) {
    std::ifstream in(fs::path(machine) / "displays.txt");
    // Without displays.txt there is no topology, and the caller gets null.
    if (!in) {
        return nullptr;
    }
    auto topology = std::make_unique<DisplayTopology>();
    std::shared_ptr<HubDock> dock;
    for (std::string line; std::getline(in, line);) {
        // Accepts CR LF line ends.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> fields = SplitTabs(line);
        // Blank lines and lines whose first field starts with # are skipped.
        if (fields.empty() || fields[0].empty() || fields[0][0] == '#') {
            continue;
        }
        const bool isAdapter = fields[0] == "adapter";
        // Any other first word, or a display line before the first adapter line, rejects the whole
        // file.
        if (!isAdapter && (fields[0] != "display" || topology->Adapters().empty())) {
            return nullptr;
        }
        Adapter adapter;
        Display display;
        for (size_t i = 1; i < fields.size(); ++i) {
            const size_t eq = fields[i].find('=');
            // Every field after the first must be key=value; a bare word rejects the file.
            if (eq == std::string::npos) {
                return nullptr;
            }
            const std::string key = fields[i].substr(0, eq);
            const std::string value = fields[i].substr(eq + 1);
            int64_t number = 0;
            // A text key with an unusable value falls through to the numeric test. So connector=5
            // lands in extra, while connector=vga rejects the file.
            const bool numeric = ParseNumber(value, &number);
            if (isAdapter && key == "name") {
                adapter.deviceName = platform::Utf8ToWide(value);
            } else if (isAdapter && key == "description") {
                adapter.description = platform::Utf8ToWide(value);
            } else if (!isAdapter && key == "connector" && ConnectorFromName(value)) {
                display.connector = *ConnectorFromName(value);
            } else if (!isAdapter && key == "behind" && BehindFromName(value)) {
                display.behind = *BehindFromName(value);
            } else if (!isAdapter && key == "reply" && ParseHexBytes(value, &display.reply)) {
            } else if (!numeric) {
                return nullptr;
            } else if (!isAdapter && key == "id") {
                display.id = static_cast<uint32_t>(number);
            } else if (!isAdapter && key == "attached") {
                display.attached = number != 0;
            } else if (!isAdapter && key == "type") {
                display.vendorType = static_cast<int32_t>(number);
            } else if (!isAdapter && key == "fail") {
                display.failCode = static_cast<int>(number);
            } else {
                (isAdapter ? adapter.extra : display.extra)[key] = number;
            }
        }
        if (isAdapter) {
            topology->Adapters().push_back(std::move(adapter));
            continue;
        }
        if (display.behind == Behind::Dock) {
            // The first dock display builds the one HubDock, from the saved dock state or the
            // default config. Later dock displays share it.
            if (!dock) {
                DockConfig config =
                    LoadDockState(DockFolderOf(machine)).value_or(DockConfig::Default());
                // The lambda reads the dock GPIO each time it is called, not once at load.
                config.port1Powered = [machine] { return outside::ReadDockGpio(machine); };
                dock = std::make_shared<HubDock>(config);
            }
            display.dock = dock;
        }
        // A display joins the last adapter read above it.
        topology->AddDisplay(topology->Adapters().size() - 1, std::move(display));
    }
    return topology;
}

std::unique_ptr<DisplayTopology> LoadMachineTopology() {
    const std::string machine = platform::SimulatedMachineFolder();
    // Null when no simulated machine folder is set.
    return machine.empty() ? nullptr : LoadTopology(machine);
}

}  // namespace sim
