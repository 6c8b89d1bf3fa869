#pragma once

#include "foundation/ByteReader.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kx {

// CodeView type records of a PDB type stream (TPI or IPI), by type index,
// with the size, pointee and calling questions the analyzers ask and the
// C++ texts of types. Immutable; copies share the stream.
class TypeTable {
public:
    struct Record {
        std::uint16_t leaf = 0;
        ByteReader reader;  // at the record's first field, after the leaf
        std::int64_t end = 0;
    };

    struct FunctionType {
        std::string ret;
        std::string parameters;
        std::vector<std::string> parameterTypes;
        std::string convention;
        bool isMember = false;
        bool isStatic = false;
        bool isConst = false;
        bool returnsVoid = false;
    };

    // Leaves read here.
    static constexpr std::uint16_t lfModifier = 0x1001;
    static constexpr std::uint16_t lfPointer = 0x1002;
    static constexpr std::uint16_t lfProcedure = 0x1008;
    static constexpr std::uint16_t lfMFunction = 0x1009;
    static constexpr std::uint16_t lfArgList = 0x1201;
    static constexpr std::uint16_t lfFieldList = 0x1203;
    static constexpr std::uint16_t lfBitfield = 0x1205;
    static constexpr std::uint16_t lfArray = 0x1503;
    static constexpr std::uint16_t lfClass = 0x1504;
    static constexpr std::uint16_t lfStructure = 0x1505;
    static constexpr std::uint16_t lfUnion = 0x1506;
    static constexpr std::uint16_t lfEnum = 0x1507;
    static constexpr std::uint16_t lfInterface = 0x1519;
    static constexpr std::uint16_t lfFuncId = 0x1601;
    static constexpr std::uint16_t lfMFuncId = 0x1602;

    // Nothing when the stream header is unusable.
    static std::optional<TypeTable> make(std::shared_ptr<const Bytes> stream);
    static std::optional<TypeTable> make(Bytes stream) { return make(std::make_shared<const Bytes>(std::move(stream))); }

    std::uint32_t first() const { return first_; }
    const std::vector<std::uint32_t>& offsets() const { return *offsets_; }
    ByteView bytes() const { return *bytes_; }

    std::optional<Record> record(std::uint32_t index) const;
    static std::uint64_t numericLeaf(ByteReader& reader);

    std::optional<std::int64_t> typeSize(std::uint32_t index, int depth = 0) const;
    std::optional<std::string> pointee(std::uint32_t index, int depth = 0) const;
    std::optional<std::string> recordName(std::uint32_t index, int depth = 0) const;
    std::optional<std::uint32_t> functionTypeOfId(std::uint32_t id) const;
    // Argument bytes the callee removes on return; nothing when the caller
    // removes them or they are not known. hiddenArguments are four-byte
    // arguments the compiler adds after the listed ones and the type does not
    // show (the flags of a deleting destructor).
    std::optional<std::int64_t> argumentStackBytes(std::optional<std::uint32_t> index, int hiddenArguments = 0) const;

    // Texts.
    std::string typeName(std::uint32_t index, int depth = 0) const;
    std::optional<FunctionType> functionType(std::uint32_t index, int depth = 0) const;
    std::vector<std::string> argumentTypes(std::uint32_t index, int depth = 0) const;
    std::optional<std::string> declarationText(std::uint32_t index, const std::string& name,
                                               const std::optional<std::vector<std::string>>& parameterNames) const;
    static std::string callingConventionName(std::uint8_t convention);
    static std::string insertDeclaratorName(const std::string& type, const std::string& name);

    static const char* primitiveTypeName(std::uint32_t baseType);
    static std::optional<std::int64_t> primitiveTypeSize(std::uint32_t baseType);

    // Work allowed for one text: nested argument lists can otherwise make
    // rendering take exponential time and memory.
    static constexpr std::int64_t renderingBudget = 20000;
    static constexpr std::int64_t renderingBytes = 1 << 20;

private:
    struct Budget {
        std::int64_t remaining = renderingBudget;
        std::int64_t bytes = renderingBytes;  // parameter texts gathered so far
    };

    // A forward reference of a class, structure, union or enum resolved to
    // its definition by unique name (or by name when there is none).
    std::uint32_t resolvedForward(std::uint32_t index) const;
    // onStackTakingRegisters: passed on the stack, yet it uses up the register
    // slots its size would take (data member pointers, nullptr_t).
    // vector: a vector type (__m128 and its kin), which the table writes as an
    // array; an argument cannot be an array otherwise.
    enum class ArgumentClass { registerSized, wideInteger, floatingPoint, vector, aggregate, onStackTakingRegisters };
    ArgumentClass argumentClass(std::uint32_t index) const;
    bool returnsThroughPointer(std::uint32_t returnType, bool instanceMethod) const;
    // What the calling conventions ask of a class's members.
    struct ClassShape {
        bool hasVirtualBases = false;
        // Whether every member could be read and classified; the element counts
        // mean nothing otherwise.
        bool classified = true;
        // 1 to 4 when the class's leaf members, arrays flattened, are that many
        // floats, doubles or vectors of one type (a homogeneous vector
        // aggregate), else 0. A member array of 16 or 32 bytes of scalars may be
        // a vector type, which the table writes the same way: vectorElements
        // counts such arrays as vectors, arrayElements as arrays.
        int vectorElements = 0;
        int arrayElements = 0;
    };
    ClassShape classShape(std::uint32_t index) const;
    // The leaf members of a type, gathered for classShape.
    struct Leaves;
    // visits: records left to read; running out leaves the class unclassified.
    bool gatherLeaves(std::uint32_t index, bool arraysAsVectors, int depth, Leaves& leaves, int& visits) const;
    bool gatherFields(const Record& rec, bool arraysAsVectors, int depth, Leaves& leaves, int& visits) const;

    std::string typeName(std::uint32_t index, int depth, Budget& budget) const;
    std::optional<FunctionType> functionType(std::uint32_t index, int depth, Budget& budget) const;
    std::vector<std::string> argumentTypes(std::uint32_t index, int depth, Budget& budget) const;

    std::uint32_t first_ = 0;
    std::shared_ptr<const Bytes> bytes_;
    std::shared_ptr<const std::vector<std::uint32_t>> offsets_;
    // Definition index by (unique) name; absent names and names defined more
    // than once are not listed.
    std::shared_ptr<const std::unordered_map<std::string, std::uint32_t>> definitions_;
};

} // namespace kx
