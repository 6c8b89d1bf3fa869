// libFuzzer entry for the name undecorator; a bounded run of it is a test of
// the sanitizer lane.
#include "debuginfo/NameUndecorator.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    kx::NameUndecorator parser(name);
    if (auto result = parser.undecorate()) {
        volatile size_t sink = result->name.size() + result->declaration.size();
        (void)sink;
    }
    kx::NameUndecorator::stripPublicDecoration(name);
    return 0;
}
