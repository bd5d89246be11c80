// BC1 and BC3 kernels (per-version body): colour endpoints on the principal
// axis found by power iteration and refined by least squares on the indices,
// always in the 4-colour mode; BC3 alpha as one 8-value ramp between the
// block's least and greatest alpha. Four blocks at a time, one per lane;
// lanes never interact, so the lanes of a short last group simply encode a
// copy of the group's first block and are not written. Part of the kernel
// body: takes the four-lane helpers of ZtIKernelLanes.inl, EncodeBlockGroups
// and ScaleSamples (ZtIKernelGroups.inl) and the least-squares solve of
// ZtIBc7Quantize.inl.

static const int kBc1PowerIterations = 400;
static const int kBc1RefineIterations = 100;

// The samples of one group: [channel][pixel] times 255, not clamped.
struct Bc1Bc3Group
{
    LaneF pixels[4][16];
    LaneF mean[3];
};

// The group's samples times 255 and their colour means.
static inline void PrepareBc1Bc3Group(Bc1Bc3Group* group, const LaneF samples[4][16])
{
    ScaleSamples(group->pixels, samples, 255.0f);
    for (int c = 0; c < 3; ++c)
    {
        LaneF sum = _mm_setzero_ps();
        for (int p = 0; p < 16; ++p)
            sum = _mm_add_ps(sum, group->pixels[c][p]);
        group->mean[c] = _mm_mul_ps(sum, _mm_set1_ps(0.0625f));
    }
}

static inline LaneF Dot3(const LaneF a[3], const LaneF b[3])
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])), _mm_mul_ps(a[2], b[2]));
}

// The exact rounding of int(x) * m / 255: (v + (v >> 8)) >> 8 with
// v = int(x) * m + 128.
static inline LaneI QuantizeColorChannel(LaneF value, int maximum)
{
    const LaneI v = _mm_add_epi32(MulLowI(TruncI(value), _mm_set1_epi32(maximum)), _mm_set1_epi32(128));
    return _mm_srli_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 8)), 8);
}

// The 5:6:5 code of an endpoint in 0..255.
static inline LaneI QuantizeColor565(const LaneF endpoint[3])
{
    const LaneI r = QuantizeColorChannel(endpoint[0], 31);
    const LaneI g = QuantizeColorChannel(endpoint[1], 63);
    const LaneI b = QuantizeColorChannel(endpoint[2], 31);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r, 11), _mm_slli_epi32(g, 5)), b);
}

// A 5:6:5 code widened back to 8 bits per channel by bit replication.
static inline void ExpandColor565(LaneF expanded[3], LaneI code)
{
    const LaneI r = _mm_srli_epi32(code, 11);
    const LaneI g = _mm_and_si128(_mm_srli_epi32(code, 5), _mm_set1_epi32(63));
    const LaneI b = _mm_and_si128(code, _mm_set1_epi32(31));
    expanded[0] = ToF(_mm_or_si128(_mm_slli_epi32(r, 3), _mm_srli_epi32(r, 2)));
    expanded[1] = ToF(_mm_or_si128(_mm_slli_epi32(g, 2), _mm_srli_epi32(g, 4)));
    expanded[2] = ToF(_mm_or_si128(_mm_slli_epi32(b, 3), _mm_srli_epi32(b, 2)));
}

// The block's two colours (colour 0 the larger code) and each pixel's
// position 0..3 between them, position 0 at colour 0.
struct Bc1ColorFit
{
    LaneI color0;
    LaneI color1;
    LaneI positions[16];
};

