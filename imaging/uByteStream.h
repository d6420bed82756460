#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>

// Bytes handed from one thread to another while they arrive: a writer puts pieces in, a reader
// takes them out at its own pace and waits while nothing is there. Bytes already read are not
// kept: their blocks are used again, so a reader that keeps up holds one or two blocks. The
// blocks are large and come in huge pages where the system offers them, because the first touch
// of ordinary fresh pages costs more than copying the bytes.
class TByteStream
{
public:
    TByteStream() = default;
    ~TByteStream();
    TByteStream(const TByteStream&) = delete;
    TByteStream& operator=(const TByteStream&) = delete;

    // Copies `n` bytes in. False when the reader has stopped (the bytes are dropped then), or
    // when memory runs out (the stream is then closed incomplete).
    bool Write(const char* data, qsizetype n);
    // No more bytes come; `complete` tells whether everything arrived.
    void Close(bool complete);
    // Up to `n` bytes into `out`, waiting until some are there: 0 only once the stream is closed
    // and read to its end.
    qsizetype Read(char* out, qsizetype n) noexcept;
    // The reader takes nothing more: later writes are dropped, held blocks freed.
    void StopReading();
    // Whether the writer closed the stream with everything in it (meaningful once Read gave 0).
    bool Complete() const;

private:
    struct TBlock
    {
        char* data;
        qsizetype used; // bytes written into it
    };
    static constexpr qsizetype BlockBytes = qsizetype(2) << 20;
    static char* NewBlock();
    static void FreeBlock(char* data);

    mutable std::mutex lock;
    std::condition_variable arrived;
    std::deque<TBlock> blocks; // the first is being read from `readPos`, the last written to
    std::deque<char*> spare;
    qsizetype readPos = 0;
    bool closed = false;
    bool complete = false;
    bool readerStopped = false;
    bool readerWaiting = false;
};
