// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/convolution/Convolver.h"

namespace fftconvolver
{
/** Two-stage zero-latency convolution. A head convolver with short blocks covers
    the first tailBlockSize samples of the response; a near tail (same short
    blocks) covers the next tailBlockSize samples and a far tail (long blocks)
    the rest. The tails' outputs are worked out one tail block ahead and added
    later, where their partitions start in the response, so the sum equals the
    convolution with the whole response at any call length.

    init and reset allocate (non-real-time thread). process never allocates and
    runs on the audio thread; runTail runs there too unless a derived class moves
    the far-tail work elsewhere through runTail and waitTail. */
template <class Transform>
class BasicImprovConv
{
public:
    BasicImprovConv() = default;
    virtual ~BasicImprovConv() { reset(); }

    BasicImprovConv (const BasicImprovConv&) = delete;
    BasicImprovConv& operator= (const BasicImprovConv&) = delete;

    /** Both block sizes are raised to powers of two. Returns false, leaving the
        object empty (silent), when either is 0, the head block is larger than the
        tail block, the tail block exceeds Limits::maxBlockSize or a stage refuses
        the response (see BasicConvolver::init). An empty or all-near-zero response
        builds nothing and returns true: the output is silence. */
    bool init (std::size_t headBlock, std::size_t tailBlock, const float* response, std::size_t length);

    /** Audio thread. Input and output may be the same array; any length. */
    void process (const float* input, float* output, std::size_t length);

    void reset();

    std::size_t getHeadBlockSize() const { return headBlockSize; }
    std::size_t getTailBlockSize() const { return tailBlockSize; }
    bool hasNearTail() const { return ! nearTailReady.isEmpty(); }
    bool hasFarTail() const { return ! farTailReady.isEmpty(); }

protected:
    /** Runs the far tail over farTailInput into farTailOutput, tailBlockSize samples. */
    virtual void runTail() { convolveTail(); }
    /** Waits for the previous runTail; nothing to wait for when it runs in place. */
    virtual void waitTail() {}

    void convolveTail();

private:
    std::size_t headBlockSize = 0;
    std::size_t tailBlockSize = 0;
    BasicConvolver<Transform> headConvolver;
    BasicConvolver<Transform> nearTailConvolver;
    Buffer<float> nearTailOutput;
    Buffer<float> nearTailReady;
    BasicConvolver<Transform> farTailConvolver;
    Buffer<float> farTailOutput;
    Buffer<float> farTailReady;
    // Also the copy of the caller's input that the head reads from, so the head
    // may write over an input array that is also the output.
    Buffer<float> tailInput;
    std::size_t tailInputFill = 0;
    std::size_t readyPos = 0;
    Buffer<float> farTailInput;

    bool build (const float* response, std::size_t length);
};

using ImprovConv = BasicImprovConv<audiofft::R4Fft>;

//==============================================================================
template <class Transform>
bool BasicImprovConv<Transform>::init (std::size_t headBlock, std::size_t tailBlock,
                                       const float* response, std::size_t length)
{
    reset();
    std::size_t head = headBlock, tail = tailBlock;
    if (! roundBlockPair (head, tail) || ! takeResponse (response, length))
        return false;
    if (length == 0)
        return true;

    headBlockSize = head;
    tailBlockSize = tail;
    return buildOrReset (*this, [&] { return build (response, length); });
}

template <class Transform>
bool BasicImprovConv<Transform>::build (const float* response, std::size_t length)
{
    const std::size_t tail = tailBlockSize;
    if (! headConvolver.init (headBlockSize, response, std::min (tail, length)))
        return false;

    if (length > tail)
    {
        if (! nearTailConvolver.init (headBlockSize, response + tail, std::min (tail, length - tail)))
            return false;
        nearTailOutput.resize (tail);
        nearTailReady.resize (tail);
    }

    if (length > 2 * tail)
    {
        if (! farTailConvolver.init (tail, response + 2 * tail, length - 2 * tail))
            return false;
        farTailOutput.resize (tail);
        farTailReady.resize (tail);
        farTailInput.resize (tail);
    }

    if (! nearTailReady.isEmpty() || ! farTailReady.isEmpty())
        tailInput.resize (tail);
    tailInputFill = 0;
    readyPos = 0;
    return true;
}

template <class Transform>
void BasicImprovConv<Transform>::process (const float* input, float* output, std::size_t length)
{
    if (tailInput.isEmpty())
    {
        // The head alone (or silence) copes with input and output being one array.
        headConvolver.process (input, output, length);
        return;
    }

    std::size_t done = 0;
    while (done < length)
    {
        // Chunks end where the head and near tail complete a block.
        const std::size_t n = std::min (length - done, headBlockSize - (tailInputFill & (headBlockSize - 1)));
        float* const kept = tailInput.getData() + tailInputFill;
        std::copy (input + done, input + done + n, kept);

        float* const out = output + done;
        headConvolver.process (kept, out, n);

        if (! nearTailReady.isEmpty())
        {
            const float* ready = nearTailReady.getData() + readyPos;
            for (std::size_t k = 0; k < n; ++k)
                out[k] += ready[k];
        }
        if (! farTailReady.isEmpty())
        {
            const float* ready = farTailReady.getData() + readyPos;
            for (std::size_t k = 0; k < n; ++k)
                out[k] += ready[k];
        }
        readyPos += n;
        tailInputFill += n;

        if (! nearTailReady.isEmpty() && (tailInputFill & (headBlockSize - 1)) == 0)
        {
            const std::size_t start = tailInputFill - headBlockSize;
            nearTailConvolver.process (tailInput.getData() + start, nearTailOutput.getData() + start, headBlockSize);
            if (tailInputFill == tailBlockSize)
                nearTailReady.swap (nearTailOutput);
        }

        if (! farTailReady.isEmpty() && tailInputFill == tailBlockSize
            && farTailInput.getSize() == tailBlockSize && farTailOutput.getSize() == tailBlockSize)
        {
            waitTail();
            farTailReady.swap (farTailOutput);
            std::copy (tailInput.getData(), tailInput.getData() + tailBlockSize, farTailInput.getData());
            runTail();
        }

        if (tailInputFill == tailBlockSize)
        {
            tailInputFill = 0;
            readyPos = 0;
        }
        done += n;
    }
}

template <class Transform>
void BasicImprovConv<Transform>::convolveTail()
{
    farTailConvolver.process (farTailInput.getData(), farTailOutput.getData(), tailBlockSize);
}

template <class Transform>
void BasicImprovConv<Transform>::reset()
{
    headBlockSize = 0;
    tailBlockSize = 0;
    headConvolver.reset();
    nearTailConvolver.reset();
    farTailConvolver.reset();
    nearTailOutput.release();
    nearTailReady.release();
    farTailOutput.release();
    farTailReady.release();
    tailInput.release();
    farTailInput.release();
    tailInputFill = 0;
    readyPos = 0;
}

extern template class BasicImprovConv<audiofft::R4Fft>;
} // namespace fftconvolver
