// Reading the streams of a matched PDB into DebugSymbols.
#include "debuginfo/CodeViewSymbolKind.h"
#include "debuginfo/DebugSymbols.h"
#include "debuginfo/PDBFile.h"
#include "debuginfo/SymbolRecordWalk.h"

#include <unordered_map>

namespace kx {

namespace {

constexpr std::uint32_t debugSFileChecksums = 0xF4;
constexpr std::uint32_t debugSLines = 0xF2;

// These kinds share one record layout, which readModuleRecord decodes in a single branch.
bool isProcedure(std::uint16_t kind) {
    switch (kind) {
    case CodeViewSymbolKind::lProc32:
    case CodeViewSymbolKind::gProc32:
    case CodeViewSymbolKind::lProc32Id:
    case CodeViewSymbolKind::gProc32Id:
    case CodeViewSymbolKind::lProc32Dpc:
    case CodeViewSymbolKind::lProc32DpcId: return true;
    default: return false;
    }
}

// The type field of these records is an id in the IPI stream, not a TPI type index, and must be
// resolved through ipi_ first.
bool isIdProcedure(std::uint16_t kind) {
    return kind == CodeViewSymbolKind::lProc32Id || kind == CodeViewSymbolKind::gProc32Id ||
           kind == CodeViewSymbolKind::lProc32DpcId;
}

// One module entry of the DBI stream. The three sizes describe consecutive parts of the module's
// stream: symbol records, C11 lines, C13 lines. They are kept in 64 bits so that their sums cannot
// wrap. A symbolStream of 0xFFFF means the module has no stream.
struct ModuleInfo {
    std::int64_t symbolStream = 0xFFFF;
    std::int64_t symbolBytes = 0;
    std::int64_t c11Bytes = 0;
    std::int64_t c13Bytes = 0;
    std::string name;
    std::string objectFile;
};

// A thunk waiting for its name. thunkOffset is relative to the segment and is used only in the
// name, while the RVAs place the thunk and its target in the image.
struct Trampoline {
    std::uint32_t thunkRVA;
    std::uint32_t thunkOffset;
    std::uint32_t thunkLength;
    std::uint32_t targetRVA;
};

// A half-open range of positions in the module stream, without the 8-byte header and the padding.
struct Subsection {
    std::uint32_t kind;
    std::int64_t dataStart;
    std::int64_t dataEnd;
};

DebugSymbol makeSymbol(std::uint32_t rva, std::uint32_t size, std::string name, DebugSymbol::Kind kind) {
    DebugSymbol s;
    s.rva = rva;
    s.size = size;
    s.name = std::move(name);
    s.kind = kind;
    return s;
}

// Gathers everything for one DebugSymbols in member vectors. Globals are read first, then the
// modules, then the trampolines, which need the names found before them, and last the
// contributions. build moves the vectors out, so an instance serves for one call. The PDB and the
// sections are held by reference and must outlive it.
class Builder {
public:
    Builder(const PDBFile& pdb, const std::vector<ExecutableSection>& sections, bool strip)
        : pdb_(pdb), sections_(sections), strip_(strip) {}

    DebugSymbols build(const std::string& pdbFileName);

private:
    // Segments count from 1, and segment 0 or one past the section list has no address. With a
    // first section at RVA 0x1000, segment 1 and offset 0x234 give 0x1234. The sum is made in 64
    // bits so that an overflow is rejected instead of wrapping to a low address.
    std::optional<std::uint32_t> rvaOf(std::uint16_t segment, std::uint32_t offset) const {
        if (segment == 0 || segment > sections_.size()) return std::nullopt;
        const std::uint64_t rva = sections_[segment - 1].rva + static_cast<std::uint64_t>(offset);
        if (rva >= (std::uint64_t{1} << 32)) return std::nullopt;
        return static_cast<std::uint32_t>(rva);
    }

