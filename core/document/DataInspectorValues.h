#pragma once

#include "document/InspectorTimeTexts.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

// What the bytes at one offset mean, as fifteen texts. A field whose bytes
// do not all lie inside the buffer shows the dash.
struct DataInspectorValues {
    std::string binary;
    std::string int8;
    std::string uint8;
    std::string int16;
    std::string uint16;
    std::string int32;
    std::string uint32;
    std::string int64;
    std::string uint64;
    std::string float32;
    std::string float64;
    std::string asciiChar;
    std::string unixTime32;
    std::string ntfsFileTime64;
    std::string apfsTime64;

    static DataInspectorValues make(ByteView bytes, std::int64_t offset, bool bigEndian,
                                    const InspectorTimeTexts& times = InspectorTimeTexts::standard());

    bool operator==(const DataInspectorValues&) const = default;
};

// Shortest text that reads back to the same value; whole numbers keep ".0".
std::string shortestFloatText(float value);
std::string shortestFloatText(double value);

} // namespace kx
