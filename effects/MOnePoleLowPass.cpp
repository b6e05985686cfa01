// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MOnePoleLowPass.h"

#include <cmath>

void MOnePoleLowPass::design (float cutoff, float rate)
{
    const float k = 2.0f * rate;
    const float q = (cutoff * 6.2831855f) * (1.0f / rate) * 0.5f;
    const float wa = k * std::tan (q);
    // d is 1/tan(pi cutoff / rate); a cutoff of a quarter of the rate gives d = 1, so b0 = b1 =
    // 0.5 and a1 = 0.
    const float d = k / wa;

    a0raw = 1.0f + d;
    a1raw = 1.0f - d;
    b0raw = b1raw = 1.0f;
    b0 = b1 = 1.0f / (1.0f + d);
    a1 = (1.0f - d) / (1.0f + d);
    clear();
}
