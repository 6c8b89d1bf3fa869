/*
 * Finds the PDB that belongs to an image and loads it into memory. candidateURLs builds the
 * ordered list of paths that locate takes; for an entry, locate fixes the letter case with
 * resolvedPath, loads the file with openPDB and compares GUID and age, and the first match ends
 * the search. openPDB reads the file into shared storage, parses the MSF container over it and
 * takes age and GUID from the information stream. Read errors travel as LocatedDiagnostic values,
 * of which locate keeps the first.
 */
#include "debuginfo/PDBLocator.h"

#include "debuginfo/PathComponents.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace fs = std::filesystem;

namespace {

// The size test comes first because std::equal reads b for as many characters as a has. The casts
// matter because std::tolower is undefined for negative char values.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Offset, structure and length stay at their defaults here; the callers fill them in afterwards
// where they apply.
LocatedDiagnostic pdbFileError(const char* kind, std::vector<FormatArg> arguments) {
    LocatedDiagnostic d;
    d.kind = kind;
    d.severity = LocatedDiagnostic::Severity::error;
    d.arguments = std::move(arguments);
    return d;
}

// A whole file's bytes, in storage that was not filled before the read.
struct FileBytes {
    // Shared so that the container parsed over these bytes can keep them alive.
    std::shared_ptr<std::uint8_t[]> storage;
    std::size_t size = 0;
};

// Reads a whole regular file; nothing for devices, FIFOs, terminals,
// unreadable files and files past the size limit, with the reason in failure.
std::optional<FileBytes> readRegularFile(const std::string& path, LocatedDiagnostic& failure) {
    // Non-blocking so that opening a FIFO that slipped in cannot hang.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        failure = pdbFileError("open_file_failed", {path, std::string(std::strerror(errno))});
        return std::nullopt;
    }
    struct stat info {};
    std::optional<FileBytes> result;
    // Type and size come from the open descriptor, not from the path, so they describe the file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        failure = pdbFileError("open_file_failed", {path, std::string(std::strerror(errno))});
    } else if (!S_ISREG(info.st_mode)) {
        failure = pdbFileError("open_file_not_regular", {path});
    } else if (info.st_size < 0 || info.st_size > PDBLocator::maximumFileSize) {
        failure = pdbFileError("pdb_file_too_large", {path, static_cast<std::int64_t>(info.st_size),
                                                      PDBLocator::maximumFileSize});
    } else {
        const auto size = static_cast<size_t>(info.st_size);
        auto data = std::make_shared_for_overwrite<std::uint8_t[]>(size);
        size_t filled = 0;
        // read may deliver less than was asked for, so the loop goes on from filled until the size
        // seen by fstat is reached.
        while (filled < size) {
            const ssize_t n = ::read(fd, data.get() + filled, size - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = pdbFileError("pdb_file_read_failed", {path, std::string(std::strerror(errno))});
                failure.offset = filled;
                break;
            }
            if (n == 0) break;  // the file shrank meanwhile
            filled += static_cast<size_t>(n);
        }
        // An empty kind stands for success, so the caller must pass in a fresh diagnostic. The
        // size is filled rather than size: after a shrink the tail of the storage holds no file
        // data.
        if (failure.kind.empty()) result = FileBytes{std::move(data), filled};
    }
    ::close(fd);
    return result;
}

} // namespace

// For the image "/a/bin/App.exe" and the PDB path "C:\out\Core.pdb" the result is
// "/a/bin/Core.pdb", then "/a/bin/App.pdb"; the recorded path does not start with "/" and is left
// out.
std::vector<std::string> PDBLocator::candidateURLs(const std::optional<std::string>& imagePath,
                                                   const std::string& pdbPath) {
    std::vector<std::string> candidates;
    if (imagePath) {
        const fs::path image(*imagePath);
        const std::string pdbName = pathLastComponent(pdbPath);
        if (!pdbName.empty()) candidates.push_back((image.parent_path() / pdbName).string());
        fs::path replaced = image;
        replaced.replace_extension("pdb");
        candidates.push_back(replaced.string());
    }
    if (pdbPath.starts_with("/")) candidates.push_back(pdbPath);

    // Exact paths: Linux file names are case-sensitive, so App.pdb and
    // app.pdb are two files.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        // The normalized form serves as the key alone: "/a/./x.pdb" and "/a/x.pdb" count as one
        // file, and the spelling that came first is returned.
        const std::string key = fs::path(candidate).lexically_normal().string();
        if (seen.insert(key).second) unique.push_back(candidate);
    }
    return unique;
}

