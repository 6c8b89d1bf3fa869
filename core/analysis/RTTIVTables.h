#pragma once

#include "analysis/ImageMemory.h"
#include "executables/ExecutableSection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The vftables of a Microsoft C++ image found through the run-time type
// information: every complete object locator whose pointer stands in front
// of a table of code pointers names that table "Class::vftable".
class RTTIVTables {
public:
    static constexpr std::uint32_t locatorSignature32 = 0;
    static constexpr std::uint32_t locatorSignature64 = 1;
    static constexpr std::uint64_t locatorOffsetField = 4;
    static constexpr std::uint64_t locatorTypeField = 12;
    static constexpr std::uint64_t locatorSelfField = 20; // PE32+ only
    static constexpr std::size_t typeNameLimit = 512;

    // Vftable address to name, over the data sections of the image.
    static std::map<std::uint64_t, std::string> find(const ImageMemory& memory,
                                                     const std::vector<ExecutableSection>& sections,
                                                     std::uint64_t fileSize, bool is64);

    // Printable ASCII up to a zero byte, or the limit's worth of it; nothing
    // for an empty text, an unreadable or an unprintable byte.
    static std::optional<std::string> readPrintableASCII(std::uint64_t address, const ImageMemory& memory,
                                                         std::size_t limit);
    // ".?AVWidget@ui@app@@" to "app::ui::Widget"; templates and other special
    // names keep their decorated text.
    static std::string simplifyDecoratedClassName(std::string_view decorated);
    // The last component of a qualified name, outside template and parameter brackets.
    static std::string lastNameComponent(std::string_view name);
};

} // namespace kx
