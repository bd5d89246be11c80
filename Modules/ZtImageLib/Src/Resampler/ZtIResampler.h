// CResampler: resamples an image with a separable filter, streaming. Source
// rows are fed one at a time and destination rows come out as soon as every
// source row they need has arrived, so only the rows inside the vertical filter
// window are held. A resampler handles one channel, or up to four channels
// interleaved in each row (pixel after pixel), which share one set of weights
// and give exactly the values of one resampler per channel. Contributor lists
// (the weights of each destination sample) are built once per axis and can be
// shared between resamplers.
#pragma once

#include "Base/ZtTLErrors.h"
#include "Container/ZtTLVector.h"
#include "Resampler/ZtIResampleFilters.h"

#include <cstdint>

// One source sample's weight in a destination sample.
struct Contrib
{
    float weight;
    uint32_t position; // source sample index after edge handling
};

// The contributors of one destination sample, inside the pool of its list.
struct ContribRow
{
    Contrib* first;
    uint32_t count;
};

// The contributor lists of one axis: all rows' contributors one row after the
// other in the pool, and one row record per destination sample.
class CContribList
{
public:
    CVectorPoD<Contrib> m_Pool;
    CVectorPoD<ContribRow> m_Rows;

    // Total number of contributors over all rows.
    uint32_t CountOps() const;
};

class CResampler
{
public:
    // Source rows that may be held at once; Init refuses a resize whose
    // filter windows would need more (see CanResampleRows).
    static constexpr uint32_t kScanSlots = 16384;
    static constexpr uint32_t kMaxChannels = 4;
    // Most bytes of one chunk of slot rows (a row larger than this takes a
    // chunk of its own).
    static constexpr uint64_t kSlotChunkBytes = 64ull << 20;

    CResampler();
    ~CResampler();
    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

    // Prepares a resize from sourceWidth x sourceHeight to destinationWidth x
    // destinationHeight with the filter of that name, for rows of channels
    // interleaved values per sample. Output values are clamped to [low, high]
    // when low < high (NaN becomes low); SetChannelRange changes the range of one
    // channel. listX and listY, when given, are borrowed from another resampler
    // of the same sizes instead of being built. outputRow receives each
    // destination row; the caller sizes it to destination width x channels.
    // Returns ZTSTD_E_SUCCESS, ZTSTD_E_OUTOFMEMORY, ZTSTD_E_NOTSUPPORTED when
    // the vertical list would hold more than kScanSlots source rows at once (the
    // rule of CanResampleRows), or ZTSTD_E_INTERNALERROR for an unknown filter,
    // a size of 0, a channel count outside 1 to 4, a filter scale that is not
    // positive and finite, borrowed lists that do not fit the sizes, or sizes
    // beyond FitsLimits. Called once, on a newly constructed resampler.
    ZTSTD_ERRORS Init(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                      uint32_t destinationHeight, ZTI_WRAP_MODES wrap, float low, float high,
                      const char* filterName, CContribList* listX, CContribList* listY, float filterScaleX,
                      float filterScaleY, CVectorPoD<float>* outputRow, uint32_t channels = 1);

    // Clamp range of one channel (below kMaxChannels), as for Init.
    void SetChannelRange(uint32_t channel, float low, float high);

    // Takes the next source row (source width x channels floats). Returns 1 when
    // the row was taken, or skipped because no destination row needs it; 0 after
    // the last source row, when every scan slot holds a row still needed (which
    // Init rules out for a caller that takes every ready destination row before
    // it puts the next source row), or when the row's memory cannot be had.
    uint32_t PutLine(const float* row);

    // The output row holding the next destination row, or null when more source
    // rows are needed or every row has been produced.
    CVectorPoD<float>* GetLine();

    CContribList* GetContribListX() const { return m_pListX; }
    CContribList* GetContribListY() const { return m_pListY; }

    // Bytes of row memory held for the scan slots: it follows the vertical filter
    // window, not the image height.
    uint64_t GetSlotStorageBytes() const { return m_SlotStorageBytes; }

    // Whether a resize between these sizes keeps every record the resampler
    // holds per sample or per row (the contributor rows of each axis, the row
    // counts, the source and output rows of channels values) within 32-bit
    // byte counts, the limit of an image level. Cheap, so that callers can
    // refuse a size out of reach before they allocate anything for it.
    static bool FitsLimits(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                           uint32_t destinationHeight, uint32_t channels);

