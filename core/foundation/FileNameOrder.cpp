#include "foundation/FileNameOrder.h"

#include <unicode/coll.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <memory>

namespace kx {
namespace {

const icu::Collator* fileNameCollatorPrototype() {
    static const std::unique_ptr<icu::Collator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        return collator;
    }();
    return prototype.get();
}

// A collator must not be used from two threads at once; each thread uses its own clone.
icu::Collator* threadCollator() {
    thread_local const std::unique_ptr<icu::Collator> collator(
        fileNameCollatorPrototype() ? fileNameCollatorPrototype()->clone() : nullptr);
    return collator.get();
}

} // namespace

bool fileNameLess(std::string_view a, std::string_view b) {
    icu::Collator* collator = threadCollator();
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a < b;
    return order == UCOL_LESS;
}

void appendFileNameSortKey(std::string_view name, std::string& keys) {
    icu::Collator* collator = threadCollator();
    if (!collator) {
        keys += name;
        return;
    }
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    const std::size_t start = keys.size();
    // Most keys fit a small guess; a longer one says how long it is.
    std::int32_t room = text.length() * 4 + 16;
    for (;;) {
        keys.resize(start + static_cast<std::size_t>(room));
        const std::int32_t needed =
            collator->getSortKey(text, reinterpret_cast<std::uint8_t*>(keys.data() + start), room);
        if (needed <= room) {
            // The key ends with a zero byte that no other byte of it is.
            keys.resize(start + static_cast<std::size_t>(needed > 0 ? needed - 1 : 0));
            return;
        }
        room = needed;
    }
}

} // namespace kx
