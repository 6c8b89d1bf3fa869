#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// Readable text of a name decorated by Microsoft's C++ compilers.
struct UndecoratedName {
    std::string name;         // qualified name, e.g. Foo::bar
    std::string declaration;  // the name with its type and signature
    bool operator==(const UndecoratedName&) const = default;
};

// Kind of the first name of a symbol; decides how the symbol is assembled.
enum class UnqualifiedNameKind {
    plain,
    operatorName,
    scopedSpecial,
    wrapped,
    wholeSymbol,
    constructor,
    destructor,
    conversion,
};

// One recursive-descent parse of a decorated name. Build a fresh value per
// name, call undecorate() once and trust the result only when failed() is
// false (or use the static undecorateName, which does both).
class NameUndecorator {
public:
    explicit NameUndecorator(std::string_view decorated) {
        ownedInput_.assign(decorated);
        reset(ownedInput_);
    }
    // The input is a view of the parser's own copy.
    NameUndecorator(const NameUndecorator&) = delete;
    NameUndecorator& operator=(const NameUndecorator&) = delete;

    std::optional<UndecoratedName> undecorate();
    bool failed() const { return failed_; }

    // undecorate() on a fresh parser; nothing when the parse failed.
    static std::optional<UndecoratedName> undecorateName(std::string_view decorated);

    // Strips import and C decoration ("_foo@8", "@foo@8", "__imp__foo@4")
    // from public names of 32-bit images; nothing when nothing is removed.
    static std::optional<std::string> stripPublicDecoration(std::string_view name);

    // The whole name of a string literal ("??_C@..."): its decorated form
    // may cut the text short, so the text itself is not read from it.
    static constexpr std::string_view stringLiteralName = "`string'";

    // Bounds against hostile names: nesting of the recursive descent and the
    // bytes copied out of back references (which can grow exponentially).
    static constexpr int maximumDepth = 96;
    static constexpr int64_t maximumCopiedBytes = 1 << 20;

private:
    // Starts a parse of another name, which must outlive it; the buffers of earlier
    // parses stay for reuse.
    void reset(std::string_view decorated);

    // The texts later digits repeat, up to ten of each kind, of one template
    // argument list (or of the symbol outside them). The parser keeps one
    // frame per nesting level across parses so that their buffers are reused.
    // A name cut from the input is a view of it; others are copied into ownedNames.
    struct BackReferences {
        static constexpr std::size_t capacity = 10;
        std::array<std::string_view, capacity> names;
        std::array<std::string, capacity> ownedNames;
        std::array<std::string, capacity> types;
        std::size_t nameCount = 0;
        std::size_t typeCount = 0;
    };
    BackReferences& backReferences() { return *frames_[frame_]; }
    // Where the innermost name of a scope list just appended starts, and whether it has names.
    struct ScopeSpan {
        std::size_t innermostStart = 0;
        bool hasNames = false;
    };
    // One name of a scope list being read: a view of the input, or of its own text.
    struct Fragment {
        std::string owned;
        std::string_view text;
    };
    struct CallingConvention {
        std::optional<std::string_view> display;
        std::string_view name;
    };
    // The qualifiers of the object a member function works on, as written
    // after its parameters; complete when the cv letter was there.
    struct ThisQualifiers {
        std::string suffix;
        bool complete = false;
    };
    // A string reused from name to name for a text being assembled, cleared; nested symbols
    // take the next one. The result copies it at its final size, so it never grows there.
    class Buffer {
    public:
        explicit Buffer(NameUndecorator& owner) : owner_(owner) {
            if (owner_.buffersInUse_ == owner_.buffers_.size()) owner_.buffers_.push_back(std::make_unique<std::string>());
            text_ = owner_.buffers_[owner_.buffersInUse_++].get();
            text_->clear();
        }
        ~Buffer() { --owner_.buffersInUse_; }
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        std::string& text() { return *text_; }

    private:
        NameUndecorator& owner_;
        std::string* text_;
    };
    // Counts nesting of the recursive descent; past the limit the parse
    // fails instead of running out of stack on names like "????...".
    class DepthGuard {
    public:
        explicit DepthGuard(NameUndecorator& owner) : owner_(owner) {
            if (++owner_.depth_ > maximumDepth) owner_.fail();
        }
        ~DepthGuard() { --owner_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        bool ok() const { return !owner_.failed_; }

    private:
        NameUndecorator& owner_;
    };

