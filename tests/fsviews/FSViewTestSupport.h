#pragma once

#include "fsviews/ExFATEntrySetRepair.h"
#include "fsviews/FileSystemViewActions.h"
#include "foundation/ManualExecutor.h"
#include "foundation/SettingsStore.h"
#include "propertygrid/PropertyNode.h"
#include "session/DiskSession.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kx::test {

struct StagedEdit {
    std::uint64_t offset = 0;
    Bytes bytes;
    std::string title;
    bool operator==(const StagedEdit&) const = default;
};
void PrintTo(const StagedEdit& edit, std::ostream* out);

// Stands in for the disk session: records every call as a line of text and
// every staged edit and repair.
class RecordingActions : public FileSystemViewActions {
public:
    std::vector<std::string> calls;
    std::vector<StagedEdit> edits;
    std::vector<ExFATEntrySetRepair> repairs;

    void stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) override;
    void jumpToHex(std::uint64_t offset, const std::string& title) override;
    void openFATSubdirectory(std::uint64_t offset, const std::string& name) override;
    void openFATTable(std::int64_t cluster, const std::string& title) override;
    void stageFATEntry(std::int64_t cluster, std::uint32_t rawValue) override;
    void openExFATSubdirectory(std::uint32_t firstCluster, const std::string& name, bool noFatChain,
                               std::uint64_t dataLength) override;
    void jumpToExFATFile(std::uint32_t firstCluster, std::uint64_t dataLength, const std::string& title) override;
    void openExFATClusterChain(std::uint32_t firstCluster, bool noFatChain, std::uint64_t dataLength) override;
    void addExFATSetRepair(const ExFATEntrySetRepair& repair) override;
    void stageAPFSInodeTime(std::uint64_t offset, const Bytes& bytes, std::uint64_t blockStart,
                            const std::string& title) override;
    void openAPFSSubdirectory(std::uint64_t fileID, const std::string& name) override;
    void jumpToAPFSFile(std::uint64_t fileID, const std::string& title) override;
    void followAPFSSymlink(const std::string& target) override;
    void openNTFSDirectory(std::uint64_t recordNumber, const std::string& title) override;
    void jumpToNTFSAttributeBytes(std::uint64_t offset, std::optional<std::uint64_t> count,
                                  const std::string& title) override;
    void openNTFSRecord(std::uint64_t recordNumber, const std::string& name) override;
    void stageNTFSModifiedTime(std::uint64_t recordNumber, std::uint64_t fileTime, const std::string& title) override;
    void openISOSubdirectory(std::uint32_t extentLBA, std::uint32_t dataSize, const std::string& name) override;
    void jumpToISOFile(std::uint32_t extentLBA, std::uint32_t dataSize, const std::string& title) override;
};

// Hands the rows' edits and repairs to a disk session, as the disk window does.
class SessionActions final : public FileSystemViewActions {
public:
    explicit SessionActions(DiskSession& session) : session_(session) {}
    void stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) override {
        session_.addPendingEdit(offset, bytes, title);
    }
    void addExFATSetRepair(const ExFATEntrySetRepair& repair) override { session_.addExFATSetRepair(repair); }

private:
    DiskSession& session_;
};

// A disk session over an image file, opened and unlocked, that writes its
// staged edits on apply().
struct ImageSession {
    ManualExecutor executor;
    MemorySettingsStore settings;
    DiskSession session{DiskSessionEnvironment{executor, settings, Localizer::shared(), {}, nullptr,
                                               std::make_shared<SystemDiskSourceFactory>(nullptr)}};
    SessionActions actions{session};

    explicit ImageSession(const std::filesystem::path& image) {
        session.openImage(image);
        executor.runUntilIdle();
        session.unlockForEditing();
        executor.runUntilIdle();
    }
    bool apply() {
        std::optional<bool> result;
        session.applyPendingEdits([&](bool ok) { result = ok; });
        executor.runUntilIdle();
        EXPECT_TRUE(result.has_value());
        return result.value_or(false);
    }
};

// "title = value" lines, two spaces of indent per level (a row with a value
// prefix shows the prefix and its edit text instead); a row's suffix, field offset (@n), buttons ([button], [button off] when it has no
// action) and edit support (*) follow in fixed order.
std::string dumpRows(const std::vector<PropertyNodePtr>& nodes);

// The first node, depth first, whose title is title (under a group whose
// title starts with within, when given).
PropertyNodePtr findRow(const std::vector<PropertyNodePtr>& nodes, const std::string& title,
                        const std::string& within = {});

std::string hexOf(const Bytes& bytes);

// Text typed into a row and what it should stage: one edit at offset of
// the bytes in hex, or, with offset 0, nothing at all.
struct TypedEdit {
    const char* title;
    const char* typed;
    std::uint64_t offset;
    const char* hex;
};
void expectTypedEdit(const std::vector<PropertyNodePtr>& nodes, const TypedEdit& edit, const RecordingActions& actions);

} // namespace kx::test
