#pragma once

#include "executables/DOSHeader.h"
#include "executables/ExecutableInspection.h"
#include "executables/ExecutableReader.h"
#include "executables/PEDebugDirectory.h"
#include "executables/PEExportTable.h"
#include "executables/PEHeaders.h"
#include "executables/PEImportTable.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// Reader of the MZ family: DOS programs and PE/COFF images. Never fails:
// defects become located diagnostics, missing-value fields or an early end.
class ExecutableInspector : private ExecutableReader {
public:
    // The work budget: a base plus one unit per input byte. Every record a
    // walk visits takes one unit, so crafted tables that map the same bytes
    // many times cannot cost more than the input pays for, while a real
    // file, whose records each occupy bytes of their own, is never cut.
    static constexpr std::int64_t initialBudget = 20000;
    // Each table's own bound: imports, export names, export functions and
    // runtime functions.
    static constexpr std::uint64_t maxTableEntries = 1000000;

    static bool hasMZSignature(ByteView data);
    static bool matchesMagic(ByteView data) { return hasMZSignature(data); }
    static bool validate(ByteView data) { return hasMZSignature(data); }
    static ExecutableInspection inspect(ByteView data);

private:
    explicit ExecutableInspector(ByteView data);

    void readDOSHeader();
    DOSHeader parseDOSHeader();
    // The offset at 60 when it points at a PE signature followed by a whole COFF header. Such a
    // file is a PE image whatever its DOS fields say (linkers outside the usual toolchains write
    // 0 header paragraphs).
    std::optional<std::int64_t> peSignatureOffset() const;
    void readPEHeaders(std::int64_t signatureOffset);
    std::optional<PEHeaders> parsePEHeaders(std::int64_t signatureOffset);
    // The PE model of complete headers, once the DOS model is in place.
    void recordPEExecutable(const PEHeaders& headers);
    struct StringTable {
        std::int64_t offset = 0;
        std::int64_t size = 0; // 0: no table
    };
    // The COFF string table behind the symbol table, cut to the file.
    StringTable coffStringTable(std::int64_t coffOffset) const;
    // A "/123" or "//BASE64" section name resolved through the string
    // table: the text's file offset and the text.
    std::optional<std::pair<std::int64_t, std::string>> longSectionName(const std::string& stored,
                                                                        const StringTable& strings) const;
    bool isReproducibleBuild() const;

    std::optional<std::string> stringAtRVA(std::uint64_t rva) const;
    void readImports();
    PEImportTable parseImports();
    void readExports();
    PEExportTable parseExports();
    void readDebugDirectory();
    PEDebugDirectory parseDebugDirectory();
    void readExceptionDirectory();
    void readARM64ExceptionDirectory();
    void readBaseRelocations();

    struct Directory {
        std::uint64_t rva = 0;
        std::uint64_t size = 0;
    };

    std::vector<Directory> directories_;
    bool is64_ = false;
};

} // namespace kx
