// The streaming separable resampler: contributor lists, the choice of pass
// order, the scan slots that hold source rows while the vertical window needs
// them (and whether a resize fits them, told before any list is built), and
// the two passes. Sums are formed in contributor order in 32-bit floats so
// that results do not depend on how rows are stored.
#include "Resampler/ZtIResampler.h"

#include "Allocator/ZtTLAllocator.h"
#include "Heap/ZtTLNew.h"
#include "String/ZtTLText.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace
{

// Float to signed 32-bit after floor or ceil; values outside the range (and
// NaN) become INT32_MIN, as the processor's conversion gives them.
int32_t ToInt32OrMin(float value)
{
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool IsPositiveFinite(float value)
{
    return value > 0.0f && value <= std::numeric_limits<float>::max();
}

// Every buffer of the resampler stays within 32-bit byte counts.
constexpr uint64_t kMaxBufferBytes = 0xFFFFFFFFu;

bool FitsBuffer(uint64_t count, uint64_t elementBytes)
{
    return count <= kMaxBufferBytes / elementBytes;
}

// The filter window of one destination sample.
struct ContribWindow
{
    float centre;
    int32_t left;
    int32_t right;
};

// How the destination samples of one axis lie over its source samples: the
// kernel's widening for a downscale, the half width of each window and the
// source distance between destination samples, all in the float arithmetic
// that every weight is made with.
struct AxisGeometry
{
    float widening;
    float halfWidth;
    float inverse;
    float filterScale;

    AxisGeometry(uint32_t sourceSize, uint32_t destinationSize, float support, float scaleOfFilter)
    {
        const float scale = static_cast<float>(destinationSize) / static_cast<float>(sourceSize);
        widening = scale < 1.0f ? scale : 1.0f;
        halfWidth = (support / widening) * (1.0f / scaleOfFilter);
        inverse = 1.0f / scale;
        filterScale = scaleOfFilter;
    }

    ContribWindow WindowOf(uint32_t i) const
    {
        ContribWindow window;
        window.centre = (static_cast<float>(i) + 0.5f) * inverse - 0.5f;
        window.left = ToInt32OrMin(std::floor(window.centre - halfWidth));
        window.right = ToInt32OrMin(std::ceil(window.centre + halfWidth));
        return window;
    }

    // The kernel's argument for source sample j of a window.
    float KernelArgument(const ContribWindow& window, int64_t j) const
    {
        return ((window.centre - static_cast<float>(j)) * widening) * filterScale;
    }
};

// The running sums of one destination sample's Channels interleaved values:
// from 0, adding source value x weight per contributor in list order. Four
// channels go through one SSE register, lane by lane the same sums.
template <uint32_t Channels> struct SampleSum
{
    float value[Channels] = {};

    void Add(const float* source, const Contrib& contrib)
    {
        const float* sample = source + static_cast<size_t>(contrib.position) * Channels;
        for (uint32_t l = 0; l < Channels; ++l)
            value[l] += sample[l] * contrib.weight;
    }
    void Store(float* destination) const
    {
        for (uint32_t l = 0; l < Channels; ++l)
            destination[l] = value[l];
    }
};

template <> struct SampleSum<4>
{
    __m128 value = _mm_setzero_ps();

    void Add(const float* source, const Contrib& contrib)
    {
        const __m128 sample = _mm_loadu_ps(source + static_cast<size_t>(contrib.position) * 4);
        value = _mm_add_ps(value, _mm_mul_ps(sample, _mm_set1_ps(contrib.weight)));
    }
    void Store(float* destination) const { _mm_storeu_ps(destination, value); }
};

// The horizontal pass of one row. Four destination samples are summed side by
// side so that their chains of dependent additions overlap; each still adds its
// own contributors in order.
template <uint32_t Channels>
void ResampleRowX(const CContribList& list, const float* source, float* destination,
                  uint32_t destinationWidth)
{
    constexpr uint32_t kGroup = 4;
    const ContribRow* rows = list.m_Rows.GetData();
    uint32_t c = 0;
    for (; c + kGroup <= destinationWidth; c += kGroup)
    {
        const ContribRow* group = rows + c;
        SampleSum<Channels> sums[kGroup];
        uint32_t shared = group[0].count;
        for (uint32_t g = 1; g < kGroup; ++g)
            shared = group[g].count < shared ? group[g].count : shared;
        for (uint32_t i = 0; i < shared; ++i)
        {
            for (uint32_t g = 0; g < kGroup; ++g)
                sums[g].Add(source, group[g].first[i]);
        }
        for (uint32_t g = 0; g < kGroup; ++g)
        {
            for (uint32_t i = shared; i < group[g].count; ++i)
                sums[g].Add(source, group[g].first[i]);
            sums[g].Store(destination + static_cast<size_t>(c + g) * Channels);
        }
    }
    for (; c < destinationWidth; ++c)
    {
        SampleSum<Channels> sum;
        for (uint32_t i = 0; i < rows[c].count; ++i)
            sum.Add(source, rows[c].first[i]);
        sum.Store(destination + static_cast<size_t>(c) * Channels);
    }
}

// Clamps every value (the whole output vector) to the range of its channel,
// i mod channels: below low or NaN gives low, above high gives high; a channel
// whose low is not below its high is left as it is. When a register holds whole
// pixels the comparisons run four at a time.
void ClampInterleaved(float* values, uint32_t size, uint32_t channels, const float* low, const float* high)
{
    uint32_t i = 0;
    if (4 % channels == 0)
    {
        alignas(16) float lows[4], highs[4], active[4];
        for (uint32_t l = 0; l < 4; ++l)
        {
            const uint32_t c = l % channels;
            lows[l] = low[c];
            highs[l] = high[c];
            const uint32_t mask = low[c] < high[c] ? 0xFFFFFFFFu : 0u;
            std::memcpy(&active[l], &mask, sizeof mask);
        }
        const __m128 lowVector = _mm_load_ps(lows), highVector = _mm_load_ps(highs);
        const __m128 activeVector = _mm_load_ps(active);
        for (; i + 4 <= size; i += 4)
        {
            __m128 value = _mm_loadu_ps(values + i);
            const __m128 below = _mm_and_ps(_mm_cmpnge_ps(value, lowVector), activeVector);
            const __m128 above = _mm_and_ps(_mm_cmpgt_ps(value, highVector), activeVector);
            value = _mm_or_ps(_mm_andnot_ps(below, value), _mm_and_ps(below, lowVector));
            value = _mm_or_ps(_mm_andnot_ps(above, value), _mm_and_ps(above, highVector));
            _mm_storeu_ps(values + i, value);
        }
    }
    for (; i < size; ++i)
    {
        const uint32_t c = i % channels;
        if (!(low[c] < high[c]))
            continue;
        if (values[i] < low[c] || std::isnan(values[i]))
            values[i] = low[c];
        else if (values[i] > high[c])
            values[i] = high[c];
    }
}

// Deletes a list created by MakeContribList and yields null.
CContribList* Discard(CContribList* list)
{
    delete list;
    return nullptr;
}

// Source rows a destination row needs before it can be made: one past its
// highest contributor.
uint32_t RowsNeededBy(const ContribRow& row)
{
    uint32_t highest = 0;
    for (uint32_t i = 0; i < row.count; ++i)
    {
        if (row.first[i].position > highest)
            highest = row.first[i].position;
    }
    return highest + 1;
}

// The largest kernel argument (in magnitude) whose value is not 0: every float
// from there up to the support, on either side, gives 0. Found once per
// filter by stepping down from the support (a few thousand to some 60,000
// floats across the cleaned tails), so that a window's nonzero weights are
// known to lie within this distance of its centre.
float NonzeroReach(uint32_t filter)
{
    static std::array<float, ZTI_RESAMPLE_FILTER_COUNT> reaches;
    static std::array<std::once_flag, ZTI_RESAMPLE_FILTER_COUNT> found;
    std::call_once(found[filter],
                   [filter]
                   {
                       // A kernel zero further in than this keeps its support as the bound.
                       constexpr uint32_t kMostSteps = 1u << 20;
                       const ResampleFilter& row = ResampleFilters[filter];
                       float t = row.support;
                       uint32_t steps = 0;
                       while (row.kernel(t) == 0.0f && row.kernel(-t) == 0.0f && steps++ < kMostSteps)
                           t = std::nextafter(t, 0.0f);
                       reaches[filter] = steps > kMostSteps ? row.support : t;
                   });
    return reaches[filter];
}

// What the geometry alone tells about the row window, before the exact walk.
enum class WindowVerdict
{
    Fits,
    Exceeds,
    Undecided,
};

// Whether the vertical list of a resize can be held: its pool of every
// window's samples fits 32-bit byte counts (MakeContribList builds no list
// otherwise) and no window is empty. Bounds from the half width settle it
// unless the total comes near the limit; then the windows are added up, one
// after the other, without storing them.
bool ListCanBeHeld(const AxisGeometry& geometry, uint32_t destinationHeight, double rounding)
{
    constexpr uint64_t kMostPoolEntries = kMaxBufferBytes / sizeof(Contrib);
    const double widest = 2.0 * geometry.halfWidth;
    if (destinationHeight * (widest - 1.0 - 2.0 * rounding) > kMostPoolEntries)
        return false;
    if (destinationHeight * (widest + 3.0 + 2.0 * rounding) <= kMostPoolEntries)
        return true;
    uint64_t poolSize = 0;
    for (uint32_t i = 0; i < destinationHeight; ++i)
    {
        const ContribWindow window = geometry.WindowOf(i);
        if (window.left > window.right)
            return false;
        poolSize += static_cast<uint64_t>(static_cast<int64_t>(window.right) - window.left + 1);
        if (poolSize > kMostPoolEntries)
            return false;
    }
    return true;
}

// Decides, where a few windows settle it, whether resampling sourceHeight rows
// to destinationHeight rows ever holds more than slots source rows at once
// (sourceHeight above slots). Apart from the size of the list (see
// ListCanBeHeld), its cost depends on the filter and the slots, never on the
// heights: every search through the windows' weights stops after a budget.
// - Exceeds: the destination row whose last source row arrives is still
//   unmade then, so every other row it uses is held: a window with more
//   nonzero weights inside the image than the slots cannot be made. Under
//   wrap, a top window that reaches the bottom rows is made only at the end,
//   so every row that it or a later window uses before then is held.
// - Fits: every nonzero weight of a window lies within reach rows of its
//   centre, and later windows lie further down, so the rows held while a
//   window waits for its last row span at most 2 x reach + 2 rows (clamp and
//   mirror fold positions inward, not outward). Under wrap, top windows must
//   have no nonzero weight beyond the edge; bottom windows that have some
//   hold the top rows they reach until the end, which adds those rows.
WindowVerdict JudgeRowWindow(uint32_t sourceHeight, uint32_t destinationHeight, uint32_t filter,
                             ZTI_WRAP_MODES wrap, float filterScale, uint32_t slots)
{
    const ResampleFilter& chosen = ResampleFilters[filter];
    const AxisGeometry geometry(sourceHeight, destinationHeight, chosen.support, filterScale);
    // Room for the rounding of the centres, the window ends and the sample
    // positions, in source rows.
    const double rounding = (static_cast<double>(sourceHeight) + geometry.halfWidth) * 0x1p-23 + 1.0;
    // A window whose centre sample could get no weight (a kernel narrowed
    // below the sample spacing) is left to the exact walk.
    if (!(static_cast<double>(geometry.widening) * filterScale <= 1.0))
        return WindowVerdict::Undecided;
    if (!ListCanBeHeld(geometry, destinationHeight, rounding))
        return WindowVerdict::Exceeds;

    const int64_t last = static_cast<int64_t>(sourceHeight) - 1;
    const uint64_t budget = 8 * (static_cast<uint64_t>(slots) + 1);
    uint64_t looked = 0;
    const auto uses = [&](const ContribWindow& window, int64_t j)
    {
        ++looked;
        return chosen.kernel(geometry.KernelArgument(window, j)) != 0.0f;
    };

    // Nonzero weights of one window inside the image, counted up to slots + 1.
    const auto exceedsInside = [&](uint32_t i)
    {
        const ContribWindow window = geometry.WindowOf(i);
        const uint64_t stop = looked + budget;
        uint32_t used = 0;
        for (int64_t j = std::max<int64_t>(window.left, 0);
             j <= std::min<int64_t>(window.right, last) && looked < stop; ++j)
        {
            if (uses(window, j) && ++used > slots)
                return true;
        }
        return false;
    };
    for (const uint32_t i : {destinationHeight / 2, 0u, destinationHeight - 1})
    {
        if (exceedsInside(i))
            return WindowVerdict::Exceeds;
    }

    // Rows a nonzero weight may lie from its window's centre: the kernel's
    // reach widened back to rows, with room for the rounding of the argument.
    const double reach =
        NonzeroReach(filter) / (static_cast<double>(geometry.widening) * filterScale) * (1.0 + 0x1p-20) +
        rounding;
    const double spanHeld = std::floor(2.0 * reach) + 2.0;
    if (!(spanHeld < slots && reach < sourceHeight / 4.0))
        return WindowVerdict::Undecided;
    if (wrap != ZTI_WM_WRAP)
        return WindowVerdict::Fits;

    // Wrap: the nonzero weights beyond either edge, nearest first, in the
    // windows that pass it; each window is narrower than the slots here.
    for (uint32_t i = 0; i < destinationHeight; ++i)
    {
        const ContribWindow window = geometry.WindowOf(i);
        if (window.left >= 0)
            break;
        if (looked > 4 * budget)
            return WindowVerdict::Undecided;
        for (int64_t j = -1; j >= window.left; --j)
        {
            if (!uses(window, j))
                continue;
            // Window i is made only once sample p has come; every row that
            // window i or a later one uses before then is held until it is.
            const int64_t p = WrapSamplePosition(static_cast<int32_t>(j), sourceHeight, wrap);
            uint32_t held = 0;
            int64_t highest = -1;
            const uint64_t stop = looked + budget;
            for (uint32_t k = i; k < destinationHeight && looked < stop; ++k)
            {
                const ContribWindow later = geometry.WindowOf(k);
                if (later.left >= p)
                    break;
                for (int64_t r = std::max<int64_t>({later.left, highest + 1, 0}); r <= later.right && r < p;
                     ++r)
                {
                    if (uses(later, r))
                    {
                        highest = r;
                        if (++held > slots)
                            return WindowVerdict::Exceeds;
                    }
                }
            }
            return WindowVerdict::Undecided;
        }
    }
    // Top rows that bottom windows reach beyond the edge: at most as many as
    // the farthest such window passes it by.
    double wrappedRows = 0.0;
    for (uint32_t i = destinationHeight; i-- > 0;)
    {
        const ContribWindow window = geometry.WindowOf(i);
        if (window.right <= last)
            break;
        if (looked > 4 * budget)
            return WindowVerdict::Undecided;
        for (int64_t j = last + 1; j <= window.right; ++j)
        {
            if (uses(window, j))
            {
                wrappedRows = std::max(wrappedRows, static_cast<double>(window.right - last));
                break;
            }
        }
    }
    return spanHeld + wrappedRows < slots ? WindowVerdict::Fits : WindowVerdict::Undecided;
}

} // namespace

uint32_t CContribList::CountOps() const
{
    uint32_t total = 0;
    for (const ContribRow& row : m_Rows)
        total += row.count;
    return total;
}

CResampler::CResampler()
    : m_pListX(nullptr), m_pListY(nullptr), m_pFilter(nullptr), m_BorrowedX(0), m_BorrowedY(0),
      m_Channels(0), m_Low{}, m_High{}, m_SourceWidth(0), m_SourceHeight(0), m_DestinationWidth(0),
      m_DestinationHeight(0), m_SourceCursor(0), m_DestinationCursor(0), m_IntermediateWidth(0),
      m_IntermediateFloats(0), m_DelayX(0), m_Initialised(0), m_NeedRowFor(kNoSlot), m_RowsNeeded(0),
      m_pOutputRow(nullptr), m_pFreeSlots(nullptr), m_FreeSlotCount(0), m_OpenedSlots(0), m_SlotsPerChunk(1),
      m_SlotStorageBytes(0)
{
}

CResampler::~CResampler()
{
    m_DelayRow.Reset();
    for (float* chunk : m_SlotChunks)
        g_pDefaultAllocator->Free(chunk);
    m_SlotChunks.Reset();
    m_RowUsers.Reset();
    m_RowSlot.Reset();
    // A list shared by both axes is marked borrowed for Y, so it is deleted once.
    if (!m_BorrowedX)
        delete m_pListX;
    if (!m_BorrowedY)
        delete m_pListY;
    m_pListX = nullptr;
    m_pListY = nullptr;
    delete[] m_pFreeSlots;
}

bool CResampler::FitsLimits(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                            uint32_t destinationHeight, uint32_t channels)
{
    // Each destination sample has a contributor row and, while the list is
    // built, a window record.
    constexpr uint64_t sampleBytes =
        sizeof(ContribRow) > sizeof(ContribWindow) ? sizeof(ContribRow) : sizeof(ContribWindow);
    const uint64_t widest = sourceWidth > destinationWidth ? sourceWidth : destinationWidth;
    return FitsBuffer(destinationWidth, sampleBytes) && FitsBuffer(destinationHeight, sampleBytes) &&
           FitsBuffer(sourceHeight, sizeof(uint32_t)) && FitsBuffer(widest * channels, sizeof(float));
}

bool CResampler::FindPeakRowsHeld(const CContribList& listY, uint32_t sourceHeight, uint32_t& peak)
{
    constexpr uint32_t kUnused = 0xFFFFFFFFu;
    const CVectorPoD<ContribRow>& rows = listY.m_Rows;
    const uint32_t destinationHeight = rows.GetSize();
    // Per source row the last destination row that uses it; once that row
    // is made, the source row is marked unused again.
    CVectorPoD<uint32_t> lastUser;
    if (!lastUser.Resize(sourceHeight))
        return false;
    ztstd::MemSet(lastUser.GetData(), 0xFF, static_cast<uint64_t>(sourceHeight) * sizeof(uint32_t));
    for (uint32_t d = 0; d < destinationHeight; ++d)
    {
        for (uint32_t i = 0; i < rows[d].count; ++i)
        {
            if (rows[d].first[i].position >= sourceHeight)
                return false;
            lastUser[rows[d].first[i].position] = d;
        }
    }
    uint32_t held = 0;
    uint32_t made = 0;
    uint32_t needed = destinationHeight != 0 ? RowsNeededBy(rows[0]) : 0;
    peak = 0;
    for (uint32_t r = 0; r < sourceHeight; ++r)
    {
        while (made < destinationHeight && needed <= r)
        {
            const ContribRow& row = rows[made];
            for (uint32_t i = 0; i < row.count; ++i)
            {
                uint32_t& user = lastUser[row.first[i].position];
                if (user == made)
                {
                    user = kUnused;
                    --held;
                }
            }
            if (++made < destinationHeight)
                needed = RowsNeededBy(rows[made]);
        }
        if (lastUser[r] == kUnused)
            continue;
        ++held;
        peak = held > peak ? held : peak;
    }
    return true;
}

bool CResampler::CanResampleRows(uint32_t sourceHeight, uint32_t destinationHeight, int32_t filter,
                                 ZTI_WRAP_MODES wrap, float filterScale, uint32_t slots)
{
    if (static_cast<uint32_t>(filter) >= ZTI_RESAMPLE_FILTER_COUNT || sourceHeight == 0 ||
        destinationHeight == 0 || !IsPositiveFinite(filterScale) ||
        !FitsLimits(1, sourceHeight, 1, destinationHeight, 1))
        return false;
    // The slots hold every row of a source this short.
    if (sourceHeight <= slots)
        return true;
    const WindowVerdict verdict = JudgeRowWindow(sourceHeight, destinationHeight,
                                                 static_cast<uint32_t>(filter), wrap, filterScale, slots);
    if (verdict != WindowVerdict::Undecided)
        return verdict == WindowVerdict::Fits;
    // Near the limit only the weights of every window tell.
    const ResampleFilter& chosen = ResampleFilters[filter];
    CContribList* listY =
        MakeContribList(sourceHeight, destinationHeight, wrap, chosen.kernel, chosen.support, filterScale);
    uint32_t peak = 0;
    const bool fits = listY != nullptr && FindPeakRowsHeld(*listY, sourceHeight, peak) && peak <= slots;
    delete listY;
    return fits;
}

CContribList* CResampler::MakeContribList(uint32_t sourceSize, uint32_t destinationSize, ZTI_WRAP_MODES wrap,
                                          ResampleKernel kernel, float support, float filterScale)
{
    if (sourceSize == 0 || destinationSize == 0 || kernel == nullptr || !IsPositiveFinite(filterScale))
        return nullptr;
    CContribList* list = ZT_NEW CContribList();
    if (list == nullptr)
        return nullptr;
    CVectorPoD<ContribWindow> windows;
    if (!list->m_Rows.Resize(destinationSize) || !windows.Resize(destinationSize))
        return Discard(list);

    const AxisGeometry geometry(sourceSize, destinationSize, support, filterScale);

    // Windows and the pool size, in 64 bits: the pool is indexed in 32 bits and
    // a total that does not fit is refused rather than wrapped.
    uint64_t poolSize = 0;
    for (uint32_t i = 0; i < destinationSize; ++i)
    {
        ContribWindow& window = windows[i];
        window = geometry.WindowOf(i);
        if (window.left > window.right)
            return Discard(list);
        poolSize += static_cast<uint64_t>(static_cast<int64_t>(window.right) - window.left + 1);
    }
    if (poolSize == 0 || !FitsBuffer(poolSize, sizeof(Contrib)) ||
        !list->m_Pool.Resize(static_cast<uint32_t>(poolSize)))
        return Discard(list);
    ztstd::MemSet(list->m_Pool.GetData(), 0, poolSize * sizeof(Contrib));

    Contrib* next = list->m_Pool.GetData();
    for (uint32_t i = 0; i < destinationSize; ++i)
    {
        const ContribWindow& window = windows[i];
        ContribRow& row = list->m_Rows[i];
        row.first = next;
        row.count = 0;
        next += static_cast<int64_t>(window.right) - window.left + 1;

        // The kernel values are parked in the row's own pool entries; the second
        // walk reads them back in order and compacts the non-zero weights.
        Contrib* entries = row.first;
        float sum = 0.0f;
        for (int64_t j = window.left; j <= window.right; ++j)
        {
            const float value = kernel(geometry.KernelArgument(window, j));
            entries[j - window.left].weight = value;
            sum += value;
        }
        const float norm = 1.0f / sum;
        float total = 0.0f;
        float bestWeight = -1e20f;
        int64_t bestIndex = -1;
        for (int64_t j = window.left; j <= window.right; ++j)
        {
            const float weight = entries[j - window.left].weight * norm;
            if (weight == 0.0f || std::isnan(weight))
                continue;
            entries[row.count].weight = weight;
            entries[row.count].position = WrapSamplePosition(static_cast<int32_t>(j), sourceSize, wrap);
            total += weight;
            if (weight > bestWeight)
            {
                bestWeight = weight;
                bestIndex = row.count;
            }
            ++row.count;
        }
        if (bestIndex < 0 || row.count == 0)
            return Discard(list);
        // Give the rounding residue to the largest weight so the row sums to 1.
        if (total != 1.0f && !std::isnan(total))
            entries[bestIndex].weight = (1.0f - total) + entries[bestIndex].weight;
    }
    return list;
}

ZTSTD_ERRORS CResampler::Init(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                              uint32_t destinationHeight, ZTI_WRAP_MODES wrap, float low, float high,
                              const char* filterName, CContribList* listX, CContribList* listY,
                              float filterScaleX, float filterScaleY, CVectorPoD<float>* outputRow,
                              uint32_t channels)
{
    for (uint32_t l = 0; l < kMaxChannels; ++l)
        SetChannelRange(l, low, high);
    m_Channels = channels;
    m_BorrowedX = listX != nullptr;
    m_BorrowedY = listY != nullptr;
    m_pListX = listX;
    m_pListY = listY;
    m_SourceWidth = sourceWidth;
    m_SourceHeight = sourceHeight;
    m_DestinationWidth = destinationWidth;
    m_DestinationHeight = destinationHeight;
    m_pOutputRow = outputRow;

    if (sourceWidth == 0 || sourceHeight == 0 || destinationWidth == 0 || destinationHeight == 0 ||
        channels == 0 || channels > kMaxChannels || outputRow == nullptr || filterName == nullptr ||
        !IsPositiveFinite(filterScaleX) || !IsPositiveFinite(filterScaleY) ||
        !FitsLimits(sourceWidth, sourceHeight, destinationWidth, destinationHeight, channels))
        return ZTSTD_E_INTERNALERROR;
    for (uint32_t f = ZTI_RESAMPLE_FILTER_COUNT; f-- > 0;)
    {
        if (ztstd::StrCmp(ResampleFilters[f].name, filterName) == 0)
        {
            m_pFilter = &ResampleFilters[f];
            break;
        }
    }
    if (m_pFilter == nullptr)
        return ZTSTD_E_INTERNALERROR;

    if (m_pListX == nullptr)
    {
        m_pListX = MakeContribList(sourceWidth, destinationWidth, wrap, m_pFilter->kernel, m_pFilter->support,
                                   filterScaleX);
        if (m_pListX == nullptr)
            return ZTSTD_E_OUTOFMEMORY;
    }
    if (m_pListY == nullptr)
    {
        if (sourceHeight == sourceWidth && destinationHeight == destinationWidth &&
            filterScaleY == filterScaleX)
        {
            m_pListY = m_pListX;
            m_BorrowedY = 1;
        }
        else
        {
            m_pListY = MakeContribList(sourceHeight, destinationHeight, wrap, m_pFilter->kernel,
                                       m_pFilter->support, filterScaleY);
            if (m_pListY == nullptr)
                return ZTSTD_E_OUTOFMEMORY;
        }
    }
    // Borrowed lists must describe these sizes: the passes index source rows and
    // columns by their positions.
    if (m_pListX->m_Rows.GetSize() != destinationWidth || m_pListY->m_Rows.GetSize() != destinationHeight)
        return ZTSTD_E_INTERNALERROR;
    for (const ContribRow& row : m_pListX->m_Rows)
    {
        if (row.count == 0)
            return ZTSTD_E_INTERNALERROR;
        for (uint32_t i = 0; i < row.count; ++i)
        {
            if (row.first[i].position >= sourceWidth)
                return ZTSTD_E_INTERNALERROR;
        }
    }

    if (!m_RowUsers.Resize(sourceHeight) || !m_RowSlot.Resize(sourceHeight))
        return ZTSTD_E_OUTOFMEMORY;
    ztstd::MemSet(m_RowUsers.GetData(), 0, static_cast<uint64_t>(sourceHeight) * sizeof(uint32_t));
    ztstd::MemSet(m_RowSlot.GetData(), 0xFF, static_cast<uint64_t>(sourceHeight) * sizeof(uint32_t));
    uint32_t longestRow = 0;
    for (const ContribRow& row : m_pListY->m_Rows)
    {
        if (row.count == 0)
            return ZTSTD_E_INTERNALERROR;
        longestRow = row.count > longestRow ? row.count : longestRow;
        for (uint32_t i = 0; i < row.count; ++i)
        {
            const uint32_t position = row.first[i].position;
            if (position >= sourceHeight)
                return ZTSTD_E_INTERNALERROR;
            ++m_RowUsers[position];
        }
    }
    // The most source rows held at once, fed in order with each destination
    // row made as soon as its rows are in.
    uint32_t peakRows = 0;
    if (!FindPeakRowsHeld(*m_pListY, sourceHeight, peakRows))
        return ZTSTD_E_OUTOFMEMORY;
    if (peakRows > kScanSlots)
        return ZTSTD_E_NOTSUPPORTED;

    if (!m_SumRows.Resize(longestRow) || !m_SumWeights.Resize(longestRow))
        return ZTSTD_E_OUTOFMEMORY;

    m_pFreeSlots = ZT_NEW uint32_t[kScanSlots];
    if (m_pFreeSlots == nullptr)
        return ZTSTD_E_OUTOFMEMORY;

    // Pass order by multiplication counts, the vertical pass weighted 4/3. The
    // counts wrap in 32 bits as they always have, so the order (and with it the
    // float results) stays the same for every size.
    const uint32_t xOps = m_pListX->CountOps();
    const uint32_t yOps = m_pListY->CountOps();
    const uint32_t costXFirst = (4u * yOps * destinationWidth) / 3u + xOps * sourceHeight;
    const uint32_t costYFirst = (4u * yOps * sourceWidth) / 3u + xOps * destinationHeight;
    m_DelayX = costXFirst > costYFirst || (costXFirst == costYFirst && sourceWidth < destinationHeight);
    // Rows of interleaved channels must fit the 32-bit element counts.
    const uint64_t maxFloats = CVectorPoD<float>::kMaxCount;
    if (static_cast<uint64_t>(sourceWidth) * channels > maxFloats ||
        static_cast<uint64_t>(destinationWidth) * channels > maxFloats)
        return ZTSTD_E_OUTOFMEMORY;
    // The rows held at once stay within 32-bit byte counts, as every buffer
    // here. Where the delayed order's rows of source width would not, the
    // horizontal pass goes first, with rows of destination width; where
    // neither fits, nothing can be done.
    const auto slotsFit = [&](uint32_t width)
    { return FitsBuffer(static_cast<uint64_t>(peakRows) * width * channels, sizeof(float)); };
    if (m_DelayX && !slotsFit(sourceWidth))
        m_DelayX = 0;
    if (!m_DelayX && !slotsFit(destinationWidth))
        return ZTSTD_E_OUTOFMEMORY;
    m_IntermediateWidth = m_DelayX ? sourceWidth : destinationWidth;
    if (m_DelayX && !m_DelayRow.Resize(m_IntermediateWidth * channels))
    {
        m_DelayX = 0;
        m_IntermediateWidth = destinationWidth;
    }
    m_IntermediateFloats = m_IntermediateWidth * channels;
    // Slot rows come in chunks of at most kSlotChunkBytes (or one row), and
    // never more than the walk holds at once: a caller that takes every ready
    // row gets exactly the rows it needs, and chunks that one resize gives
    // back fit the next one's in the heap, which keeps the memory it has had.
    const uint64_t rowBytes = static_cast<uint64_t>(m_IntermediateFloats) * sizeof(float);
    const uint64_t chunkRows = kSlotChunkBytes / rowBytes != 0 ? kSlotChunkBytes / rowBytes : 1;
    m_SlotsPerChunk = static_cast<uint32_t>(std::min<uint64_t>(chunkRows, std::max(peakRows, 1u)));
    m_Initialised = 1;
    return ZTSTD_E_SUCCESS;
}

uint32_t CResampler::TakeSlot()
{
    if (m_FreeSlotCount != 0)
        return m_pFreeSlots[--m_FreeSlotCount];
    if (m_OpenedSlots == kScanSlots)
        return kNoSlot;
    // The first slot of a chunk brings the chunk's memory; chunks never move,
    // so opening slots copies no row.
    if (m_OpenedSlots % m_SlotsPerChunk == 0)
    {
        const uint64_t bytes = static_cast<uint64_t>(m_SlotsPerChunk) * m_IntermediateFloats * sizeof(float);
        void* chunk = g_pDefaultAllocator->Alloc(bytes);
        if (chunk == nullptr)
            return kNoSlot;
        float* rows = static_cast<float*>(chunk);
        if (!m_SlotChunks.Append(&rows, 1))
        {
            g_pDefaultAllocator->Free(chunk);
            return kNoSlot;
        }
        m_SlotStorageBytes += bytes;
    }
    return m_OpenedSlots++;
}

uint32_t CResampler::PutLine(const float* row)
{
    if (!m_Initialised || m_SourceCursor >= m_SourceHeight)
        return 0;
    if (m_RowUsers[m_SourceCursor] == 0)
    {
        ++m_SourceCursor;
        return 1;
    }
    const uint32_t slot = TakeSlot();
    if (slot == kNoSlot)
        return 0;
    m_RowSlot[m_SourceCursor] = slot;
    float* slotRow = SlotRow(slot);
    if (m_DelayX)
        ztstd::MemCpy(slotRow, row, static_cast<uint64_t>(m_IntermediateFloats) * sizeof(float));
    else
        ResampleX(row, slotRow);
    ++m_SourceCursor;
    return 1;
}

CVectorPoD<float>* CResampler::GetLine()
{
    if (!m_Initialised || m_DestinationCursor >= m_DestinationHeight ||
        m_pOutputRow->GetSize() < static_cast<uint64_t>(m_DestinationWidth) * m_Channels)
        return nullptr;
    // Source rows arrive in order and stay until their last user is produced, so
    // the row at the cursor is ready once its highest contributor has arrived.
    if (m_NeedRowFor != m_DestinationCursor)
    {
        m_RowsNeeded = RowsNeededBy(m_pListY->m_Rows[m_DestinationCursor]);
        m_NeedRowFor = m_DestinationCursor;
    }
    if (m_SourceCursor < m_RowsNeeded)
        return nullptr;
    ResampleY();
    ++m_DestinationCursor;
    return m_pOutputRow;
}

void CResampler::ResampleY()
{
    float* output = m_pOutputRow->GetData();
    float* target = m_DelayX ? m_DelayRow.GetData() : output;
    const ContribRow& row = m_pListY->m_Rows[m_DestinationCursor];
    const float** rows = m_SumRows.GetData();
    float* weights = m_SumWeights.GetData();
    for (uint32_t i = 0; i < row.count; ++i)
    {
        rows[i] = SlotRow(m_RowSlot[row.first[i].position]);
        weights[i] = row.first[i].weight;
    }
    WeightedRowSum(target, rows, weights, row.count, m_IntermediateFloats);
    // Rows whose last user this was give their slots back.
    for (uint32_t i = 0; i < row.count; ++i)
    {
        const uint32_t position = row.first[i].position;
        if (--m_RowUsers[position] == 0)
        {
            m_pFreeSlots[m_FreeSlotCount++] = m_RowSlot[position];
            m_RowSlot[position] = kNoSlot;
        }
    }
    if (m_DelayX)
        ResampleX(target, output);

    ClampInterleaved(output, m_pOutputRow->GetSize(), m_Channels, m_Low, m_High);
}

void CResampler::ResampleX(const float* source, float* destination) const
{
    switch (m_Channels)
    {
    case 1:
        ResampleRowX<1>(*m_pListX, source, destination, m_DestinationWidth);
        break;
    case 2:
        ResampleRowX<2>(*m_pListX, source, destination, m_DestinationWidth);
        break;
    case 3:
        ResampleRowX<3>(*m_pListX, source, destination, m_DestinationWidth);
        break;
    default:
        ResampleRowX<4>(*m_pListX, source, destination, m_DestinationWidth);
        break;
    }
}

void CResampler::SetChannelRange(uint32_t channel, float low, float high)
{
    if (channel < kMaxChannels)
    {
        m_Low[channel] = low;
        m_High[channel] = high;
    }
}

void CResampler::WeightedRowSum(float* destination, const float* const* sources, const float* weights,
                                uint32_t count, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        __m128 w = _mm_set1_ps(weights[0]);
        __m128 low = _mm_mul_ps(w, _mm_loadu_ps(sources[0] + i));
        __m128 high = _mm_mul_ps(w, _mm_loadu_ps(sources[0] + i + 4));
        for (uint32_t j = 1; j < count; ++j)
        {
            w = _mm_set1_ps(weights[j]);
            low = _mm_add_ps(_mm_mul_ps(w, _mm_loadu_ps(sources[j] + i)), low);
            high = _mm_add_ps(_mm_mul_ps(w, _mm_loadu_ps(sources[j] + i + 4)), high);
        }
        _mm_storeu_ps(destination + i, low);
        _mm_storeu_ps(destination + i + 4, high);
    }
    for (; i + 4 <= n; i += 4)
    {
        __m128 sum = _mm_mul_ps(_mm_set1_ps(weights[0]), _mm_loadu_ps(sources[0] + i));
        for (uint32_t j = 1; j < count; ++j)
            sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(weights[j]), _mm_loadu_ps(sources[j] + i)), sum);
        _mm_storeu_ps(destination + i, sum);
    }
    for (; i < n; ++i)
    {
        float sum = weights[0] * sources[0][i];
        for (uint32_t j = 1; j < count; ++j)
            sum = weights[j] * sources[j][i] + sum;
        destination[i] = sum;
    }
}