    void readGlobals(std::int64_t streamIndex);
    void readGlobal(ByteView data, std::uint16_t kind, std::int64_t offset);
    void readModule(const ModuleInfo& module);
    void readModuleRecord(ByteView data, const ModuleInfo& module, std::uint16_t kind, std::int64_t offset);
    void finishPending();
    void readLineSubsections(ByteView data, std::int64_t start, std::int64_t end);
    void addTrampolineThunks();
    void readContributions(ByteView dbi, std::int64_t start, std::int64_t size);

    const PDBFile& pdb_;
    const std::vector<ExecutableSection>& sections_;
    bool strip_;
    std::optional<TypeTable> tpi_;
    std::optional<TypeTable> ipi_;
    // The string table stream. It stays empty when the PDB has none, and then no source file can
    // be named and no lines are produced.
    Bytes names_;

    std::vector<DebugSymbol> symbols_;
    std::vector<DebugSymbols::LineEntry> lines_;
    std::vector<std::string> sourceFiles_;
    // Maps a path to its position in sourceFiles_. It lives across modules, so a header used by
    // many of them is stored once.
    std::unordered_map<std::string, std::uint32_t> sourceIndex_;
    std::vector<DebugModule> modules_;
    std::vector<DebugSymbols::Contribution> contributions_;
    std::vector<Trampoline> trampolines_;

