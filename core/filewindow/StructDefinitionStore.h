#pragma once

#include "filewindow/StructDefinition.h"
#include "filewindow/StructParser.h"
#include "foundation/Observable.h"

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Creating the folder, reading, encoding or writing the structure file failed.
class StructStoreFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's structure definitions, kept in a JSON file {"structures": [texts]}.
// Every change re-reads the file and merges this store's change into what is
// there, so stores of other windows or processes lose nothing; entries that do
// not parse are kept as written. The file is replaced atomically. A file that
// does not decode is moved aside, never overwritten. Main thread only.
class StructDefinitionStore {
public:
    // Loads at once; a missing file is created with the templates.
    explicit StructDefinitionStore(std::filesystem::path fileURL);

    // One store per file for the whole process, shared by its windows.
    static std::shared_ptr<StructDefinitionStore> shared(const std::filesystem::path& fileURL);

    // "Structures.json" in the "Kestrelix" folder of the user's documents folder.
    static std::filesystem::path defaultFileURL();
    // xdg-user-dir's documents folder when it names one, else ~/Documents.
    static std::filesystem::path documentsFolder();

    Observable<std::vector<StructDefinition>> definitions;
    // Stored texts that failed to parse, with their errors.
    Observable<std::map<std::string, StructParseError>> loadErrors;
    // What went wrong with the file outside a call that throws (the template
    // write at load, moving an unreadable file aside); empty when nothing did.
    Observable<std::string> fileProblem;

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // The file's entries as this store last read or wrote them.
    const std::vector<std::string>& storedEntries() const { return entries_; }

    // Adds the text's definitions at the end, replacing those of equal names.
    // Throws StructParseError (nothing changes; "No 'struct' found" for a
    // text without definitions) or StructStoreFileError (the definitions keep
    // the change, the file does not).
    void addOrReplace(std::string_view text);
    // Removes every definition of the name. Throws StructStoreFileError when
    // the file cannot be written; the definitions keep the change.
    void remove(const std::string& name);
    // Writes the entries atomically, creating the folder. Throws StructStoreFileError.
    void save(const std::vector<std::string>& entries);

private:
    enum class ReadOutcome { decoded, missing, undecodable, unreadable };

    void load();
    ReadOutcome readEntries(std::vector<std::string>& entries, std::string& problem) const;
    std::string moveAside();
    // Re-reads the file into entries_ and definitions before a change.
    void refreshFromFile();
    void applyEntries(std::vector<std::string> entries);
    void setDefinitions(std::vector<StructDefinition> parsed);

    std::filesystem::path fileURL_;
    std::vector<std::string> entries_;
    // Every name this store's definitions have carried: an entry that names a
    // removed one keeps its place and shows the reference as unknown.
    StructNameSet namesHeld_;
};

} // namespace kx
