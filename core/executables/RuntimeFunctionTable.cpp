#include "executables/RuntimeFunctionTable.h"

#include <algorithm>

namespace kx {

namespace {

// Seven bits a byte, low first; the top bit says another byte follows.
void appendRuntimeFunctionNumber(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    while (value >= 0x80) {
        bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// The table writes every number itself, so a read never runs past its end.
std::uint32_t readRuntimeFunctionNumber(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
    std::uint32_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = bytes[at++];
        value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
}

} // namespace

void RuntimeFunctionTable::append(RuntimeFunction function) {
    if (count_ % blockSize == 0) {
        blocks_.push_back({function.begin, static_cast<std::uint32_t>(bytes_.size())});
        lastBegin_ = function.begin;
    }
    appendRuntimeFunctionNumber(bytes_, function.begin - lastBegin_);
    appendRuntimeFunctionNumber(bytes_, function.end - function.begin);
    lastBegin_ = function.begin;
    ++count_;
}

RuntimeFunction RuntimeFunctionTable::decodeAt(std::size_t& byte, std::uint32_t previousBegin) const {
    RuntimeFunction f;
    f.begin = previousBegin + readRuntimeFunctionNumber(bytes_, byte);
    f.end = f.begin + readRuntimeFunctionNumber(bytes_, byte);
    return f;
}

RuntimeFunction RuntimeFunctionTable::operator[](std::size_t index) const {
    const Block& block = blocks_[index / blockSize];
    std::size_t byte = block.byteOffset;
    RuntimeFunction f = decodeAt(byte, block.firstBegin);
    for (std::size_t k = index % blockSize; k > 0; --k) f = decodeAt(byte, f.begin);
    return f;
}

std::optional<RuntimeFunction> RuntimeFunctionTable::containing(std::uint32_t rva) const {
    // The last block starting at or below rva holds the last function that does.
    auto block = std::upper_bound(blocks_.begin(), blocks_.end(), rva,
                                  [](std::uint32_t value, const Block& b) { return value < b.firstBegin; });
    if (block == blocks_.begin()) return std::nullopt;
    --block;
    const std::size_t first = static_cast<std::size_t>(block - blocks_.begin()) * blockSize;
    const std::size_t last = std::min(first + blockSize, count_);
    std::size_t byte = block->byteOffset;
    RuntimeFunction found = decodeAt(byte, block->firstBegin);
    for (std::size_t i = first + 1; i < last; ++i) {
        const RuntimeFunction next = decodeAt(byte, found.begin);
        if (next.begin > rva) break;
        found = next;
    }
    if (rva < found.end) return found;
    return std::nullopt;
}

RuntimeFunctionTable::const_iterator::const_iterator(const RuntimeFunctionTable* table, std::size_t index)
    : table_(table), index_(index) {
    if (index_ < table_->count_) {
        byte_ = table_->blocks_.front().byteOffset;
        current_ = table_->decodeAt(byte_, table_->blocks_.front().firstBegin);
    }
}

RuntimeFunctionTable::const_iterator& RuntimeFunctionTable::const_iterator::operator++() {
    if (++index_ >= table_->count_) return *this;
    // A block's first function counts from the block's begin.
    const bool blockStart = index_ % blockSize == 0;
    current_ = table_->decodeAt(byte_, blockStart ? table_->blocks_[index_ / blockSize].firstBegin : current_.begin);
    return *this;
}

void RuntimeFunctionTable::Builder::reserve(std::size_t count) {
    // At most five bytes a number; reserved room is not touched until written.
    table_.bytes_.reserve(count * 10);
    table_.blocks_.reserve(count / blockSize + 1);
}

void RuntimeFunctionTable::Builder::add(RuntimeFunction function) {
    if (unsorted_.empty() && (table_.count_ == 0 || function.begin >= table_.lastBegin_)) {
        table_.append(function);
        return;
    }
    if (unsorted_.empty()) unsorted_.assign(table_.begin(), table_.end());
    unsorted_.push_back(function);
}

RuntimeFunctionTable RuntimeFunctionTable::Builder::finish() && {
    if (unsorted_.empty()) return std::move(table_);
    // Linkers write the table sorted; only a table that is not pays for the sort.
    std::stable_sort(unsorted_.begin(), unsorted_.end(),
                     [](const RuntimeFunction& a, const RuntimeFunction& b) { return a.begin < b.begin; });
    RuntimeFunctionTable sorted;
    for (const RuntimeFunction& f : unsorted_) sorted.append(f);
    return sorted;
}

} // namespace kx