    // The procedure whose parameter names are being gathered.
    std::optional<size_t> pendingIndex_;
    // The value of depth_ right after the pending procedure was opened. Records found deeper
    // belong to nested blocks or inline sites and are not its parameters.
    int procedureDepth_ = 0;
    int depth_ = 0;
    // Names the records themselves mark as parameters, in record order.
    std::vector<std::string> parameterNames_;
    // Names of register-relative records, where parameters and locals look alike. finishPending
    // uses them only when parameterNames_ is empty.
    std::vector<std::string> registerNames_;
};

DebugSymbols Builder::build(const std::string& pdbFileName) {
    std::vector<std::uint8_t> signature(pdb_.signature.begin(), pdb_.signature.end());
    const auto& msf = pdb_.msf;
    // The type tables must be ready before the modules are read, because procedure records are
    // resolved against them. Without a table the symbols are still built, but parameter names that
    // depend on it are missing.
    if (auto tpi = msf.readStream(PDBFile::tpiStream)) tpi_ = TypeTable::make(std::move(*tpi));
    if (auto ipi = msf.readStream(PDBFile::ipiStream)) ipi_ = TypeTable::make(std::move(*ipi));
    if (pdb_.namesStreamIndex) {
        if (auto names = msf.readStream(*pdb_.namesStreamIndex)) names_ = std::move(*names);
    }
    // The result when the DBI stream is absent or its header unusable: the identity of the PDB
    // with no symbols.
    auto empty = [&] {
        return DebugSymbols(pdbFileName, signature, pdb_.age, {}, {}, {}, {}, {}, std::nullopt, pdb_);
    };
    const auto dbiStream = msf.readStream(PDBFile::dbiStream);
    if (!dbiStream) return empty();
    const ByteView dbi(*dbiStream);
    // The reads walk the 64-byte DBI header from offset 8: the symbol record stream number is at
    // 20, the module info size at 24 and the contribution size at 28.
    ByteReader header(dbi, 8);
    header.readU32();  // age
    header.skip(8);
    const std::uint16_t symbolRecordStream = header.readU16();
    header.skip(2);
    // Both sizes are taken as signed, so a value with the top bit set becomes negative. A negative
    // module size ends the build, and a negative contribution size is refused by
    // readContributions.
    const auto moduleInfoSize = static_cast<std::int32_t>(header.readU32());
    const auto contributionSize = static_cast<std::int32_t>(header.readU32());
    if (header.failed() || moduleInfoSize < 0) return empty();

    readGlobals(symbolRecordStream);

    std::vector<ModuleInfo> modules;
    if (moduleInfoSize >= 64) {
        const std::int64_t limit = 64 + static_cast<std::int64_t>(moduleInfoSize);
        std::int64_t offset = 64;
        // An entry has 64 fixed bytes followed by two zero-terminated names, so a shorter rest
        // cannot hold one.
        while (offset + 64 <= limit) {
            ByteReader r(dbi, offset + 34);
            ModuleInfo m;
            m.symbolStream = r.readU16();
            m.symbolBytes = r.readU32();
            m.c11Bytes = r.readU32();
            m.c13Bytes = r.readU32();
            r.skip(16);
            m.name = r.readCString();
            m.objectFile = r.readCString();
            // Entries are aligned to 4 bytes: names ending at offset 141 put the next entry at
            // 144.
            const std::int64_t next = (r.offset() + 3) / 4 * 4;
            if (r.failed() || next > static_cast<std::int64_t>(dbi.size())) break;
            // Modules without a stream are listed too, since contributions refer to modules by
            // their position in this list.
            modules_.push_back({m.name, m.objectFile});
            modules.push_back(std::move(m));
            offset = next;
        }
    }
    for (const auto& m : modules) readModule(m);
    // This must follow all modules, as a thunk's target may be defined in a module read later than
    // the thunk.
    addTrampolineThunks();
    readContributions(dbi, 64 + static_cast<std::int64_t>(moduleInfoSize), contributionSize);

    // ipi_ is not passed on: it only served to turn function ids into type indexes.
    return DebugSymbols(pdbFileName, signature, pdb_.age, std::move(symbols_), std::move(lines_),
                        std::move(sourceFiles_), std::move(modules_), std::move(contributions_), std::move(tpi_), pdb_);
}

// This stream has records from offset 0, unlike a module stream, where 4 bytes come before the
// first record.
void Builder::readGlobals(std::int64_t streamIndex) {
    const auto stream = pdb_.msf.readStream(streamIndex);
    if (!stream) return;
    const ByteView data(*stream);
    walkSymbolRecords(data, 0, static_cast<std::int64_t>(data.size()), [&](std::uint16_t kind, std::int64_t offset) {
        readGlobal(data, kind, offset);
        return true;
    });
}

void Builder::readGlobal(ByteView data, std::uint16_t kind, std::int64_t offset) {
    if (kind != CodeViewSymbolKind::pub32 && kind != CodeViewSymbolKind::lData32 && kind != CodeViewSymbolKind::gData32)
        return;
    // The record's length and kind take the first 4 bytes, so its fields start at offset + 4.
    ByteReader r(data, offset + 4);
    const std::uint32_t flags = r.readU32();  // the type index of data records, unused
    const std::uint32_t symbolOffset = r.readU32();
    const std::uint16_t segment = r.readU16();
    const std::string rawName = r.readCString();
    const auto rva = rvaOf(segment, symbolOffset);
    if (r.failed() || !rva) return;
    DebugSymbol s;
    s.rva = *rva;
    // C decoration is stripped from public symbols only; data records pass false here. A "?" name
    // is undecorated in either case.
    auto [name, signature] = PDBFile::cleanPublicName(rawName, kind == CodeViewSymbolKind::pub32 && strip_);
    s.name = std::move(name);
    s.signature = std::move(signature);
    if (kind == CodeViewSymbolKind::pub32) {
        // Either of the two low flag bits is enough to make the symbol a function.
        s.kind = (flags & 3) != 0 ? DebugSymbol::Kind::publicFunction : DebugSymbol::Kind::publicData;
    } else {
        s.kind = DebugSymbol::Kind::data;
    }
    symbols_.push_back(std::move(s));
}

// Closes the pending procedure and gives it the gathered parameter names if they agree with its
// type. It runs at the procedure's end, before another procedure starts and after the last record
// of a module. The lists are cleared in every case, so a second call does nothing and no name
// leaks into the next procedure.
void Builder::finishPending() {
    if (pendingIndex_) {
        auto& symbol = symbols_[*pendingIndex_];
        std::optional<TypeTable::FunctionType> f;
        if (symbol.typeIndex && tpi_) f = tpi_->functionType(*symbol.typeIndex, 0);
        if (f) {
            const bool implicitThis = f->isMember && !f->isStatic;
            const size_t parameterCount = f->parameterTypes.size();
            std::vector<std::string> names = parameterNames_;
            if (names.empty()) {
                // Register-relative records list the parameters first and locals after them, so
                // only the leading ones are taken. A non-static member with 2 parameters takes 3
                // names, such as this, a and b, and drops "this" below to leave a and b.
                const size_t wanted = parameterCount + (implicitThis ? 1 : 0);
                names.assign(registerNames_.begin(),
                             registerNames_.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, registerNames_.size())));
            }
            // The function type does not count "this" among its parameters, so it has to go before
            // the counts are compared.
            if (implicitThis) {
                if (!names.empty() && names.front() == "this") names.erase(names.begin());
            } else {
                std::erase(names, std::string("this"));
            }
            // Names are stored all or none. With a different count they could not be matched to
            // parameter types by position.
            if (!names.empty() && names.size() == parameterCount) symbol.parameterNames = std::move(names);
        }
    }
    pendingIndex_.reset();
    parameterNames_.clear();
    registerNames_.clear();
}

