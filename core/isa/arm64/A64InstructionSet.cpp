/*
 * Turns the embedded encoding text into a table of forms and decodes instruction words against it.
 * Table::parse makes one form per row, ties each alias to an instruction row read before it, and
 * builds a decision tree with a flat candidate array in leaf order. table() does this once, then
 * resolves the template symbols and compiles the render programs, so later decodes just read
 * shared data. A decode walks the tree to a leaf, takes the matching candidate with the most fixed
 * bits, and then looks for an alias to show it under.
 */
#include "isa/arm64/A64InstructionSet.h"

#include <bit>
#include <charconv>

#include "isa/arm64/A64Disassembler.h"
#include "isa/arm64/A64EmbeddedTables.h"
#include "isa/arm64/A64Operands.h"
#include "isa/arm64/A64RenderProgram.h"
#include "isa/arm64/A64Rules.h"
#include "isa/arm64/A64TextLines.h"

namespace kx {

namespace {

// Table::parse skips a row with any other number of tab-separated columns, so an empty column must
// keep its tab.
constexpr std::size_t columnCount = 11;

// from_chars accepts neither a plus sign nor a "0x" prefix: one plus is stripped first, and "0x1F"
// is refused because parsing stops at the x. A value beyond 32 bits gives nothing as well.
std::optional<std::uint32_t> parseHex(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <typename Int>
std::optional<Int> parseDecimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    Int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads pieces such as "Rd:0:5", meaning name, lowest bit and width. A malformed piece is dropped
// on its own and the rest of the row survives, so a later lookup of that name simply finds no
// field.
std::vector<A64Field> parseFields(std::string_view column) {
    std::vector<A64Field> fields;
    for (std::string_view piece : splitDropEmpty(column, ',')) {
        const std::vector<std::string_view> parts = splitDropEmpty(piece, ':');
        if (parts.size() != 3) continue;
        const auto lsb = parseDecimal<int>(parts[1]);
        const auto width = parseDecimal<int>(parts[2]);
        // Fields lie inside the 32-bit word.
        if (!lsb || !width || *lsb < 0 || *lsb > 31 || *width < 1 || *width > 32) continue;
        fields.push_back({std::string(parts[0]), *lsb, *width});
    }
    return fields;
}

// Reads pieces such as "<imm>=N+imms+immr": the symbol, then its field names in the order the
// renderers' joined names expect. Without "=", find gives npos, substr takes the whole piece as
// the symbol, and the field list stays empty.
std::vector<A64Operand> parseOperands(std::string_view column) {
    std::vector<A64Operand> operands;
    for (std::string_view piece : splitDropEmpty(column, ' ')) {
        const std::size_t eq = piece.find('=');
        A64Operand operand;
        operand.symbol = std::string(piece.substr(0, eq));
        if (eq != std::string_view::npos)
            for (std::string_view f : splitDropEmpty(piece.substr(eq + 1), '+')) operand.fields.emplace_back(f);
        operands.push_back(std::move(operand));
    }
    return operands;
}

// An alias's condition or preference over its instruction's fields: the compiled test when
// there is one.
bool holds(const std::optional<A64FieldPredicate>& test, const A64Expression& expression, std::uint32_t word,
           const std::vector<A64Field>& fields) {
    return test ? test->holds(word) : expression.evaluate(word, fields).isTrue();
}

// The joined names must be set before resolveDirectOperand, which selects the kind by them. Fields
// are looked up in the instruction; shown is the alias, or the instruction itself, and supplies
// the operand list and name that the text depends on.
void resolveOperand(A64Operand& operand, const A64Form& instruction, const A64Form& shown) {
    operand.generalRegister = resolveGeneralRegister(operand, instruction);
    operand.joinedFields = joinFieldNames(operand.fields);
    operand.direct = resolveDirectOperand(operand, instruction, shown);
    operand.resolved = true;
}

} // namespace

// An alias names its instruction by index into the forms accepted so far. The instruction row must
// therefore come first, and a skipped row takes no index.
std::unique_ptr<A64InstructionSet::Table> A64InstructionSet::Table::parse(std::string_view text) {
    auto table = std::make_unique<Table>();
    for (std::string_view line : splitDropEmpty(text, '\n')) {
        const std::vector<std::string_view> columns = splitKeepEmpty(line, '\t');
        if (columns.size() != columnCount) continue;
        const auto mask = parseHex(columns[2]);
        const auto value = parseHex(columns[3]);
        if (!mask || !value) continue;
        auto form = std::make_unique<A64Form>();
        form->kind = columns[0] == "I" ? A64Form::Kind::instruction : A64Form::Kind::alias;
        form->name = std::string(columns[1]);
        form->mask = *mask;
        form->value = *value;
        form->fields = parseFields(columns[4]);
        form->operands = parseOperands(columns[5]);
        form->templateSymbols = A64Symbol::parseTemplate(columns[6]);
        form->condition = A64Expression::parseColumn(columns[7]);
        form->preferred = A64Expression::parseColumn(columns[8]);
        form->family = std::string(columns[10]);
        form->fixedMnemonic = form->literalOnlyMnemonic();
        if (form->kind == A64Form::Kind::instruction) {
            for (A64Operand& operand : form->operands) resolveOperand(operand, *form, *form);
            form->flowClass = A64Disassembler::flowClass(*form, nullptr);
            // Caches the size found among the operand symbols. Here -1 records that none shows a
            // size, which transferRegisterScale tells apart from unresolvedScale, the mark that
            // makes it search the operands.
            form->transferScale = static_cast<std::int8_t>(transferRegisterScale(*form, nullptr).value_or(-1));
        } else {
            const auto owner = parseDecimal<long long>(columns[9]);
            // An alias whose owner is missing or out of range still takes an index in forms, but
            // no instruction lists it, so preferredAlias cannot reach it.
            if (owner && *owner >= 0 && static_cast<std::size_t>(*owner) < table->forms.size()) {
                A64Form& instruction = *table->forms[static_cast<std::size_t>(*owner)];
                // The raw pointers stay valid while forms grows, because the vector moves its
                // unique_ptrs and not the forms they own.
                instruction.aliases.push_back(form.get());
                // Alias conditions and operands are always read from their instruction's fields.
                form->condition.resolveFields(instruction.fields);
                form->preferred.resolveFields(instruction.fields);
                // The mask and value let preferredAlias reject a word with one compare. For a
                // condition Rn == 31 with Rn at bits 9-5, both would be 0x3E0. conditionIsMask
                // says that this compare is the whole condition.
                form->condition.requiredBits(instruction.fields, form->conditionMask, form->conditionValue);
                form->conditionIsMask = form->condition.isRequiredBitsOnly(instruction.fields);
                form->conditionTest = A64FieldPredicate::of(form->condition, instruction.fields);
                form->preferredTest = A64FieldPredicate::of(form->preferred, instruction.fields);
                for (A64Operand& operand : form->operands) resolveOperand(operand, instruction, *form);
                form->flowClass = A64Disassembler::flowClass(instruction, form.get());
                form->transferScale = static_cast<std::int8_t>(transferRegisterScale(instruction, form.get()).value_or(-1));
            }
        }
        table->forms.push_back(std::move(form));
    }
    std::vector<std::int32_t> instructions;
    for (std::size_t i = 0; i < table->forms.size(); ++i) {
        const A64Form& form = *table->forms[i];
        const bool instruction = form.kind == A64Form::Kind::instruction;
        table->forms[i]->allocation = A64Allocation::of(form);
        table->masks.push_back(form.mask);
        table->values.push_back(form.value);
        // The weight is the number of fixed bits, so a mask of 0xFF000000 weighs 8. Aliases stay
        // out of the tree but still get an entry in each array, which keeps the indices equal to
        // those of forms.
        table->weights.push_back(instruction ? static_cast<std::uint8_t>(std::popcount(form.mask)) : 0);
        if (instruction) instructions.push_back(static_cast<std::int32_t>(i));
    }
    table->tree.build(instructions, 0, table->masks, table->values);
    table->tree.indexRoot();
    table->candidates.reserve(table->tree.leaves.size());
    // Candidates follow the order of tree.leaves exactly, because a leaf node's range of positions
    // is used by decode to index this array.
    for (const std::int32_t index : table->tree.leaves) {
        const auto i = static_cast<std::size_t>(index);
        table->candidates.push_back({table->masks[i], table->values[i], index, table->weights[i],
                                     !table->forms[i]->allocation.checks.empty()});
    }
    return table;
}

// A node with a negative bit is a leaf, and there zero is the first candidate's position and one
// is the number of candidates. An empty tree or a word that no form allows gives nothing.
std::optional<A64Decoded> A64InstructionSet::Table::decode(std::uint32_t word) const {
    if (tree.nodes.empty()) return std::nullopt;
    const DecisionTree::Node* node = &tree.start(word);
    while (node->bit >= 0) node = &tree.nodes[static_cast<std::size_t>(DecisionTree::next(*node, word))];
    std::int32_t best = -1;
    int bestWeight = -1;
    for (std::int32_t k = 0; k < node->one; ++k) {
        const Candidate& c = candidates[static_cast<std::size_t>(node->zero + k)];
        // The strict comparison keeps the first of equally heavy candidates. The checked flag
        // saves a visit to the form when its allocation has nothing to test.
        if ((word & c.mask) == c.value && c.weight > bestWeight &&
            (!c.checked || forms[static_cast<std::size_t>(c.form)]->allocation.allows(word))) {
            best = c.form;
            bestWeight = c.weight;
        }
    }
    if (best < 0) return std::nullopt;
    const A64Form& form = *forms[static_cast<std::size_t>(best)];
    return A64Decoded{word, &form, preferredAlias(form, word)};
}

// Applies the same match, weight and allocation rules to the forms in table order, without the
// tree. Ties go to the lowest index, so a leaf must list tied forms in table order for decode to
// agree.
std::optional<std::int32_t> A64InstructionSet::Table::linearScan(std::uint32_t word) const {
    std::optional<std::int32_t> best;
    int bestWeight = -1;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (forms[i]->kind != A64Form::Kind::instruction) continue;
        if ((word & masks[i]) == values[i] && weights[i] > bestWeight && forms[i]->allocation.allows(word)) {
            best = static_cast<std::int32_t>(i);
            bestWeight = weights[i];
        }
    }
    return best;
}

const A64InstructionSet::Table& A64InstructionSet::table() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the others wait until the forms are fully prepared.
    static const std::unique_ptr<Table> shared = [] {
        std::unique_ptr<Table> t = Table::parse(a64EncodingText());
        // Templates name rules of the shared rule table; resolve them once.
        for (auto& form : t->forms) {
            A64Rules::resolve(A64Rules::table(), form->templateSymbols);
            for (A64Symbol& symbol : form->templateSymbols) {
                if (!symbol.resolved) continue;
                const std::string& display = symbol.resolved->display;
                // Null when the rule names no operand to display; otherwise the operand is looked
                // up in this form, alias or instruction.
                symbol.displayOperand = display.empty() ? nullptr : form->operand(display);
                symbol.displayForm = form.get();
            }
            form->renderProgram = A64RenderProgram::compile(*form, A64Rules::table());
        }
        return t;
    }();
    return *shared;
}

std::optional<A64Decoded> A64InstructionSet::decode(std::uint32_t word) { return table().decode(word); }

// Walks the aliases backwards, so a later row wins over an earlier one when both apply. An alias
// must meet its condition and also its preference; null means that the instruction is shown under
// its own name.
const A64Form* A64InstructionSet::preferredAlias(const A64Form& form, std::uint32_t word) {
    for (auto it = form.aliases.rbegin(); it != form.aliases.rend(); ++it) {
        const A64Form& alias = **it;
        if ((word & alias.conditionMask) != alias.conditionValue) continue;
        if (!alias.conditionIsMask && !holds(alias.conditionTest, alias.condition, word, form.fields)) continue;
        if (holds(alias.preferredTest, alias.preferred, word, form.fields)) return &alias;
    }
    return nullptr;
}

} // namespace kx
