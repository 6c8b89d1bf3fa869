/*
 * Checks how the PDB belonging to an image is found: first which paths are proposed from the
 * image's path and the recorded PDB path, then which of those files is accepted by GUID and age.
 * Most cases use tiny PDBs written to a temporary folder, whose repeated GUID byte decides whether
 * they match; the last one links a real program. The outcomes are found, mismatch for a readable
 * PDB of another build, and notFound, which can carry the reason a file was refused.
 */
#include "debuginfo/PDBLocator.h"

#include "MsfWriter.h"
#include "PdbFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

using testing::appendU32;
using test::TemporaryFolder;
using test::writeFileBytes;
using testing::writeMsf;
using OutcomeKind = PDBLocator::Outcome::Kind;

// A minimal PDB: an information stream with a GUID and an empty named-stream map.
Bytes minimalPdb(std::uint8_t guidByte, std::uint32_t age = 1, size_t infoSize = 0) {
    Bytes info;
    appendU32(info, 20000404);
    appendU32(info, 0);
    appendU32(info, age);
    for (int i = 0; i < 16; ++i) info.push_back(guidByte);
    // The full stream is 4+4+4+16 = 28 bytes. An infoSize of 20 cuts it after 8 of the 16 GUID
    // bytes, while 0 leaves it whole.
    if (infoSize) info.resize(infoSize);
    return writeMsf(512, {Bytes{}, info});
}

// Order matters, since the first match wins: the recorded file name beside the image, then the
// image's own name with .pdb, then the recorded path itself if it is absolute on this system.
// Equal paths are listed once.
TEST(PDBLocator, Candidates) {
    EXPECT_EQ(PDBLocator::candidateURLs(std::string("/f/app.exe"), "D:\\build\\out\\app.pdb"),
              (std::vector<std::string>{"/f/app.pdb"}));
    EXPECT_EQ(PDBLocator::candidateURLs(std::string("/f/tool.exe"), "D:\\build\\out\\app.pdb"),
              (std::vector<std::string>{"/f/app.pdb", "/f/tool.pdb"}));
    EXPECT_EQ(PDBLocator::candidateURLs(std::string("/f/tool"), "/build/app.pdb"),
              (std::vector<std::string>{"/f/app.pdb", "/f/tool.pdb", "/build/app.pdb"}));
    // Linux names are case-sensitive: both spellings are tried.
    EXPECT_EQ(PDBLocator::candidateURLs(std::string("/f/App.exe"), "D:\\app.pdb"),
              (std::vector<std::string>{"/f/app.pdb", "/f/App.pdb"}));
    // The recorded path is the same file as the one beside the image once "." and ".." are
    // resolved, so it is dropped; the survivor keeps the image's unresolved spelling.
    EXPECT_EQ(PDBLocator::candidateURLs(std::string("/f/./x/../app.exe"), "/f/app.pdb"),
              (std::vector<std::string>{"/f/./x/../app.pdb"}));
    // Without an image path there is no folder to look in, and a drive-letter path is no use here.
    EXPECT_TRUE(PDBLocator::candidateURLs(std::nullopt, "D:\\app.pdb").empty());
    EXPECT_EQ(PDBLocator::locate({}, std::vector<std::uint8_t>(16, 1), 1, {}, false).kind, OutcomeKind::notFound);
}

