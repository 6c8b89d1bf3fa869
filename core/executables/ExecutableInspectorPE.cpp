// PE/COFF headers, optional header, data directories and section table.
#include "executables/ExecutableInspector.h"

#include "executables/PEConstants.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kx {

namespace {

// Offsets count from the start of the optional header. parsePEHeaders reads one offset and size
// pair of a row, chosen by is64_, so a new row needs correct values for both formats.
struct OptionalRow {
    const char* name;
    int offset32;
    int size32;
    int offset64;
    int size64;
};

// Offsets and sizes in PE32 and PE32+; -1 marks a field the format lacks.
constexpr OptionalRow optionalRows[] = {
    {"Magic", 0, 2, 0, 2},
    {"MajorLinkerVersion", 2, 1, 2, 1},
    {"MinorLinkerVersion", 3, 1, 3, 1},
    {"SizeOfCode", 4, 4, 4, 4},
    {"SizeOfInitializedData", 8, 4, 8, 4},
    {"SizeOfUninitializedData", 12, 4, 12, 4},
    {"AddressOfEntryPoint", 16, 4, 16, 4},
    {"BaseOfCode", 20, 4, 20, 4},
    {"BaseOfData", 24, 4, -1, 0},
    {"ImageBase", 28, 4, 24, 8},
    {"SectionAlignment", 32, 4, 32, 4},
    {"FileAlignment", 36, 4, 36, 4},
    {"MajorOperatingSystemVersion", 40, 2, 40, 2},
    {"MinorOperatingSystemVersion", 42, 2, 42, 2},
    {"MajorImageVersion", 44, 2, 44, 2},
    {"MinorImageVersion", 46, 2, 46, 2},
    {"MajorSubsystemVersion", 48, 2, 48, 2},
    {"MinorSubsystemVersion", 50, 2, 50, 2},
    {"Win32VersionValue", 52, 4, 52, 4},
    {"SizeOfImage", 56, 4, 56, 4},
    {"SizeOfHeaders", 60, 4, 60, 4},
    {"CheckSum", 64, 4, 64, 4},
    {"Subsystem", 68, 2, 68, 2},
    {"DllCharacteristics", 70, 2, 70, 2},
    {"SizeOfStackReserve", 72, 4, 72, 8},
    {"SizeOfStackCommit", 76, 4, 80, 8},
    {"SizeOfHeapReserve", 80, 4, 88, 8},
    {"SizeOfHeapCommit", 84, 4, 96, 8},
    {"LoaderFlags", 88, 4, 104, 4},
    {"NumberOfRvaAndSizes", 92, 4, 108, 4},
};

constexpr std::int64_t coffHeaderSize = 20;
constexpr std::int64_t sectionHeaderSize = PEHeaders::headerSize;
// The string table starts right behind the symbol records, so this size is needed to find it even
// though the symbols themselves are not read here.
constexpr std::int64_t coffSymbolSize = 18;
constexpr std::int64_t directoryEntrySize = 8;
constexpr std::int64_t debugTypeOffset = 12;

} // namespace

// signatureOffset is where the 4-byte PE signature starts. parsePEHeaders must run first, since
// the directory readers work from directories_ and the sections it stores. Headers that turn out
// incomplete are still shown as groups, but no PE executable is recorded and no directory is
// walked.
void ExecutableInspector::readPEHeaders(std::int64_t signatureOffset) {
    // The records go once shown, before the directory readers allocate.
    {
        auto headers = parsePEHeaders(signatureOffset);
        if (!headers) return;
        // Taken before the move below, after which the headers are not read again.
        const bool complete = headers->complete;
        if (complete) recordPEExecutable(*headers);
        for (auto& g : std::move(*headers).fields()) result_.groups.push_back(std::move(g));
        if (!complete) return;
    }
    readImports();
    readExports();
    readDebugDirectory();
    readExceptionDirectory();
    readBaseRelocations();
}

// Turns the DOS program recorded earlier into a PE image that keeps the DOS part. Nothing changes
// when no executable is recorded or it is not an MZExecutable.
void ExecutableInspector::recordPEExecutable(const PEHeaders& h) {
    if (!result_.executable) return;
    if (const auto* dos = std::get_if<MZExecutable>(&*result_.executable)) {
        PEExecutable pe;
        // Copied because dos points into result_.executable, which the last assignment replaces.
        pe.dos = *dos;
        // A number that could not be read becomes 0; the narrowing loses nothing, as these COFF
        // fields are 2 bytes wide.
        const auto word = [](const StoredNumber& n) { return static_cast<std::uint16_t>(n.valueOrZero()); };
        pe.coff = COFFHeader{word(h.coff.machine), word(h.coff.numberOfSections), word(h.coff.sizeOfOptionalHeader),
                             word(h.coff.characteristics)};
        const auto entry = static_cast<std::uint32_t>(h.optionalValue("AddressOfEntryPoint").valueOrZero());
        const auto imageBase = h.optionalValue("ImageBase").valueOrZero();
        // ImageBase is 8 bytes wide in PE32+ but 4 in PE32, so the cast in the second case drops
        // no bits.
        if (h.is64())
            pe.optionalHeader = PE32PlusOptionalHeader{imageBase, entry};
        else
            pe.optionalHeader = PE32OptionalHeader{static_cast<std::uint32_t>(imageBase), entry};
        result_.executable = std::move(pe);
    }
}

