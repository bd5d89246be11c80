// Estimation steps that every BC7 (and BC6H) search runs before quantising:
// pixel moments, the mean and principal axis of a subset, endpoints on that
// axis, the line-fit error of a covariance, the cheap error estimate of a
// two-subset partition and the ranking of partitions by that estimate.
// Part of the kernel body: included inside the per-version namespace. Takes
// the four-lane helpers of ZtIKernelLanes.inl and the BC7 tables.

// Position of the product of channels c <= d in the moment and covariance
// order RR, RG, RB, RA, GG, GB, GA, BB, BA, AA.
static const int kChannelPairIndex[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};

static const float kCovarianceScale = 1.0f / 65536.0f;
static const float kCovarianceEpsilon = 1.0000001e-6f;

// All ones in the lanes whose mask has bit `pixel` set.
static inline LaneMask PixelBitMask(LaneI pixelMask, int pixel)
{
    const __m128i bit = _mm_set1_epi32(1 << pixel);
    return _mm_cmpeq_epi32(_mm_and_si128(pixelMask, bit), bit);
}

// v = M v for the symmetric matrix held as its upper triangle.
static inline void MultiplySymmetric(LaneF v[4], const LaneF matrix[10], int channelCount)
{
    LaneF product[4];
    for (int i = 0; i < channelCount; ++i)
    {
        LaneF sum = _mm_mul_ps(matrix[kChannelPairIndex[i][0]], v[0]);
        for (int j = 1; j < channelCount; ++j)
            sum = _mm_add_ps(sum, _mm_mul_ps(matrix[kChannelPairIndex[i][j]], v[j]));
        product[i] = sum;
    }
    for (int i = 0; i < channelCount; ++i)
        v[i] = product[i];
}

static inline LaneF SquaredLength(const LaneF v[4], int channelCount)
{
    LaneF sum = _mm_mul_ps(v[0], v[0]);
    for (int i = 1; i < channelCount; ++i)
        sum = _mm_add_ps(sum, _mm_mul_ps(v[i], v[i]));
    return sum;
}

static inline void Normalize(LaneF v[4], int channelCount)
{
    const LaneF inverseLength = ReciprocalSqrtNR(SquaredLength(v, channelCount));
    for (int i = 0; i < channelCount; ++i)
        v[i] = _mm_mul_ps(v[i], inverseLength);
}

// Power iteration from (1, 1, 1, 1), normalising after every second product.
static inline void PowerIterate(LaneF v[4], const LaneF matrix[10], int channelCount, int products)
{
    for (int i = 0; i < 4; ++i)
        v[i] = _mm_set1_ps(1.0f);
    for (int step = 1; step <= products; ++step)
    {
        MultiplySymmetric(v, matrix, channelCount);
        if (step % 2 == 0)
            Normalize(v, channelCount);
    }
}

void ComputePixelMoments(PixelMoments* moments, const LaneF pixels[4][16], LaneI pixelMask, int channelCount,
                         LaneMask execMask)
{
    channelCount = ChannelsOf(channelCount);
    PixelMoments sums;
    for (LaneF& product : sums.products)
        product = _mm_setzero_ps();
    for (LaneF& sum : sums.sums)
        sum = _mm_setzero_ps();
    sums.count = _mm_setzero_ps();
    for (int p = 0; p < 16; ++p)
    {
        // Every pixel is multiplied by its 0 or 1 weight, as a weighted sum.
        const LaneF weight = _mm_and_ps(_mm_castsi128_ps(PixelBitMask(pixelMask, p)), _mm_set1_ps(1.0f));
        LaneF x[4];
        for (int c = 0; c < channelCount; ++c)
            x[c] = _mm_mul_ps(pixels[c][p], weight);
        sums.count = _mm_add_ps(sums.count, weight);
        for (int c = 0; c < channelCount; ++c)
        {
            sums.sums[c] = _mm_add_ps(sums.sums[c], x[c]);
            for (int d = c; d < channelCount; ++d)
            {
                LaneF& product = sums.products[kChannelPairIndex[c][d]];
                product = _mm_add_ps(product, _mm_mul_ps(x[c], x[d]));
            }
        }
    }
    for (int i = 0; i < 10; ++i)
        StoreMaskedF(&moments->products[i], sums.products[i], execMask);
    for (int c = 0; c < 4; ++c)
        StoreMaskedF(&moments->sums[c], sums.sums[c], execMask);
    StoreMaskedF(&moments->count, sums.count, execMask);
}