void Builder::readModule(const ModuleInfo& module) {
    if (module.symbolStream == 0xFFFF) return;
    const auto stream = pdb_.msf.readStream(module.symbolStream);
    // The symbol part includes the 4 bytes before the first record, so a smaller size has no
    // records, and a size beyond the stream cannot be walked.
    if (!stream || module.symbolBytes < 4 || static_cast<std::int64_t>(stream->size()) < module.symbolBytes) return;
    const ByteView data(*stream);
    // Each module starts afresh. Scopes left open by the records of the previous one must not
    // shift the depth here.
    pendingIndex_.reset();
    parameterNames_.clear();
    registerNames_.clear();
    depth_ = 0;
    procedureDepth_ = 0;

    walkSymbolRecords(data, 4, module.symbolBytes, [&](std::uint16_t kind, std::int64_t offset) {
        readModuleRecord(data, module, kind, offset);
        return true;
    });
    // Completes a procedure whose end record never came before the symbol part ran out.
    finishPending();

    // C13 line data follows the symbols and the C11 lines. Sizes of 1000, 0 and 500 give the range
    // 1000 to 1500, which is read only if the stream reaches 1500.
    const std::int64_t linesStart = module.symbolBytes + module.c11Bytes;
    const std::int64_t linesEnd = linesStart + module.c13Bytes;
    if (module.c13Bytes > 0 && static_cast<std::int64_t>(data.size()) >= linesEnd) {
        readLineSubsections(data, linesStart, linesEnd);
    }
}

