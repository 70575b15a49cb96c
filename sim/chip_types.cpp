#include "sim/chip_types.h"

namespace sim {
namespace {

constexpr BranchId Id(const char (&s)[7]) {
    return {s[0], s[1], s[2], s[3], s[4], s[5]};
}

// Application IDs are any the system does not take for a ROM or boot code ("SRVNG" is matched
// on five bytes, so the Sorvin application must differ there too). Indexed by type - 1.
// clang-format off
const ChipTypeInfo kTypes[] = {
//   RAM     boot    flash base flash size boot blk mirror   signature        C802    8002    rev   application   boot code     ROM
    {0x1800, 0x1800, 0x400000, 0x80000, 0x1000, 0x1B503, Signature::Kvrt, 0x4917, 0x0000, 0x11, Id("QZ4917"), Id("KVRTBC"), Id("4917IR")},
    {0x1800, 0x1800, 0x400000, 0x80000, 0x1000, 0x1B503, Signature::Kvrt, 0x4953, 0x0000, 0x12, Id("QZ4953"), Id("KVRTBC"), Id("4917IR")},
    {0x1800, 0x1800, 0x400000, 0x40000, 0x2000, 0x10503, Signature::Srvn, 0x0000, 0x4310, 0x21, Id("SRVN43"), Id("SRVNBC"), Id("SRVNGR")},
    {0x1800, 0x1800, 0x400000, 0x40000, 0x2000, 0x1B503, Signature::Vlqn, 0x2630, 0x0000, 0x12, Id("VLQN26"), Id("VLQNBC"), Id("VLQNIR")},
    {0x0580, 0x1D00, 0x80000,  0x40000, 0x2000, 0x9503,  Signature::Tolm, 0x0000, 0x0564, 0x56, Id("Tzmo64"), Id("TzmoBC"), Id("TzmoIR")},
};
// clang-format on

}  // namespace

bool IsKnownType(ChipType type) {
    return type >= ChipType::Kivrat4917 && type <= ChipType::Ostrel;
}

const ChipTypeInfo& TypeInfo(ChipType type) {
    return kTypes[IsKnownType(type) ? static_cast<uint32_t>(type) - 1 : 2];
}

std::string_view SignatureText(Signature sig) {
    switch (sig) {
        case Signature::Srvn:
            return "SRVN";
        case Signature::Kvrt:
            return "KVRT";
        case Signature::Vlqn:
            return "VLQN";
        case Signature::Tolm:
            return "TOLM";
    }
    return "";
}

Signature SignatureOf(ChipType type) {
    return TypeInfo(type).signature;
}

namespace {
constexpr std::string_view kNames[] = {"",       "kivrat4917", "kivrat4953",
                                       "sorvin", "velquin",    "ostrel"};
}

std::string_view ChipTypeName(ChipType type) {
    const auto i = static_cast<uint32_t>(type);
    return i < std::size(kNames) ? kNames[i] : "";
}

ChipType ChipTypeFromName(std::string_view name) {
    for (uint32_t i = 1; i < std::size(kNames); ++i) {
        if (kNames[i] == name) {
            return static_cast<ChipType>(i);
        }
    }
    return ChipType::None;
}

}  // namespace sim