// Answers nullopt only when the COFF header does not fit. An unusable optional header gives back
// the COFF part with complete still false. On the way it also fills is64_, directories_ and the
// format, header size, image base and sections of result_, which later steps depend on.
std::optional<PEHeaders> ExecutableInspector::parsePEHeaders(std::int64_t signatureOffset) {
    const std::int64_t c = signatureOffset + 4;
    if (!rangeFits(c, coffHeaderSize)) {
        report("exe_truncated", c, coffHeaderSize, "COFF");
        return std::nullopt;
    }
    PEHeaders h;
    auto& coff = h.coff;
    coff.machine = readNumber(c, 2);
    coff.numberOfSections = readNumber(c + 2, 2);
    coff.timeDateStamp = readNumber(c + 4, 4);
    coff.pointerToSymbolTable = readNumber(c + 8, 4);
    coff.numberOfSymbols = readNumber(c + 12, 4);
    coff.sizeOfOptionalHeader = readNumber(c + 16, 2);
    coff.characteristics = readNumber(c + 18, 2);

    // Optional header.
    const std::int64_t o = c + coffHeaderSize;
    const auto n = static_cast<std::int64_t>(coff.sizeOfOptionalHeader.valueOrZero());
    // This read is checked against the file only, so a declared size below 2 needs its own test
    // below: the magic would then come from bytes behind the optional header.
    const auto magic = readUnsigned(o, 2);
    if (n < 2 || !rangeFits(o, n) || !magic || (*magic != PEOptionalMagic::pe32 && *magic != PEOptionalMagic::pe32Plus)) {
        report("exe_bad_optional", o, n, "PE");
        return h;
    }
    h.magic = static_cast<std::uint16_t>(*magic);
    is64_ = h.is64();
    result_.format = h.formatText();
    // The fixed fields end with NumberOfRvaAndSizes, at 92 + 4 = 96 in PE32 and 108 + 4 = 112 in
    // PE32+. The data directories start there.
    const std::int64_t minimum = is64_ ? 112 : 96;
    if (n < minimum) {
        report("exe_truncated", o, n, "PE");
        return h;
    }
    // From here on each row of the current format lies inside the optional header and the file, so
    // its number has a value.
    h.complete = true;
    const auto row = [&](const OptionalRow& r) {
        return is64_ ? readNumber(o + r.offset64, r.size64) : readNumber(o + r.offset32, r.size32);
    };
    // The search result is used without a check, so name must be in optionalRows and must exist in
    // the current format.
    const auto rowNamed = [&](std::string_view name) {
        return row(*std::find_if(std::begin(optionalRows), std::end(optionalRows),
                                 [&](const OptionalRow& r) { return name == r.name; }));
    };
    result_.sizeOfHeaders = rowNamed("SizeOfHeaders").valueOrZero();
    result_.imageBase = rowNamed("ImageBase").value;

    // Section table; read before the optional header fields so that their
    // targets can be resolved through the sections. The loader reads the
    // table from the header area, so the count is bounded by what that area
    // (at least room for the loader's limit) and the file can hold.
    const auto sectionCount = coff.numberOfSections.valueOrZero();
    // The table follows the declared size of the optional header, not the end of the fields known
    // here. A larger SizeOfOptionalHeader moves it back.
    const std::int64_t t = o + n;
    const auto fileSize = static_cast<std::int64_t>(data_.size());
    // A small SizeOfHeaders cannot push the end below the room for loaderSectionLimit headers,
    // while a large one extends it. The end of the file caps both.
    const std::int64_t tableEnd = std::min<std::int64_t>(
        fileSize, std::max<std::int64_t>(static_cast<std::int64_t>(result_.sizeOfHeaders),
                                         t + sectionHeaderSize * static_cast<std::int64_t>(PEHeaders::loaderSectionLimit)));
    // The division drops a partial header at the end, so each index below sectionRoom has a whole
    // header in the file.
    const auto sectionRoom = static_cast<std::uint64_t>(std::max<std::int64_t>(tableEnd - t, 0) / sectionHeaderSize);
    // This only reports. Sections past the loader's limit are still read as long as sectionRoom
    // allows.
    if (sectionCount > PEHeaders::loaderSectionLimit) report("exe_too_many_sections", c + 2, 2, "COFF");
    if (sectionCount > sectionRoom)
        report("exe_truncated", t + sectionHeaderSize * static_cast<std::int64_t>(sectionRoom), sectionHeaderSize,
               "PE-Image", static_cast<std::int64_t>(sectionRoom));
    // Found once before the loop, because the long names of all sections refer to the same table.
    const StringTable strings = coffStringTable(c);
    const std::uint64_t sectionsRead = std::min(sectionCount, sectionRoom);
    PEHeaders::SectionTable& table = h.sectionTable;
    table.offset = t;
    table.fileSize = fileSize;
    std::vector<ExecutableSection> sections;
    sections.reserve(static_cast<std::size_t>(sectionsRead));
    for (std::uint64_t i = 0; i < sectionsRead; ++i) {
        // A used-up budget ends the table early but not the parse: the sections read so far are
        // kept and the remaining fields follow.
        if (!takeBudget("exe_limit", "PE-Image", static_cast<std::int64_t>(i))) break;
        // The whole header lies in the file: the table stops at its end.
        const std::int64_t e = t + sectionHeaderSize * static_cast<std::int64_t>(i);
        PEHeaders::Section s = PEHeaders::readSection(data_.subspan(static_cast<std::size_t>(e), sectionHeaderSize));
        // The section takes the resolved name, while the stored slash form and the offset of the
        // text are kept under the section's index. Without a match the section keeps the name
        // readSection gave it.
        if (auto longName = longSectionName(s.storedName, strings)) {
            s.section.name = std::move(longName->second);
            table.longNames.emplace(static_cast<std::size_t>(i),
                                    PEHeaders::SectionTable::LongName{longName->first, std::move(s.storedName)});
        }
        // Only links that differ from the default are stored, paired with their section index, so
        // a table without them takes no space here.
        if (s.links != PEHeaders::Links{}) table.links.emplace_back(static_cast<std::size_t>(i), s.links);
        const ExecutableSection& section = s.section;
        // Raw data outside the file is reported at the section's header, but the section stays in
        // the list. A raw size of 0 is tested first because targetOffset refuses lengths below 1.
        if (section.rawSize != 0 && !targetOffset(static_cast<std::int64_t>(section.rawOffset),
                                                  static_cast<std::int64_t>(section.rawSize)))
            report("exe_truncated", e, sectionHeaderSize, "PE-Image", static_cast<std::int64_t>(i));
        sections.push_back(std::move(s.section));
    }
    result_.sections = SectionList(std::move(sections));
    table.sections = result_.sections;
    // The list must be in place and indexed before the first fileOffsetForRVA call below.
    result_.indexSections();

    // Optional header fields.
    h.optionalValues.reserve(std::size(optionalRows));
    for (const auto& r : optionalRows) {
        // Skips BaseOfData in PE32+, where its offset is -1.
        if ((is64_ ? r.offset64 : r.offset32) < 0) continue;
        PEHeaders::OptionalValue v{r.name, row(r), std::nullopt};
        const std::string_view name = r.name;
        // Of the fields in the table, these three get a file target because they hold RVAs. A
        // value of 0 is left without one.
        if (name == "AddressOfEntryPoint" || name == "BaseOfCode" || name == "BaseOfData")
            if (v.number.value && *v.number.value != 0) v.target = result_.fileOffsetForRVA(*v.number.value, 1);
        h.optionalValues.push_back(std::move(v));
    }

    // Data directories.
    const std::int64_t d = o + minimum;
    // Entries that fit behind the fixed fields. A PE32 header of 224 bytes has (224 - 96) / 8 =
    // 16, and a PE32+ header of 240 bytes has (240 - 112) / 8 = 16.
    const std::int64_t room = (n - minimum) / directoryEntrySize;
    const StoredNumber declaredCount = rowNamed("NumberOfRvaAndSizes");
    const auto declared = static_cast<std::int64_t>(declaredCount.valueOrZero());
    if (room < declared) report("exe_truncated", declaredCount.offset, declaredCount.width, "PE");
    // The smallest of what fits, what the header declares and what PEDirectory knows. Declaring
    // more than the known count is not reported as long as the entries fit.
    const std::int64_t count = std::min<std::int64_t>({room, declared, std::int64_t{PEDirectory::count}});
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = d + directoryEntrySize * i;
        PEHeaders::Directory entry{readNumber(at, 4), readNumber(at + 4, 4), std::nullopt};
        const auto& v = entry.address.value;
        const auto& z = entry.size.value;
        // Empty entries are stored too, so that the position in directories_ stays equal to the
        // directory number by which the other readers index it.
        if (v && z) directories_.push_back({*v, *z});
        // The security directory holds a file offset where the others hold an RVA, so it is
        // checked against the file and not mapped through the sections.
        if (v && z && *v != 0 && *z != 0)
            entry.target = i == PEDirectory::security ? targetOffset(static_cast<std::int64_t>(*v), 1)
                                                      : result_.fileOffsetForRVA(*v, 1);
        h.directories.push_back(entry);
    }

    // Needs both directories_ and the indexed sections, hence the last step.
    h.reproducibleBuild = isReproducibleBuild();
    return h;
}