// Turns one record of a module stream into a symbol, a parameter name, a trampoline or a change of
// depth. Records must arrive in stream order, because depth_ and the pending procedure carry over
// from one call to the next.
void Builder::readModuleRecord(ByteView data, const ModuleInfo& module, std::uint16_t kind, std::int64_t offset) {
    // Taken before depth_ changes, so the end record of the procedure itself still counts as being
    // at its level.
    const bool atProcedureLevel = pendingIndex_ && depth_ == procedureDepth_;
    if (isProcedure(kind)) {
        finishPending();
        // The scope is counted before anything can fail. A skipped procedure still has an end
        // record, which would otherwise lower the depth of whatever surrounds it.
        ++depth_;
        // The first 16 bytes are the length, the kind and three 4-byte links between scopes.
        ByteReader r(data, offset + 16);
        const std::uint32_t length = r.readU32();
        r.skip(8);
        const std::uint32_t typeIndex = r.readU32();
        const std::uint32_t symbolOffset = r.readU32();
        const std::uint16_t segment = r.readU16();
        r.skip(1);
        const std::string name = r.readCString();
        const auto rva = rvaOf(segment, symbolOffset);
        // On this path no procedure is pending, since finishPending has run, so the parameter
        // records that follow are ignored rather than credited to the previous procedure.
        if (r.failed() || !rva) return;
        DebugSymbol s = makeSymbol(*rva, length, name, DebugSymbol::Kind::function);
        if (isIdProcedure(kind)) {
            // Without an IPI table the type stays unset, and finishPending then leaves the
            // parameter names out.
            if (ipi_) s.typeIndex = ipi_->functionTypeOfId(typeIndex);
        } else {
            s.typeIndex = typeIndex;
        }
        // The stream number and record offset are what parseLocals needs to find this procedure
        // again. The number fits 16 bits because it was read as such.
        s.moduleStream = static_cast<std::uint16_t>(module.symbolStream);
        s.recordOffset = static_cast<std::uint32_t>(offset);
        symbols_.push_back(std::move(s));
        // An index is kept because symbols_ can grow, and so move its elements, while the
        // procedure is still open.
        pendingIndex_ = symbols_.size() - 1;
        procedureDepth_ = depth_;
        return;
    }
    switch (kind) {
    case CodeViewSymbolKind::thunk32: {
        // A thunk opens a scope with its own end record, so it is counted even if the symbol is
        // dropped below.
        ++depth_;
        ByteReader r(data, offset + 16);
        const std::uint32_t symbolOffset = r.readU32();
        const std::uint16_t segment = r.readU16();
        const std::uint16_t length = r.readU16();
        r.skip(1);
        const std::string name = r.readCString();
        const auto rva = rvaOf(segment, symbolOffset);
        if (r.failed() || !rva) return;
        // Compilers name some thunks (vcall thunks) by their decorated name.
        auto [cleanName, signature] = PDBFile::cleanPublicName(name, false);
        DebugSymbol s = makeSymbol(*rva, length, std::move(cleanName), DebugSymbol::Kind::thunk);
        s.signature = std::move(signature);
        symbols_.push_back(std::move(s));
        return;
    }
    case CodeViewSymbolKind::label32: {
        ByteReader r(data, offset + 4);
        const std::uint32_t symbolOffset = r.readU32();
        const std::uint16_t segment = r.readU16();
        r.skip(1);
        const std::string name = r.readCString();
        const auto rva = rvaOf(segment, symbolOffset);
        // Labels have no length, so their size is 0. addTrampolineThunks passes over them when it
        // looks for a target's name.
        if (!r.failed() && rva) symbols_.push_back(makeSymbol(*rva, 0, name, DebugSymbol::Kind::label));
        return;
    }
    case CodeViewSymbolKind::lData32:
    case CodeViewSymbolKind::gData32: {
        // Data at module level is in the global stream; only a function's
        // statics are here alone.
        if (depth_ == 0) return;
        // The 4-byte type index after the record header is skipped, so reading starts at offset +
        // 8.
        ByteReader r(data, offset + 8);
        const std::uint32_t symbolOffset = r.readU32();
        const std::uint16_t segment = r.readU16();
        const std::string name = r.readCString();
        const auto rva = rvaOf(segment, symbolOffset);
        if (r.failed() || !rva) return;
        symbols_.push_back(makeSymbol(*rva, 0, name, DebugSymbol::Kind::data));
        return;
    }
    case CodeViewSymbolKind::block32:
    case CodeViewSymbolKind::with32:
    case CodeViewSymbolKind::inlineSite:
    case CodeViewSymbolKind::inlineSite2: ++depth_; return;
    case CodeViewSymbolKind::end:
    case CodeViewSymbolKind::procIdEnd:
    case CodeViewSymbolKind::inlineSiteEnd:
        // The names must be settled before the depth drops. With a block inside a procedure, the
        // first end takes depth_ from 2 to 1 and the second, seen at 1, finishes the procedure.
        if (atProcedureLevel) finishPending();
        // A surplus end record leaves the depth at 0 rather than making it negative.
        depth_ = std::max(0, depth_ - 1);
        return;
    case CodeViewSymbolKind::bpRel32: {
        if (!atProcedureLevel) return;
        ByteReader r(data, offset + 4);
        const auto frameOffset = static_cast<std::int32_t>(r.readU32());
        r.skip(4);
        const std::string name = r.readCString();
        // A positive offset from the frame pointer marks a parameter, the same test parseLocals
        // applies. Other variables are left out.
        if (!r.failed() && frameOffset > 0) parameterNames_.push_back(name);
        return;
    }
    case CodeViewSymbolKind::local: {
        if (!atProcedureLevel) return;
        ByteReader r(data, offset + 8);
        const std::uint16_t flags = r.readU16();
        const std::string name = r.readCString();
        // The lowest flag bit tells parameters from ordinary locals.
        if (!r.failed() && (flags & 1)) parameterNames_.push_back(name);
        return;
    }
    case CodeViewSymbolKind::regRel32: {
        if (!atProcedureLevel) return;
        // The name follows the 4-byte header, the frame offset, the type index and the 2-byte
        // register: 4 + 4 + 4 + 2 = 14.
        ByteReader r(data, offset + 14);
        const std::string name = r.readCString();
        if (!r.failed()) registerNames_.push_back(name);
        return;
    }
    case CodeViewSymbolKind::trampoline: {
        ByteReader r(data, offset + 4);
        const std::uint16_t type = r.readU16();
        const std::uint16_t thunkLength = r.readU16();
        const std::uint32_t thunkOffset = r.readU32();
        const std::uint32_t targetOffset = r.readU32();
        const std::uint16_t thunkSegment = r.readU16();
        const std::uint16_t targetSegment = r.readU16();
        if (r.failed() || type != 0) return;
        const auto thunkRVA = rvaOf(thunkSegment, thunkOffset);
        const auto targetRVA = rvaOf(targetSegment, targetOffset);
        // Only stored for now, because the target's symbol may not have been read yet.
        if (thunkRVA && targetRVA) trampolines_.push_back({*thunkRVA, thunkOffset, thunkLength, *targetRVA});
        return;
    }
    default: return;
    }
}

