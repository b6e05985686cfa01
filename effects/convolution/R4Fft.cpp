// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/convolution/R4Fft.h"

#include <cmath>

namespace audiofft
{
void scaleToFloat (float* dst, const double* src, double scale, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        dst[i] = static_cast<float> (src[i] * scale);
}

namespace
{
bool isPowerOfTwo (std::size_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

std::size_t integerSquareRoot (std::size_t n)
{
    std::size_t r = 0;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

// The complex data is interleaved (re, im) pairs; every index and `l` below
// counts doubles. A radix-4 butterfly combines the four entries j, j + l,
// j + 2l, j + 3l; its outputs leave in the order the next stage expects,
// multiplied by the group's twiddles w1, w2 = w1^2 and w3 = w1^3.

inline void plainButterfly (double* a, int j, int l)
{
    const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
    const double x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
    const double x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
    const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
    const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    a[j2] = x0r - x2r;
    a[j2 + 1] = x0i - x2i;
    a[j1] = x1r - x3i;
    a[j1 + 1] = x1i + x3r;
    a[j3] = x1r + x3i;
    a[j3 + 1] = x1i - x3r;
}

// The same butterfly with conjugated outputs: the backward transform runs the
// forward stages on conjugated data and conjugates once, at the last stage.
inline void plainButterflyConjugated (double* a, int j, int l)
{
    const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
    const double x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
    const double x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
    const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
    const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = -(x0i + x2i);
    a[j2] = x0r - x2r;
    a[j2 + 1] = -(x0i - x2i);
    a[j1] = x1r - x3i;
    a[j1 + 1] = -(x1i + x3r);
    a[j3] = x1r + x3i;
    a[j3 + 1] = -(x1i - x3r);
}

// Group 1 of a stage: w1 = e^(i pi/4), w2 = i, w3 = e^(3 i pi/4), with the
// multiplications by i and by the equal cos/sin done as additions.
inline void eighthTurnButterfly (double* a, int j, int l, double c)
{
    const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
    double x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
    const double x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
    const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
    const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    a[j2] = x2i - x0i;
    a[j2 + 1] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j1] = c * (x0r - x0i);
    a[j1 + 1] = c * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[j3] = c * (x0i - x0r);
    a[j3 + 1] = c * (x0i + x0r);
}

inline void twiddledButterfly (double* a, int j, int l,
                               double w1r, double w1i, double w2r, double w2i, double w3r, double w3i)
{
    const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
    double x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
    const double x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
    const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
    const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    x0r -= x2r;
    x0i -= x2i;
    a[j2] = w2r * x0r - w2i * x0i;
    a[j2 + 1] = w2r * x0i + w2i * x0r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j1] = w1r * x0r - w1i * x0i;
    a[j1 + 1] = w1r * x0i + w1i * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = w3r * x0r - w3i * x0i;
    a[j3 + 1] = w3r * x0i + w3i * x0r;
}

// One radix-4 stage with butterfly spacing l over blocks of 4l. The twiddle
// table is in bit-reversed order, so block q takes w1 = table[q] and
// w2 = table[q / 2] (times i for odd q); w3 follows from the two.
inline void radix4Stage (int n, int l, double* a, const double* w)
{
    const int m = l << 2;
    for (int j = 0; j < l; j += 2)
        plainButterfly (a, j, l);

    const double c = w[2];
    for (int j = m; j < l + m; j += 2)
        eighthTurnButterfly (a, j, l, c);

    const int m2 = 2 * m;
    int k1 = 0;
    for (int k = m2; k < n; k += m2)
    {
        k1 += 2;
        const int k2 = 2 * k1;
        const double w2r = w[k1], w2i = w[k1 + 1];
        double w1r = w[k2], w1i = w[k2 + 1];
        double w3r = w1r - 2 * w2i * w1i;
        double w3i = 2 * w2i * w1r - w1i;
        for (int j = k; j < l + k; j += 2)
            twiddledButterfly (a, j, l, w1r, w1i, w2r, w2i, w3r, w3i);

        w1r = w[k2 + 2];
        w1i = w[k2 + 3];
        w3r = w1r - 2 * w2r * w1i;
        w3i = 2 * w2r * w1r - w1i;
        for (int j = k + m; j < l + k + m; j += 2)
            twiddledButterfly (a, j, l, w1r, w1i, -w2i, w2r, w3r, w3i);
    }
}
} // namespace

bool R4Fft::init (std::size_t newSize)
{
    if (newSize == size)
        return true;

    const bool usable = newSize == 0 || (newSize >= minSize && newSize <= maxSize && isPowerOfTwo (newSize));
    if (! usable)
        newSize = 0;

    if (newSize == 0)
    {
        std::vector<double>().swap (twiddles);
        std::vector<double>().swap (buffer);
    }
    else
    {
        twiddles.assign (newSize / 2, 0.0);
        buffer.assign (newSize, 0.0);
    }
    bitReversalWork.assign (2 + integerSquareRoot (newSize), 0);
    size = newSize;

    const int quarter = static_cast<int> (newSize / 4);
    makeTwiddles (quarter, bitReversalWork.data(), twiddles.data());
    makeCosTable (quarter, bitReversalWork.data(), twiddles.data() + quarter);
    return usable;
}

void R4Fft::fft (const float* data, float* re, float* im)
{
    if (size == 0)
        return;

    const std::size_t n = size;
    double* a = buffer.data();
    for (std::size_t i = 0; i < n; ++i)
        a[i] = static_cast<double> (data[i]);

    realDft (1);

    // The transform's sine terms carry the opposite sign to the usual e^(-i...) kernel.
    const std::size_t half = n / 2;
    for (std::size_t k = 0; k < half; ++k)
    {
        re[k] = static_cast<float> (a[2 * k]);
        im[k] = -static_cast<float> (a[2 * k + 1]);
    }
    re[half] = -im[0];   // R[n/2] travels in the imaginary slot of bin 0
    im[0] = 0.0f;
    im[half] = 0.0f;
}

void R4Fft::ifft (float* data, const float* re, const float* im)
{
    if (size == 0)
        return;

    const std::size_t n = size;
    const std::size_t half = n / 2;
    double* a = buffer.data();
    for (std::size_t k = 0; k < half; ++k)
    {
        a[2 * k] = static_cast<double> (re[k]);
        a[2 * k + 1] = -static_cast<double> (im[k]);
    }
    a[1] = static_cast<double> (re[half]);

    realDft (-1);

    // The backward transform returns n/2 times the inverse.
    scaleToFloat (data, a, 2.0 / static_cast<double> (n), n);
}

void R4Fft::realDft (int sign)
{
    const int n = static_cast<int> (size);
    int* ip = bitReversalWork.data();
    double* a = buffer.data();
    const double* w = twiddles.data();
    const int nw = ip[0];
    const int nc = ip[1];

    if (sign >= 0)
    {
        if (n > 4)
        {
            bitReverse (n, ip + 2, a);
            complexForward (n, a, w);
            realForwardPost (n, a, nc, w + nw);
        }
        else if (n == 4)
        {
            complexForward (n, a, w);
        }
        const double xi = a[0] - a[1];
        a[0] += a[1];
        a[1] = xi;
    }
    else
    {
        a[1] = 0.5 * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4)
        {
            realBackwardPre (n, a, nc, w + nw);
            bitReverse (n, ip + 2, a);
            complexBackward (n, a, w);
        }
        else if (n == 4)
        {
            complexForward (n, a, w);
        }
    }
}

