#pragma once

#include "foundation/TextDecoding.h"

#include <random>
#include <set>
#include <string>
#include <vector>

namespace kx::bench {

// Distinct seeded names of a big folder, in the order made. Mixed: one to
// three words, each of one script (Latin with accents, Cyrillic, Greek, CJK,
// Arabic), joined by punctuation, some with a number or an extension. Latin:
// 4 to 16 random letters of either case, some with digits.
inline std::vector<std::string> randomFolderNames(int count, bool mixed) {
    std::mt19937 random(mixed ? 104 : 105);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const char32_t accented[] = {0xE9, 0xE8, 0xFC, 0xF6, 0xE4, 0xF1, 0xE7, 0xC9, 0xDC, 0x159, 0x161, 0x142};
    const char* joints[] = {" ", "-", "_", ".", ", ", " (", ") ", "+", "#", "!", "&", "'"};
    auto word = [&](std::string& out) {
        const int length = pick(2, 9);
        switch (pick(0, 4)) {
        case 0:
            for (int i = 0; i < length; ++i) {
                const int c = pick(0, 60);
                if (c < 52) appendUTF8(out, c < 26 ? U'a' + c : U'A' + (c - 26));
                else appendUTF8(out, accented[c % 12]);
            }
            break;
        case 1:
            for (int i = 0; i < length; ++i) appendUTF8(out, pick(0, 1) ? 0x430 + pick(0, 31) : 0x410 + pick(0, 31));
            break;
        case 2:
            for (int i = 0; i < length; ++i) appendUTF8(out, pick(0, 3) ? 0x3B1 + pick(0, 24) : 0x391 + pick(0, 16));
            break;
        case 3:
            for (int i = 0; i < (length + 1) / 2; ++i) appendUTF8(out, 0x4E00 + pick(0, 0x51FF));
            break;
        default:
            for (int i = 0; i < length; ++i) appendUTF8(out, 0x627 + pick(0, 35));
            break;
        }
    };
    std::set<std::string> seen;
    std::vector<std::string> names;
    while (static_cast<int>(seen.size()) < count) {
        std::string name;
        if (mixed) {
            const int words = pick(1, 3);
            for (int w = 0; w < words; ++w) {
                if (w > 0) name += joints[pick(0, 11)];
                word(name);
            }
            if (pick(0, 2) == 0) name += " " + std::to_string(pick(0, 99999));
            if (pick(0, 3) == 0) name += pick(0, 1) ? ".txt" : ".pdf";
        } else {
            const int length = pick(4, 16);
            for (int i = 0; i < length; ++i) {
                const int c = pick(0, 55);
                name += static_cast<char>(c < 26 ? 'a' + c : c < 52 ? 'A' + (c - 26) : '0' + (c - 52));
            }
        }
        if (seen.insert(name).second) names.push_back(std::move(name));
    }
    return names;
}

} // namespace kx::bench
