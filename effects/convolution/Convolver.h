// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/convolution/R4Fft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace fftconvolver
{
/** Limits of the convolution library, refused by init. */
struct Limits
{
    /** Largest partition: its FFT of twice the size must stay within the transform's range. */
    static constexpr std::size_t maxBlockSize = audiofft::R4Fft::maxSize / 2;
    /** Longest response: about 87 seconds at 48 kHz, far beyond any cabinet or room,
        and small enough that the spectra of its partitions fit in memory. */
    static constexpr std::size_t maxResponseLength = std::size_t (1) << 22;
    /** Trailing response samples below this magnitude are dropped before partitioning. */
    static constexpr float trimThreshold = 1.0e-6f;
};

/** An owned, zero-initialised array. Allocates only in resize; the data is
    aligned for the vector kernels. Not copyable; swap exchanges contents. */
template <typename T>
class Buffer
{
public:
    Buffer() = default;
    explicit Buffer (std::size_t count) { resize (count); }
    virtual ~Buffer() { release(); }

    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    /** Reallocates when the count differs from the size, then zeroes the first
        count entries, so resizing to the same size clears the buffer. */
    void resize (std::size_t count)
    {
        if (count != size)
        {
            release();
            if (count > 0)
            {
                data = static_cast<T*> (::operator new[] (count * sizeof (T), std::align_val_t (alignment)));
                size = count;
            }
        }
        setZero();
    }

    void setZero()
    {
        if (size > 0)
            std::memset (data, 0, size * sizeof (T));
    }

    void release()
    {
        if (data != nullptr)
            ::operator delete[] (data, std::align_val_t (alignment));
        data = nullptr;
        size = 0;
    }

    void swap (Buffer& other) noexcept
    {
        std::swap (data, other.data);
        std::swap (size, other.size);
    }

    T* getData() { return data; }
    const T* getData() const { return data; }
    std::size_t getSize() const { return size; }
    bool isEmpty() const { return size == 0; }
    T& operator[] (std::size_t i) { return data[i]; }
    const T& operator[] (std::size_t i) const { return data[i]; }

private:
    static constexpr std::size_t alignment = 64;

    T* data = nullptr;
    std::size_t size = 0;
};

/** A split-complex vector of `size` bins. */
class ComplexBuffer
{
public:
    explicit ComplexBuffer (std::size_t bins = 0) { resize (bins); }
    ~ComplexBuffer() { clear(); }

    /** Both halves become `bins` zeroed floats. */
    void resize (std::size_t bins)
    {
        re.resize (bins);
        im.resize (bins);
        size = bins;
    }

    void setZero()
    {
        re.setZero();
        im.setZero();
    }

    void clear()
    {
        re.release();
        im.release();
        size = 0;
    }

    std::size_t size = 0;
    Buffer<float> re;
    Buffer<float> im;
};

/** re += a.re b.re - a.im b.im, im += a.im b.re + a.re b.im, per bin, in single
    precision. The destination must not overlap the factors. */
void complexMultiplyAccumulate (float* re, float* im,
                                const float* aRe, const float* aIm,
                                const float* bRe, const float* bIm,
                                std::size_t count);

/** out[i] = a[i] + b[i]. */
void sumBuffers (float* out, const float* a, const float* b, std::size_t count);

/** Length of the response once trailing samples below the trim threshold are dropped. */
std::size_t trimmedLength (const float* response, std::size_t length);

/** The check of a response every convolver makes before it is built over it:
    false for one that is too long, missing, or holds a value that is not finite;
    otherwise length becomes its trimmed length (0: nothing to convolve). */
bool takeResponse (const float* response, std::size_t& length);

/** The two block sizes of a convolver with small blocks first and large ones
    later, each rounded up to a power of two: false where such a convolver
    refuses them (a zero block, a large block beyond the transform's range, a
    small block above the large one: chunks would run past the large blocks). */
bool roundBlockPair (std::size_t& small, std::size_t& large);

/** Uniformly partitioned FFT convolution with no latency: overlap-add with a
    frequency-domain delay line of input spectra. Each call transforms the partly
    filled block again, so any call length down to one sample gives the same
    output. `Transform` is the real FFT (an audiofft::FFTAbstract); the library's
    own is audiofft::R4Fft (see the Convolver alias).

    init and reset allocate and belong to a non-real-time thread; process never
    allocates and may run on the audio thread. */
template <class Transform>
class BasicConvolver
{
public:
    BasicConvolver() = default;
    virtual ~BasicConvolver() { reset(); }

    BasicConvolver (const BasicConvolver&) = delete;
    BasicConvolver& operator= (const BasicConvolver&) = delete;

    /** Builds the partition spectra from a copy of the response. Returns false,
        leaving the convolver empty, for block size 0, a block size above
        Limits::maxBlockSize, a response longer than Limits::maxResponseLength,
        a missing response array with a non-zero length, a non-finite response
        sample or a failed allocation. An empty or all-near-zero response gives
        a convolver that outputs silence (and returns true). */
    bool init (std::size_t requestedBlockSize, const float* response, std::size_t length);

    /** Audio thread. Writes `length` output samples: the convolution of everything
        passed in so far, these samples included, with the response. Input and
        output may be the same array. */
    void process (const float* input, float* output, std::size_t length);

    /** Frees every segment and buffer and returns to the constructed state. */
    void reset();

    std::size_t getBlockSize() const { return blockSize; }
    std::size_t getSegmentCount() const { return segmentCount; }

private:
    std::size_t blockSize = 0;
    std::size_t segmentSize = 0;
    std::size_t segmentCount = 0;
    std::size_t complexSize = 0;
    std::vector<std::unique_ptr<ComplexBuffer>> inputSegments;
    std::vector<std::unique_ptr<ComplexBuffer>> irSegments;
    Buffer<float> fftBuffer;
    Transform fft;
    ComplexBuffer preMultiplied;
    ComplexBuffer accumulated;
    Buffer<float> overlap;
    std::size_t current = 0;
    // segmentSize samples: the block being filled, then blockSize zeros that are
    // never written, so the block goes to the transform without another copy.
    Buffer<float> inputBuffer;
    std::size_t inputFill = 0;

    bool build (const float* response, std::size_t length);
};

using Convolver = BasicConvolver<audiofft::R4Fft>;

//==============================================================================
/** Runs a convolver's build: one that fails, or runs out of memory, leaves the
    convolver reset, so a refused init never leaves half a convolver behind. */
template <class Owner, class Build>
bool buildOrReset (Owner& owner, Build&& build)
{
    bool built = false;
    try
    {
        built = build();
    }
    catch (const std::bad_alloc&)
    {
        built = false;
    }
    if (! built)
        owner.reset();
    return built;
}

inline std::size_t nextPowerOfTwo (std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

template <class Transform>
bool BasicConvolver<Transform>::init (std::size_t requestedBlockSize, const float* response, std::size_t length)
{
    reset();
    if (requestedBlockSize == 0 || requestedBlockSize > Limits::maxBlockSize)
        return false;
    if (! takeResponse (response, length))
        return false;
    if (length == 0)
        return true;

    blockSize = nextPowerOfTwo (requestedBlockSize);
    segmentSize = 2 * blockSize;
    // In integers: a float quotient drops the last partition of long responses.
    segmentCount = length / blockSize + (length % blockSize != 0 ? 1 : 0);
    complexSize = segmentSize / 2 + 1;

    return buildOrReset (*this, [&] { return build (response, length); });
}

template <class Transform>
bool BasicConvolver<Transform>::build (const float* response, std::size_t length)
{
    if (! fft.init (segmentSize))
        return false;
    fftBuffer.resize (segmentSize);

    inputSegments.reserve (segmentCount);
    irSegments.reserve (segmentCount);
    for (std::size_t i = 0; i < segmentCount; ++i)
        inputSegments.push_back (std::make_unique<ComplexBuffer> (complexSize));

    for (std::size_t i = 0; i < segmentCount; ++i)
    {
        const std::size_t start = i * blockSize;
        const std::size_t count = std::min (blockSize, length - start);
        fftBuffer.setZero();
        std::copy (response + start, response + start + count, fftBuffer.getData());
        auto segment = std::make_unique<ComplexBuffer> (complexSize);
        fft.fft (fftBuffer.getData(), segment->re.getData(), segment->im.getData());
        irSegments.push_back (std::move (segment));
    }

    preMultiplied.resize (complexSize);
    accumulated.resize (complexSize);
    overlap.resize (blockSize);
    inputBuffer.resize (segmentSize);
    inputFill = 0;
    current = 0;
    return true;
}

template <class Transform>
void BasicConvolver<Transform>::process (const float* input, float* output, std::size_t length)
{
    if (segmentCount == 0)
    {
        if (length > 0)
            std::fill (output, output + length, 0.0f);
        return;
    }

    std::size_t done = 0;
    while (done < length)
    {
        const std::size_t p = inputFill;
        const std::size_t n = std::min (length - done, blockSize - p);
        const bool blockStart = p == 0;

        // Read the chunk before writing any output: input and output may be one array.
        std::copy (input + done, input + done + n, inputBuffer.getData() + p);

        ComplexBuffer& newest = *inputSegments[current];
        fft.fft (inputBuffer.getData(), newest.re.getData(), newest.im.getData());

        // The older blocks' contributions change only when a new block starts.
        if (blockStart)
        {
            preMultiplied.setZero();
            for (std::size_t i = 1; i < segmentCount; ++i)
            {
                const ComplexBuffer& ir = *irSegments[i];
                const ComplexBuffer& old = *inputSegments[(current + i) % segmentCount];
                complexMultiplyAccumulate (preMultiplied.re.getData(), preMultiplied.im.getData(),
                                           ir.re.getData(), ir.im.getData(),
                                           old.re.getData(), old.im.getData(), complexSize);
            }
        }

        std::copy (preMultiplied.re.getData(), preMultiplied.re.getData() + complexSize, accumulated.re.getData());
        std::copy (preMultiplied.im.getData(), preMultiplied.im.getData() + complexSize, accumulated.im.getData());
        const ComplexBuffer& first = *irSegments[0];
        complexMultiplyAccumulate (accumulated.re.getData(), accumulated.im.getData(),
                                   newest.re.getData(), newest.im.getData(),
                                   first.re.getData(), first.im.getData(), complexSize);

        fft.ifft (fftBuffer.getData(), accumulated.re.getData(), accumulated.im.getData());
        sumBuffers (output + done, fftBuffer.getData() + p, overlap.getData() + p, n);

        inputFill += n;
        if (inputFill == blockSize)
        {
            std::fill (inputBuffer.getData(), inputBuffer.getData() + blockSize, 0.0f);
            inputFill = 0;
            std::copy (fftBuffer.getData() + blockSize, fftBuffer.getData() + segmentSize, overlap.getData());
            current = current > 0 ? current - 1 : segmentCount - 1;
        }
        done += n;
    }
}

template <class Transform>
void BasicConvolver<Transform>::reset()
{
    inputSegments.clear();
    irSegments.clear();
    fftBuffer.release();
    fft.init (0);
    preMultiplied.clear();
    accumulated.clear();
    overlap.release();
    inputBuffer.release();
    blockSize = 0;
    segmentSize = 0;
    segmentCount = 0;
    complexSize = 0;
    current = 0;
    inputFill = 0;
}

extern template class BasicConvolver<audiofft::R4Fft>;
} // namespace fftconvolver