void R4Fft::makeTwiddles (int nw, int* ip, double* w)
{
    ip[0] = nw;
    ip[1] = 1;
    if (nw <= 2)
        return;

    const int nwh = nw >> 1;
    const double delta = std::atan (1.0) / nwh;
    w[0] = 1.0;
    w[1] = 0.0;
    w[nwh] = std::cos (delta * nwh);
    w[nwh + 1] = w[nwh];
    if (nwh > 2)
    {
        for (int j = 2; j < nwh; j += 2)
        {
            const double x = std::cos (delta * j);
            const double y = std::sin (delta * j);
            w[j] = x;
            w[j + 1] = y;
            w[nw - j] = y;
            w[nw - j + 1] = x;
        }
        bitReverse (nw, ip + 2, w);
    }
}

void R4Fft::makeCosTable (int nc, int* ip, double* c)
{
    ip[1] = nc;
    if (nc <= 1)
        return;

    const int nch = nc >> 1;
    const double delta = std::atan (1.0) / nch;
    c[0] = std::cos (delta * nch);
    c[nch] = 0.5 * c[0];
    for (int j = 1; j < nch; ++j)
    {
        c[j] = 0.5 * std::cos (delta * j);
        c[nc - j] = 0.5 * std::sin (delta * j);
    }
}

