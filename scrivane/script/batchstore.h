#pragma once
// BatchStore: the memory of a script's batch records, texts and notes, all
// released together when the store goes. Small pieces are packed into blocks
// that grow geometrically, so each text takes exactly its own size and a
// script of a million batches costs a few dozen allocations. Large texts
// already in a heap buffer of their own are adopted as they are, not copied.
//
// Invariants: cursor_ <= limit_, both inside the newest packing block (or
// null); every block and adopted buffer is on blocks_ exactly once.
#include <cstddef>

namespace scrivane {

namespace script {

class BatchStore {
public:
    BatchStore() = default;
    ~BatchStore();
    BatchStore(const BatchStore&) = delete;
    BatchStore& operator=(const BatchStore&) = delete;

    // `size` zeroed bytes aligned for any record, or null when memory runs out.
    void* allocate(size_t size);
    // A NUL-terminated copy of text[0, length), or null when memory runs out.
    char* copyText(const char* text, size_t length);
    // Takes ownership of a heap buffer (from malloc) and returns it; null when
    // memory runs out, and the buffer is freed then.
    char* adopt(char* buffer);

private:
    struct Block;
    // Room for `size` bytes at `alignment` in the current block or a new one.
    char* carve(size_t size, size_t alignment);

    Block* blocks_ = nullptr;
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
    size_t nextBlockSize_ = 64 * 1024;
};

}  // namespace script

}  // namespace scrivane