// Quantises endpoints A and B, orders them and places every pixel. With
// equal codes the positions are all 0: the reciprocal of a zero distance
// makes them not a number, which truncation and the clamp turn into 0.
static inline void PlaceBc1Pixels(Bc1ColorFit* fit, const Bc1Bc3Group* group, const LaneF a[3],
                                  const LaneF b[3])
{
    const LaneI codeA = QuantizeColor565(a);
    const LaneI codeB = QuantizeColor565(b);
    fit->color0 = MaxI(codeA, codeB);
    fit->color1 = MinI(codeA, codeB);
    LaneF e0[3], e1[3], d[3];
    ExpandColor565(e0, fit->color0);
    ExpandColor565(e1, fit->color1);
    for (int c = 0; c < 3; ++c)
        d[c] = _mm_sub_ps(e1[c], e0[c]);
    const LaneF scale = _mm_mul_ps(_mm_set1_ps(3.0f), ReciprocalNR(Dot3(d, d)));
    for (int c = 0; c < 3; ++c)
        d[c] = _mm_mul_ps(d[c], scale);
    const LaneF offset = _mm_sub_ps(_mm_set1_ps(0.5f), Dot3(e0, d));
    for (int p = 0; p < 16; ++p)
    {
        const LaneF pixel[3] = {group->pixels[0][p], group->pixels[1][p], group->pixels[2][p]};
        fit->positions[p] = ClampI(TruncI(_mm_add_ps(Dot3(pixel, d), offset)), 0, 3);
    }
}

// The endpoints on the block's principal axis: power iteration from
// (1, 1, 1) on the covariance, then the extreme projections.
static inline void FitBc1AxisEndpoints(LaneF a[3], LaneF b[3], const Bc1Bc3Group* group)
{
    LaneF xx = _mm_set1_ps(0.001f), xy = _mm_setzero_ps(), xz = _mm_setzero_ps();
    LaneF yy = _mm_set1_ps(0.001f), yz = _mm_setzero_ps(), zz = _mm_set1_ps(0.001f);
    for (int p = 0; p < 16; ++p)
    {
        const LaneF x = _mm_sub_ps(group->pixels[0][p], group->mean[0]);
        const LaneF y = _mm_sub_ps(group->pixels[1][p], group->mean[1]);
        const LaneF z = _mm_sub_ps(group->pixels[2][p], group->mean[2]);
        xx = _mm_add_ps(xx, _mm_mul_ps(x, x));
        xy = _mm_add_ps(xy, _mm_mul_ps(x, y));
        xz = _mm_add_ps(xz, _mm_mul_ps(x, z));
        yy = _mm_add_ps(yy, _mm_mul_ps(y, y));
        yz = _mm_add_ps(yz, _mm_mul_ps(y, z));
        zz = _mm_add_ps(zz, _mm_mul_ps(z, z));
    }

    const LaneF covariance[3][3] = {{xx, xy, xz}, {xy, yy, yz}, {xz, yz, zz}};
    LaneF axis[3] = {_mm_set1_ps(1.0f), _mm_set1_ps(1.0f), _mm_set1_ps(1.0f)};
    for (int iteration = 0; iteration < kBc1PowerIterations; ++iteration)
    {
        const LaneF next[3] = {Dot3(covariance[0], axis), Dot3(covariance[1], axis),
                               Dot3(covariance[2], axis)};
        for (int c = 0; c < 3; ++c)
            axis[c] = next[c];
        if ((iteration & 1) != 0)
        {
            const LaneF scale = ReciprocalSqrtNR(Dot3(axis, axis));
            for (LaneF& value : axis)
                value = _mm_mul_ps(value, scale);
        }
    }

    LaneF minT = _mm_set1_ps(65536.0f), maxT = _mm_setzero_ps();
    for (int p = 0; p < 16; ++p)
    {
        LaneF centred[3];
        for (int c = 0; c < 3; ++c)
            centred[c] = _mm_sub_ps(group->pixels[c][p], group->mean[c]);
        const LaneF t = Dot3(centred, axis);
        minT = _mm_min_ps(minT, t);
        maxT = _mm_max_ps(maxT, t);
    }
    const LaneMask narrow = MaskOfF(_mm_cmplt_ps(_mm_sub_ps(maxT, minT), _mm_set1_ps(1.0f)));
    minT = SelectF(narrow, _mm_sub_ps(minT, _mm_set1_ps(0.5f)), minT);
    maxT = SelectF(narrow, _mm_add_ps(maxT, _mm_set1_ps(0.5f)), maxT);
    const LaneF s = ReciprocalNR(Dot3(axis, axis));
    for (int c = 0; c < 3; ++c)
    {
        const LaneF along = _mm_mul_ps(axis[c], s);
        a[c] = ClampTo255(_mm_add_ps(group->mean[c], _mm_mul_ps(along, minT)));
        b[c] = ClampTo255(_mm_add_ps(group->mean[c], _mm_mul_ps(along, maxT)));
    }
}

