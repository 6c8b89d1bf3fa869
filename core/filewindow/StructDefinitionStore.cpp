/*
 * Keeps a user's structure definitions as a list of source texts, stored as strings in a JSON file
 * and parsed into the observable definitions. The texts in entries_ are what is saved; definitions
 * and loadErrors are derived from them in one pass, in order. Loading reads the file and appends
 * the templates it lacks. Adding and removing first read the file again, then edit the list, sort
 * it so that each text follows what it names, apply it in memory and save it. A file that could
 * not be read is not written over, and namesHeld_ lets texts go on naming removed structures.
 */
#include "filewindow/StructDefinitionStore.h"

#include "disk/ChildProcess.h"
#include "filewindow/StructParser.h"
#include "filewindow/StructTemplates.h"
#include "foundation/Localizer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

constexpr const char* structuresKey = "structures";
// The file is the user's own, but a runaway one must not exhaust memory.
constexpr std::uintmax_t maxFileSize = 64ull << 20;

// Errors are keyed by the entry's text, so identical failing entries share one record. names holds
// what these entries define, without the names held from earlier, which is how load can tell that
// a template is absent.
struct ParsedEntries {
    std::vector<StructDefinition> definitions;
    std::map<std::string, StructParseError> errors;
    StructNameSet names;
};

// Each entry may name earlier entries, itself and the names this store has
// held (a removed structure is still a reference, shown as unknown until it
// comes back), never later ones; a later definition of a name replaces the
// earlier one and moves to the end.
ParsedEntries parseEntries(const std::vector<std::string>& entries, const StructNameSet& namesHeld) {
    ParsedEntries result;
    StructNameSet known = namesHeld;
    for (const auto& text : entries) {
        try {
            // The whole entry is parsed before the loop body runs, so an entry that throws adds
            // none of its definitions.
            for (auto& definition : parseStructDefinitions(text, known)) {
                known.insert(definition.name);
                result.names.insert(definition.name);
                std::erase_if(result.definitions, [&](const auto& d) { return d.name == definition.name; });
                result.definitions.push_back(std::move(definition));
            }
        } catch (const StructParseError& error) {
            result.errors.insert_or_assign(text, error);
        }
    }
    return result;
}

// The entries without the definitions of the given names. An entry holding
// other definitions too is split into one entry per kept definition; an entry
// that does not parse is kept as written.
std::vector<std::string> entriesWithout(const std::vector<std::string>& entries, const std::set<std::string>& names,
                                        const StructNameSet& namesHeld) {
    std::vector<std::string> kept;
    StructNameSet known = namesHeld;
    for (const auto& text : entries) {
        std::vector<StructDefinition> parsed;
        try {
            parsed = parseStructDefinitions(text, known);
        } catch (const StructParseError&) {
            kept.push_back(text);
            continue;
        }
        bool touched = false;
        for (const auto& d : parsed) {
            // Removed names are recorded too, so later entries that refer to them still parse here
            // and can be split.
            known.insert(d.name);
            touched = touched || names.count(d.name);
        }
        // An untouched entry keeps its exact text, including what stands around its definitions. A
        // split one keeps each remaining definition's sourceText alone.
        if (!touched) {
            kept.push_back(text);
            continue;
        }
        for (const auto& d : parsed)
            if (!names.count(d.name)) kept.push_back(d.sourceText);
    }
    return kept;
}

