#pragma once

// The operand-syntax rules that templates name: tokens, sequences and choices.

#include <string>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "isa/arm64/A64Form.h"

namespace kx {

struct A64Rule {
    enum class Kind { token, sequence, choice };
    Kind kind = Kind::sequence;
    std::string text;                                       // token
    std::vector<A64Symbol> symbols;                         // sequence
    std::vector<std::vector<A64Symbol>> alternatives;       // choice
    // A choice's first silent alternative and its one other alternative, found once when the
    // table is parsed (-1: none, or not exactly one other).
    bool partitioned = false;
    int silentAlternative = -1;
    int otherAlternative = -1;
};

struct A64RuleEntry {
    A64Rule rule;
    std::string display;   // the operand symbol the rule stands for, or a literal text
    // Found when parsing, so that rendering compares no names: the class of an operand rule
    // "op_<class>_<symbol name>" (empty for other rules), and what the name and display say.
    std::string operandClass;
    bool isSpace = false;          // the rule "SPACE"
    bool isOptionalOffset = false; // the rule "optional_offs"
    bool hexOffset = false;        // a sequence shown as "<offs...>" (not "<offs>"): decimal turns hex
    bool literalDisplay = false;   // a display that is a text of its own ("#")
};

// Looks rules up by string_view without building a string.
struct A64RuleNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

class A64Rules {
public:
    using Table = std::unordered_map<std::string, A64RuleEntry, A64RuleNameHash, std::equal_to<>>;
    static const Table& table();
    static Table parse(std::string_view text);
    // Points the rule symbols at their entries of the table, which must then stay in place.
    static void resolve(const Table& table, std::vector<A64Symbol>& symbols);
    static void resolve(Table& table);
    // The entry a symbol names in the table; nothing for literals and unknown names.
    static const A64RuleEntry* entry(const Table& table, const A64Symbol& symbol) {
        if (symbol.kind != A64Symbol::Kind::rule) return nullptr;
        if (symbol.resolvedIn == &table) return symbol.resolved;
        return lookUp(table, symbol.text);
    }

private:
    static const A64RuleEntry* lookUp(const Table& table, const std::string& name);
};

} // namespace kx