// Collects the subsections first, then reads the file tables, then the lines. Line blocks name
// their file by its place in the checksum table, and that table may come after them, so a single
// pass would miss files.
void Builder::readLineSubsections(ByteView data, std::int64_t start, std::int64_t end) {
    const auto size = static_cast<std::int64_t>(data.size());
    std::vector<Subsection> subsections;
    std::int64_t offset = start;
    while (offset + 8 <= end) {
        ByteReader r(data, offset);
        const std::uint32_t kind = r.readU32();
        const std::uint32_t length = r.readU32();
        if (r.failed()) break;
        const std::int64_t dataStart = offset + 8;
        const std::int64_t dataEnd = dataStart + length;
        if (dataEnd > end) break;
        // The top bit of the kind is masked off, so subsections with and without it are treated
        // alike.
        subsections.push_back({kind & 0x7FFFFFFF, dataStart, dataEnd});
        // The next header is aligned to 4 bytes: data ending at 1013 continues at 1016. The limit
        // keeps the position inside the stream when the last padding is absent.
        offset = std::min((dataEnd + 3) / 4 * 4, size);
    }

    // The key is the entry's byte offset from the start of the checksum data, which is how line
    // blocks refer to it.
    std::unordered_map<std::int64_t, std::uint32_t> fileByChecksum;
    for (const auto& sub : subsections) {
        if (sub.kind != debugSFileChecksums) continue;
        std::int64_t entry = sub.dataStart;
        while (entry + 8 <= sub.dataEnd) {
            ByteReader r(data, entry);
            const std::uint32_t nameOffset = r.readU32();
            const std::uint8_t checksumSize = r.readU8();
            // Name offsets count from the end of the string table's 12-byte header.
            const std::int64_t nameAt = 12 + static_cast<std::int64_t>(nameOffset);
            if (nameAt < static_cast<std::int64_t>(names_.size())) {
                ByteReader nameReader(names_, nameAt);
                const std::string name = nameReader.readCString();
                if (!name.empty()) {
                    // A path already seen in this or an earlier module keeps its first index, and
                    // only a new one is appended.
                    auto [it, inserted] = sourceIndex_.emplace(name, static_cast<std::uint32_t>(sourceFiles_.size()));
                    if (inserted) sourceFiles_.push_back(name);
                    fileByChecksum[entry - sub.dataStart] = it->second;
                }
            }
            // An entry has 6 fixed bytes and the checksum, padded to 4. A 16-byte checksum gives
            // 22 bytes, so the next entry starts 24 bytes on.
            entry = (entry + 6 + checksumSize + 3) / 4 * 4;
        }
    }

    for (const auto& sub : subsections) {
        if (sub.kind != debugSLines) continue;
        ByteReader r(data, sub.dataStart);
        const std::uint32_t codeOffset = r.readU32();
        const std::uint16_t segment = r.readU16();
        r.skip(2);
        const std::uint32_t codeSize = r.readU32();
        if (r.failed()) continue;
        const auto blockStart = rvaOf(segment, codeOffset);
        if (!blockStart) continue;
        // Every line entry of this subsection carries the end of the whole code range, not the
        // start of the next line.
        const std::uint32_t lineEnd = *blockStart + codeSize;
        // The index is valid because rvaOf has already accepted this segment.
        const std::uint64_t sectionRVA = sections_[segment - 1].rva;
        // The lowest line of the subsection also covers the bytes before it,
        // from the start of the function (optimized code may begin with
        // instructions that have no line).
        std::optional<DebugSymbols::LineEntry> firstLine;
        // File blocks start after the 12-byte header of code offset, segment, flags and code size.
        std::int64_t block = sub.dataStart + 12;
        while (block + 12 <= sub.dataEnd) {
            ByteReader b(data, block);
            const std::uint32_t checksumOffset = b.readU32();
            const std::uint32_t lineCount = b.readU32();
            const std::uint32_t blockSize = b.readU32();
            if (block + static_cast<std::int64_t>(blockSize) > sub.dataEnd) break;
            // The line pairs must fit the block. After a 12-byte header each pair takes 8 bytes,
            // so a block of 36 bytes holds at most 3 lines, and a count of 4 ends the reading of
            // this subsection.
            if ((static_cast<std::int64_t>(static_cast<std::int32_t>(blockSize)) - 12) / 8 <
                static_cast<std::int64_t>(lineCount)) {
                break;
            }
            auto file = fileByChecksum.find(checksumOffset);
            for (std::uint32_t i = 0; i < lineCount; ++i) {
                const std::uint32_t pairOffset = b.readU32();
                const std::uint32_t lineWord = b.readU32();
                const std::uint32_t line = lineWord & 0xFFFFFF;
                // Pairs with one of these two line values, or whose file is unknown, give no
                // entry. Their bytes have been consumed by then, so the next pair is still read
                // from the right place.
                if (line == 0xF00F00 || line == 0xFEEFEE || file == fileByChecksum.end()) continue;
                const std::uint64_t rva = sectionRVA + static_cast<std::uint32_t>(codeOffset + pairOffset);
                if (rva >= (std::uint64_t{1} << 32)) continue;
                lines_.push_back({static_cast<std::uint32_t>(rva), lineEnd, line, file->second});
                // Keeps the entry with the smallest address, not the smallest line number. On
                // equal addresses the earlier one stays.
                if (!firstLine || pairOffset < firstLine->rva - *blockStart) firstLine = lines_.back();
            }
            if (blockSize == 0) break;
            // The step is the stated block size rather than the pairs read, so data following the
            // pairs is passed over.
            block += blockSize;
        }
        if (firstLine && firstLine->rva != *blockStart) {
            firstLine->rva = *blockStart;
            lines_.push_back(*firstLine);
        }
    }
}

