// Writes the quick file name order's table, made from the collator of the ICU
// this program runs with, as a C++ source of constants:
//   kx_generate_file_name_ranks <output.cpp>

#include "foundation/FileNameRanks.h"

#include <unicode/ucol.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

void writeVersion(std::ostream& out, const UVersionInfo version) {
    out << "    {";
    for (int i = 0; i < U_MAX_VERSION_LENGTH; ++i) out << (i ? ", " : "") << unsigned{version[i]};
    out << "},\n";
}

template <typename Value> void writeArray(std::ostream& out, const std::vector<Value>& values) {
    out << "    {";
    for (std::size_t i = 0; i < values.size(); ++i) out << (i % 24 == 0 ? "\n        " : " ") << unsigned{values[i]} << ",";
    out << "\n    },\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    using kx::FileNameRanks;
    const std::unique_ptr<icu::Collator> collator = FileNameRanks::fileNameCollator();
    const std::unique_ptr<icu::Collator> primary = FileNameRanks::primaryCollator();
    if (!collator || !primary) {
        std::fprintf(stderr, "%s: the collator cannot be made\n", argv[0]);
        return 1;
    }
    const FileNameRanks ranks = FileNameRanks::fromCollator();
    UVersionInfo icuVersion;
    u_getVersion(icuVersion);
    UVersionInfo collatorVersion;
    ucol_getVersion(collator->toUCollator(), collatorVersion);
    std::vector<std::uint8_t> weights(3 * FileNameRanks::kIdeographs + 1, 0);
    if (ranks.usable) {
        for (char32_t first = FileNameRanks::kFirstIdeograph; first <= FileNameRanks::kLastIdeograph;
             first += FileNameRanks::kIdeographBlock) {
            std::uint32_t block[FileNameRanks::kIdeographBlock];
            ranks.weighIdeographBlock(primary.get(), first, block);
            for (char32_t i = 0; i < FileNameRanks::kIdeographBlock; ++i) {
                if (block[i] == FileNameRanks::kUnranked) continue;
                std::uint8_t* at = &weights[3 * (first + i - FileNameRanks::kFirstIdeograph)];
                at[0] = static_cast<std::uint8_t>(block[i] >> 16);
                at[1] = static_cast<std::uint8_t>(block[i] >> 8);
                at[2] = static_cast<std::uint8_t>(block[i]);
            }
        }
    }
    std::ostringstream out;
    out << "// Made by kx_generate_file_name_ranks from the collator of ICU " << U_ICU_VERSION << "; do not edit.\n"
        << "#include \"foundation/FileNameRanks.h\"\n\nnamespace kx {\n\n"
        << "const GeneratedFileNameRanks kGeneratedFileNameRanks = {\n";
    writeVersion(out, icuVersion);
    writeVersion(out, collatorVersion);
    out << "    " << (ranks.usable ? "true" : "false") << ",\n    " << unsigned{ranks.digitRank} << ",\n";
    writeArray(out, std::vector<std::uint16_t>(ranks.rank.begin(), ranks.rank.end()));
    writeArray(out, weights);
    const FileNameRanks::Tails tails = ranks.tailsFromCollator();
    out << "    " << (tails.usable ? "true" : "false") << ",\n    " << (tails.ideographsCommon ? "true" : "false")
        << ",\n    {";
    for (const FileNameRanks::Tail& tail : tails.tail) {
        out << "\n        {";
        for (std::size_t i = 0; i < tail.size(); ++i) out << (i ? ", " : "") << unsigned{tail[i]};
        out << "},";
    }
    out << "\n    },\n";
    out << "};\n\n} // namespace kx\n";
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
