#pragma once

#include "session/CustomNamesStore.h"

namespace kx {

// The names store of the program: one names file per executable in the
// user's data folder.
class CustomNamesFileStore final : public CustomNamesStore {
public:
    std::string fileName(const std::string& title, ByteView head, std::int64_t fileSize) const override;
    Names load(const std::string& identity) const override;
    bool save(const Names& names, const std::string& identity, const std::string& imageTitle) override;
};

} // namespace kx