// The entries in an order the load rule accepts: each after the entries
// defining the names it uses (the last of them, where a name is defined
// twice, as that one wins), otherwise in their order. Re-adding a structure
// others name puts it at the end, so without this the file would list a user
// before what it uses and the next load would drop the user. An entry that
// does not parse stays among the others in its order.
std::vector<std::string> orderedForLoading(const std::vector<std::string>& entries, const StructNameSet& namesHeld) {
    const std::size_t count = entries.size();
    std::vector<std::optional<std::vector<StructDefinition>>> parsed(count);
    // Names may be used before the entry defining them, so an entry is tried
    // again with the names found so far until no more entries parse.
    StructNameSet known = namesHeld;
    // For the entries "B uses A" and "A", with A not yet known, the first pass parses A and the
    // second B. The loop ends because a pass that parses nothing new clears progress.
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (parsed[i]) continue;
            try {
                parsed[i] = parseStructDefinitions(entries[i], known);
            } catch (const StructParseError&) {
                continue;
            }
            for (const auto& d : *parsed[i]) known.insert(d.name);
            progress = true;
        }
    }
    // Walking forwards and overwriting leaves the last entry that defines a name, the same one
    // parseEntries keeps.
    std::map<std::string, std::size_t, std::less<>> definedBy;
    for (std::size_t i = 0; i < count; ++i)
        if (parsed[i])
            for (const auto& d : *parsed[i]) definedBy.insert_or_assign(d.name, i);
    // A set, so an entry that names the same structure in several fields waits for it once and its
    // count in waiting reaches zero. References within the entry itself are left out, or it would
    // wait for itself.
    std::vector<std::set<std::size_t>> needs(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!parsed[i]) continue;
        for (const auto& d : *parsed[i])
            for (const auto& field : d.fields)
                if (field.type.reference)
                    if (auto found = definedBy.find(*field.type.reference); found != definedBy.end() && found->second != i)
                        needs[i].insert(found->second);
    }
    // Stable topological order: always the first entry whose needs are placed.
    std::vector<std::vector<std::size_t>> users(count);
    // waiting counts the unplaced needs of each entry, and ready yields the smallest index first,
    // which keeps the given order where it can. For 0 "U uses S", 1 "T" and 2 "S", only 0 waits,
    // so the result is T, S, U.
    std::vector<std::size_t> waiting(count, 0);
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < count; ++i) {
        waiting[i] = needs[i].size();
        for (std::size_t n : needs[i]) users[n].push_back(i);
        if (waiting[i] == 0) ready.push(i);
    }
    std::vector<std::string> ordered;
    ordered.reserve(count);
    std::vector<bool> placed(count, false);
    std::size_t firstUnplaced = 0;
    while (ordered.size() < count) {
        // Forcing out one entry when none is ready means each round still places something, so the
        // loop ends.
        if (ready.empty()) {
            // A cycle cannot parse at all; should one appear, its first entry goes next.
            while (placed[firstUnplaced]) ++firstUnplaced;
            ready.push(firstUnplaced);
        }
        const std::size_t next = ready.top();
        ready.pop();
        if (placed[next]) continue;
        placed[next] = true;
        ordered.push_back(entries[next]);
        // An entry forced out early still has needs open; the placed test keeps it from being
        // queued again when they arrive.
        for (std::size_t user : users[next])
            if (--waiting[user] == 0 && !placed[user]) ready.push(user);
    }
    return ordered;
}

