// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <vector>

namespace audiofft
{
/** A real-to-complex transform exchanging spectra as split-complex float
    arrays of size / 2 + 1 bins. */
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;

    /** Prepares for transforms of `size` real samples. Not real-time safe:
        it may allocate. Returns false (and leaves the object empty, size 0)
        for a size it cannot transform. */
    virtual bool init (std::size_t size) = 0;

    /** Forward transform, unscaled: re[k] + i im[k] = sum of data[j] e^(-2 pi i jk / size)
        for k = 0 .. size / 2. `data` holds size samples; re and im size / 2 + 1 each. */
    virtual void fft (const float* data, float* re, float* im) = 0;

    /** Inverse transform scaled so that ifft (fft (x)) = x. im[0] and im[size / 2]
        are not read. */
    virtual void ifft (float* data, const float* re, const float* im) = 0;
};

/** dst[i] = float (src[i] * scale), the product in double. */
void scaleToFloat (float* dst, const double* src, double scale, std::size_t count);

/** Radix-4 real FFT computed in double precision (Ooura's fft4g layout:
    quarter-size cos/sin table in bit-reversed order for the complex stages,
    quarter-size cos table for the real post- and pre-processing). The float
    conversions ride on the passes that touch the data anyway: the bit
    reversal on the way in, the real post-processing or the last complex stage
    on the way out.
    fft and ifft allocate nothing and are safe on the audio thread; one object
    must not run two transforms at once (they share `buffer`). */
class R4Fft final : public FFTAbstract
{
public:
    /** Sizes are powers of two from minSize up to maxSize. The upper bound keeps
        the tables (about 28 bytes per point) within a few tens of megabytes and
        every index well inside int, the index type of the bit-reversal work area. */
    static constexpr std::size_t minSize = 2;
    static constexpr std::size_t maxSize = std::size_t (1) << 20;

    R4Fft() = default;
    ~R4Fft() override = default;

    /** Size 0 frees the tables; a size that is not a power of two between
        minSize and maxSize is refused the same way and returns false. Calling it
        again with the current size does nothing. */
    bool init (std::size_t newSize) override;
    void fft (const float* data, float* re, float* im) override;
    void ifft (float* data, const float* re, const float* im) override;

    std::size_t getSize() const { return size; }

private:
    std::size_t size = 0;
    std::vector<int> bitReversalWork;   // [0]: twiddle-table length, [1]: cos-table length, then offsets
    std::vector<double> twiddles;       // size / 4 cos/sin entries, then size / 4 cos entries
    std::vector<double> buffer;         // the data being transformed
    // Derived from `twiddles` in init: group q of every radix-4 stage uses w1, w2
    // and w3 built from table entries q and q/2; stored ready for the vector
    // multiply (w.re twice, then -w.im and w.im), 12 doubles per group.
    std::vector<double> groupTwiddles;

    static void makeTwiddles (int nw, int* ip, double* w);
    static void makeCosTable (int nc, int* ip, double* c);
    static void bitReverse (int n, int* ip, double* a);
    static void loadBitReversed (int n, int* ip, const float* data, double* a);
    static void makeGroupTwiddles (int n, const double* w, double* groups);
    static void complexForward (int n, double* a, const double* g);
    static void complexBackward (int n, double* a, const double* g, float* out, double scale);
    static void firstStage (int n, double* a, const double* g);
    static void middleStage (int n, int l, double* a, const double* g);
    static void realForwardPost (int n, const double* a, int nc, const double* c, float* re, float* im);
    static void realBackwardPre (int n, const float* re, const float* im, double* a, int nc, const double* c);
};
} // namespace audiofft
