// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/convolution/R4Fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
// counts doubles. One complex value is one two-lane vector, so each complex
// add is one instruction on any x86-64 (and plain code elsewhere).
using v2d = double __attribute__ ((vector_size (16)));
using v2f = float __attribute__ ((vector_size (8)));
using v2i = long long __attribute__ ((vector_size (16)));

constexpr long long signBit = std::numeric_limits<long long>::min();

inline v2d load (const double* p)
{
    v2d v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store (double* p, v2d v)
{
    std::memcpy (p, &v, sizeof v);
}

inline void storeFloat (float* p, v2d v)
{
    const v2f f = __builtin_convertvector (v, v2f);
    std::memcpy (p, &f, sizeof f);
}

inline v2d loadFloats (const float* p)
{
    v2f f;
    std::memcpy (&f, p, sizeof f);
    return __builtin_convertvector (f, v2d);
}

inline v2d swapped (v2d v) { return __builtin_shufflevector (v, v, 1, 0); }
inline v2d lows (v2d a, v2d b) { return __builtin_shufflevector (a, b, 0, 2); }
inline v2d highs (v2d a, v2d b) { return __builtin_shufflevector (a, b, 1, 3); }
inline v2d negateRe (v2d v) { return (v2d) ((v2i) v ^ v2i { signBit, 0 }); }
inline v2d conjugate (v2d v) { return (v2d) ((v2i) v ^ v2i { 0, signBit }); }
inline v2d timesI (v2d v) { return negateRe (swapped (v)); }

/** A twiddle w laid out for the complex product with two lane-wise multiplies:
    t * w = (t.re, t.im) (w.re, w.re) + (t.im, t.re) (-w.im, w.im). */
struct Twiddle
{
    v2d re, im;
};

inline v2d multiply (v2d t, const Twiddle& w)
{
    return t * w.re + swapped (t) * w.im;
}

// A radix-4 butterfly combines the entries j, j + l, j + 2l, j + 3l; its
// outputs leave in the order the next stage expects, multiplied by the group's
// twiddles w1, w2 = w1^2 and w3 = w1^3 (none in group 0).
struct Quad
{
    v2d x0, x1, x2, x3;
};

inline Quad pairSums (const double* a, int j, int l)
{
    const v2d p0 = load (a + j), p1 = load (a + j + l), p2 = load (a + j + 2 * l), p3 = load (a + j + 3 * l);
    return { p0 + p1, p0 - p1, p2 + p3, p2 - p3 };
}

inline void plainButterfly (double* a, int j, int l)
{
    const Quad q = pairSums (a, j, l);
    const v2d ix3 = timesI (q.x3);
    store (a + j, q.x0 + q.x2);
    store (a + j + l, q.x1 + ix3);
    store (a + j + 2 * l, q.x0 - q.x2);
    store (a + j + 3 * l, q.x1 - ix3);
}

inline void twiddledButterfly (double* a, int j, int l, const Twiddle& w1, const Twiddle& w2, const Twiddle& w3)
{
    const Quad q = pairSums (a, j, l);
    const v2d ix3 = timesI (q.x3);
    store (a + j, q.x0 + q.x2);
    store (a + j + l, multiply (q.x1 + ix3, w1));
    store (a + j + 2 * l, multiply (q.x0 - q.x2, w2));
    store (a + j + 3 * l, multiply (q.x1 - ix3, w3));
}

constexpr int groupTwiddleStride = 12;

inline Twiddle loadTwiddle (const double* t)
{
    return { load (t), load (t + 2) };
}

// One radix-4 stage with butterfly spacing l over blocks of 4l; block q takes
// the twiddles of group q.
inline void radix4Stage (int n, int l, double* a, const double* groups)
{
    const int m = l << 2;
    for (int j = 0; j < l; j += 2)
        plainButterfly (a, j, l);

    const double* t = groups + groupTwiddleStride;
    for (int k = m; k < n; k += m, t += groupTwiddleStride)
    {
        const Twiddle t1 = loadTwiddle (t), t2 = loadTwiddle (t + 4), t3 = loadTwiddle (t + 8);
        for (int j = k; j < l + k; j += 2)
            twiddledButterfly (a, j, l, t1, t2, t3);
    }
}

/** Where the last complex stage puts its results: back into the buffer
    (forward), or conjugated, scaled and converted into the caller's float
    array (backward, which runs the forward stages on conjugated data). */
struct StoreInPlace
{
    double* a;
    void operator() (int pos, v2d v) const { store (a + pos, v); }
};

struct StoreConjugatedFloats
{
    float* out;
    v2d scale;
    void operator() (int pos, v2d v) const { storeFloat (out + pos, conjugate (v) * scale); }
};

template <class Sink>
inline void finalRadix4 (double* a, int l, const Sink& sink)
{
    for (int j = 0; j < l; j += 2)
    {
        const Quad q = pairSums (a, j, l);
        const v2d ix3 = timesI (q.x3);
        sink (j, q.x0 + q.x2);
        sink (j + l, q.x1 + ix3);
        sink (j + 2 * l, q.x0 - q.x2);
        sink (j + 3 * l, q.x1 - ix3);
    }
}

template <class Sink>
inline void finalRadix2 (double* a, int l, const Sink& sink)
{
    for (int j = 0; j < l; j += 2)
    {
        const v2d x0 = load (a + j), x1 = load (a + j + l);
        sink (j, x0 + x1);
        sink (j + l, x0 - x1);
    }
}

// The last radix-4 stage (spacing l, two blocks: groups 0 and 1) and the
// radix-2 stage that ends odd power-of-two lengths, in one pass.
template <class Sink>
inline void finalRadix4Radix2 (double* a, int l, const double* groups, const Sink& sink)
{
    const double* t = groups + groupTwiddleStride;
    const Twiddle t1 = loadTwiddle (t), t2 = loadTwiddle (t + 4), t3 = loadTwiddle (t + 8);
    const int half = 4 * l;
    for (int j = 0; j < l; j += 2)
    {
        const Quad p = pairSums (a, j, l);
        const Quad q = pairSums (a, j + half, l);
        const v2d ip3 = timesI (p.x3), iq3 = timesI (q.x3);
        const v2d y0 = p.x0 + p.x2, y1 = p.x1 + ip3, y2 = p.x0 - p.x2, y3 = p.x1 - ip3;
        const v2d z0 = q.x0 + q.x2;
        const v2d z1 = multiply (q.x1 + iq3, t1);
        const v2d z2 = multiply (q.x0 - q.x2, t2);
        const v2d z3 = multiply (q.x1 - iq3, t3);
        sink (j, y0 + z0);
        sink (j + l, y1 + z1);
        sink (j + 2 * l, y2 + z2);
        sink (j + 3 * l, y3 + z3);
        sink (j + half, y0 - z0);
        sink (j + half + l, y1 - z1);
        sink (j + half + 2 * l, y2 - z2);
        sink (j + half + 3 * l, y3 - z3);
    }
}

/** The bit-reversal offsets of n doubles (n/2 complex entries with b index
    bits). The index splits into a low half, for odd b one middle bit, and a
    high half; ip[k] is the doubles offset of the reversed low half k, so entry
    low j / high rev(k) trades places with low k / high rev(j). */
struct ReversalPlan
{
    int m;          // entries of ip: 2^(b/2)
    bool oddBits;   // a middle bit, which stays in place, adds offset 2m
};

ReversalPlan makeReversalOffsets (int n, int* ip)
{
    int bits = 0;
    while ((2 << bits) < n)
        ++bits;
    const int m = 1 << (bits / 2);

    ip[0] = 0;
    int l = n;
    for (int filled = 1; filled < m; filled <<= 1)
    {
        l >>= 1;
        for (int j = 0; j < filled; ++j)
            ip[filled + j] = ip[j] + l;
    }
    return { m, (bits & 1) != 0 };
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
        std::vector<double>().swap (groupTwiddles);
    }
    else
    {
        twiddles.assign (newSize / 2, 0.0);
        buffer.assign (newSize, 0.0);
        groupTwiddles.assign (std::max<std::size_t> (1, newSize / 8) * groupTwiddleStride, 0.0);
    }
    bitReversalWork.assign (2 + integerSquareRoot (newSize), 0);
    size = newSize;

    const int quarter = static_cast<int> (newSize / 4);
    makeTwiddles (quarter, bitReversalWork.data(), twiddles.data());
    makeCosTable (quarter, bitReversalWork.data(), twiddles.data() + quarter);
    if (newSize >= 16)
        makeGroupTwiddles (static_cast<int> (newSize), twiddles.data(), groupTwiddles.data());
    return usable;
}

