#pragma once

// What the code-screen tests share: the clang-cl PE with its PDB and the
// way into an MBR's boot code.
#include "CodeFixture.h"
#include "DiskWindowTestSupport.h"

#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskWindow.h"
#include "foundation/Localizer.h"
#include "propertygrid/PropertyGridView.h"

#include <gtest/gtest.h>

#include <functional>

namespace kx::test {

inline const CodeFixture& x64CodeFixture() {
    static const TemporaryFolder folder;
    static const CodeFixture built = buildCodeFixture(folder.path(), "x86_64");
    return built;
}

// The node screen's button that disassembles the MBR's boot code; none
// when the window shows no such row.
inline PropertyNode* bootCodeButton(DiskWindow& window) {
    auto* node = qobject_cast<DiskNodeScreen*>(window.screenView());
    if (!node) return nullptr;
    std::function<PropertyNode*(const std::vector<PropertyNodePtr>&)> find =
        [&](const std::vector<PropertyNodePtr>& nodes) -> PropertyNode* {
        for (const auto& row : nodes) {
            if (row->title == localized("mbr_boot_code_disassembly_label")) return row.get();
            if (auto* found = find(row->children)) return found;
        }
        return nullptr;
    };
    return find(node->grid()->roots());
}

} // namespace kx::test
