#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kx {

// A fixed buffer one instruction's text is written into before it is appended
// to the caller's string at once: the pieces (names, digits, separators) are
// stored without a capacity check or a call each. The writers take the cursor
// and return it moved, so that it stays in a register rather than being read
// again after every store. Fixed-size pieces are stored whole from padded
// tables and the cursor moved by their length; the slack at the end keeps
// those stores inside the buffer.
class X86TextBuffer {
public:
    // Prefix words (21), a mnemonic (the tables' are at most 255 bytes; longer
    // ones are the caller's to append) and three operands of at most 82 bytes
    // with their separators.
    static constexpr std::size_t maxMnemonic = 255;
    static constexpr std::size_t slack = 16;
    static constexpr std::size_t capacity = 21 + maxMnemonic + 3 * 82 + slack;

    // A text of at most N bytes, padded, for whole stores.
    template <std::size_t N>
    struct Piece {
        char text[N]{};
        std::uint8_t length = 0;

        static constexpr Piece of(std::string_view s) {
            if (s.size() > N) throw "piece too long";
            Piece p;
            for (std::size_t i = 0; i < s.size(); ++i) p.text[i] = s[i];
            p.length = std::uint8_t(s.size());
            return p;
        }
    };

    X86TextBuffer() = default;
    X86TextBuffer(const X86TextBuffer&) = delete;
    X86TextBuffer& operator=(const X86TextBuffer&) = delete;

    char* begin() { return data_; }
    void appendTo(std::string& out, const char* end) const { out.append(data_, std::size_t(end - data_)); }

    static char* put(char* at, char c) {
        *at = c;
        return at + 1;
    }
    static char* put(char* at, char a, char b) {
        at[0] = a;
        at[1] = b;
        return at + 2;
    }
    template <std::size_t N>
        requires(N <= slack)
    static char* put(char* at, const Piece<N>& piece) {
        std::memcpy(at, piece.text, N);
        return at + piece.length;
    }
    // Any text; up to 16 bytes in two overlapping stores, reading only its own bytes.
    static char* put(char* at, std::string_view s) {
        const std::size_t n = s.size();
        const char* from = s.data();
        if (n >= 8 && n <= 16) {
            copyOverlapping<std::uint64_t>(at, from, n);
        } else if (n >= 4 && n < 8) {
            copyOverlapping<std::uint32_t>(at, from, n);
        } else if (n > 0 && n < 4) {
            at[0] = from[0];
            at[n / 2] = from[n / 2];
            at[n - 1] = from[n - 1];
        } else if (n > 16) {
            std::memcpy(at, from, n);
        }
        return at + n;
    }

    static char* putDecimal(char* at, std::uint64_t v) {
        if (v <= 9) return put(at, char('0' + v));
        if (v <= 99) return put(at, char('0' + v / 10), char('0' + v % 10));
        char digits[20];
        char* first = digits + sizeof digits;
        do {
            *--first = char('0' + v % 10);
            v /= 10;
        } while (v);
        const std::size_t n = std::size_t(digits + sizeof digits - first);
        std::memcpy(at, first, n);
        return at + n;
    }

    // Intel style: 0-9 decimal, else upper-case hex with a leading 0 before a
    // letter digit and a trailing h (10h, 0Ah, 0FFFFh).
    static char* putIntelHex(char* at, std::uint64_t value) {
        if (value <= 9) return put(at, char('0' + value));
        const int nibbles = (64 - std::countl_zero(value) + 3) / 4;
        *at = '0'; // stays only before a letter digit
        at += (value >> (4 * (nibbles - 1))) >= 10;
        if (nibbles > 8) {
            // The high digits, then all eight low ones.
            at = putHexDigits(at, value >> 32, nibbles - 8);
            at = putHexDigits(at, value & 0xFFFFFFFFu, 8);
        } else {
            at = putHexDigits(at, value, nibbles);
        }
        *at = 'h';
        return at + 1;
    }

private:
    // n (one to two words) bytes as a word from the start and one from the end.
    template <typename Word>
    static void copyOverlapping(char* to, const char* from, std::size_t n) {
        Word a;
        Word b;
        std::memcpy(&a, from, sizeof a);
        std::memcpy(&b, from + n - sizeof b, sizeof b);
        std::memcpy(to, &a, sizeof a);
        std::memcpy(to + n - sizeof b, &b, sizeof b);
    }

    // The low `count` (1 to 8) hex digits of a 32-bit value, all at once: one
    // nibble spread to each byte, turned to ASCII by byte arithmetic.
    static char* putHexDigits(char* at, std::uint64_t v, int count) {
        v = ((v & 0xFFFF0000u) << 16) | (v & 0xFFFFu);
        v = ((v & 0x0000FF000000FF00ULL) << 8) | (v & 0x000000FF000000FFULL);
        v = ((v & 0x00F000F000F000F0ULL) << 4) | (v & 0x000F000F000F000FULL);
        // Byte i holds nibble i; 10 to 15 get the step from '9' to 'A' besides '0'.
        const std::uint64_t letters = ((v + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
        v += 0x3030303030303030ULL + letters * 7;
        static_assert(std::endian::native == std::endian::little);
        // Most significant digit first, the unused leading ones shifted out.
        v = __builtin_bswap64(v) >> (8 * (8 - count));
        std::memcpy(at, &v, 8);
        return at + count;
    }

    char data_[capacity];
};

} // namespace kx
