/*
 * Searches the bytes of an image for runs of text that contain a query, both as single-byte text
 * and as UTF-16 with zero high bytes. search() reads overlapping chunks, cuts them where file
 * regions end, gives each to the two scanners and merges their finds by offset. A scanner begins
 * runs just within the stride but may follow them into the overlap; a Crossing then tells the next
 * step how far such a run was handled. Pure ASCII runs are compared byte by byte, others through
 * ICU after accents and case are folded away.
 */
#include "analysis/StringScanner.h"

#include "analysis/IndexedSymbol.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <limits>

namespace kx::StringScanner {

namespace {

// Bounds the region walk of one chunk.
constexpr std::size_t maximumBreaks = 4096;

// Every byte from 0x80 passes here; scanSingleByte() later limits their share of a run.
bool isSingleByteText(std::uint8_t b) { return b == 9 || (b >= 32 && b <= 126) || b >= 0x80; }
// Starts at 160 because U+0080 to U+009F are control characters in UTF-16.
bool isWideLowByte(std::uint8_t b) { return b == 9 || (b >= 32 && b <= 126) || b >= 160; }

// Windows-1252 at 0x80 to 0x9F; 0 where the code page defines nothing.
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// UTF-8 when valid, else Windows-1252 when every byte is defined there, else Latin-1.
icu::UnicodeString decodeHighRun(ByteView run) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto* source = reinterpret_cast<const char*>(run.data());
    // The first call has no buffer and just measures, so an overflow status is the normal result.
    // Any other failure means the run is not valid UTF-8 and goes on to the code page.
    u_strFromUTF8(nullptr, 0, &length, source, static_cast<int32_t>(run.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
        // ICU functions do nothing when handed a failed status, so it must be cleared before the
        // real conversion.
        status = U_ZERO_ERROR;
        icu::UnicodeString text;
        UChar* buffer = text.getBuffer(length);
        u_strFromUTF8(buffer, length, &length, source, static_cast<int32_t>(run.size()), &status);
        // The buffer must be released on failure too, with length 0, before the string can be used
        // again.
        text.releaseBuffer(U_SUCCESS(status) ? length : 0);
        if (U_SUCCESS(status)) return text;
    }
    icu::UnicodeString text;
    bool windows = true;
    for (const std::uint8_t b : run) {
        const char16_t c = b >= 0x80 && b < 0xA0 ? windows1252High[b - 0x80] : char16_t(b);
        // A single undefined byte, such as 0x81, rejects the code page for the whole run.
        if (c == 0) {
            windows = false;
            break;
        }
        text.append(static_cast<UChar>(c));
    }
    if (windows) return text;
    // Drops the characters converted before the undefined byte was met.
    text.remove();
    for (const std::uint8_t b : run) text.append(static_cast<UChar>(b));
    return text;
}

// Canonical decomposition without its combining marks, then case folding.
icu::UnicodeString foldedText(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // If the normalizer is missing or fails, the text is folded with its accents left in place.
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(text, status) : text;
    if (U_FAILURE(status)) decomposed = text;
    icu::UnicodeString out;
    // Steps by code point, so surrogate pairs stay whole. An e with an acute accent decomposes
    // into "e" and a nonspacing mark, and the mark is left out, so accented and plain spellings
    // compare equal.
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    }
    return out.foldCase(U_FOLD_CASE_DEFAULT);
}

std::string displayText(const icu::UnicodeString& text) {
    std::string out = "\"";
    const int32_t count = text.countChar32();
    // The limit counts code points, so the cut never splits a surrogate pair. The ellipsis is
    // added when something was cut.
    const int32_t cut = text.moveIndex32(0, static_cast<int32_t>(std::min<std::size_t>(displayLimit, std::size_t(count))));
    text.tempSubString(0, cut).toUTF8String(out);
    if (std::size_t(count) > displayLimit) out += "\xE2\x80\xA6";
    return out + "\"";
}

// Each byte is one character here, so the limit applies to bytes directly.
std::string displayText(ByteView ascii) {
    std::string out = "\"";
    out.append(reinterpret_cast<const char*>(ascii.data()), std::min(ascii.size(), displayLimit));
    if (ascii.size() > displayLimit) out += "\xE2\x80\xA6";
    return out + "\"";
}

// Matches one run: high holds whether it has characters beyond ASCII, and
// text makes them. Gives the display text when the run matches.
template <typename MakeText>
std::optional<std::string> matchRun(ByteView asciiBytes, bool high, const Query& query, MakeText makeText) {
    if (high) {
        const icu::UnicodeString text = makeText();
        if (foldedText(text).indexOf(icu::UnicodeString(query.folded.data(), int32_t(query.folded.size()))) < 0)
            return std::nullopt;
        return displayText(text);
    }
    // A query with characters beyond ASCII has no needle, so it cannot match a pure ASCII run.
    if (!query.needle || !asciiRunContains(asciiBytes, *query.needle)) return std::nullopt;
    return displayText(asciiBytes);
}

// The first break after position, or the end.
std::size_t nextBreak(const std::vector<std::size_t>& breaks, std::size_t position) {
    const auto it = std::upper_bound(breaks.begin(), breaks.end(), position);
    return it == breaks.end() ? std::numeric_limits<std::size_t>::max() : *it;
}

} // namespace