TEST(PDBLocator, OutcomesOverCandidates) {
    TemporaryFolder folder;
    const std::string notPdb = (folder / "not.pdb").string();
    const std::string other = (folder / "other.pdb").string();
    const std::string match = (folder / "match.pdb").string();
    const std::string shortInfo = (folder / "short.pdb").string();
    writeFileBytes(notPdb, Bytes(4096, 0x55));
    writeFileBytes(other, minimalPdb(0x22));
    writeFileBytes(match, minimalPdb(0x11, 9));
    writeFileBytes(shortInfo, minimalPdb(0x11, 1, 20));
    const std::vector<std::uint8_t> guid(16, 0x11);

    // One readable PDB with another GUID is enough for mismatch, even beside a file that is no PDB
    // at all.
    EXPECT_EQ(PDBLocator::locate({notPdb, other}, guid, 1, {}, false).kind, OutcomeKind::mismatch);
    EXPECT_EQ(PDBLocator::locate({notPdb}, guid, 1, {}, false).kind, OutcomeKind::notFound);
    EXPECT_EQ(PDBLocator::locate({shortInfo}, guid, 1, {}, false).kind, OutcomeKind::notFound);
    EXPECT_EQ(PDBLocator::locate({(folder / "missing.pdb").string()}, guid, 1, {}, false).kind, OutcomeKind::notFound);
    // A GUID of 15 bytes matches nothing, although all its bytes agree with the file's and the age
    // is right.
    EXPECT_EQ(PDBLocator::locate({match}, std::vector<std::uint8_t>(15, 0x11), 9, {}, false).kind, OutcomeKind::mismatch);

    // A mismatch does not end the search: the first file is passed over and the second accepted.
    auto found = PDBLocator::locate({other, match}, guid, 9, {}, false);
    ASSERT_EQ(found.kind, OutcomeKind::found);
    EXPECT_EQ(found.symbols->pdbFileName(), "match.pdb");
    EXPECT_EQ(found.symbols->age(), 9u);
    EXPECT_TRUE(found.symbols->symbols().empty());  // no DBI stream
    // The right GUID at another age is a stale PDB: passed over for a later
    // candidate of the right age.
    EXPECT_EQ(PDBLocator::locate({match}, guid, 8, {}, false).kind, OutcomeKind::mismatch);
    const std::string current = (folder / "current.pdb").string();
    writeFileBytes(current, minimalPdb(0x11, 10));
    auto newer = PDBLocator::locate({match, current}, guid, 10, {}, false);
    ASSERT_EQ(newer.kind, OutcomeKind::found);
    EXPECT_EQ(newer.symbols->pdbFileName(), "current.pdb");
}

TEST(PDBLocator, OnlyRegularFilesAreOpened) {
    TemporaryFolder folder;
    const std::vector<std::uint8_t> guid(16, 0x11);
    const std::string fifo = (folder / "fifo.pdb").string();
    // A plain open for reading would wait here for a writer, so a regression shows up as a hanging
    // test, not as a failed expectation.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string match = (folder / "match.pdb").string();
    writeFileBytes(match, minimalPdb(0x11));
    // A FIFO (nobody writes to it) and a character device are passed over
    // without blocking; the regular file after them is found.
    auto outcome =
        PDBLocator::locate({fifo, "/dev/zero", "/dev/null", folder.path().string(), match}, guid, 1, {}, false);
    EXPECT_EQ(outcome.kind, OutcomeKind::found);
    // The refusal lies in openPDB itself, so callers that bypass locate get it too.
    EXPECT_FALSE(PDBLocator::openPDB(fifo).has_value());
    EXPECT_FALSE(PDBLocator::openPDB("/dev/zero").has_value());
}

TEST(PDBLocator, SaysWhyAFileIsNoUsablePDB) {
    TemporaryFolder folder;
    const std::string notPdb = (folder / "not.pdb").string();
    const std::string shortInfo = (folder / "short.pdb").string();
    const std::string noInfo = (folder / "noinfo.pdb").string();
    const std::string fifo = (folder / "fifo.pdb").string();
    const std::string locked = (folder / "locked.pdb").string();
    writeFileBytes(notPdb, Bytes(4096, 0x55));
    writeFileBytes(shortInfo, minimalPdb(0x11, 1, 20));
    // Only stream 0 exists, so the container opens but the information stream, number 1, is
    // missing.
    writeFileBytes(noInfo, writeMsf(512, {Bytes{}}));
    writeFileBytes(locked, minimalPdb(0x11));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    struct Case {
        std::string path;
        std::string kind;
    };
    // The kinds follow the stages of opening: the file itself, its type, the container's magic,
    // the presence of the information stream, and finally its length.
    std::vector<Case> cases = {
        {(folder / "missing.pdb").string(), "open_file_failed"},
        {folder.path().string(), "open_file_not_regular"},
        {fifo, "open_file_not_regular"},
        {"/dev/zero", "open_file_not_regular"},
        {notPdb, "msf_bad_magic"},
        {noInfo, "msf_stream_missing"},
        {shortInfo, "pdb_info_stream_too_short"},
    };
    // The superuser reads any file whatever its mode.
    if (geteuid() != 0) cases.push_back({locked, "open_file_failed"});
    for (const auto& c : cases) {
        // Fresh for each case, so a kind left by the previous one cannot satisfy the check.
        LocatedDiagnostic failure;
        EXPECT_FALSE(PDBLocator::openPDB(c.path, &failure).has_value()) << c.path;
        EXPECT_EQ(failure.kind, c.kind) << c.path;
        EXPECT_EQ(failure.severity, LocatedDiagnostic::Severity::error) << c.path;
    }

    // notFound tells why the first candidate that is there was refused;
    // a candidate that is not there is no failure, a mismatch needs none.
    const std::vector<std::uint8_t> guid(16, 0x11);
    const std::string missing = (folder / "missing.pdb").string();
    // Three refusals in a row: the missing file is not counted, the short stream is reported, and
    // the bad magic after it does not replace that reason.
    auto outcome = PDBLocator::locate({missing, shortInfo, notPdb}, guid, 1, {}, false);
    ASSERT_EQ(outcome.kind, OutcomeKind::notFound);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->kind, "pdb_info_stream_too_short");
    EXPECT_EQ(outcome.failure->structure, "pdb_info_stream");
    EXPECT_FALSE(PDBLocator::locate({missing}, guid, 1, {}, false).failure.has_value());
    writeFileBytes(folder / "other.pdb", minimalPdb(0x22));
    // The first file's failure is dropped once a later candidate turns out to be a readable PDB.
    auto mismatch = PDBLocator::locate({notPdb, (folder / "other.pdb").string()}, guid, 1, {}, false);
    EXPECT_EQ(mismatch.kind, OutcomeKind::mismatch);
    EXPECT_FALSE(mismatch.failure.has_value());
}