void R4Fft::fft (const float* data, float* re, float* im)
{
    if (size == 0)
        return;

    const int n = static_cast<int> (size);
    int* ip = bitReversalWork.data();
    double* a = buffer.data();
    const double* w = twiddles.data();

    loadBitReversed (n, ip + 2, data, a);
    if (n >= 4)
        complexForward (n, a, groupTwiddles.data());
    realForwardPost (n, a, ip[1], w + ip[0], re, im);
}

void R4Fft::ifft (float* data, const float* re, const float* im)
{
    if (size == 0)
        return;

    const int n = static_cast<int> (size);
    int* ip = bitReversalWork.data();
    double* a = buffer.data();
    const double* w = twiddles.data();

    realBackwardPre (n, re, im, a, ip[1], w + ip[0]);
    // The backward transform returns n/2 times the inverse.
    const double scale = 2.0 / static_cast<double> (n);
    if (n == 2)
    {
        // Half of the end bins' sum and difference are already the two samples.
        a[1] = -a[1];
        scaleToFloat (data, a, scale, 2);
        return;
    }
    bitReverse (n, ip + 2, a);
    complexBackward (n, a, groupTwiddles.data(), data, scale);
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

void R4Fft::makeGroupTwiddles (int n, const double* w, double* groups)
{
    // The twiddle table is in bit-reversed order: group q takes w1 = table[q]
    // and w2 = w1^2 = table[q / 2] (times i for odd q); w3 = w1^3 follows from
    // the two. Group 0 needs none.
    for (int q = 1; q < n / 8; ++q)
    {
        const double w1r = w[2 * q], w1i = w[2 * q + 1];
        const int h = 2 * (q >> 1);
        double w2r = w[h], w2i = w[h + 1];
        if ((q & 1) != 0)
        {
            const double r = w2r;
            w2r = -w2i;
            w2i = r;
        }
        const double w3r = w1r - 2 * w2i * w1i;
        const double w3i = 2 * w2i * w1r - w1i;
        double* g = groups + groupTwiddleStride * q;
        const double values[groupTwiddleStride] { w1r, w1r, -w1i, w1i, w2r, w2r, -w2i, w2i, w3r, w3r, -w3i, w3i };
        std::copy (values, values + groupTwiddleStride, g);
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
    const ReversalPlan plan = makeReversalOffsets (n, ip);
    const int m2 = 2 * plan.m;
    for (int k = 1; k < plan.m; ++k)
    {
        for (int j = 0; j < k; ++j)
        {
            const int j1 = 2 * j + ip[k];
            const int k1 = 2 * k + ip[j];
            const v2d x = load (a + j1);
            store (a + j1, load (a + k1));
            store (a + k1, x);
            if (plan.oddBits)
            {
                const v2d y = load (a + j1 + m2);
                store (a + j1 + m2, load (a + k1 + m2));
                store (a + k1 + m2, y);
            }
        }
    }
}

void R4Fft::loadBitReversed (int n, int* ip, const float* data, double* a)
{
    // The same permutation as bitReverse, as a converting copy: every entry moves
    // once, and the float input is read in order.
    const ReversalPlan plan = makeReversalOffsets (n, ip);
    const int m2 = 2 * plan.m;
    for (int k = 0; k < plan.m; ++k)
    {
        const float* src = data + ip[k];
        for (int j = 0; j < plan.m; ++j)
        {
            double* dst = a + 2 * k + ip[j];
            store (dst, loadFloats (src + 2 * j));
            if (plan.oddBits)
                store (dst + m2, loadFloats (src + 2 * j + m2));
        }
    }
}

namespace
{
// Radix-4 stages with spacing 2, 8, 32, ... The last stage has no twiddles: a
// radix-4 one when log2 (n/2) is even, else a radix-2 one, run together with
// the radix-4 stage before it (n = 4 has the radix-2 alone).
template <class Sink, class First, class Middle>
void runComplexStages (int n, double* a, const double* g, const Sink& sink, First first, Middle middle)
{
    for (int l = 2;; l <<= 2)
    {
        if ((l << 2) == n)
            return finalRadix4 (a, l, sink);
        if ((l << 1) == n)
            return finalRadix2 (a, l, sink);
        if ((l << 3) == n)
            return finalRadix4Radix2 (a, l, g, sink);
        if (l == 2)
            first (n, a, g);
        else
            middle (n, l, a, g);
    }
}
} // namespace

void R4Fft::complexForward (int n, double* a, const double* g)
{
    runComplexStages (n, a, g, StoreInPlace { a }, firstStage, middleStage);
}

void R4Fft::complexBackward (int n, double* a, const double* g, float* out, double scale)
{
    runComplexStages (n, a, g, StoreConjugatedFloats { out, v2d { scale, scale } }, firstStage, middleStage);
}

void R4Fft::firstStage (int n, double* a, const double* g)
{
    radix4Stage (n, 2, a, g);
}

void R4Fft::middleStage (int n, int l, double* a, const double* g)
{
    radix4Stage (n, l, a, g);
}

void R4Fft::realForwardPost (int n, const double* a, int nc, const double* c, float* re, float* im)
{
    // Splits the half-length complex transform Z of the even/odd sample pairs
    // into the real transform's bins b and h - b (h = n/2):
    // X[b] = Z[b] - (1/2 + i W^b / 2)(Z[b] - conj Z[h - b]). The transform's
    // sine terms carry the opposite sign to the e^(-i...) kernel of the
    // interface, hence the negated imaginary parts. Two bins b, b + 1 (and
    // their mirrors h - b, h - b - 1) go per step, real and imaginary parts in
    // separate vectors.
    const int h = n >> 1;
    const int ks = 2 * nc / h;
    const int quarter = h >> 1;
    int b = 1;
    if (ks == 1)
    {
        for (; b + 1 < quarter; b += 2)
        {
            const int k = h - b;
            const v2d zj0 = load (a + 2 * b), zj1 = load (a + 2 * b + 2);
            const v2d zk0 = load (a + 2 * k), zk1 = load (a + 2 * k - 2);
            const v2d rj = lows (zj0, zj1), ij = highs (zj0, zj1);
            const v2d rk = lows (zk0, zk1), ik = highs (zk0, zk1);
            const v2d wki = load (c + b);
            const v2d wkr = 0.5 - swapped (load (c + nc - b - 1));
            const v2d xr = rj - rk, xi = ij + ik;
            const v2d yr = wkr * xr - wki * xi;
            const v2d yi = wkr * xi + wki * xr;
            storeFloat (re + b, rj - yr);
            storeFloat (im + b, yi - ij);
            storeFloat (re + k - 1, swapped (rk + yr));
            storeFloat (im + k - 1, swapped (yi - ik));
        }
    }
    for (; b < quarter; ++b)
    {
        const int j = 2 * b, k = n - j, kk = ks * b;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr - wki * xi;
        const double yi = wkr * xi + wki * xr;
        re[b] = static_cast<float> (a[j] - yr);
        im[b] = static_cast<float> (yi - a[j + 1]);
        re[h - b] = static_cast<float> (a[k] + yr);
        im[h - b] = static_cast<float> (yi - a[k + 1]);
    }
    if (h >= 2)
    {
        // Bin n/4 pairs with itself and needs no correction.
        re[quarter] = static_cast<float> (a[h]);
        im[quarter] = -static_cast<float> (a[h + 1]);
    }
    // Bins 0 and n/2 are the sum and difference of Z[0]'s two parts.
    re[0] = static_cast<float> (a[0] + a[1]);
    re[h] = static_cast<float> (a[0] - a[1]);
    im[0] = 0.0f;
    im[h] = 0.0f;
}

void R4Fft::realBackwardPre (int n, const float* re, const float* im, double* a, int nc, const double* c)
{
    // The inverse of realForwardPost, reading the float spectrum and leaving the
    // half-length spectrum conjugated for complexBackward. im[0] and im[n/2]
    // are zero by definition and not read.
    const int h = n >> 1;
    const double r0 = re[0], rh = re[h];
    const double odd = 0.5 * (r0 - rh);
    a[0] = r0 - odd;
    a[1] = -odd;
    if (h < 2)
        return;

    const int ks = 2 * nc / h;
    const int quarter = h >> 1;
    int b = 1;
    if (ks == 1)
    {
        for (; b + 1 < quarter; b += 2)
        {
            const int k = h - b;
            const v2d rj = loadFloats (re + b), ij = -loadFloats (im + b);
            const v2d rk = swapped (loadFloats (re + k - 1)), ik = -swapped (loadFloats (im + k - 1));
            const v2d wki = load (c + b);
            const v2d wkr = 0.5 - swapped (load (c + nc - b - 1));
            const v2d xr = rj - rk, xi = ij + ik;
            const v2d yr = wkr * xr + wki * xi;
            const v2d yi = wkr * xi - wki * xr;
            const v2d zjr = rj - yr, zji = yi - ij;
            const v2d zkr = rk + yr, zki = yi - ik;
            store (a + 2 * b, lows (zjr, zji));
            store (a + 2 * b + 2, highs (zjr, zji));
            store (a + 2 * k, lows (zkr, zki));
            store (a + 2 * k - 2, highs (zkr, zki));
        }
    }
    for (; b < quarter; ++b)
    {
        const int j = 2 * b, k = n - j, kk = ks * b;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double ajr = re[b], aji = -static_cast<double> (im[b]);
        const double akr = re[h - b], aki = -static_cast<double> (im[h - b]);
        const double xr = ajr - akr;
        const double xi = aji + aki;
        const double yr = wkr * xr + wki * xi;
        const double yi = wkr * xi - wki * xr;
        a[j] = ajr - yr;
        a[j + 1] = yi - aji;
        a[k] = akr + yr;
        a[k + 1] = yi - aki;
    }
    a[h] = re[quarter];
    a[h + 1] = im[quarter];
}
} // namespace audiofft
