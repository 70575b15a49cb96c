/*
 * Turns recorded transfers into text: the three name functions give each enum value a fixed label,
 * FormatTraceLine builds one line from an entry with them, and WriteTraceFile writes one line per
 * entry, numbering each thread by order of first appearance.
 */
#include "sim/trace.h"

#include <cstdio>
#include <fstream>

namespace sim {

const char* KindName(TransferKind kind) {
    switch (kind) {
        case TransferKind::DdcWrite:
            return "DdcWrite";
        case TransferKind::DdcRead:
            return "DdcRead";
        case TransferKind::NativeRead:
            return "NativeRead";
        case TransferKind::NativeWrite:
            return "NativeWrite";
    }
    // Reached only for a value outside the enum.
    return "?";
}

const char* WireName(Wire wire) {
    switch (wire) {
        case Wire::Ack:
            return "ACK";
        case Wire::Nack:
            return "NACK";
        case Wire::Defer:
            return "DEFER";
        case Wire::Fail:
            return "FAIL";
    }
    return "?";
}

const char* UnitName(Unit unit) {
    switch (unit) {
        case Unit::Host:
            return "Host";
        case Unit::Port1:
            return "Port1";
        case Unit::Port2:
            return "Port2";
        // Unit::None and any other value print as "-".
        default:
            return "-";
    }
}

std::string FormatTraceLine(const TraceEntry& e, int threadNumber) {
    char head[128];
    const bool ddc = e.kind == TransferKind::DdcWrite || e.kind == TransferKind::DdcRead;
    // DDC addresses get two hex digits and DPCD addresses five, so DDC 0x6E shows as "6E" and DPCD
    // 0x200 as "00200".
    std::snprintf(head, sizeof head,
                  ddc ? "%12llu T%d %-11s %02X %-5s %s" : "%12llu T%d %-11s %05X %-5s %s",
                  static_cast<unsigned long long>(e.timeUs), threadNumber, KindName(e.kind),
                  static_cast<unsigned>(e.address), UnitName(e.unit), WireName(e.wire));
    std::string line = head;
    if (e.wire == Wire::Fail) {
        // The result follows the outcome with no space, as in "FAIL(-5)".
        line += "(" + std::to_string(e.result) + ")";
    }
    for (uint8_t b : e.bytes) {
        // Room for a space, two hex digits and the closing zero byte.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        line += hex;
    }
    return line;
}

bool WriteTraceFile(const std::vector<TraceEntry>& trace, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::thread::id> threads;
    for (const TraceEntry& e : trace) {
        int number = 1;
        // Linear search of the threads seen so far: threads A, B, A get numbers 1, 2, 1.
        while (number <= static_cast<int>(threads.size()) && threads[number - 1] != e.thread) {
            ++number;
        }
        if (number > static_cast<int>(threads.size())) {
            threads.push_back(e.thread);
        }
        out << FormatTraceLine(e, number) << '\n';
    }
    // False when the file could not be opened or any write failed.
    return static_cast<bool>(out);
}

}  // namespace sim
