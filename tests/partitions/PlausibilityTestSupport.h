#pragma once

#include "disk/SectorSource.h"
#include "foundation/Localizer.h"
#include "plausibility/PlausibilityChecks.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kx::test {

// A source whose reads see some bytes changed, over an untouched image.
class PatchedSectorSource final : public SectorSource {
public:
    explicit PatchedSectorSource(std::shared_ptr<SectorSource> base) : base_(std::move(base)) {}
    std::uint64_t totalByteCount() const override { return base_->totalByteCount(); }
    int sectorSize() const override { return base_->sectorSize(); }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        Bytes bytes = base_->read(offset, count);
        for (const auto& [at, patch] : patches_)
            for (std::size_t i = 0; i < patch.size(); ++i)
                if (at + i >= offset && at + i - offset < bytes.size()) bytes[at + i - offset] = patch[i];
        return bytes;
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

    void patch(std::uint64_t offset, Bytes bytes) { patches_.emplace_back(offset, std::move(bytes)); }

private:
    std::shared_ptr<SectorSource> base_;
    std::vector<std::pair<std::uint64_t, Bytes>> patches_;
};

// The severities, short for tables of expected findings.
inline constexpr auto I = PlausibilitySeverity::invalid;
inline constexpr auto S = PlausibilitySeverity::suspicious;

inline Bytes le(std::uint64_t value, int width) {
    Bytes out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}
inline Bytes be(std::uint64_t value, int width) {
    Bytes out;
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}
// An ISO 9660 both-endian number: little-endian, then big-endian.
inline Bytes bothEndian(std::uint64_t value, int width) {
    Bytes out = le(value, width);
    Bytes high = be(value, width);
    out.insert(out.end(), high.begin(), high.end());
    return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct ExpectedFinding {
    std::uint64_t at;  // relative to the run's base
    const char* key;
    PlausibilitySeverity severity;
};

// One field changed (or a few), and the findings that must appear beside
// those of the clean image. With fix, the run's fixup then repairs the
// checksums and copies that the change would otherwise break.
struct Mutation {
    const char* what;
    std::vector<std::pair<std::uint64_t, Bytes>> writes;  // relative to the run's base
    std::vector<ExpectedFinding> expected;
    bool fix = true;
};

using PlausibilityCheck = std::function<PlausibilityFindings(SectorSource&)>;
using PlausibilityFixup = std::function<void(PatchedSectorSource&)>;

inline std::string describe(const PlausibilityFindings& findings) {
    std::ostringstream out;
    for (const auto& [offset, finding] : findings)
        out << offset << ' ' << (plausibilitySeverity(finding) == PlausibilitySeverity::invalid ? "invalid" : "suspicious")
            << ": " << finding.kind << (finding.offset == offset ? "" : " (located elsewhere)") << '\n';
    return out.str();
}

// The findings that a changed source adds to or changes from the clean ones.
inline PlausibilityFindings changedFindings(const PlausibilityFindings& clean, const PlausibilityFindings& mutated) {
    PlausibilityFindings changed;
    for (const auto& [offset, finding] : mutated) {
        auto before = clean.find(offset);
        if (before == clean.end() || before->second != finding)
            changed[offset] = finding;
    }
    return changed;
}

inline void runMutations(const std::shared_ptr<SectorSource>& clean, std::uint64_t base, const PlausibilityCheck& check,
                         const PlausibilityFixup& fixup, const std::vector<Mutation>& cases) {
    const PlausibilityFindings cleanFindings = check(*clean);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PatchedSectorSource patched(clean);
        for (const auto& [at, bytes] : c.writes) patched.patch(base + at, bytes);
        if (c.fix && fixup) fixup(patched);
        PlausibilityFindings expected;
        for (const auto& e : c.expected) expected[base + e.at] = plausibilityFinding(e.severity, e.key, base + e.at);
        EXPECT_EQ(describe(changedFindings(cleanFindings, check(patched))), describe(expected));
    }
}

} // namespace kx::test
