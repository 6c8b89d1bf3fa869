#pragma once

#include "executables/ExecutableSection.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kx {

// The section table of an inspection, fixed once read. Copies share one
// list, so the inspection and the "PE-Image" entries made from it when shown
// keep a table of tens of thousands of sections once.
class SectionList {
public:
    SectionList() = default;
    explicit SectionList(std::vector<ExecutableSection> sections)
        : items_(std::make_shared<const std::vector<ExecutableSection>>(std::move(sections))) {}

    const std::vector<ExecutableSection>& items() const {
        static const std::vector<ExecutableSection> none;
        return items_ ? *items_ : none;
    }
    operator const std::vector<ExecutableSection>&() const { return items(); }

    auto begin() const { return items().begin(); }
    auto end() const { return items().end(); }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const ExecutableSection& operator[](std::size_t i) const { return items()[i]; }
    const ExecutableSection& at(std::size_t i) const { return items().at(i); }
    const ExecutableSection& front() const { return items().front(); }

private:
    std::shared_ptr<const std::vector<ExecutableSection>> items_;
};

} // namespace kx
