#pragma once

#include "codeviews/X86RegisterPanelContent.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace kx {

// Keeps the panel contents of the last few selections, so that showing the
// panel again for an instruction does not replay its state. An entry stands
// for (address, load generation, analyzer, context); the shared pointers it
// holds keep their identities from being reused while it lives.
class X86RegisterPanelCache {
public:
    using Builder = std::function<X86RegisterPanelContent(const AnalyzerPtr&, const X86DecodedInstruction*,
                                                          const ExecutionContext*)>;

    static constexpr std::size_t defaultCapacity = 64;

    explicit X86RegisterPanelCache(Builder builder = &X86RegisterPanelContent::build,
                                   std::size_t capacity = defaultCapacity);

    const X86RegisterPanelContent& content(const AnalyzerPtr& analyzer, const X86DecodedInstruction* instruction,
                                           std::int64_t loadGeneration,
                                           const std::shared_ptr<const ExecutionContext>& context);

private:
    struct Entry {
        std::optional<std::uint64_t> address;
        std::int64_t loadGeneration = 0;
        AnalyzerPtr analyzer;
        std::shared_ptr<const ExecutionContext> context;
        X86RegisterPanelContent content;
    };

    Builder builder_;
    std::size_t capacity_;
    std::list<Entry> entries_; // most recently used first
};

} // namespace kx
