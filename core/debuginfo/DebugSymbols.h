/*
 * Answers lookups by address, by name and by class over debug data that the constructor receives
 * already parsed. Line and contribution records come in as structs and are kept as parallel
 * columns, so one position picks the same record in each column of its group. Lookups that can
 * miss return an optional or a list, which keeps an RVA or index of 0 distinct from no answer.
 * Locals are the exception to data being ready at construction: they are read when asked for and
 * kept in a cache shared between copies.
 */
#pragma once

#include "debuginfo/DebugLocal.h"
#include "debuginfo/DebugModule.h"
#include "debuginfo/DebugSymbol.h"
#include "debuginfo/PDBFile.h"
#include "debuginfo/TypeTable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kx {

// Procedure locals read on first request, shared by all copies of one
// DebugSymbols value. The lock is held only for lookups and stores.
struct LocalsCache {
    // Because reading happens outside the lock, two threads can both miss and read the same
    // procedure. A store must therefore cope with a key that another thread has already filled.
    std::mutex lock;
    std::unordered_map<std::uint32_t, std::vector<DebugLocal>> storage;
};

// The debug information of one PDB for one image, addressed by RVA.
// Immutable after construction except for the locals cache.
class DebugSymbols {
public:
    // Input form of a contribution. It carries a size, while the stored column holds an end
    // address, and its module is an unsigned index, while the first-code map uses signed 64-bit
    // keys.
    struct Contribution {
        std::uint32_t rva = 0;
        std::uint32_t size = 0;
        std::uint32_t module = 0;
        bool isCode = false;
    };
    struct LineEntry {
        std::uint32_t rva = 0;
        std::uint32_t end = 0;
        std::uint32_t line = 0;
        std::uint32_t file = 0;
    };
    struct Vftable {
        std::string className;
        std::uint32_t rva = 0;
    };
    struct ModuleWithCode {
        std::int64_t index = 0;
        DebugModule module;
        std::uint32_t firstCodeRVA = 0;
    };

    // Everything is taken by value, so a caller can move large tables in instead of copying them.
    // types and source may be empty, and code that uses either must test it first.
    DebugSymbols(std::string pdbFileName, std::vector<std::uint8_t> signature, std::uint32_t age,
                 std::vector<DebugSymbol> symbols, std::vector<LineEntry> lines, std::vector<std::string> sourceFiles,
                 std::vector<DebugModule> modules, std::vector<Contribution> contributions,
                 std::optional<TypeTable> types, std::optional<PDBFile> source);

    std::optional<std::uint32_t> moduleIndex(std::uint32_t rva) const;
    std::optional<std::uint32_t> rvaForName(const std::string& name) const;
    std::vector<std::uint32_t> functionStarts() const;
    std::optional<DebugSymbol> symbolAtRVA(std::uint32_t rva) const;
    std::optional<std::string> signature(std::uint32_t rva) const;
    // Argument bytes a procedure removes on return (TypeTable::argumentStackBytes),
    // with the hidden flags a deleting destructor takes.
    std::optional<std::int64_t> argumentStackBytes(const DebugSymbol& procedure) const;
    std::optional<DebugSymbol> symbolContaining(std::uint32_t rva) const;
    std::vector<DebugLocal> locals(const DebugSymbol& symbol) const;
    std::optional<DebugLocal> localAt(std::uint32_t rva, int baseRegister, std::int64_t frameOffset) const;
    std::vector<std::uint32_t> vftablesForClass(const std::string& className) const;
    std::optional<DebugSymbol> nearestCodeSymbol(std::uint32_t rva) const;
    std::optional<std::pair<std::string, std::uint32_t>> sourceLine(std::uint32_t rva) const;

    // Apart from age, these accessors return references into this object. They stay valid only
    // while it lives, so they must not be kept from a temporary copy.
    const std::string& pdbFileName() const { return pdbFileName_; }
    const std::vector<std::uint8_t>& signatureBytes() const { return signature_; }
    std::uint32_t age() const { return age_; }
    const std::vector<DebugSymbol>& symbols() const { return symbols_; }
    // Holds one index for each address and is ordered by address, so a walk over it visits RVAs in
    // ascending order.
    const std::map<std::uint32_t, size_t>& bestIndexAtRVA() const { return bestIndexAtRVA_; }
    const std::vector<std::string>& sourceFiles() const { return sourceFiles_; }
    const std::vector<std::uint32_t>& lineRVA() const { return lineRVA_; }
    const std::vector<std::uint32_t>& lineEnd() const { return lineEnd_; }
    const std::vector<std::uint32_t>& lineNumber() const { return lineNumber_; }
    const std::vector<std::uint32_t>& lineFile() const { return lineFile_; }
    const std::vector<DebugModule>& modules() const { return modules_; }
    const std::vector<std::uint32_t>& contributionRVA() const { return contributionRVA_; }
    const std::vector<std::uint32_t>& contributionEnd() const { return contributionEnd_; }
    const std::vector<std::uint32_t>& contributionModule() const { return contributionModule_; }
    const std::map<std::int64_t, std::uint32_t>& firstCodeRVAByModule() const { return firstCodeRVAByModule_; }
    const std::optional<TypeTable>& types() const { return types_; }
    const std::optional<PDBFile>& source() const { return source_; }
    const std::vector<Vftable>& vftables() const { return vftables_; }
    const std::vector<ModuleWithCode>& modulesWithCode() const { return modulesWithCode_; }

private:
    // Last position whose start is <= rva in an ascending column.
    static std::optional<size_t> lastAtOrBefore(const std::vector<std::uint32_t>& starts, std::uint32_t rva);
    std::optional<DebugSymbol> coveringSymbol(std::uint32_t rva, size_t window, bool functionsOnly) const;

    std::string pdbFileName_;
    std::vector<std::uint8_t> signature_;
    std::uint32_t age_ = 0;
    std::vector<DebugSymbol> symbols_;
    std::vector<std::uint32_t> symbolRVA_;
    std::map<std::uint32_t, size_t> bestIndexAtRVA_;
    std::vector<std::string> sourceFiles_;
    // Position i in all four columns belongs to one line record, so they must be filled, sorted
    // and trimmed together. A search through lastAtOrBefore also needs its column of starts to be
    // ascending.
    std::vector<std::uint32_t> lineRVA_, lineEnd_, lineNumber_, lineFile_;
    std::vector<DebugModule> modules_;
    std::vector<std::uint32_t> contributionRVA_, contributionEnd_, contributionModule_;
    std::map<std::int64_t, std::uint32_t> firstCodeRVAByModule_;
    std::optional<TypeTable> types_;
    std::optional<PDBFile> source_;
    // Held through a pointer because a mutex cannot be copied, and a cache held by value would
    // make this class uncopyable. The pointer also lets const methods such as locals fill the
    // cache, since constness does not reach what it points to.
    std::shared_ptr<LocalsCache> localsCache_;
    std::vector<Vftable> vftables_;
    std::vector<ModuleWithCode> modulesWithCode_;
};

} // namespace kx