// Centred sums of products of the moments, not divided by the count.
static inline void CentredProducts(LaneF covariance[10], const PixelMoments& moments, int channelCount)
{
    const LaneF reciprocalCount = ReciprocalNR(moments.count);
    for (int c = 0; c < channelCount; ++c)
        for (int d = c; d < channelCount; ++d)
        {
            const int pair = kChannelPairIndex[c][d];
            const LaneF meanProduct =
                _mm_mul_ps(_mm_mul_ps(moments.sums[c], moments.sums[d]), reciprocalCount);
            covariance[pair] = _mm_sub_ps(moments.products[pair], meanProduct);
        }
}

void ComputeSubsetAxis(LaneF axis[4], LaneF mean[4], const LaneF pixels[4][16], LaneI subsetMask,
                       int channelCount, LaneMask execMask)
{
    channelCount = ChannelsOf(channelCount);
    PixelMoments moments = {};
    ComputePixelMoments(&moments, pixels, subsetMask, channelCount, MaskAllOn());

    const LaneF reciprocalCount = ReciprocalNR(moments.count);
    for (int c = 0; c < channelCount; ++c)
        StoreMaskedF(&mean[c], _mm_mul_ps(moments.sums[c], reciprocalCount), execMask);

    LaneF covariance[10];
    for (LaneF& entry : covariance)
        entry = _mm_setzero_ps();
    CentredProducts(covariance, moments, channelCount);
    for (int c = 0; c < channelCount; ++c)
        for (int d = c; d < channelCount; ++d)
        {
            LaneF& entry = covariance[kChannelPairIndex[c][d]];
            entry = _mm_mul_ps(entry, _mm_set1_ps(kCovarianceScale));
            if (c == d)
                entry = _mm_add_ps(entry, _mm_set1_ps(kCovarianceEpsilon));
        }

    LaneF v[4];
    PowerIterate(v, covariance, channelCount, 8);
    for (int c = 0; c < channelCount; ++c)
        StoreMaskedF(&axis[c], v[c], execMask);
}

void FitAxisEndpoints(LaneF endpoints[8], const LaneF pixels[4][16], LaneI subsetMask, int channelCount,
                      LaneMask execMask)
{
    channelCount = ChannelsOf(channelCount);
    LaneF axis[4] = {};
    LaneF mean[4] = {};
    ComputeSubsetAxis(axis, mean, pixels, subsetMask, channelCount, MaskAllOn());

    LaneF low = _mm_set1_ps(__builtin_inff());
    LaneF high = _mm_set1_ps(-__builtin_inff());
    for (int p = 0; p < 16; ++p)
    {
        LaneF t = _mm_mul_ps(_mm_sub_ps(pixels[0][p], mean[0]), axis[0]);
        for (int c = 1; c < channelCount; ++c)
            t = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(pixels[c][p], mean[c]), axis[c]));
        const LaneMask inSubset = PixelBitMask(subsetMask, p);
        // min/max take the second operand when t is not a number: such a
        // projection never moves an end.
        low = SelectF(inSubset, _mm_min_ps(t, low), low);
        high = SelectF(inSubset, _mm_max_ps(t, high), high);
    }

    // A span below 1 (or not a number) is widened by 0.5 at each end.
    const LaneMask narrow = MaskOfF(_mm_cmpnge_ps(_mm_sub_ps(high, low), _mm_set1_ps(1.0f)));
    low = SelectF(narrow, _mm_sub_ps(low, _mm_set1_ps(0.5f)), low);
    high = SelectF(narrow, _mm_add_ps(high, _mm_set1_ps(0.5f)), high);

    for (int c = 0; c < channelCount; ++c)
    {
        StoreMaskedF(&endpoints[c], _mm_add_ps(_mm_mul_ps(axis[c], low), mean[c]), execMask);
        StoreMaskedF(&endpoints[4 + c], _mm_add_ps(_mm_mul_ps(axis[c], high), mean[c]), execMask);
    }
}