// One least-squares pass: endpoints fitted to the current positions (both
// the mean where every pixel has the same position), then placed again.
static inline void RefineBc1Fit(Bc1ColorFit* fit, const Bc1Bc3Group* group)
{
    LaneI s1 = _mm_setzero_si128(), s2 = _mm_setzero_si128();
    LaneMask allEqual = MaskAllOn();
    for (int p = 0; p < 16; ++p)
    {
        const LaneI k = fit->positions[p];
        s1 = _mm_add_epi32(s1, k);
        s2 = _mm_add_epi32(s2, MulLowI(k, k));
        allEqual = _mm_and_si128(allEqual, _mm_cmpeq_epi32(k, fit->positions[0]));
    }
    // Positions 0..3 are the index weights: (3 - k) for endpoint A, k for B.
    const EndpointNormalEquations equations = NormalEquationsOf(_mm_set1_ps(16.0f), ToF(s1), ToF(s2), 3.0f);

    LaneF a[3], b[3];
    for (int c = 0; c < 3; ++c)
    {
        LaneF x = _mm_setzero_ps();
        for (int i = 0; i < 16; ++i)
            x = _mm_add_ps(
                x, _mm_mul_ps(group->pixels[c][i], ToF(_mm_sub_epi32(_mm_set1_epi32(3), fit->positions[i]))));
        const LaneF y = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(48.0f), group->mean[c]), x);
        const LaneF fittedA = ClampTo255(SolveLowEndpoint(equations, x, y));
        const LaneF fittedB = ClampTo255(SolveHighEndpoint(equations, x, y));
        a[c] = SelectF(allEqual, group->mean[c], fittedA);
        b[c] = SelectF(allEqual, group->mean[c], fittedB);
    }
    PlaceBc1Pixels(fit, group, a, b);
}

static inline void FitBc1Colors(Bc1ColorFit* fit, const Bc1Bc3Group* group)
{
    LaneF a[3], b[3];
    FitBc1AxisEndpoints(a, b, group);
    PlaceBc1Pixels(fit, group, a, b);
    for (int iteration = 0; iteration < kBc1RefineIterations; ++iteration)
        RefineBc1Fit(fit, group);
}

// The two words of each lane's 8-byte colour block: the two codes, then the
// positions as index codes (position 0 -> 0, 1 -> 2, 2 -> 3, 3 -> 1), pixel p
// at bit 2p.
static inline void Bc1BlockWords(LaneI words[2], const Bc1ColorFit* fit)
{
    LaneI indices = _mm_setzero_si128();
    for (int p = 0; p < 16; ++p)
    {
        const LaneI position = fit->positions[p];
        const LaneI code = SelectI(_mm_cmpeq_epi32(position, _mm_setzero_si128()), _mm_setzero_si128(),
                                   SelectI(_mm_cmpeq_epi32(position, _mm_set1_epi32(3)), _mm_set1_epi32(1),
                                           _mm_add_epi32(position, _mm_set1_epi32(1))));
        indices = _mm_or_si128(indices, _mm_slli_epi32(code, 2 * p));
    }
    words[0] = _mm_or_si128(fit->color0, _mm_slli_epi32(fit->color1, 16));
    words[1] = indices;
}

// The alpha ramp of one group: the two endpoints and each pixel's index.
struct Bc3AlphaFit
{
    LaneI alpha0;
    LaneI alpha1;
    LaneI indices[16];
};