// Needs a file system that distinguishes case, as both spellings end up in one folder. The
// reported name is the one on disk, not the candidate's.
TEST(PDBLocator, NamesDifferingInCaseAreFoundInTheFolder) {
    TemporaryFolder folder;
    writeFileBytes(folder / "App.PDB", minimalPdb(0x11));
    const auto candidates = PDBLocator::candidateURLs((folder / "tool.exe").string(), "D:\\out\\app.pdb");
    auto outcome = PDBLocator::locate(candidates, std::vector<std::uint8_t>(16, 0x11), 1, {}, false);
    ASSERT_EQ(outcome.kind, OutcomeKind::found);
    EXPECT_EQ(outcome.symbols->pdbFileName(), "App.PDB");
    // An exact name wins over a case variant.
    writeFileBytes(folder / "app.pdb", minimalPdb(0x22));
    // App.PDB still has the wanted GUID, yet the result is mismatch: with an exact name present,
    // its variants are not tried.
    EXPECT_EQ(PDBLocator::locate(candidates, std::vector<std::uint8_t>(16, 0x11), 1, {}, false).kind, OutcomeKind::mismatch);
}

TEST(PDBLocator, FindsThePdbLldLinkWrote) {
    TemporaryFolder folder;
    auto program = testing::buildProgram(folder.path().string(), "x86_64", KX_FIXTURE_DIR "/debuginfo/PdbProgram.cpp", "app");
    ASSERT_TRUE(program.ok) << program.log;
    ASSERT_TRUE(program.inspection.codeView.has_value());
    const auto& cv = *program.inspection.codeView;
    const std::vector<std::uint8_t> guid(cv.signature.begin(), cv.signature.end());
    // Moved elsewhere, the image still finds its PDB beside it.
    const std::string moved = (folder / "moved").string();
    // Both files are renamed, not copied, so nothing remains at the place they were linked to and
    // only the candidate beside the image can succeed.
    std::filesystem::create_directory(moved);
    std::filesystem::rename(program.exe, moved + "/app.exe");
    std::filesystem::rename(program.pdb, moved + "/app.pdb");
    auto candidates = PDBLocator::candidateURLs(moved + "/app.exe", cv.pdbPath);
    // The image's real sections are passed because symbols and lines are stored as segment and
    // offset and need section bases to become addresses.
    auto outcome = PDBLocator::locate(candidates, guid, cv.age, program.inspection.sections, false);
    ASSERT_EQ(outcome.kind, OutcomeKind::found);
    EXPECT_FALSE(outcome.symbols->symbols().empty());
    EXPECT_FALSE(outcome.symbols->lineRVA().empty());
    // An image relinked into the same PDB has a higher age: this PDB is stale for it.
    EXPECT_EQ(PDBLocator::locate(candidates, guid, cv.age + 1, program.inspection.sections, false).kind,
              OutcomeKind::mismatch);
}

} // namespace
} // namespace kx
