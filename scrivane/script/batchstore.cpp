#include "scrivane/script/batchstore.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace script {

// Header of every packing block and of every adopted buffer.
struct BatchStore::Block {
    Block* next;
    char* adopted;  // an adopted buffer, or null for a packing block (its bytes follow the header)
};

namespace {

constexpr size_t kLargestBlock = 32u << 20;
constexpr size_t kRecordAlignment = alignof(std::max_align_t);

}  // namespace

BatchStore::~BatchStore() {
    for (Block* block = blocks_; block != nullptr;) {
        Block* next = block->next;
        std::free(block->adopted);
        std::free(block);
        block = next;
    }
}

char* BatchStore::carve(size_t size, size_t alignment) {
    if (cursor_ != nullptr) {
        const uintptr_t at = (reinterpret_cast<uintptr_t>(cursor_) + alignment - 1) & ~(uintptr_t{alignment} - 1);
        char* start = reinterpret_cast<char*>(at);
        if (start <= limit_ && size <= static_cast<size_t>(limit_ - start)) {
            cursor_ = start + size;
            return start;
        }
    }
    // A new block: geometric sizes up to kLargestBlock; a larger piece gets a
    // block of its own size, and the current block stays for later pieces.
    const size_t header = (sizeof(Block) + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
    if (size > SIZE_MAX - header - alignment) return nullptr;
    const size_t wanted = size + alignment;
    const bool ownBlock = wanted > nextBlockSize_;
    const size_t room = ownBlock ? wanted : nextBlockSize_;
    Block* block = static_cast<Block*>(std::malloc(header + room));
    if (block == nullptr) return nullptr;
    block->adopted = nullptr;
    block->next = blocks_;
    blocks_ = block;
    char* first = reinterpret_cast<char*>(block) + header;  // aligned for any record
    if (ownBlock) return first;
    if (nextBlockSize_ < kLargestBlock) nextBlockSize_ *= 2;
    cursor_ = first + size;
    limit_ = first + room;
    return first;
}

void* BatchStore::allocate(size_t size) {
    char* memory = carve(size, kRecordAlignment);
    if (memory != nullptr) std::memset(memory, 0, size);
    return memory;
}

char* BatchStore::copyText(const char* text, size_t length) {
    if (length == SIZE_MAX) return nullptr;
    char* copy = carve(length + 1, 1);
    if (copy == nullptr) return nullptr;
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* BatchStore::adopt(char* buffer) {
    if (buffer == nullptr) return nullptr;
    Block* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    if (block == nullptr) {
        std::free(buffer);
        return nullptr;
    }
    block->adopted = buffer;
    block->next = blocks_;
    blocks_ = block;
    return buffer;
}

}  // namespace script

}  // namespace scrivane