void R4Fft::bitReverse (int n, int* ip, double* a)
{
    // n doubles hold n/2 complex entries with b index bits. The index splits into
    // a low half, (for odd b) one middle bit and a high half; ip[k] is the
    // doubles offset of the reversed low half k, so each swap pairs
    // low j / high rev(k) with low k / high rev(j).
    int bits = 0;
    while ((2 << bits) < n)
        ++bits;
    const int halfBits = bits / 2;
    const int m = 1 << halfBits;

    ip[0] = 0;
    int l = n;
    for (int filled = 1; filled < m; filled <<= 1)
    {
        l >>= 1;
        for (int j = 0; j < filled; ++j)
            ip[filled + j] = ip[j] + l;
    }

    const auto swapPair = [a] (int x, int y) {
        const double xr = a[x], xi = a[x + 1];
        a[x] = a[y];
        a[x + 1] = a[y + 1];
        a[y] = xr;
        a[y + 1] = xi;
    };

    const bool oddBits = (bits & 1) != 0;
    const int m2 = 2 * m;
    for (int k = 1; k < m; ++k)
    {
        for (int j = 0; j < k; ++j)
        {
            const int j1 = 2 * j + ip[k];
            const int k1 = 2 * k + ip[j];
            swapPair (j1, k1);
            if (oddBits)
                swapPair (j1 + m2, k1 + m2);
        }
    }
}

void R4Fft::complexForward (int n, double* a, const double* w)
{
    int l = 2;
    if (n > 8)
    {
        firstStage (n, a, w);
        l = 8;
        while ((l << 2) < n)
        {
            middleStage (n, l, a, w);
            l <<= 2;
        }
    }
    if ((l << 2) == n)
    {
        for (int j = 0; j < l; j += 2)
            plainButterfly (a, j, l);
    }
    else
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const double x0r = a[j] - a[j1];
            const double x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

void R4Fft::complexBackward (int n, double* a, const double* w)
{
    int l = 2;
    if (n > 8)
    {
        firstStage (n, a, w);
        l = 8;
        while ((l << 2) < n)
        {
            middleStage (n, l, a, w);
            l <<= 2;
        }
    }
    if ((l << 2) == n)
    {
        for (int j = 0; j < l; j += 2)
            plainButterflyConjugated (a, j, l);
    }
    else
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const double x0r = a[j] - a[j1];
            const double x0i = -a[j + 1] + a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = -a[j + 1] - a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

void R4Fft::firstStage (int n, double* a, const double* w)
{
    radix4Stage (n, 2, a, w);
}

void R4Fft::middleStage (int n, int l, double* a, const double* w)
{
    radix4Stage (n, l, a, w);
}

void R4Fft::realForwardPost (int n, double* a, int nc, const double* c)
{
    // Splits the half-length complex transform of the even/odd samples into the
    // real transform's bins k and n/2 - k: X = Z - (1/2 + i W^k / 2)(Z[k] - conj Z[n/2-k]).
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2)
    {
        const int k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr - wki * xi;
        const double yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

void R4Fft::realBackwardPre (int n, double* a, int nc, const double* c)
{
    // The inverse of realForwardPost, leaving the half-length spectrum conjugated
    // for complexBackward.
    a[1] = -a[1];
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2)
    {
        const int k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr + wki * xi;
        const double yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}
} // namespace audiofft