// Takes the error number as an argument, so building the text cannot change errno before it is
// read.
std::string systemError(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped and retries
// after a signal. A result of 0 is reported as EIO, or the loop could spin forever. The path
// serves the message alone.
void writeAll(int fd, const std::string& text, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw StructStoreFileError(systemError("Cannot write", path, n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

} // namespace

StructDefinitionStore::StructDefinitionStore(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) { load(); }

// Hands out one store per path, so that windows on the same file share entries_ and observers. The
// map holds weak pointers, so a store ends with its last user and the next call builds a new one.
// The lock is held during construction, which keeps two threads from building two. Paths are
// compared as text: "/a/./s.json" and "/a/s.json" match, but symbolic links are not resolved.
std::shared_ptr<StructDefinitionStore> StructDefinitionStore::shared(const std::filesystem::path& fileURL) {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::weak_ptr<StructDefinitionStore>> stores;
    std::lock_guard guard(lock);
    auto key = fileURL.lexically_normal();
    if (auto existing = stores[key].lock()) return existing;
    auto store = std::make_shared<StructDefinitionStore>(key);
    stores[key] = store;
    return store;
}

// A HOME that is unset or relative is replaced by the temporary folder. The tool's answer is used
// when it is an absolute path other than home; otherwise the result is "Documents" under home.
std::filesystem::path StructDefinitionStore::documentsFolder() {
    const char* homeVariable = std::getenv("HOME");
    std::filesystem::path home = homeVariable && homeVariable[0] == '/' ? homeVariable : std::filesystem::temp_directory_path();
    ChildProcess::Request request;
    request.program = "/usr/bin/xdg-user-dir";
    request.arguments = {"DOCUMENTS"};
    request.outputLimit = 1 << 16;
    if (::access(request.program.c_str(), X_OK) == 0) {
        auto result = ChildProcess::run(request);
        std::string answer = trimmed(std::string(result.standardOutput.begin(), result.standardOutput.end()));
        // Without a configured folder the tool answers the home folder itself.
        if (result.succeeded() && !answer.empty() && answer[0] == '/' &&
            std::filesystem::path(answer).lexically_normal() != home.lexically_normal())
            return answer;
    }
    return home / "Documents";
}

std::filesystem::path StructDefinitionStore::defaultFileURL() {
    return documentsFolder() / "Kestrelix" / "Structures.json";
}

// Separates the outcomes because callers treat the file differently: an undecodable one is
// renamed, an unreadable one stays untouched. entries is assigned on decoded alone, and problem is
// filled on unreadable alone, so callers word the undecodable case themselves.
StructDefinitionStore::ReadOutcome StructDefinitionStore::readEntries(std::vector<std::string>& entries,
                                                                     std::string& problem) const {
    std::error_code error;
    auto status = std::filesystem::status(fileURL_, error);
    if (error || !std::filesystem::exists(status)) {
        if (error && error != std::errc::no_such_file_or_directory) {
            problem = "Cannot read " + fileURL_.string() + ": " + error.message();
            return ReadOutcome::unreadable;
        }
        return ReadOutcome::missing;
    }
    // The size is checked before any reading; the limit is 64 << 20, or 67108864 bytes.
    auto size = std::filesystem::file_size(fileURL_, error);
    if (error || size > maxFileSize) {
        problem = "Cannot read " + fileURL_.string() + (error ? ": " + error.message() : ": too large");
        return ReadOutcome::unreadable;
    }
    std::ifstream in(fileURL_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in.good() && !in.eof()) {
        problem = "Cannot read " + fileURL_.string();
        return ReadOutcome::unreadable;
    }
    // With exceptions switched off, bad JSON comes back as a discarded value, which has to be
    // tested before the object and array checks.
    auto json = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains(structuresKey) || !json[structuresKey].is_array())
        return ReadOutcome::undecodable;
    std::vector<std::string> decoded;
    for (const auto& item : json[structuresKey]) {
        // One item that is not a string rejects the whole file, so a partly read list does not
        // reach entries and get saved over the full one.
        if (!item.is_string()) return ReadOutcome::undecodable;
        decoded.push_back(item.get<std::string>());
    }
    entries = std::move(decoded);
    return ReadOutcome::decoded;
}

// Renames an undecodable file to a free name beside it and answers that name.
std::string StructDefinitionStore::moveAside() {
    // Structures.json becomes Structures.unreadable-1.json, or the next free number up to 999. An
    // empty answer means that the rename failed or no name was free, and callers must then leave
    // the file alone.
    for (int n = 1; n < 1000; ++n) {
        auto target = fileURL_;
        target.replace_filename(fileURL_.stem().string() + ".unreadable-" + std::to_string(n) +
                                fileURL_.extension().string());
        if (std::filesystem::exists(target)) continue;
        std::error_code error;
        std::filesystem::rename(fileURL_, target, error);
        if (error) break;
        return target.string();
    }
    return {};
}

// Runs from the constructor and reports file trouble through fileProblem, which ends up empty when
// all went well.
void StructDefinitionStore::load() {
    std::vector<std::string> stored;
    std::string problem;
    bool mayWrite = true;
    switch (readEntries(stored, problem)) {
    case ReadOutcome::decoded: break;
    case ReadOutcome::missing: break;
    // Writing is barred while the old contents are still in place but unknown; otherwise adding
    // the templates would replace them.
    case ReadOutcome::unreadable: mayWrite = false; break;
    case ReadOutcome::undecodable: {
        auto aside = moveAside();
        if (aside.empty()) {
            problem = "Cannot decode " + fileURL_.string() + " and cannot move it aside";
            mayWrite = false;
        } else {
            problem = "Cannot decode " + fileURL_.string() + "; it was kept as " + aside;
        }
        break;
    }
    }
    // stored is empty for every outcome except decoded, so a new or renamed file is filled from
    // the templates alone.
    auto parsed = parseEntries(stored, namesHeld_);
    bool added = false;
    for (const auto& text : structTemplateTexts()) {
        std::vector<StructDefinition> definitions;
        try {
            definitions = parseStructDefinitions(text, parsed.names);
        } catch (const StructParseError&) {
            continue;
        }
        // A template whose first name the file already defines is skipped, which keeps the user's
        // own version.
        if (definitions.empty() || parsed.names.count(definitions.front().name)) continue;
        for (auto& d : definitions) {
            parsed.names.insert(d.name);
            parsed.definitions.push_back(std::move(d));
        }
        stored.push_back(text);
        added = true;
    }
    entries_ = stored;
    if (added && mayWrite) {
        try {
            save(stored);
        } catch (const StructStoreFileError& error) {
            // The definitions are published below even when this save fails; they then live in
            // memory, and this message replaces an earlier one.
            problem = error.what();
        }
    }
    setDefinitions(std::move(parsed.definitions));
    loadErrors.set(std::move(parsed.errors));
    fileProblem.set(problem);
}

// Changes memory but not the file; callers save afterwards. The parse comes first because entries
// is moved away on the next line.
void StructDefinitionStore::applyEntries(std::vector<std::string> entries) {
    auto parsed = parseEntries(entries, namesHeld_);
    entries_ = std::move(entries);
    setDefinitions(std::move(parsed.definitions));
    loadErrors.set(std::move(parsed.errors));
}

void StructDefinitionStore::setDefinitions(std::vector<StructDefinition> parsed) {
    // Names are added but not taken out, so after a structure is removed, others that use it still
    // parse. The loop has to run before parsed is moved into the observable.
    for (const auto& d : parsed) namesHeld_.insert(d.name);
    definitions.set(std::move(parsed));
}

// Takes in what others wrote to the file since the last read, so that the save that follows does
// not undo it. If the file is missing or was renamed, entries_ stays as it is and that save writes
// a new file from it.
void StructDefinitionStore::refreshFromFile() {
    std::vector<std::string> current;
    std::string problem;
    switch (readEntries(current, problem)) {
    case ReadOutcome::decoded: applyEntries(std::move(current)); break;
    case ReadOutcome::missing: break;  // written again from this store's entries
    case ReadOutcome::unreadable: throw StructStoreFileError(problem);
    case ReadOutcome::undecodable: {
        auto aside = moveAside();
        if (aside.empty()) throw StructStoreFileError("Cannot decode " + fileURL_.string() + " and cannot move it aside");
        fileProblem.set("Cannot decode " + fileURL_.string() + "; it was kept as " + aside);
        break;
    }
    }
}

void StructDefinitionStore::addOrReplace(std::string_view text) {
    // A failed read is held back, so the change still takes effect in memory before the caller
    // hears of it.
    std::optional<StructStoreFileError> readFailure;
    try {
        refreshFromFile();
    } catch (const StructStoreFileError& error) {
        readFailure = error;
    }
    // Just the structures defined now count as known, not the removed ones in namesHeld_. A parse
    // error leaves here before the new text has changed anything.
    StructNameSet known;
    for (const auto& d : definitions.get()) known.insert(d.name);
    auto added = parseStructDefinitions(text, known);
    if (added.empty()) throw StructParseError(localized("struct_error_no_struct"), 1);
    std::set<std::string> names;
    for (const auto& d : added) names.insert(d.name);
    // Replacing S in the list S, U, where U uses S, first gives U, S; orderedForLoading then
    // restores S, U.
    auto entries = entriesWithout(entries_, names, namesHeld_);
    for (const auto& d : added) entries.push_back(d.sourceText);
    entries = orderedForLoading(entries, namesHeld_);
    applyEntries(entries);
    // Thrown before save, because the file may hold entries that this store could not read and
    // would overwrite.
    if (readFailure) throw *readFailure;
    save(entries);
}

// Follows the same steps as addOrReplace. A name that is not defined removes nothing, but the list
// is still ordered and saved.
void StructDefinitionStore::remove(const std::string& name) {
    std::optional<StructStoreFileError> readFailure;
    try {
        refreshFromFile();
    } catch (const StructStoreFileError& error) {
        readFailure = error;
    }
    auto entries = orderedForLoading(entriesWithout(entries_, {name}, namesHeld_), namesHeld_);
    applyEntries(entries);
    if (readFailure) throw *readFailure;
    save(entries);
}

// Writes a temporary file and renames it over the old one, so a reader sees either the old
// contents or the new, not half of them. The temporary sits in the same folder because rename does
// not work across file systems.
void StructDefinitionStore::save(const std::vector<std::string>& entries) {
    std::error_code error;
    auto folder = fileURL_.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) throw StructStoreFileError("Cannot create " + folder.string() + ": " + error.message());
    }
    nlohmann::json json = {{structuresKey, entries}};
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw.
    std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string temporary = (folder / ("." + fileURL_.filename().string() + "-XXXXXX")).string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw StructStoreFileError(systemError("Cannot write", fileURL_, errno));
    try {
        ::fchmod(fd, 0644);
        writeAll(fd, text, fileURL_);
        // Flushed before the rename, so that after a crash the final name does not point at
        // contents that had not reached the disk.
        if (::fsync(fd) != 0) throw StructStoreFileError(systemError("Cannot write", fileURL_, errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    // A failed close skips the rename, so the old file stays. errno is saved first because unlink
    // may change it.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), fileURL_.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        throw StructStoreFileError(systemError("Cannot write", fileURL_, saved));
    }
    // Reached after a successful rename alone, when file and memory agree.
    entries_ = entries;
}

} // namespace kx
