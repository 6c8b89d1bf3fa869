/*
 * Reads the rule text into a table by name, works out for each choice which alternative is silent,
 * and links template symbols straight to their entries. The order matters: the split needs every
 * rule to be present, and linking stores addresses, so it comes after the table has reached its
 * final place. The shared table is built this way on first use and then only read.
 */
#include "isa/arm64/A64Rules.h"

#include <memory>

#include "isa/arm64/A64ClassOperands.h"
#include "isa/arm64/A64EmbeddedTables.h"
#include "isa/arm64/A64RenderContext.h"
#include "isa/arm64/A64TextLines.h"

namespace kx {

namespace {

// Text that does not decode is kept as it was written.
std::string decoded(std::string_view text) { return percentDecode(text).value_or(std::string(text)); }

} // namespace

A64Rules::Table A64Rules::parse(std::string_view text) {
    Table table;
    for (std::string_view line : splitDropEmpty(text, '\n')) {
        // Name, kind and display; further tabs belong to the body.
        std::vector<std::string_view> columns;
        std::size_t pos = 0;
        for (int i = 0; i < 3; ++i) {
            const std::size_t tab = line.find('\t', pos);
            if (tab == std::string_view::npos) break;
            columns.push_back(line.substr(pos, tab - pos));
            pos = tab + 1;
        }
        // A line with fewer than three tabs is skipped. "SPACE", "T", an empty display and "%20",
        // parted by tabs, give three columns and the body "%20", which decodes to one blank.
        if (columns.size() != 3) continue;
        const std::string_view body = line.substr(pos);
        A64RuleEntry entry;
        entry.display = decoded(columns[2]);
        if (columns[1] == "T") {
            entry.rule.kind = A64Rule::Kind::token;
            entry.rule.text = decoded(body);
        } else if (columns[1] == "C") {
            entry.rule.kind = A64Rule::Kind::choice;
            std::size_t start = 0;
            while (true) {
                // The bar separates only with a blank on both sides. In "- | a b" it is found at
                // 1, so "-" gives an empty alternative and the next starts at 4 with "a b".
                const std::size_t bar = body.find(" | ", start);
                const std::string_view alternative = body.substr(start, bar == std::string_view::npos ? body.npos : bar - start);
                entry.rule.alternatives.push_back(alternative == "-" ? std::vector<A64Symbol>{}
                                                                     : A64Symbol::parseTemplate(alternative));
                if (bar == std::string_view::npos) break;
                start = bar + 3;
            }
        } else {
            // Any kind other than T and C is read as a sequence.
            entry.rule.kind = A64Rule::Kind::sequence;
            entry.rule.symbols = A64Symbol::parseTemplate(body);
        }
        entry.operandClass = operandClassOf(columns[0], entry.display).value_or(std::string_view());
        entry.isSpace = columns[0] == "SPACE";
        entry.isOptionalOffset = columns[0] == "optional_offs";
        entry.hexOffset = entry.rule.kind == A64Rule::Kind::sequence && entry.display.starts_with("<offs") &&
                          entry.display != "<offs>";
        entry.literalDisplay = !entry.display.empty() && !entry.display.starts_with('<');
        // When a name occurs twice, the later line replaces the earlier one.
        table[std::string(columns[0])] = std::move(entry);
    }
    // Which alternatives of a choice are silent depends on the table alone.
    A64RenderContext context;
    // The context gets no form or word, as the silent test reads only rules. It waits for the
    // whole table because an alternative may name a rule from a later line.
    context.rules = &table;
    for (auto& [name, entry] : table) {
        A64Rule& rule = entry.rule;
        if (rule.kind != A64Rule::Kind::choice) continue;
        int others = 0;
        for (std::size_t i = 0; i < rule.alternatives.size(); ++i) {
            if (context.isSilentAlternative(rule.alternatives[i])) {
                if (rule.silentAlternative < 0) rule.silentAlternative = static_cast<int>(i);
            } else {
                rule.otherAlternative = static_cast<int>(i);
                ++others;
            }
        }
        // -1 marks a choice that cannot be decided; rendering and compiling both fail on it.
        if (others != 1) rule.otherAlternative = -1;
        rule.partitioned = true;
    }
    return table;
}

void A64Rules::resolve(const Table& table, std::vector<A64Symbol>& symbols) {
    for (A64Symbol& s : symbols) {
        if (s.kind != A64Symbol::Kind::rule) continue;
        const auto found = table.find(s.text);
        s.resolvedIn = &table;
        // An unknown name is stored as null together with the table, which tells it apart from a
        // symbol not yet looked up.
        s.resolved = found == table.end() ? nullptr : &found->second;
    }
}

// After this the symbols hold addresses inside the table, so its entries must not be replaced or
// removed.
void A64Rules::resolve(Table& table) {
    for (auto& [name, entry] : table) {
        resolve(table, entry.rule.symbols);
        for (auto& alternative : entry.rule.alternatives) resolve(table, alternative);
    }
}

const A64RuleEntry* A64Rules::lookUp(const Table& table, const std::string& name) {
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

const A64Rules::Table& A64Rules::table() {
    // Built in place: the resolved symbols point into it.
    static const std::unique_ptr<Table> shared = [] {
        // The parsed table is moved to the heap first and linked there, so the addresses stay good
        // for the life of the program. A local static is initialised once, even when several
        // threads ask at the same time.
        auto t = std::make_unique<Table>(parse(a64RuleText()));
        resolve(*t);
        return t;
    }();
    return *shared;
}

} // namespace kx