// Names each trampoline after the symbol at its target. The address map is complete before the
// first thunk is appended, so trampolines are never named after each other's new symbols.
void Builder::addTrampolineThunks() {
    if (trampolines_.empty()) return;
    std::unordered_map<std::uint32_t, size_t> byRVA;
    for (size_t i = 0; i < symbols_.size(); ++i) {
        if (symbols_[i].kind == DebugSymbol::Kind::label) continue;
        auto [it, inserted] = byRVA.emplace(symbols_[i].rva, i);
        // Among symbols at one address the kind with the lowest enumerator value wins, and on a
        // tie the one read first. Reordering DebugSymbol::Kind would therefore change thunk names.
        if (!inserted && static_cast<int>(symbols_[i].kind) < static_cast<int>(symbols_[it->second].kind)) it->second = i;
    }
    for (const auto& t : trampolines_) {
        auto it = byRVA.find(t.targetRVA);
        if (it == byRVA.end()) continue;
        // The number shown is the thunk's segment offset less 5: a thunk at offset 10 leading to
        // foo becomes "foo (ILT+5)". The subtraction is signed and 64 bits wide, so an offset
        // below 5 gives a negative number instead of a huge one.
        DebugSymbol s = makeSymbol(
            t.thunkRVA, t.thunkLength,
            symbols_[it->second].name + " (ILT+" + std::to_string(static_cast<std::int64_t>(t.thunkOffset) - 5) + ")",
            DebugSymbol::Kind::thunk);
        s.targetRVA = t.targetRVA;
        symbols_.push_back(std::move(s));
    }
}