Query::Query(std::string_view query) : trimmed(trimmedSearchQuery(query)) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    const std::string lower = lowerCasedText(trimmed);
    // The needle stays unset if the lower-cased query has a byte beyond ASCII; the folded form is
    // always made, for runs with high characters.
    if (std::none_of(lower.begin(), lower.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; }))
        needle = lower;
    const icu::UnicodeString f = foldedText(text);
    folded.assign(reinterpret_cast<const char16_t*>(f.getBuffer()), std::size_t(f.length()));
}

// Just the run is lowered, so the needle must already be lower case.
bool asciiRunContains(ByteView run, std::string_view needle) {
    const auto lower = [](std::uint8_t b) { return b >= 'A' && b <= 'Z' ? std::uint8_t(b + 32) : b; };
    return std::search(run.begin(), run.end(), needle.begin(), needle.end(), [&](std::uint8_t a, char b) {
               return lower(a) == static_cast<std::uint8_t>(b);
           }) != run.end();
}

std::vector<Found> scanSingleByte(ByteView chunk, const Query& query, std::size_t startLimit,
                                  std::optional<Crossing>* crossing, const std::vector<std::size_t>& breaks) {
    std::vector<Found> found;
    const std::size_t end = std::min(startLimit, chunk.size());
    std::size_t at = 0;
    while (at < end) {
        if (!isSingleByteText(chunk[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        // A run never spans two file regions, as their neighbouring bytes need not be neighbours
        // in memory.
        const std::size_t stop = std::min(nextBreak(breaks, start), chunk.size());
        std::size_t highCount = 0;
        for (; at < stop && isSingleByteText(chunk[at]); ++at) highCount += chunk[at] >= 0x80;
        const ByteView run = chunk.subspan(start, at - start);
        std::optional<std::string> text;
        // At most a quarter of the bytes may be high, which keeps much binary data out: a run with
        // 2 high bytes needs a length of 8, one with 3 needs 12.
        if (run.size() >= minimumRunLength && run.size() >= 4 * highCount)
            text = matchRun(run, highCount > 0, query, [&] { return decodeHighRun(run); });
        // A run that reaches the end of the chunk may go on beyond it, so it does not count as
        // seen whole.
        if (crossing && at > startLimit) *crossing = Crossing{at, text.has_value(), at < chunk.size()};
        if (text) found.push_back({start, std::move(*text), false});
    }
    return found;
}

std::vector<Found> scanUTF16(ByteView chunk, const Query& query, std::size_t startLimit,
                             std::optional<Crossing>* crossing, const std::vector<std::size_t>& breaks) {
    std::vector<Found> found;
    // The loop needs at + 1 < end, so the extra one lets a unit start at the last offset before
    // the limit.
    const std::size_t end = std::min(startLimit + 1, chunk.size());
    // A unit at `at` lies whole before stop.
    const auto isUnit = [&](std::size_t at, std::size_t stop) {
        return at + 1 < stop && chunk[at + 1] == 0 && isWideLowByte(chunk[at]);
    };
    std::size_t at = 0;
    std::string lowBytes;
    while (at + 1 < end) {
        // Tested against the run's own break, so a unit that straddles a
        // region end starts no (empty) run and the walk always moves on.
        const std::size_t stop = std::min(nextBreak(breaks, at), chunk.size());
        if (!isUnit(at, stop)) {
            // Moves by one byte, not two, so text at odd offsets is found as well.
            ++at;
            continue;
        }
        const std::size_t start = at;
        bool high = false;
        lowBytes.clear();
        for (; isUnit(at, stop); at += 2) {
            // Keeps the low bytes alone, so the minimum length below counts characters rather than
            // bytes.
            lowBytes += static_cast<char>(chunk[at]);
            high = high || chunk[at] >= 160;
        }
        const ByteView run(reinterpret_cast<const std::uint8_t*>(lowBytes.data()), lowBytes.size());
        std::optional<std::string> text;
        if (run.size() >= minimumRunLength)
            text = matchRun(run, high, query, [&] {
                // With a zero high byte, the low byte is the code point itself.
                icu::UnicodeString latin1;
                for (const std::uint8_t b : run) latin1.append(static_cast<UChar>(b));
                return latin1;
            });
        // One leftover byte could be the first half of another unit, so a whole unit's room must
        // remain for the run to count as seen whole.
        if (crossing && at > startLimit) *crossing = Crossing{at, text.has_value(), at + 1 < chunk.size()};
        if (text) found.push_back({start, std::move(*text), true});
    }
    return found;
}

std::vector<SearchHit> search(std::string_view queryText, std::uint64_t totalByteCount, std::size_t limit,
                              const ChunkReader& read, const AnalyzerQueries& analyzer, const CancelFlag& cancel) {
    std::vector<SearchHit> hits;
    const Query query(queryText);
    if (query.trimmed.empty()) return hits;
    // File offsets before which a kind's runs continue one reported or seen in the step before.
    std::uint64_t singleSeenUntil = 0;
    std::uint64_t wideSeenUntil = 0;
    for (std::uint64_t chunkStart = 0; chunkStart < totalByteCount; chunkStart += stride) {
        if (hits.size() >= limit || cancel.isCancelled()) break;
        // Each chunk reaches past the stride, so a run that begins near its end can still be read
        // on.
        const std::size_t count = std::size_t(std::min<std::uint64_t>(totalByteCount - chunkStart, stride + overlap));
        const Bytes bytes = read(chunkStart, count);
        // The reader may return fewer bytes than asked for; any beyond the count are cut off.
        const ByteView chunk = ByteView(bytes).first(std::min(bytes.size(), count));
        // Where file regions (sections) end inside the chunk.
        std::vector<std::size_t> breaks;
        for (std::uint64_t at = chunkStart; breaks.size() < maximumBreaks;) {
            const auto end = analyzer.regionEnd(static_cast<std::int64_t>(at));
            // An end that does not move forward would loop forever, and one at or past the chunk's
            // end cuts nothing.
            if (!end || std::uint64_t(*end) <= at || std::uint64_t(*end) >= chunkStart + chunk.size()) break;
            breaks.push_back(std::size_t(std::uint64_t(*end) - chunkStart));
            at = std::uint64_t(*end);
        }
        std::optional<Crossing> singleCrossing;
        std::optional<Crossing> wideCrossing;
        std::vector<Found> found = scanSingleByte(chunk, query, stride, &singleCrossing, breaks);
        std::vector<Found> wide = scanUTF16(chunk, query, stride, &wideCrossing, breaks);
        found.insert(found.end(), std::make_move_iterator(wide.begin()), std::make_move_iterator(wide.end()));
        // Stable, so where both kinds start at one offset the single-byte find stays first.
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.offset < b.offset; });
        for (Found& run : found) {
            const std::uint64_t fileOffset = chunkStart + run.offset;
            // Skips the tail of a run that the step before already dealt with.
            if (fileOffset < (run.isWide ? wideSeenUntil : singleSeenUntil)) continue;
            const auto address = analyzer.virtualAddress(static_cast<std::int64_t>(fileOffset));
            // Text at offsets with no address or in executable memory is not reported.
            if (!address || analyzer.isExecutableAddress(*address)) continue;
            hits.push_back({static_cast<int>(hits.size()), SearchHit::Kind::string, std::move(run.text), address,
                            static_cast<std::int64_t>(fileOffset), run.isWide ? "UTF-16" : "ASCII"});
            if (hits.size() >= limit) break;
        }
        // A crossing run that was reported, or examined whole, is not reported again from its rest.
        const auto seenUntil = [&](const std::optional<Crossing>& c) {
            return c && (c->matched || c->seenWhole) ? chunkStart + c->end : 0;
        };
        // Both marks are replaced at every step, and no crossing resets them to 0. A run that ends
        // 20 bytes past the stride sets the mark there, so the next step drops finds of that kind
        // at chunk offsets 0 to 19. An unmatched run cut off by the chunk's end leaves 0, so its
        // rest is searched again.
        singleSeenUntil = seenUntil(singleCrossing);
        wideSeenUntil = seenUntil(wideCrossing);
    }
    return hits;
}

} // namespace kx::StringScanner