LaneF EstimateLineFitError(LaneF covariance[10], int channelCount, LaneMask execMask)
{
    channelCount = ChannelsOf(channelCount);
    LaneF matrix[10];
    for (int i = 0; i < 10; ++i)
        matrix[i] = _mm_mul_ps(covariance[i], _mm_set1_ps(kCovarianceScale));
    // Alpha gets no epsilon, also with four channels.
    for (int c = 0; c < 3; ++c)
        matrix[kChannelPairIndex[c][c]] =
            _mm_add_ps(matrix[kChannelPairIndex[c][c]], _mm_set1_ps(kCovarianceEpsilon));
    for (int i = 0; i < 10; ++i)
        StoreMaskedF(&covariance[i], matrix[i], execMask);

    LaneF v[4];
    PowerIterate(v, matrix, channelCount, 4);
    MultiplySymmetric(v, matrix, channelCount);
    const LaneF largestEigenvalue = _mm_sqrt_ps(SquaredLength(v, channelCount));

    LaneF trace = matrix[kChannelPairIndex[0][0]];
    for (int c = 1; c < channelCount; ++c)
        trace = _mm_add_ps(trace, matrix[kChannelPairIndex[c][c]]);
    // max with 0 as second operand: a result that is not a number becomes 0.
    return _mm_max_ps(_mm_sub_ps(trace, largestEigenvalue), _mm_setzero_ps());
}

LaneF EstimatePartitionError(const LaneF pixels[4][16], LaneI subset0Mask, const PixelMoments* blockMoments,
                             int channelCount)
{
    channelCount = ChannelsOf(channelCount);
    PixelMoments subset0 = {};
    ComputePixelMoments(&subset0, pixels, subset0Mask, channelCount, MaskAllOn());

    // Subset 1 is the rest of the block: its moments follow by subtraction.
    PixelMoments subset1 = {};
    for (int i = 0; i < 10; ++i)
        subset1.products[i] = _mm_sub_ps(blockMoments->products[i], subset0.products[i]);
    for (int c = 0; c < 4; ++c)
        subset1.sums[c] = _mm_sub_ps(blockMoments->sums[c], subset0.sums[c]);
    subset1.count = _mm_sub_ps(blockMoments->count, subset0.count);

    LaneF covariance0[10];
    LaneF covariance1[10];
    for (int i = 0; i < 10; ++i)
        covariance0[i] = covariance1[i] = _mm_setzero_ps();
    CentredProducts(covariance0, subset0, channelCount);
    CentredProducts(covariance1, subset1, channelCount);
    const LaneF error0 = EstimateLineFitError(covariance0, channelCount, MaskAllOn());
    const LaneF error1 = EstimateLineFitError(covariance1, channelCount, MaskAllOn());
    return _mm_add_ps(error0, error1);
}

void PartialSortKeys(LaneI* keys, int total, int count, LaneMask execMask)
{
    for (int i = 0; i < count && i < total; ++i)
    {
        const LaneI first = keys[i];
        LaneI smallest = first;
        LaneI position = _mm_set1_epi32(i);
        for (int j = i + 1; j < total; ++j)
        {
            const LaneMask smaller = _mm_cmplt_epi32(keys[j], smallest);
            smallest = SelectI(smaller, keys[j], smallest);
            position = SelectI(smaller, _mm_set1_epi32(j), position);
        }
        // The old first key moves to where the smallest was.
        for (int j = i + 1; j < total; ++j)
            StoreMaskedI(&keys[j], first,
                         _mm_and_si128(execMask, _mm_cmpeq_epi32(position, _mm_set1_epi32(j))));
        StoreMaskedI(&keys[i], smallest, execMask);
    }
}

void RankPartitions(const LaneF pixels[4][16], int channelCount, int partitionCount, int keepCount,
                    LaneI* keys, LaneMask execMask)
{
    channelCount = ChannelsOf(channelCount);
    PixelMoments block = {};
    ComputePixelMoments(&block, pixels, _mm_set1_epi32(0xFFFF), channelCount, MaskAllOn());
    for (int p = 0; p < partitionCount; ++p)
    {
        const LaneI subset0Mask = _mm_set1_epi32(static_cast<int32_t>(g_Bc7SubsetMasks[p] & 0xFFFF));
        const LaneF error = EstimatePartitionError(pixels, subset0Mask, &block, channelCount);
        // Shifts and adds wrap like the 32-bit integer arithmetic they stand for.
        const LaneI key =
            _mm_add_epi32(_mm_slli_epi32(TruncI(_mm_mul_ps(error, _mm_set1_ps(4.0f))), 6), _mm_set1_epi32(p));
        StoreMaskedI(&keys[p], key, execMask);
    }
    PartialSortKeys(keys, partitionCount, keepCount, execMask);
}
