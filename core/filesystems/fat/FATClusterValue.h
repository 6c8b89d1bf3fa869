#pragma once

#include "filesystems/DiskFileSystemType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kx {

// The meaning of one cluster-table entry.
class FATClusterValue {
public:
    enum class Kind { reserved, next, implicit, free, badCluster, endOfChain };

    static FATClusterValue reserved(std::uint32_t raw) { return {Kind::reserved, raw}; }
    static FATClusterValue next(std::uint32_t cluster) { return {Kind::next, cluster}; }
    // A cluster of a contiguous run; nothing for the run's last cluster.
    static FATClusterValue implicit(std::optional<std::uint32_t> nextCluster) {
        return {Kind::implicit, nextCluster};
    }
    static FATClusterValue free() { return {Kind::free, std::nullopt}; }
    static FATClusterValue badCluster() { return {Kind::badCluster, std::nullopt}; }
    static FATClusterValue endOfChain() { return {Kind::endOfChain, std::nullopt}; }

    Kind kind() const { return kind_; }
    // The payload of reserved, next and implicit.
    std::optional<std::uint32_t> payload() const { return payload_; }

    // Classifies a raw entry of a cluster; types without a cluster table
    // answer reserved with the raw value.
    static FATClusterValue decode(std::uint32_t raw, std::int64_t cluster, DiskFileSystemType type);
    std::string displayText() const;
    // A typed-in text to a raw entry value, or nothing.
    static std::optional<std::uint32_t> parse(std::string_view text, DiskFileSystemType type);

    bool operator==(const FATClusterValue&) const = default;

private:
    FATClusterValue(Kind kind, std::optional<std::uint32_t> payload) : kind_(kind), payload_(payload) {}

    Kind kind_;
    std::optional<std::uint32_t> payload_;
};

// The end-of-chain (and largest accepted) and bad values a type writes.
std::uint32_t fatEndOfChainValue(DiskFileSystemType type);
std::uint32_t fatBadClusterValue(DiskFileSystemType type);

} // namespace kx