    // Name side.
    [[gnu::always_inline]] bool consume(std::string_view literal) {
        // Most tests fail at the first byte.
        if (literal.empty()) return true;
        if (peek() != static_cast<unsigned char>(literal[0]) || !rest().starts_with(literal)) return false;
        position_ += static_cast<int64_t>(literal.size());
        return true;
    }
    [[gnu::always_inline]] bool consumeByte(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++position_;
        return true;
    }
    std::string_view rest() const {  // the unread input
        return std::string_view(input_).substr(static_cast<size_t>(std::min<int64_t>(position_, static_cast<int64_t>(input_.size()))));
    }
    bool atEnd() const { return position_ >= static_cast<int64_t>(input_.size()); }
    [[gnu::always_inline]] int peek(int64_t ahead = 0) const {
        const int64_t at = position_ + ahead;
        if (at < 0 || at >= static_cast<int64_t>(input_.size())) return -1;
        return static_cast<unsigned char>(input_[static_cast<size_t>(at)]);
    }
    void fail() { failed_ = true; }
    // The bytes up to the next "@" as text, a view of the input unless they need repair
    // (then held in owned); false (and the parse failed) without one.
    bool readSimpleName(std::string_view& text, std::string& owned);
    // The readers below append their text to out and give false when the parse failed;
    // what they appended then is of no use.
    bool appendSimpleName(bool memorize, std::string& out);
    std::optional<int64_t> parseNumber();
    // The scope list joined with "::", outermost first.
    bool parseScope(std::string& out, ScopeSpan* span = nullptr);
    bool parseNameFragment(std::string& out);
    bool parseLocalScope(std::string& out);
    bool parseTemplateName(bool memorize, std::string& out);
    bool parseTemplateArgument(std::string& out);
    // The first name of a symbol: its kind, its text (if any) appended to text.
    std::optional<UnqualifiedNameKind> parseSpecialName(std::string& text);
    std::optional<UnqualifiedNameKind> parseRTTIName(std::string& text);
    std::optional<UnqualifiedNameKind> parseUnqualifiedName(std::string& text);
    std::optional<UndecoratedName> parseSymbol();
    void memorizeName(std::string_view name);
    // The text a digit repeats; nothing (and the parse failed) past the list or the copy bound.
    std::optional<std::string_view> backReference(bool types, int index);

    // Type side.
    bool parseType(std::string& out);
    bool parsePointerTarget(std::string& out, bool pointerConst, bool pointerVolatile, std::string_view sigil);
    bool parseArray(std::string& out);
    bool parseFunctionType(std::string& out);
    bool parseFunctionPointer(std::string& out, std::string_view sigil, std::string_view pointerSuffix);
    bool parseMemberFunctionPointer(std::string& out, std::string_view className, std::string_view pointerSuffix);
    std::optional<CallingConvention> parseCallingConvention();
    // The calling convention of a function type; its return text goes to out.
    std::optional<CallingConvention> parseFunctionReturn(std::string& out);
    // The parameters of a function type ("void" for none in template arguments) and its throw letter.
    bool parseFunctionParameters(std::string& out);
    std::string_view parseReturnQualifier();
    bool parseParameterList(std::string& out);
    // Completes name (a conversion's, a thunk's) in place.
    std::optional<UndecoratedName> parseFunctionSymbol(char category, std::string& name, bool isConversion);
    // count numbers of a thunk's this-adjustment, as "a, b".
    std::optional<std::string> parseThunkOffsets(int count);
    std::optional<UndecoratedName> parseVcallThunk(const std::string& name);
    ThisQualifiers parseThisQualifiers();
    // A cv letter "A" to "D" as " const", " volatile" or both; nothing
    // (and nothing consumed) when no such letter follows.
    std::optional<std::string_view> parseQualifierSuffix();
    void skipQualifierLetter();
    static bool isQualifierLetter(int c) { return c >= 'A' && c <= 'D'; }
    void appendCallingConvention(std::string& out, const CallingConvention& cc) const;

    std::string ownedInput_;
    std::string_view input_;
    int64_t position_ = 0;
    bool failed_ = false;
    // Each on the heap: views of ownedNames stay valid while deeper frames are added.
    std::vector<std::unique_ptr<BackReferences>> frames_;
    std::size_t frame_ = 0;
    // Fragments of the scope lists being read, innermost first; scratchSize_ are in use.
    // Each on the heap: the fragments being read keep their place while nested lists add more.
    std::vector<std::unique_ptr<Fragment>> scratch_;
    std::size_t scratchSize_ = 0;
    std::vector<std::unique_ptr<std::string>> buffers_;
    std::size_t buffersInUse_ = 0;
    int64_t templateDepth_ = 0;
    bool scopeEnded_ = false;
    int depth_ = 0;
    int64_t copiedBytes_ = 0;
};

} // namespace kx
