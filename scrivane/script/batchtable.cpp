#include "scrivane/script/batchtable.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace script {

BatchTable::~BatchTable() {
    const size_t used = (static_cast<size_t>(count_) + kChunk - 1) / kChunk;
    for (size_t i = 0; i < used; ++i) std::free(chunks_[i]);
    std::free(chunks_);
}

BatchRecord* BatchTable::add() {
    const uint32_t index = static_cast<uint32_t>(count_);
    const size_t chunk = index >> kChunkShift;
    if ((index & (kChunk - 1)) == 0) {
        if (chunk == chunkRoom_) {
            const size_t room = chunkRoom_ != 0 ? chunkRoom_ * 2 : 16;
            void* grown = std::realloc(chunks_, room * sizeof *chunks_);
            if (grown == nullptr) return nullptr;
            chunks_ = static_cast<BatchRecord**>(grown);
            chunkRoom_ = room;
        }
        chunks_[chunk] = static_cast<BatchRecord*>(std::malloc(kChunk * sizeof(BatchRecord)));
        if (chunks_[chunk] == nullptr) return nullptr;
    }
    BatchRecord* record = &chunks_[chunk][index & (kChunk - 1)];
    std::memset(record, 0, sizeof *record);
    ++count_;
    return record;
}

}  // namespace script

}  // namespace scrivane