// coffOffset is the start of the COFF header, with the symbol table pointer at 8 and the symbol
// count at 12. With a pointer of 1000 and 10 symbols the strings start at 1000 + 18 * 10 = 1180.
// An empty table means that long names cannot be resolved.
ExecutableInspector::StringTable ExecutableInspector::coffStringTable(std::int64_t coffOffset) const {
    const auto pointer = readUnsigned(coffOffset + 8, 4).value_or(0);
    const auto symbols = readUnsigned(coffOffset + 12, 4).value_or(0);
    if (pointer == 0) return {};
    // Both values are 32-bit, so the start cannot overflow.
    const auto start = static_cast<std::int64_t>(pointer + coffSymbolSize * symbols);
    const auto declared = readUnsigned(start, 4);
    // The declared size counts its own 4-byte field, so a smaller value cannot be valid.
    if (!declared || *declared < 4) return {};
    // Cut at the end of the file. The 4 bytes just read lie in the file, so the result is at least
    // 4.
    const auto size = std::min(static_cast<std::int64_t>(*declared), static_cast<std::int64_t>(data_.size()) - start);
    return {start, size};
}

// Resolves a name such as "/4", a slash and a decimal offset into the string table; 4 is the first
// text behind the size field. Answers the file offset of the text and the text itself, or nullopt
// when the stored name is to be kept.
std::optional<std::pair<std::int64_t, std::string>>
ExecutableInspector::longSectionName(const std::string& stored, const StringTable& strings) const {
    if (strings.size == 0 || stored.size() < 2 || stored[0] != '/') return std::nullopt;
    std::uint64_t index = 0;
    if (stored[1] == '/') {
        // Offsets beyond seven decimal digits: six base-64 digits.
        static constexpr std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Two slashes and exactly six digits fill the 8-byte name; other lengths are not this
        // form.
        if (stored.size() != 8) return std::nullopt;
        for (std::size_t k = 2; k < stored.size(); ++k) {
            const auto digit = digits.find(stored[k]);
            if (digit == std::string_view::npos) return std::nullopt;
            // The most significant digit comes first: in "//AAAABA" B counts 1 and A counts 0,
            // which gives 1 * 64 + 0 = 64. Six digits stay below 2^36.
            index = index * 64 + digit;
        }
    } else {
        for (std::size_t k = 1; k < stored.size(); ++k) {
            if (stored[k] < '0' || stored[k] > '9') return std::nullopt;
            index = index * 10 + static_cast<std::uint64_t>(stored[k] - '0');
        }
    }
    // Offsets below 4 would point into the table's size field, and those from its size onward lie
    // outside it.
    if (index < 4 || index >= static_cast<std::uint64_t>(strings.size)) return std::nullopt;
    const std::int64_t at = strings.offset + static_cast<std::int64_t>(index);
    // The search stops at the end of the table, so a name without a zero byte inside it is refused
    // and does not run into the following data.
    auto text = readCString(at, strings.offset + strings.size);
    if (!text || text->empty()) return std::nullopt;
    return std::make_pair(at, std::move(*text));
}

// Looks through the debug directory for an entry of type repro. A missing or empty directory, or
// an entry that cannot be mapped or read, answers false.
bool ExecutableInspector::isReproducibleBuild() const {
    if (directories_.size() <= PEDirectory::debug) return false;
    const auto [v, z] = directories_[PEDirectory::debug];
    if (v == 0 || z == 0) return false;
    // At most 64 entries are examined whatever size the directory claims; a partial entry at the
    // end is ignored.
    const std::uint64_t count = std::min<std::uint64_t>(z / PEDebugEntry::size, 64);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t rva = v + PEDebugEntry::size * i;
        // Each entry is mapped on its own, so the directory need not be contiguous in the file as
        // a whole.
        const auto e = result_.fileOffsetForRVA(rva, PEDebugEntry::size);
        if (!e) return false;
        const auto type = readUnsigned(*e + debugTypeOffset, 4);
        if (!type) return false;
        if (*type == PEDebugType::repro) return true;
    }
    return false;
}

} // namespace kx