std::optional<std::string> PDBLocator::resolvedPath(const std::string& path) {
    std::error_code error;
    if (fs::exists(fs::path(path), error)) return path;
    const fs::path folder = fs::path(path).parent_path();
    const std::string name = fs::path(path).filename().string();
    std::vector<std::string> matches;
    // A folder that cannot be opened gives no matches; an error during the walk ends it and keeps
    // the matches found so far.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (equalIgnoringCase(entry, name)) matches.push_back(it->path().string());
    }
    if (matches.empty()) return std::nullopt;
    // Directory order is unspecified, so sorting makes the choice repeatable: of "APP.PDB" and
    // "App.pdb" the first wins.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

std::optional<PDBFile> PDBLocator::openPDB(const std::string& path, LocatedDiagnostic* failure) {
    LocatedDiagnostic reason;
    const auto refuse = [&]() -> std::optional<PDBFile> {
        if (failure) *failure = std::move(reason);
        return std::nullopt;
    };
    auto data = readRegularFile(path, reason);
    if (!data) return refuse();
    // The view stays valid when the storage is moved on the next line, since that moves ownership
    // and not the bytes.
    const ByteView bytes(data->storage.get(), data->size);
    auto msf = MSFFile::open(bytes, std::move(data->storage), &reason);
    if (!msf) return refuse();
    const auto info = msf->readStream(PDBFile::infoStream, &reason);
    if (!info) return refuse();
    ByteReader reader(*info);
    reader.readU32();  // version
    reader.readU32();  // time stamp
    const std::uint32_t age = reader.readU32();
    const Bytes guid = reader.readBytes(16);
    // One check covers the four reads above.
    if (reader.failed()) {
        reason = pdbFileError("pdb_info_stream_too_short", {static_cast<std::uint64_t>(info->size())});
        reason.structure = "pdb_info_stream";
        reason.length = info->size();
        return refuse();
    }
    PDBFile pdb{*msf, {}, age, std::nullopt};
    std::copy(guid.begin(), guid.end(), pdb.signature.begin());
    // The reader must stand right behind the GUID here, where the named stream table begins.
    pdb.namesStreamIndex = PDBFile::namedStreamIndex("/names", reader);
    return pdb;
}

PDBLocator::Outcome PDBLocator::locate(const std::vector<std::string>& candidates,
                                       const std::vector<std::uint8_t>& expectedSignature, std::uint32_t expectedAge,
                                       const std::vector<ExecutableSection>& sections, bool isX86) {
    bool mismatch = false;
    std::optional<LocatedDiagnostic> firstFailure;
    for (const auto& candidate : candidates) {
        const auto path = resolvedPath(candidate);
        if (!path) continue;
        LocatedDiagnostic failure;
        auto pdb = openPDB(*path, &failure);
        if (!pdb) {
            // Later failures are dropped, so the report concerns the candidate of highest
            // priority.
            if (!firstFailure) firstFailure = std::move(failure);
            continue;
        }
        const bool equal = expectedSignature.size() == pdb->signature.size() &&
                           std::equal(expectedSignature.begin(), expectedSignature.end(), pdb->signature.begin()) &&
                           pdb->age == expectedAge;
        if (!equal) {
            // A wrong GUID or age does not end the search; a later candidate may still match.
            mismatch = true;
            continue;
        }
        Outcome outcome;
        outcome.kind = Outcome::Kind::found;
        outcome.symbols = pdb->makeDebugSymbols(pathLastComponent(*path), sections, isX86);
        return outcome;
    }
    Outcome outcome;
    outcome.kind = mismatch ? Outcome::Kind::mismatch : Outcome::Kind::notFound;
    // A readable PDB that does not match outranks read failures, so they are left out then.
    if (!mismatch) outcome.failure = std::move(firstFailure);
    return outcome;
}

} // namespace kx
