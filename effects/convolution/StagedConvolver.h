// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/convolution/Convolver.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace fftconvolver
{
/** sum of a[i] b[i], in four-lane vectors with two accumulators. */
float dotProduct (const float* a, const float* b, std::size_t count);

/** Zero-latency convolution that stays cheap at one sample per call.

    The first 2 x firstBlock samples of the response are applied directly, one
    dot product per output sample. The rest is covered by FFT stages
    (uniformly partitioned overlap-save), each block size `blockGrowth` times
    the one before, up to maxBlock; the last stage covers whatever remains.
    A stage with block B starts 2 B samples into the response: one block to
    collect the input and one block in which its transforms and spectrum
    products are worked out, a few at a time, spread evenly over the samples
    of that block. So no call pays for a whole block's transforms, and the
    result is ready exactly when the response reaches it.

    init and reset allocate (non-real-time thread). process allocates nothing,
    takes no lock and may run on the audio thread; it accepts any call length,
    the output does not depend on how the signal is split into calls, and
    input and output may be the same array. */
template <class Transform>
class BasicStagedConvolver
{
public:
    /** Block size ratio of one stage to the one before it. */
    static constexpr std::size_t blockGrowth = 4;

    BasicStagedConvolver() = default;
    virtual ~BasicStagedConvolver() = default;

    BasicStagedConvolver (const BasicStagedConvolver&) = delete;
    BasicStagedConvolver& operator= (const BasicStagedConvolver&) = delete;

    /** Builds the direct part and the stages from a copy of the response. Both
        block sizes are raised to powers of two. Returns false, leaving the
        convolver empty (silent), when either block size is 0, firstBlock is
        above maxBlock once rounded, maxBlock exceeds Limits::maxBlockSize, the
        response is longer than Limits::maxResponseLength, missing with a
        non-zero length or holds a non-finite sample, or memory runs out.
        Trailing samples below Limits::trimThreshold are dropped first; an empty
        or all-near-zero response gives silence and returns true. */
    bool init (std::size_t firstBlock, std::size_t maxBlock, const float* response, std::size_t length);

    /** Audio thread: writes `length` output samples, the convolution of
        everything passed in so far, these samples included, with the response. */
    void process (const float* input, float* output, std::size_t length);

    /** Frees everything and returns to the constructed state. */
    void reset();

    /** Forgets the input so far, keeping the response: the output is then what a
        convolver just built over it gives. Allocates nothing; a pass over the
        state, so it may run on the audio thread. */
    void clearState();

    /** How the response was split: the directly applied head, then each stage. */
    std::size_t getDirectLength() const { return directLength; }
    std::size_t getStageCount() const { return stages.size(); }
    struct StageLayout
    {
        std::size_t blockSize;    // samples per partition
        std::size_t start;        // first response sample covered (2 x blockSize)
        std::size_t partitions;   // partitions of blockSize from start
    };
    StageLayout getStageLayout (std::size_t index) const;

private:
    /** One uniformly partitioned overlap-save convolution over a slice of the
        response. Its work for a complete block is `units` steps: the forward
        transform, one spectrum product per partition, the inverse transform. */
    struct Stage
    {
        std::size_t blockSize = 0, start = 0, partitions = 0, bins = 0, units = 0;
        unsigned blockShift = 0;                // blockSize = 1 << blockShift
        Transform fft;
        Buffer<float> responseRe, responseIm;   // partitions x bins: the response's spectra
        Buffer<float> inputRe, inputIm;         // partitions x bins: ring of input spectra
        std::size_t newest = 0;                 // ring slot of the last complete block
        Buffer<float> window;                   // 2 x blockSize: the block before it and it
        Buffer<float> collecting;               // blockSize: the block being filled
        Buffer<float> sumRe, sumIm;             // bins: sum of the products
        Buffer<float> transformed;              // 2 x blockSize: inverse transform of the sum
        Buffer<float> ready;                    // blockSize: output added during this block
        std::size_t fill = 0;                   // samples in `collecting`
        std::size_t unitsDone = 0;              // of the work for the last complete block
        bool working = false;                   // a complete block has work to do

        bool build (std::size_t block, std::size_t from, const float* response, std::size_t length);
        void runUnit (std::size_t unit);
        void runUnitsUpTo (std::size_t due);
        void completeBlock();
    };

    std::size_t directLength = 0;
    Buffer<float> directTaps;          // the first directLength response samples
    // 2 x directLength samples, the input written twice, so the newest
    // directLength samples always lie side by side from historyPos, newest first.
    Buffer<float> history;
    std::size_t historyPos = 0;
    std::size_t chunkSize = 0;         // the first stage's block: every stage's blocks end on its boundaries
    std::size_t chunkFill = 0;
    std::vector<std::unique_ptr<Stage>> stages;

    bool build (std::size_t firstBlock, std::size_t maxBlock, const float* response, std::size_t length);
    void processChunk (const float* input, float* output, std::size_t n);
};

using StagedConvolver = BasicStagedConvolver<audiofft::R4Fft>;

//==============================================================================
template <class Transform>
bool BasicStagedConvolver<Transform>::init (std::size_t firstBlock, std::size_t maxBlock,
                                            const float* response, std::size_t length)
{
    reset();
    std::size_t first = firstBlock, largest = maxBlock;
    if (! roundBlockPair (first, largest) || ! takeResponse (response, length))
        return false;
    if (length == 0)
        return true;

    return buildOrReset (*this, [&] { return build (first, largest, response, length); });
}

template <class Transform>
bool BasicStagedConvolver<Transform>::build (std::size_t firstBlock, std::size_t maxBlock,
                                             const float* response, std::size_t length)
{
    directLength = std::min (length, 2 * firstBlock);
    directTaps.resize (directLength);
    std::copy (response, response + directLength, directTaps.getData());
    history.resize (2 * directLength);
    historyPos = 0;

    std::size_t block = firstBlock;
    std::size_t start = 2 * firstBlock;
    while (start < length)
    {
        const std::size_t next = std::min (block * blockGrowth, maxBlock);
        // The largest block covers the rest; a smaller one hands over where the
        // next stage can start, two of its blocks in.
        const std::size_t end = block == maxBlock ? length : std::min (length, 2 * next);
        auto stage = std::make_unique<Stage>();
        if (! stage->build (block, start, response + start, end - start))
            return false;
        stages.push_back (std::move (stage));
        start = end;
        block = next;
    }
    chunkSize = stages.empty() ? 0 : firstBlock;
    chunkFill = 0;
    return true;
}

template <class Transform>
bool BasicStagedConvolver<Transform>::Stage::build (std::size_t block, std::size_t from,
                                                    const float* response, std::size_t length)
{
    blockSize = block;
    blockShift = 0;
    while ((std::size_t (1) << blockShift) < block)
        ++blockShift;
    start = from;
    partitions = length / block + (length % block != 0 ? 1 : 0);
    bins = block + 1;
    units = partitions + 2;
    if (! fft.init (2 * block))
        return false;

    responseRe.resize (partitions * bins);
    responseIm.resize (partitions * bins);
    inputRe.resize (partitions * bins);
    inputIm.resize (partitions * bins);
    window.resize (2 * block);
    collecting.resize (block);
    sumRe.resize (bins);
    sumIm.resize (bins);
    transformed.resize (2 * block);
    ready.resize (block);

    // Each partition sits in the first half of a zeroed 2 x block frame, so
    // the last block of the inverse transform holds no wrapped-around samples.
    for (std::size_t p = 0; p < partitions; ++p)
    {
        const std::size_t offset = p * block;
        const std::size_t count = std::min (block, length - offset);
        window.setZero();
        std::copy (response + offset, response + offset + count, window.getData());
        fft.fft (window.getData(), responseRe.getData() + p * bins, responseIm.getData() + p * bins);
    }
    window.setZero();
    newest = 0;
    fill = 0;
    unitsDone = 0;
    working = false;
    return true;
}

template <class Transform>
void BasicStagedConvolver<Transform>::Stage::runUnit (std::size_t unit)
{
    if (unit == 0)
    {
        fft.fft (window.getData(), inputRe.getData() + newest * bins, inputIm.getData() + newest * bins);
        sumRe.setZero();
        sumIm.setZero();
    }
    else if (unit <= partitions)
    {
        // Partition p meets the block p blocks older than the newest.
        const std::size_t p = unit - 1;
        std::size_t slot = newest + p;
        if (slot >= partitions)
            slot -= partitions;
        complexMultiplyAccumulate (sumRe.getData(), sumIm.getData(),
                                   responseRe.getData() + p * bins, responseIm.getData() + p * bins,
                                   inputRe.getData() + slot * bins, inputIm.getData() + slot * bins, bins);
    }
    else
    {
        fft.ifft (transformed.getData(), sumRe.getData(), sumIm.getData());
    }
}

template <class Transform>
void BasicStagedConvolver<Transform>::Stage::runUnitsUpTo (std::size_t due)
{
    if (! working)
        return;
    while (unitsDone < due)
        runUnit (unitsDone++);
}

template <class Transform>
void BasicStagedConvolver<Transform>::Stage::completeBlock()
{
    // The work for the block before is due in full now; its last block of
    // output is what this stage adds during the coming block.
    runUnitsUpTo (units);
    if (working)
        std::copy (transformed.getData() + blockSize, transformed.getData() + 2 * blockSize, ready.getData());

    std::copy (window.getData() + blockSize, window.getData() + 2 * blockSize, window.getData());
    std::copy (collecting.getData(), collecting.getData() + blockSize, window.getData() + blockSize);
    newest = newest == 0 ? partitions - 1 : newest - 1;
    fill = 0;
    unitsDone = 0;
    working = true;
}

template <class Transform>
void BasicStagedConvolver<Transform>::process (const float* input, float* output, std::size_t length)
{
    if (directLength == 0)
    {
        if (length > 0)
            std::fill (output, output + length, 0.0f);
        return;
    }
    if (stages.empty())
    {
        processChunk (input, output, length);
        return;
    }

    std::size_t done = 0;
    while (done < length)
    {
        // Chunks end on the first stage's block boundaries, and so on every stage's.
        const std::size_t n = std::min (length - done, chunkSize - chunkFill);
        processChunk (input + done, output + done, n);
        chunkFill += n;
        if (chunkFill == chunkSize)
            chunkFill = 0;
        done += n;
    }
}

template <class Transform>
void BasicStagedConvolver<Transform>::processChunk (const float* input, float* output, std::size_t n)
{
    // The stages keep their copy of the input before any output is written:
    // input and output may be one array.
    for (auto& stage : stages)
    {
        float* const kept = stage->collecting.getData() + stage->fill;
        for (std::size_t k = 0; k < n; ++k)
            kept[k] = input[k];
    }

    float* const older = history.getData();
    const float* const taps = directTaps.getData();
    for (std::size_t k = 0; k < n; ++k)
    {
        historyPos = historyPos == 0 ? directLength - 1 : historyPos - 1;
        older[historyPos] = older[historyPos + directLength] = input[k];
        output[k] = dotProduct (older + historyPos, taps, directLength);
    }

    for (auto& stage : stages)
    {
        Stage& s = *stage;
        const float* ready = s.ready.getData() + s.fill;
        for (std::size_t k = 0; k < n; ++k)
            output[k] += ready[k];
        s.fill += n;
        // Work is spread evenly: after `fill` samples of the block, that share of it is done.
        s.runUnitsUpTo ((s.fill * s.units) >> s.blockShift);
        if (s.fill == s.blockSize)
            s.completeBlock();
    }
}

template <class Transform>
typename BasicStagedConvolver<Transform>::StageLayout BasicStagedConvolver<Transform>::getStageLayout (std::size_t index) const
{
    if (index >= stages.size())
        return { 0, 0, 0 };
    const Stage& s = *stages[index];
    return { s.blockSize, s.start, s.partitions };
}

template <class Transform>
void BasicStagedConvolver<Transform>::clearState()
{
    history.setZero();
    historyPos = 0;
    chunkFill = 0;
    for (auto& stage : stages)
    {
        Stage& s = *stage;
        for (Buffer<float>* b : { &s.inputRe, &s.inputIm, &s.window, &s.collecting, &s.sumRe, &s.sumIm, &s.transformed, &s.ready })
            b->setZero();
        s.newest = 0;
        s.fill = 0;
        s.unitsDone = 0;
        s.working = false;
    }
}

template <class Transform>
void BasicStagedConvolver<Transform>::reset()
{
    stages.clear();
    directTaps.release();
    history.release();
    directLength = 0;
    historyPos = 0;
    chunkSize = 0;
    chunkFill = 0;
}

extern template class BasicStagedConvolver<audiofft::R4Fft>;
} // namespace fftconvolver
