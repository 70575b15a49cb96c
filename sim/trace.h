// The record of every transfer the dock saw, for tests and for debugging from outside.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/faults.h"

namespace sim {

enum class Wire { Ack, Nack, Defer, Fail };

struct TraceEntry {
    TransferKind kind;
    uint32_t address;            // DDC address or DPCD address
    std::vector<uint8_t> bytes;  // written, or delivered by a read
    Unit unit;                   // the chip it reached (None: nobody answered)
    Wire wire;
    int result;       // with Wire::Fail
    uint64_t timeUs;  // virtual time when it ended
    std::thread::id thread;
};

const char* KindName(TransferKind kind);
const char* WireName(Wire wire);
const char* UnitName(Unit unit);

// One line: time in microseconds, thread number, kind, address, chip, outcome, bytes in hex.
std::string FormatTraceLine(const TraceEntry& e, int threadNumber);
// Writes one line per entry; threads are numbered in order of first appearance. False on error.
bool WriteTraceFile(const std::vector<TraceEntry>& trace, const std::string& path);

}  // namespace sim
