/*
 * A single-writer, single-reader byte pipe made of 2 MiB anonymous-memory blocks held in a deque,
 * all under one mutex. Write fills the last block and starts new ones from the spare list or from
 * NewBlock. Read drains the first block from readPos and waits on the condition variable only
 * while it has nothing to hand back. Blocks read to their end go to the spare list rather than
 * back to the system. Close or a failed allocation ends the stream, and StopReading lets the
 * reader drop everything still queued.
 */
#include "imaging/uByteStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

TByteStream::~TByteStream()
{
    // Blocks still queued and spare blocks are both owned here, and both are unmapped.
    for (const TBlock& b : blocks)
        FreeBlock(b.data);
    for (char* b : spare)
        FreeBlock(b);
}

// Returns nullptr when the mapping fails, and Write then closes the stream.
char* TByteStream::NewBlock()
{
    // Aligned to its own size so that the whole block can be one huge page.
    void* base =
        mmap(nullptr, size_t(2 * BlockBytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    // Twice the size is mapped so that an aligned 2 MiB run always lies inside it. With start
    // 0x100000 past a 2 MiB boundary, aligned is 0x100000 further on; 0x100000 is cut from the
    // head and the same amount from the tail.
    const auto start = reinterpret_cast<uintptr_t>(base);
    const uintptr_t aligned = (start + uintptr_t(BlockBytes) - 1) & ~(uintptr_t(BlockBytes) - 1);
    if (aligned > start)
        munmap(base, aligned - start);
    // When start is already aligned, the whole second 2 MiB is the tail and no head is cut.
    if (const uintptr_t tail = start + 2 * uintptr_t(BlockBytes) - (aligned + uintptr_t(BlockBytes)))
        munmap(reinterpret_cast<void*>(aligned + uintptr_t(BlockBytes)), tail);
    auto* block = reinterpret_cast<char*>(aligned);
    madvise(block, size_t(BlockBytes), MADV_HUGEPAGE); // only a hint: ordinary pages otherwise
    return block;
}

void TByteStream::FreeBlock(char* data)
{
    munmap(data, size_t(BlockBytes));
}

bool TByteStream::Write(const char* data, qsizetype n)
{
    // Checking both flags under the lock means no bytes are queued after StopReading or Close.
    std::lock_guard<std::mutex> guard(lock);
    if (readerStopped || closed)
        return false;
    while (n > 0) {
        // A new block is started only when the last one is full, so every block except the last
        // holds exactly BlockBytes.
        if (blocks.empty() || blocks.back().used == BlockBytes) {
            char* block = nullptr;
            if (!spare.empty()) {
                block = spare.back();
                spare.pop_back();
            } else if (!(block = NewBlock())) {
                // Bytes left out would make another stream: the reader sees an incomplete end.
                closed = true;
                arrived.notify_one();
                return false;
            }
            blocks.push_back({block, 0});
        }
        TBlock& tail = blocks.back();
        const qsizetype part = std::min(n, BlockBytes - tail.used);
        std::memcpy(tail.data + tail.used, data, size_t(part));
        tail.used += part;
        data += part;
        n -= part;
    }
    // The reader is woken only when it is waiting, so writes that need no wake-up skip the notify.
    if (readerWaiting)
        arrived.notify_one();
    return true;
}

void TByteStream::Close(bool completed)
{
    std::lock_guard<std::mutex> guard(lock);
    // A second Close, or a Close after a failed allocation, leaves complete as it was first set.
    if (closed)
        return;
    closed = true;
    complete = completed;
    arrived.notify_one();
}

qsizetype TByteStream::Read(char* out, qsizetype n) noexcept
{
    std::unique_lock<std::mutex> guard(lock);
    qsizetype done = 0;
    while (done < n) {
        // readPos equal to the front's used means either the reader has caught up with the writer
        // or the block has been read to its end.
        if (blocks.empty() || readPos == blocks.front().used) {
            // A block read to its end that the writer has left goes back for reuse.
            if (!blocks.empty() && blocks.front().used == BlockBytes) {
                spare.push_back(blocks.front().data);
                blocks.pop_front();
                readPos = 0;
                continue;
            }
            // Whatever is in hand goes out now: the decoder may not need more yet.
            if (done > 0 || closed)
                break;
            readerWaiting = true;
            arrived.wait(guard);
            readerWaiting = false;
            continue;
        }
        const TBlock& head = blocks.front();
        const qsizetype part = std::min(n - done, head.used - readPos);
        std::memcpy(out + done, head.data + readPos, size_t(part));
        readPos += part;
        done += part;
    }
    return done;
}

// Blocks are unmapped here instead of going to spare, because no later write will reuse them; the
// spare list stays until the destructor.
void TByteStream::StopReading()
{
    std::lock_guard<std::mutex> guard(lock);
    readerStopped = true;
    for (const TBlock& b : blocks)
        FreeBlock(b.data);
    blocks.clear();
    readPos = 0;
}

bool TByteStream::Complete() const
{
    std::lock_guard<std::mutex> guard(lock);
    return complete;
}