    // Whether a resize from sourceHeight to destinationHeight rows with the
    // filter (a ZTI_RESAMPLE_FILTERS value), the edge mode and the vertical
    // filter scale can be set up: its rows fit FitsLimits and, fed in order
    // with each destination row taken as soon as its last source row is in,
    // never need more than slots (kScanSlots for Init) source rows held at
    // once. Init applies the same rule to the vertical list it builds, so
    // callers can refuse such a resize before they decode or allocate
    // anything for it. Immediate for sources of slots rows or fewer; for a
    // taller one a few filter windows settle it, in time and memory that do
    // not grow with the heights, except where the windows come within a few
    // rows of the slots, where the vertical list is built and walked.
    static bool CanResampleRows(uint32_t sourceHeight, uint32_t destinationHeight, int32_t filter,
                                ZTI_WRAP_MODES wrap, float filterScale, uint32_t slots = kScanSlots);

    // The most source rows held at once when the rows of a source of
    // sourceHeight rows are fed in order through the vertical list listY and
    // each destination row is made, in order, as soon as the rows it needs
    // are in: a row is held from its arrival until the last destination row
    // that uses it is made, and a row that none uses is never held. False
    // when memory runs out or a position lies outside the source.
    static bool FindPeakRowsHeld(const CContribList& listY, uint32_t sourceHeight, uint32_t& peak);

    // Contributor lists for resampling sourceSize samples to destinationSize
    // samples; a filter scale above 1 narrows the kernel, below 1 widens it. Null
    // when a size is 0, a destination sample gets no contributor, or memory runs
    // out.
    static CContribList* MakeContribList(uint32_t sourceSize, uint32_t destinationSize, ZTI_WRAP_MODES wrap,
                                         ResampleKernel kernel, float support, float filterScale);

    // For i below n: destination[i] = weights[0] x sources[0][i], then for each
    // further j in order destination[i] = weights[j] x sources[j][i] +
    // destination[i], all in float (count at least 1). The rows are summed in
    // register-sized pieces, each element in exactly this order.
    static void WeightedRowSum(float* destination, const float* const* sources, const float* weights,
                               uint32_t count, uint32_t n);

private:
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    // Produces the destination row at the destination cursor into the output row.
    void ResampleY();
    // A free slot for a new source row (growing the slot storage when a new slot
    // is opened), or kNoSlot.
    uint32_t TakeSlot();
    float* SlotRow(uint32_t slot)
    {
        return m_SlotChunks[slot / m_SlotsPerChunk] +
               static_cast<uint64_t>(slot % m_SlotsPerChunk) * m_IntermediateFloats;
    }
    // The horizontal pass of one row of interleaved samples.
    void ResampleX(const float* source, float* destination) const;

    CContribList* m_pListX;
    CContribList* m_pListY;
    const ResampleFilter* m_pFilter;
    uint32_t m_BorrowedX;
    uint32_t m_BorrowedY;
    uint32_t m_Channels;
    float m_Low[kMaxChannels];
    float m_High[kMaxChannels];
    uint32_t m_SourceWidth;
    uint32_t m_SourceHeight;
    uint32_t m_DestinationWidth;
    uint32_t m_DestinationHeight;
    uint32_t m_SourceCursor;
    uint32_t m_DestinationCursor;
    // Width of the rows held in the slots: the source width when the horizontal
    // pass is delayed to each finished output row, else the destination width.
    uint32_t m_IntermediateWidth;
    // Floats of one intermediate row: its width x the channels.
    uint32_t m_IntermediateFloats;
    uint32_t m_DelayX;
    // 1 once Init has succeeded; PutLine and GetLine do nothing before.
    uint32_t m_Initialised;
    // Source rows that the destination row at the cursor needs (one past its
    // highest contributor), valid while m_NeedRowFor equals the cursor.
    uint32_t m_NeedRowFor;
    uint32_t m_RowsNeeded;
    // Per source row: contributor entries of the vertical list still to use it.
    CVectorPoD<uint32_t> m_RowUsers;
    // Per source row: the slot holding it, or kNoSlot.
    CVectorPoD<uint32_t> m_RowSlot;
    CVectorPoD<float>* m_pOutputRow;
    CVectorPoD<float> m_DelayRow;
    // The slot rows and weights of one vertical sum, as long as the longest
    // contributor row of the vertical list.
    CVectorPoD<const float*> m_SumRows;
    CVectorPoD<float> m_SumWeights;
    // Stack of freed slots, most recently freed on top, so that a few slots are
    // reused while the window moves down the image.
    uint32_t* m_pFreeSlots;
    uint32_t m_FreeSlotCount;
    // Slots opened so far; slot s owns one intermediate row in chunk
    // s / m_SlotsPerChunk, at s % m_SlotsPerChunk rows into it. A chunk is
    // added as its first slot is opened.
    uint32_t m_OpenedSlots;
    uint32_t m_SlotsPerChunk;
    CVectorPoD<float*> m_SlotChunks;
    uint64_t m_SlotStorageBytes;
};
