// The block walk shared by every kernel entry: a surface is taken block row
// by block row, each row in groups of four horizontally adjacent blocks, one
// block per lane. In the last group of a row fewer blocks may remain: the
// other lanes are off, read the group's first block (so nothing beyond the
// surface is read and no garbage enters a search) and are not written. Part
// of the kernel body: included inside the per-version namespace; it uses
// only the lane types of ZtIKernelTypes.h and the intrinsics.

// Lanes 0..count-1 on.
static inline LaneMask LanesOn(int count)
{
    return _mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(count));
}

// The four floats of every pixel of the blocks at columns bx0..bx0+3 of block
// row `by`, as the surface holds them: samples[channel][pixel] with pixel
// 4 * row + column of its block.
static inline void LoadBlockGroup(LaneF samples[4][16], const KernelSurface* surface, ptrdiff_t by,
                                  ptrdiff_t bx0, int lanesOn)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(surface->pixels);
    for (int y = 0; y < 4; ++y)
    {
        const uint8_t* row = base + (by * 4 + y) * surface->stride;
        for (int x = 0; x < 4; ++x)
        {
            // One pixel of each block, transposed into channels across the lanes.
            LaneF lane[4];
            for (int k = 0; k < 4; ++k)
            {
                const ptrdiff_t column = (k < lanesOn ? bx0 + k : bx0) * 4 + x;
                lane[k] = _mm_loadu_ps(reinterpret_cast<const float*>(row + column * 16));
            }
            _MM_TRANSPOSE4_PS(lane[0], lane[1], lane[2], lane[3]);
            for (int c = 0; c < 4; ++c)
                samples[c][4 * y + x] = lane[c];
        }
    }
}

// Samples times `factor`, the working scale of the BC1, BC3 and BC7 searches.
static inline void ScaleSamples(LaneF pixels[4][16], const LaneF samples[4][16], float factor)
{
    const LaneF scale = _mm_set1_ps(factor);
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 16; ++p)
            pixels[c][p] = _mm_mul_ps(samples[c][p], scale);
}

// Writes the first blockBytes / 4 (2 or 4) words of each lane's block, for
// lanes 0..lanesOn-1, blockBytes apart from `target` on; word w goes to byte
// 4 * w of its block, least significant byte first.
static inline void StoreBlockGroup(uint8_t* target, const LaneI words[4], int blockBytes, int lanesOn)
{
    LaneF blocks[4];
    for (int w = 0; w < 4; ++w)
        blocks[w] = _mm_castsi128_ps(words[w]);
    _MM_TRANSPOSE4_PS(blocks[0], blocks[1], blocks[2], blocks[3]);
    for (int k = 0; k < lanesOn; ++k)
    {
        uint8_t* block = target + ptrdiff_t(blockBytes) * k;
        if (blockBytes == 16)
            _mm_storeu_ps(reinterpret_cast<float*>(block), blocks[k]);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block), _mm_castps_si128(blocks[k]));
    }
}

// The walk: for every group, encodeGroup(samples, execMask, words) encodes
// the group's samples under the mask of its lanes that hold a block and
// leaves each lane's finished block in `words` (word w of lane k is word w of
// block k), which the walk writes out. A surface less than a block high or
// wide writes nothing.
template <typename EncodeGroup>
static void EncodeBlockGroups(const KernelSurface* surface, uint8_t* output, int blockBytes,
                              EncodeGroup encodeGroup)
{
    if (surface->height < 4 || surface->width < 4)
        return;
    const ptrdiff_t blocksPerRow = surface->width / 4;
    const ptrdiff_t blockRows = surface->height / 4;
    LaneF samples[4][16];
    LaneI words[4];
    for (ptrdiff_t by = 0; by < blockRows; ++by)
    {
        uint8_t* rowOutput = output + by * blocksPerRow * blockBytes;
        for (ptrdiff_t bx0 = 0; bx0 < blocksPerRow; bx0 += 4)
        {
            const int lanesOn = blocksPerRow - bx0 < 4 ? static_cast<int>(blocksPerRow - bx0) : 4;
            LoadBlockGroup(samples, surface, by, bx0, lanesOn);
            for (LaneI& word : words)
                word = _mm_setzero_si128();
            encodeGroup(samples, LanesOn(lanesOn), words);
            StoreBlockGroup(rowOutput + bx0 * blockBytes, words, blockBytes, lanesOn);
        }
    }
}
