#pragma once

#include "analysis/CustomNamesFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kx {

// The sheet that gives a code address a name of the user's, changes it or
// removes it. It stores nothing: its choice leaves through the callbacks.
struct NameEditSheet {
    std::string addressText;
    bool hasCustomName = false;
    std::function<void(const std::string&)> onApply;
    std::function<void()> onRemove;
    std::function<void()> onCancel;
    std::string name;

    // Apply is offered while the text cleans to a name.
    bool canApply() const { return sanitizeCustomName(name).has_value(); }
    // Return in the field: applies the text as typed, when it can.
    void submit() const {
        if (canApply() && onApply) onApply(name);
    }
    std::string title() const;
};

// The user's names with the name of one address set (a text that cleans to
// nothing, or none, removes it). Names are kept by distance from the image
// base, so every address at or above the base can be named.
// Nothing when the address lies below the base.
std::optional<CustomNamesFile::Names> namesWithCustomName(CustomNamesFile::Names names, std::uint64_t imageBase,
                                                          std::uint64_t address,
                                                          const std::optional<std::string>& name);

} // namespace kx