static inline void FitBc3Alpha(Bc3AlphaFit* fit, const LaneF alpha[16])
{
    LaneF low = _mm_set1_ps(255.0f), high = _mm_setzero_ps();
    for (int p = 0; p < 16; ++p)
    {
        // The sample second, so one that is not a number shows in the result.
        low = _mm_min_ps(low, alpha[p]);
        high = _mm_max_ps(high, alpha[p]);
    }
    const LaneMask degenerate =
        _mm_or_si128(MaskOfF(_mm_cmpunord_ps(low, high)), MaskOfF(_mm_cmpeq_ps(low, high)));
    high = SelectF(degenerate, _mm_add_ps(low, _mm_set1_ps(0.1f)), high);

    const LaneF scale = _mm_mul_ps(_mm_set1_ps(7.0f), ReciprocalNR(_mm_sub_ps(high, low)));
    fit->alpha0 = ClampI(TruncI(high), 0, 255);
    fit->alpha1 = ClampI(TruncI(low), 0, 255);
    // Endpoints that truncate to the same value would put the block into
    // the 6-value mode, where indices 6 and 7 mean 0 and 255: every pixel
    // then takes alpha 1 instead, which is within 1 of all of them.
    const LaneMask collapsed = _mm_cmpeq_epi32(fit->alpha0, fit->alpha1);
    for (int p = 0; p < 16; ++p)
    {
        const LaneF ramp = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(alpha[p], low), scale), _mm_set1_ps(0.5f));
        const LaneI position = ClampI(TruncI(ramp), 0, 7);
        const LaneI index = SelectI(_mm_cmpeq_epi32(position, _mm_set1_epi32(7)), _mm_setzero_si128(),
                                    SelectI(_mm_cmpeq_epi32(position, _mm_setzero_si128()), _mm_set1_epi32(1),
                                            _mm_sub_epi32(_mm_set1_epi32(8), position)));
        fit->indices[p] = SelectI(collapsed, _mm_set1_epi32(1), index);
    }
}

// The two words of each lane's 8-byte alpha block: alpha 0, alpha 1, then
// sixteen 3-bit indices, pixel 0 lowest (pixel 5's index straddles the words).
static inline void Bc3AlphaWords(LaneI words[2], const Bc3AlphaFit* fit)
{
    LaneI low = _mm_or_si128(fit->alpha0, _mm_slli_epi32(fit->alpha1, 8));
    LaneI high = _mm_setzero_si128();
    for (int p = 0; p < 16; ++p)
    {
        const int bit = 16 + 3 * p;
        const LaneI index = fit->indices[p];
        if (bit < 32)
            low = _mm_or_si128(low, _mm_slli_epi32(index, bit));
        if (bit + 3 > 32)
            high = _mm_or_si128(high,
                                bit < 32 ? _mm_srli_epi32(index, 32 - bit) : _mm_slli_epi32(index, bit - 32));
    }
    words[0] = low;
    words[1] = high;
}

// Both kernels: the BC3 alpha block, when asked for, before the colour block.
static void EncodeBc1Bc3Blocks(const KernelSurface* surface, uint8_t* output, bool withAlpha)
{
    EncodeBlockGroups(surface, output, withAlpha ? 16 : 8,
                      [withAlpha](const LaneF samples[4][16], LaneMask, LaneI words[4])
                      {
                          Bc1Bc3Group group;
                          PrepareBc1Bc3Group(&group, samples);
                          if (withAlpha)
                          {
                              Bc3AlphaFit alpha;
                              FitBc3Alpha(&alpha, group.pixels[3]);
                              Bc3AlphaWords(words, &alpha);
                          }
                          Bc1ColorFit color;
                          FitBc1Colors(&color, &group);
                          Bc1BlockWords(withAlpha ? words + 2 : words, &color);
                      });
}

void EncodeBc1Blocks(const KernelSurface* surface, uint8_t* output)
{
    EncodeBc1Bc3Blocks(surface, output, false);
}

void EncodeBc3Blocks(const KernelSurface* surface, uint8_t* output)
{
    EncodeBc1Bc3Blocks(surface, output, true);
}
