#include "foundation/FileNameOrder.h"

#include <unicode/coll.h>
#include <unicode/stringpiece.h>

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

} // namespace

bool fileNameLess(std::string_view a, std::string_view b) {
    // A collator must not be used from two threads at once; each thread compares with its own clone.
    thread_local const std::unique_ptr<icu::Collator> collator(
        fileNameCollatorPrototype() ? fileNameCollatorPrototype()->clone() : nullptr);
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a < b;
    return order == UCOL_LESS;
}

} // namespace kx