// Reads the table telling which module each piece of a section came from. A size below 4, which
// covers negative ones, or a table running past the stream adds nothing.
void Builder::readContributions(ByteView dbi, std::int64_t start, std::int64_t size) {
    if (size < 4 || static_cast<std::int64_t>(dbi.size()) < start + size) return;
    ByteReader r(dbi, start);
    const std::uint32_t version = r.readU32();
    std::int64_t entrySize = 0;
    // The version decides the entry size, and with an unknown version the entries cannot be
    // stepped through.
    if (version == 0xF12EBA2D) entrySize = 28;
    else if (version == 0xF13151E4) entrySize = 32;
    else return;
    // The 4 version bytes are not entries: a size of 60 with 28-byte entries gives 2. A partial
    // entry at the end is ignored.
    const std::int64_t count = (size - 4) / entrySize;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t entryStart = r.offset();
        const std::uint16_t section = r.readU16();
        r.skip(2);
        const std::uint32_t offset = r.readU32();
        const std::uint32_t length = r.readU32();
        const std::uint32_t characteristics = r.readU32();
        const std::uint16_t module = r.readU16();
        // The fields read take 18 bytes, so this passes over the remaining 10 or 14. It comes
        // before the address check so that a skipped entry still leaves the reader at the next
        // one.
        r.skip(entrySize - (r.offset() - entryStart));
        if (r.failed()) break;
        const auto rva = rvaOf(section, offset);
        if (!rva) continue;
        contributions_.push_back({*rva, length, module, (characteristics & 0x20) != 0});
    }
}

} // namespace

// Each call uses a new Builder, so calls share no gathered state and the PDBFile is not changed.
DebugSymbols PDBFile::makeDebugSymbols(const std::string& pdbFileName, const std::vector<ExecutableSection>& sections,
                                       bool strip) const {
    return Builder(*this, sections, strip).build(pdbFileName);
}

} // namespace kx
