#pragma once

// Names of system registers, system operations (AT, DC, IC, TLBI) and PSTATE fields by
// their op0/op1/CRn/CRm/op2 encodings, parsed once from the embedded texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kx {

class A64SystemData {
public:
    struct Operation {
        std::string kind;
        std::string name;
    };
    struct PstateEntry {
        int op1 = 0;
        int op2 = 0;
        std::string crm;
        std::string name;
    };
    struct PstateField {
        std::string name;
        std::uint32_t freeBits = 0;
    };
    struct Tables {
        // Names by encoding as MRS reads them (read-only registers included) and as MSR
        // writes them (write-only ones included).
        std::unordered_map<std::uint32_t, std::string> registers;
        std::unordered_map<std::uint32_t, std::string> writtenRegisters;
        std::unordered_map<std::uint32_t, Operation> operations;
        // The pair forms (TLBIP), whose encodings repeat those of their single-register twins.
        std::unordered_map<std::uint32_t, Operation> pairOperations;
        std::vector<PstateEntry> pstate;

        static Tables parse(std::string_view registers, std::string_view operations, std::string_view pstate);
    };

    static const Tables& tables();
    static std::optional<std::string> registerName(std::uint32_t op0, std::uint32_t op1, std::uint32_t crn,
                                                   std::uint32_t crm, std::uint32_t op2);
    // The name an MSR writes; nothing for a read-only register.
    static std::optional<std::string> writtenRegisterName(std::uint32_t op0, std::uint32_t op1, std::uint32_t crn,
                                                          std::uint32_t crm, std::uint32_t op2);
    static std::optional<PstateField> pstateField(std::uint32_t op1, std::uint32_t op2, std::uint32_t crm);
    static std::optional<PstateField> pstateField(const Tables& tables, std::uint32_t op1, std::uint32_t op2,
                                                  std::uint32_t crm);

    static constexpr std::uint32_t registerKey(std::uint32_t op0, std::uint32_t op1, std::uint32_t crn,
                                               std::uint32_t crm, std::uint32_t op2) {
        return op0 << 16 | op1 << 12 | crn << 8 | crm << 4 | op2;
    }
    static constexpr std::uint32_t operationKey(std::uint32_t op1, std::uint32_t crn, std::uint32_t crm,
                                                std::uint32_t op2) {
        return op1 << 12 | crn << 8 | crm << 4 | op2;
    }
};

} // namespace kx
