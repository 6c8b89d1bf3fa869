// libFuzzer entry for the MSF container, the type table and the stream
// builder; a bounded run of it is a test of the sanitizer lane.
#include "debuginfo/DebugSymbols.h"
#include "debuginfo/MSFFile.h"
#include "debuginfo/PDBFile.h"
#include "debuginfo/TypeTable.h"

#include <cstddef>
#include <cstdint>

namespace {

// Queries at most 64 types, so an input with a long table cannot stretch a single run. Results are
// discarded; crashes and sanitizer reports are what counts.
void exerciseTypes(const kx::TypeTable& table) {
    const auto count = std::min<size_t>(table.offsets().size(), 64);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t index = table.first() + k;
        volatile size_t sink = table.typeName(index).size();
        (void)sink;
        table.typeSize(index);
        table.pointee(index);
        table.argumentStackBytes(index);
        table.functionTypeOfId(index);
        // The last two name parts are equal, which takes the constructor path of the declaration
        // text.
        table.declarationText(index, "ns::Foo::Foo", std::vector<std::string>{"a", "b"});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::Bytes bytes(data, data + size);
    // The same bytes are tried first as a bare type stream and then as a container, so type
    // parsing is reached without a valid container around it.
    if (auto table = kx::TypeTable::make(bytes)) exerciseTypes(*table);
    auto msf = kx::MSFFile::open(bytes);
    if (!msf) return 0;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(msf->streamCount(), 8); ++i) msf->readStream(i);
    // The names stream index starts out unset and is filled in below if the info stream can be
    // read.
    kx::PDBFile pdb{*msf, {}, 0, std::nullopt};
    if (auto info = msf->readStream(kx::PDBFile::infoStream)) {
        kx::ByteReader reader(*info, 28);
        pdb.namesStreamIndex = kx::PDBFile::namedStreamIndex("/names", reader);
    }
    kx::ExecutableSection text;
    text.rva = 0x1000;
    auto symbols = pdb.makeDebugSymbols("fuzz.pdb", {text, text}, true);
    if (symbols.types()) exerciseTypes(*symbols.types());
    for (const auto& s : symbols.symbols()) {
        symbols.signature(s.rva);
        symbols.locals(s);
        symbols.sourceLine(s.rva);
    }
    return 0;
}
