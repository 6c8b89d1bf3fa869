#pragma once

#include "codeviews/A64RegisterSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// What the ARM64 register panel shows for one address.
struct A64RegisterPanelContent {
    using Row = MachineState::DisplayRow;
    static constexpr std::size_t maxStackRows = 16;

    std::optional<std::string> headerAddress;
    std::vector<Row> pointerRows; // "pc" with sixteen digits
    bool hasState = false;
    std::vector<Row> registerRows;
    std::vector<Row> flagRows;
    std::vector<Row> stackRows; // at most maxStackRows

    friend bool operator==(const A64RegisterPanelContent&, const A64RegisterPanelContent&) = default;

    static A64RegisterPanelContent build(const A64RegisterSource* source, std::optional<std::uint64_t> address);
};

} // namespace kx
