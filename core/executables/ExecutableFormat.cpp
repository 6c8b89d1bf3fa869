/*
 * Tries the registered readers in order; the first whose structural test accepts the data makes
 * the inspection, and later ones are not asked.
 */
#include "executables/ExecutableFormat.h"

#include "executables/ExecutableInspector.h"
#include "executables/MachOInspector.h"

namespace kx {

const std::vector<ExecutableFormat>& executableFormats() {
    // Built once, on the first call, then shared.
    static const std::vector<ExecutableFormat> formats = {
        {&ExecutableInspector::matchesMagic, &ExecutableInspector::validate, &ExecutableInspector::inspect},
        {&MachOInspector::matchesMagic, &MachOInspector::validate, &MachOInspector::inspect},
    };
    return formats;
}

std::optional<ExecutableInspection> inspectExecutable(ByteView data) {
    for (const auto& format : executableFormats()) {
        if (format.validate(data)) return format.inspect(data);
    }
    return std::nullopt;
}

} // namespace kx
