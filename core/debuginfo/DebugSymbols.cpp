/*
 * Answers address and name queries over the symbols, lines and module contributions of a PDB. The
 * constructor sorts each set by RVA and lays out parallel arrays; the address lookups then search
 * those start arrays by bisection and check that the entry found really reaches the address. These
 * orders must not change afterwards, because the maps and arrays hold indexes into them. Locals
 * are the exception: they are parsed from the source file on demand and cached under a lock.
 */
#include "debuginfo/DebugSymbols.h"

#include "debuginfo/PathComponents.h"

#include <algorithm>
#include <cctype>

namespace kx {

namespace {

std::string foldedCase(const std::string& text) {
    std::string out = text;
    // The cast matters: tolower is undefined for negative values, which plain char can give for
    // non-ASCII bytes.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

DebugSymbols::DebugSymbols(std::string pdbFileName, std::vector<std::uint8_t> signature, std::uint32_t age,
                           std::vector<DebugSymbol> symbols, std::vector<LineEntry> lines,
                           std::vector<std::string> sourceFiles, std::vector<DebugModule> modules,
                           std::vector<Contribution> contributions, std::optional<TypeTable> types,
                           std::optional<PDBFile> source)
    : pdbFileName_(std::move(pdbFileName)),
      signature_(std::move(signature)),
      age_(age),
      sourceFiles_(std::move(sourceFiles)),
      modules_(std::move(modules)),
      types_(std::move(types)),
      source_(std::move(source)),
      localsCache_(std::make_shared<LocalsCache>()) {
    static const std::string vftableSuffix = "::`vftable'";
    for (const auto& s : symbols) {
        if ((s.kind == DebugSymbol::Kind::data || s.kind == DebugSymbol::Kind::publicData) &&
            s.name.ends_with(vftableSuffix)) {
            // The class name is what precedes the suffix: "Foo::`vftable'" is stored as "Foo".
            vftables_.push_back({s.name.substr(0, s.name.size() - vftableSuffix.size()), s.rva});
        }
    }

    // An empty contribution covers no address, yet it could be the last one starting at or before
    // an RVA and so hide a real one from moduleIndex().
    std::erase_if(contributions, [](const Contribution& c) { return c.size == 0; });
    std::stable_sort(contributions.begin(), contributions.end(),
                     [](const Contribution& a, const Contribution& b) { return a.rva < b.rva; });
    for (const auto& c : contributions) {
        contributionRVA_.push_back(c.rva);
        contributionEnd_.push_back(c.rva + c.size);
        contributionModule_.push_back(c.module);
        if (c.isCode) {
            auto [it, inserted] = firstCodeRVAByModule_.emplace(c.module, c.rva);
            if (!inserted) it->second = std::min(it->second, c.rva);
        }
    }
    for (const auto& [index, rva] : firstCodeRVAByModule_) {
        // Contributions may carry a module number outside the module list; those get no entry
        // here.
        if (index >= 0 && index < static_cast<std::int64_t>(modules_.size())) {
            modulesWithCode_.push_back({index, modules_[static_cast<size_t>(index)], rva});
        }
    }
    // Ordered for display by file name without its folders and regardless of case; equal names
    // stay in order of module index.
    std::stable_sort(modulesWithCode_.begin(), modulesWithCode_.end(),
                     [](const ModuleWithCode& a, const ModuleWithCode& b) {
                         return foldedCase(pathLastComponent(a.module.name)) <
                                foldedCase(pathLastComponent(b.module.name));
                     });

    // Within one address the kinds follow their declaration order, so the preferred symbol comes
    // first.
    std::stable_sort(symbols.begin(), symbols.end(), [](const DebugSymbol& a, const DebugSymbol& b) {
        if (a.rva != b.rva) return a.rva < b.rva;
        return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    });
    symbols_ = std::move(symbols);
    symbolRVA_.reserve(symbols_.size());
    for (size_t i = 0; i < symbols_.size(); ++i) {
        symbolRVA_.push_back(symbols_[i].rva);
        // emplace keeps an existing entry, so the first symbol at an address stays the best one: a
        // function before a public function at the same RVA.
        bestIndexAtRVA_.emplace(symbols_[i].rva, i);
    }

    std::stable_sort(lines.begin(), lines.end(), [](const LineEntry& a, const LineEntry& b) { return a.rva < b.rva; });
    // Cuts each line where the next begins: a line from 0x1000 to 0x1040 followed by one at 0x1010
    // ends at 0x1010. Of two lines at one RVA the first becomes empty, and lookups find the last.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        lines[i].end = std::min(lines[i].end, std::max(lines[i + 1].rva, lines[i].rva));
    }
    for (const auto& l : lines) {
        lineRVA_.push_back(l.rva);
        lineEnd_.push_back(l.end);
        lineNumber_.push_back(l.line);
        lineFile_.push_back(l.file);
    }
}

// The starts must be ascending. For {10, 20, 30}, 25 gives index 1 and 5 gives nothing; among
// equal starts the last is taken.
std::optional<size_t> DebugSymbols::lastAtOrBefore(const std::vector<std::uint32_t>& starts, std::uint32_t rva) {
    auto it = std::upper_bound(starts.begin(), starts.end(), rva);
    if (it == starts.begin()) return std::nullopt;
    return static_cast<size_t>(it - starts.begin()) - 1;
}

std::optional<std::uint32_t> DebugSymbols::moduleIndex(std::uint32_t rva) const {
    auto i = lastAtOrBefore(contributionRVA_, rva);
    // An address in the gap between two contributions fails the end test and so has no module.
    if (!i || rva >= contributionEnd_[*i] || contributionModule_[*i] >= modules_.size()) return std::nullopt;
    return contributionModule_[*i];
}

// Three passes set the priority: a function of exactly that name, then a thunk named like "foo
// (ILT+", then any symbol of the name. Within a pass the lowest RVA wins, since the symbols are
// sorted. A thunk yields its own address, not its target's.
std::optional<std::uint32_t> DebugSymbols::rvaForName(const std::string& name) const {
    for (const auto& s : symbols_) {
        if (s.name == name && (s.kind == DebugSymbol::Kind::function || s.kind == DebugSymbol::Kind::publicFunction)) {
            return s.rva;
        }
    }
    const std::string thunkPrefix = name + " (ILT+";
    for (const auto& s : symbols_) {
        if (s.kind == DebugSymbol::Kind::thunk && s.name.starts_with(thunkPrefix)) return s.rva;
    }
    for (const auto& s : symbols_) {
        if (s.name == name) return s.rva;
    }
    return std::nullopt;
}

// The result is ascending, and an address appears twice when it has both a function and a public
// function.
std::vector<std::uint32_t> DebugSymbols::functionStarts() const {
    std::vector<std::uint32_t> starts;
    for (const auto& s : symbols_) {
        if (s.kind == DebugSymbol::Kind::function || s.kind == DebugSymbol::Kind::publicFunction) {
            starts.push_back(s.rva);
        }
    }
    return starts;
}

std::optional<DebugSymbol> DebugSymbols::symbolAtRVA(std::uint32_t rva) const {
    auto it = bestIndexAtRVA_.find(rva);
    if (it == bestIndexAtRVA_.end()) return std::nullopt;
    return symbols_[it->second];
}

std::optional<std::int64_t> DebugSymbols::argumentStackBytes(const DebugSymbol& procedure) const {
    if (!types_ || !procedure.typeIndex) return std::nullopt;
    // The procedure record names a deleting destructor like the destructor,
    // with its type; the public symbol at its address tells them apart.
    auto it = std::lower_bound(symbolRVA_.begin(), symbolRVA_.end(), procedure.rva);
    bool deletingDestructor = false;
    for (; it != symbolRVA_.end() && *it == procedure.rva; ++it) {
        const auto& s = symbols_[static_cast<size_t>(it - symbolRVA_.begin())];
        if (s.kind == DebugSymbol::Kind::publicFunction && s.name.find(" deleting destructor'") != std::string::npos) {
            deletingDestructor = true;
        }
    }
    // A deleting destructor takes a hidden flags argument that its type does not list, hence the
    // 1.
    return types_->argumentStackBytes(procedure.typeIndex, deletingDestructor ? 1 : 0);
}

std::optional<std::string> DebugSymbols::signature(std::uint32_t rva) const {
    auto it = bestIndexAtRVA_.find(rva);
    if (it == bestIndexAtRVA_.end()) return std::nullopt;
    // Starts at the preferred symbol and goes on through the others at the same RVA until one
    // gives a text. For each symbol, a declaration made from its type goes before its stored
    // signature.
    for (size_t i = it->second; i < symbols_.size() && symbols_[i].rva == rva; ++i) {
        const auto& s = symbols_[i];
        if (s.typeIndex && types_) {
            if (auto text = types_->declarationText(*s.typeIndex, s.name, s.parameterNames)) return text;
        }
        if (s.signature) return s.signature;
    }
    return std::nullopt;
}

// Walks back from the last symbol starting at or before the address, because a nearer start may
// not cover it. With a function at 0x1000 of size 0x100 and a label of size 0 at 0x1040, address
// 0x1050 passes over the label and finds the function. The window bounds the walk, so a symbol
// with too many others in between is not found.
std::optional<DebugSymbol> DebugSymbols::coveringSymbol(std::uint32_t rva, size_t window, bool functionsOnly) const {
    auto i = lastAtOrBefore(symbolRVA_, rva);
    if (!i) return std::nullopt;
    for (size_t examined = 0; examined < window; ++examined) {
        const auto& s = symbols_[*i - examined];
        const bool qualifies = !functionsOnly || s.kind == DebugSymbol::Kind::function;
        if (qualifies && s.size != 0 && rva < static_cast<std::uint32_t>(s.rva + s.size)) return s;
        // Stops at index 0, before the unsigned subtraction above would wrap.
        if (*i == examined) break;
    }
    return std::nullopt;
}

std::optional<DebugSymbol> DebugSymbols::symbolContaining(std::uint32_t rva) const {
    return coveringSymbol(rva, 64, true);
}

std::optional<DebugSymbol> DebugSymbols::nearestCodeSymbol(std::uint32_t rva) const {
    // Any symbol with a size qualifies here, whatever its kind, unlike in symbolContaining().
    return coveringSymbol(rva, 16, false);
}

std::vector<DebugLocal> DebugSymbols::locals(const DebugSymbol& symbol) const {
    if (!source_ || symbol.moduleStream == DebugSymbol::noModuleStream) return {};
    {
        // The lock covers only the lookup and is not held while parsing. Two threads may thus
        // parse the same procedure at once; the later one stores its result over the other.
        std::lock_guard guard(localsCache_->lock);
        auto it = localsCache_->storage.find(symbol.rva);
        if (it != localsCache_->storage.end()) return it->second;
    }
    std::int64_t parameterCount = 0;
    if (symbol.typeIndex && types_) {
        if (auto f = types_->functionType(*symbol.typeIndex)) {
            // Counts the parameters that can have a record: the "..." of a variadic function has
            // none, while a non-static member function has "this" as well. A member taking (int,
            // ...) counts 2.
            parameterCount = std::count_if(f->parameterTypes.begin(), f->parameterTypes.end(),
                                           [](const std::string& type) { return type != "..."; }) +
                             (f->isMember && !f->isStatic ? 1 : 0);
        }
    }
    auto parsed = PDBFile::parseLocals(symbol.moduleStream, symbol.recordOffset, source_->msf, parameterCount);
    std::lock_guard guard(localsCache_->lock);
    localsCache_->storage[symbol.rva] = parsed;
    return parsed;
}

std::optional<DebugLocal> DebugSymbols::localAt(std::uint32_t rva, int baseRegister, std::int64_t frameOffset) const {
    // The address may lie anywhere in the function. Register and offset must both match, as the
    // same offset from another base is a different slot.
    auto function = symbolContaining(rva);
    if (!function) return std::nullopt;
    for (const auto& local : locals(*function)) {
        if (local.baseRegister == baseRegister && static_cast<std::int64_t>(local.frameOffset) == frameOffset) {
            return local;
        }
    }
    return std::nullopt;
}

// A class can own several vftables, as with multiple inheritance, so each match is returned, in
// the order the symbols were passed in.
std::vector<std::uint32_t> DebugSymbols::vftablesForClass(const std::string& className) const {
    std::vector<std::uint32_t> rvas;
    for (const auto& v : vftables_) {
        if (v.className == className) rvas.push_back(v.rva);
    }
    return rvas;
}

std::optional<std::pair<std::string, std::uint32_t>> DebugSymbols::sourceLine(std::uint32_t rva) const {
    auto i = lastAtOrBefore(lineRVA_, rva);
    // Line 0 marks code that belongs to no source line; it still ends the line before it.
    if (!i || rva >= lineEnd_[*i] || lineFile_[*i] >= sourceFiles_.size() || lineNumber_[*i] == 0) {
        return std::nullopt;
    }
    return std::make_pair(sourceFiles_[lineFile_[*i]], lineNumber_[*i]);
}

} // namespace kx
