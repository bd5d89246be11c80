// CResampler: contributor lists against directly computed weights, streaming
// resizes against a slow separable reference, list sharing, the scan-slot rule,
// memory that follows the filter window, clamping and the refused inputs.
#include "Resampler/ZtIResampler.h"

#include "Support/ResampleReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

// Weight of every source sample, gathered from a contributor row.
std::vector<double> ListWeights(const ContribRow& row, uint32_t n)
{
    std::vector<double> weights(n, 0.0);
    for (uint32_t i = 0; i < row.count; ++i)
    {
        EXPECT_LT(row.first[i].position, n);
        if (row.first[i].position < n)
            weights[row.first[i].position] += row.first[i].weight;
    }
    return weights;
}

// Every row of every list sums to 1, holds only positions inside the source and
// matches the directly computed weights, for every filter, edge mode and a grid
// of sizes up and down.
TEST(Resampler, ContribListsMatchDirectWeights)
{
    const uint32_t sizes[] = {1, 2, 3, 5, 8, 13, 31, 100};
    for (uint32_t f = 0; f < ZTI_RESAMPLE_FILTER_COUNT; ++f)
    {
        const ResampleFilter& filter = ResampleFilters[f];
        for (int32_t wrap : {ZTI_WM_CLAMP, ZTI_WM_WRAP, ZTI_WM_MIRROR})
        {
            for (uint32_t n : sizes)
            {
                for (uint32_t m : sizes)
                {
                    CContribList* list = CResampler::MakeContribList(n, m, (ZTI_WRAP_MODES)wrap,
                                                                     filter.kernel, filter.support, 1.0f);
                    ASSERT_NE(list, nullptr) << filter.name << " " << n << "->" << m;
                    ASSERT_EQ(list->m_Rows.GetSize(), m);
                    uint32_t ops = 0;
                    for (uint32_t d = 0; d < m; ++d)
                    {
                        const ContribRow& row = list->m_Rows[d];
                        ops += row.count;
                        // Summed in list order in float, as the passes sum.
                        float sum = 0.0f;
                        for (uint32_t i = 0; i < row.count; ++i)
                            sum += row.first[i].weight;
                        EXPECT_NEAR(sum, 1.0f, 1e-6f)
                            << filter.name << " wrap " << wrap << " " << n << "->" << m;
                        // Box weights flip at the kernel's edge, where float and
                        // double centres may fall on different sides.
                        if (f == ZTI_RF_BOX && (n % m != 0 && m % n != 0))
                            continue;
                        const std::vector<double> expected = ReferenceWeights(n, m, d, filter, wrap);
                        const std::vector<double> actual = ListWeights(row, n);
                        for (uint32_t s = 0; s < n; ++s)
                        {
                            EXPECT_NEAR(actual[s], expected[s], 2e-5)
                                << filter.name << " wrap " << wrap << " " << n << "->" << m << " row " << d
                                << " source " << s;
                        }
                    }
                    EXPECT_EQ(list->CountOps(), ops);
                    delete list;
                }
            }
        }
    }
}

TEST(Resampler, BoxFourToOneAveragesEvenly)
{
    CContribList* list = CResampler::MakeContribList(4, 1, ZTI_WM_CLAMP, BoxFilter, 0.5f, 1.0f);
    ASSERT_NE(list, nullptr);
    const ContribRow& row = list->m_Rows[0];
    ASSERT_EQ(row.count, 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(row.first[i].position, i);
        EXPECT_EQ(row.first[i].weight, 0.25f);
    }
    // Six window entries were reserved (-1 to 4); the zero weights at both ends
    // are dropped.
    EXPECT_EQ(list->m_Pool.GetSize(), 6u);
    delete list;
}

// Runs a resampler over a whole single-channel image, feeding rows and taking
// every destination row as soon as it is ready. Fails the test when PutLine
// refuses a row or not every destination row came out.
std::vector<float> RunResampler(CResampler& resampler, const std::vector<float>& source, uint32_t sourceWidth,
                                uint32_t sourceHeight, uint32_t destinationWidth, uint32_t destinationHeight)
{
    std::vector<float> result;
    for (uint32_t y = 0; y < sourceHeight; ++y)
    {
        EXPECT_EQ(resampler.PutLine(source.data() + (size_t)y * sourceWidth), 1u) << "row " << y;
        while (CVectorPoD<float>* row = resampler.GetLine())
            result.insert(result.end(), row->GetData(), row->GetData() + destinationWidth);
    }
    EXPECT_EQ(result.size(), (size_t)destinationWidth * destinationHeight);
    EXPECT_EQ(resampler.GetLine(), nullptr);
    return result;
}

std::vector<float> RandomImage(uint32_t width, uint32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> image((size_t)width * height);
    for (float& v : image)
        v = value(random);
    return image;
}

struct ResizeCase
{
    uint32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight;
    uint32_t filter;
    int32_t wrap;
};

// Streaming resizes in both pass orders against the separable sum computed
// directly in double.
TEST(Resampler, ResizeMatchesDirectReference)
{
    const ResizeCase cases[] = {
        {13, 9, 5, 17, ZTI_RF_LANCZOS3, ZTI_WM_CLAMP},  {16, 16, 7, 7, ZTI_RF_KAISER, ZTI_WM_WRAP},
        {1, 1, 4, 3, ZTI_RF_MITCHELL, ZTI_WM_MIRROR},   {9, 6, 1, 1, ZTI_RF_CATROM, ZTI_WM_CLAMP},
        {8, 8, 4, 4, ZTI_RF_BOX, ZTI_WM_CLAMP},         {7, 5, 14, 10, ZTI_RF_TENT, ZTI_WM_MIRROR},
        {3, 11, 6, 4, ZTI_RF_GAUSSIAN, ZTI_WM_WRAP},    {40, 3, 9, 30, ZTI_RF_BLACKMAN, ZTI_WM_CLAMP},
        {5, 64, 5, 3, ZTI_RF_LANCZOS12, ZTI_WM_MIRROR}, {10, 10, 10, 10, ZTI_RF_LANCZOS2, ZTI_WM_CLAMP},
    };
    for (const ResizeCase& c : cases)
    {
        const ResampleFilter& filter = ResampleFilters[c.filter];
        const std::vector<float> source = RandomImage(c.sourceWidth, c.sourceHeight, c.filter * 7 + c.wrap);
        CVectorPoD<float> outputRow;
        ASSERT_EQ(outputRow.Resize(c.destinationWidth), 1u);
        CResampler resampler;
        ASSERT_EQ(resampler.Init(c.sourceWidth, c.sourceHeight, c.destinationWidth, c.destinationHeight,
                                 (ZTI_WRAP_MODES)c.wrap, 0.0f, 1.0f, filter.name, nullptr, nullptr, 1.0f,
                                 1.0f, &outputRow),
                  ZTSTD_E_SUCCESS);
        const std::vector<float> result = RunResampler(resampler, source, c.sourceWidth, c.sourceHeight,
                                                       c.destinationWidth, c.destinationHeight);
        ASSERT_EQ(result.size(), (size_t)c.destinationWidth * c.destinationHeight);
        const std::vector<double> expected =
            ReferenceResize(std::vector<double>(source.begin(), source.end()), c.sourceWidth, c.sourceHeight,
                            c.destinationWidth, c.destinationHeight, c.filter, c.wrap);
        for (size_t i = 0; i < result.size(); ++i)
        {
            EXPECT_NEAR(result[i], std::fmin(std::fmax(expected[i], 0.0), 1.0), 2e-5)
                << filter.name << " " << c.sourceWidth << "x" << c.sourceHeight << "->" << c.destinationWidth
                << "x" << c.destinationHeight << " at " << i % c.destinationWidth << ","
                << i / c.destinationWidth;
        }
    }
}

TEST(Resampler, BoxAtTheSameSizeIsTheIdentity)
{
    const std::vector<float> source = RandomImage(37, 23, 1);
    CVectorPoD<float> outputRow;
    ASSERT_EQ(outputRow.Resize(37), 1u);
    CResampler resampler;
    ASSERT_EQ(resampler.Init(37, 23, 37, 23, ZTI_WM_CLAMP, 0.0f, 1.0f, "box", nullptr, nullptr, 1.0f, 1.0f,
                             &outputRow),
              ZTSTD_E_SUCCESS);
    EXPECT_EQ(RunResampler(resampler, source, 37, 23, 37, 23), source);
}

// The channels of an image share one set of lists; a square resize shares one
// list between the axes. Each list is deleted once by its owner (the sanitizer
// build reports a double or missing delete).
TEST(Resampler, SharedListsGiveTheSameResultAndAreDeletedOnce)
{
    const std::vector<float> source = RandomImage(24, 24, 2);
    CVectorPoD<float> outputRow;
    ASSERT_EQ(outputRow.Resize(10), 1u);
    std::vector<float> first, second;
    {
        CResampler owner;
        ASSERT_EQ(owner.Init(24, 24, 10, 10, ZTI_WM_CLAMP, 0.0f, 1.0f, "lanczos3", nullptr, nullptr, 1.0f,
                             1.0f, &outputRow),
                  ZTSTD_E_SUCCESS);
        EXPECT_EQ(owner.GetContribListX(), owner.GetContribListY());
        CResampler borrower;
        ASSERT_EQ(borrower.Init(24, 24, 10, 10, ZTI_WM_CLAMP, 0.0f, 1.0f, "lanczos3", owner.GetContribListX(),
                                owner.GetContribListY(), 1.0f, 1.0f, &outputRow),
                  ZTSTD_E_SUCCESS);
        first = RunResampler(owner, source, 24, 24, 10, 10);
        second = RunResampler(borrower, source, 24, 24, 10, 10);
    }
    EXPECT_EQ(first, second);

    // Different filter scales per axis build two lists.
    CResampler separate;
    ASSERT_EQ(separate.Init(24, 24, 10, 10, ZTI_WM_CLAMP, 0.0f, 1.0f, "lanczos3", nullptr, nullptr, 1.0f,
                            2.0f, &outputRow),
              ZTSTD_E_SUCCESS);
    EXPECT_NE(separate.GetContribListX(), separate.GetContribListY());
}

// A narrowed box that reads only source row 2 of 4: the other rows are skipped
// without being stored.
TEST(Resampler, RowsNoDestinationNeedsAreSkipped)
{
    const std::vector<float> source = {0.1f, 0.2f, 0.3f, 0.4f};
    CVectorPoD<float> outputRow;
    ASSERT_EQ(outputRow.Resize(1), 1u);
    CResampler resampler;
    ASSERT_EQ(
        resampler.Init(1, 4, 1, 1, ZTI_WM_CLAMP, 0.0f, 1.0f, "box", nullptr, nullptr, 1.0f, 4.0f, &outputRow),
        ZTSTD_E_SUCCESS);
    EXPECT_EQ(resampler.PutLine(&source[0]), 1u);
    EXPECT_EQ(resampler.PutLine(&source[1]), 1u);
    EXPECT_EQ(resampler.GetSlotStorageBytes(), 0u);
    EXPECT_EQ(resampler.PutLine(&source[2]), 1u);
    CVectorPoD<float>* row = resampler.GetLine();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)[0], 0.3f);
    EXPECT_EQ(resampler.PutLine(&source[3]), 1u);
    EXPECT_EQ(resampler.GetLine(), nullptr);
    EXPECT_EQ(resampler.PutLine(&source[3]), 0u) << "all source rows were given";
}

// The scan slots hold 16,384 source rows. Init refuses a resize whose windows
// would need more held at once, by the rule of CanResampleRows, and a resize
// either rule accepts streams every row through. The cases are the edges where
// streaming ran out of slots: a window just within or beyond them, the edge
// modes (wrap holds the top rows until the bottom ones have come), and filters
// whose window at a mip level straddles the limit.
TEST(Resampler, WindowsBeyondTheScanSlotsAreRefusedAtSetUp)
{
    struct WindowCase
    {
        const char* name;
        uint32_t sourceHeight, destinationHeight;
        int32_t filter;
        ZTI_WRAP_MODES wrap;
        bool fits;
    };
    const WindowCase cases[] = {
        {"every row of 16384 at once", 16384, 1, ZTI_RF_BOX, ZTI_WM_CLAMP, true},
        {"every row of 16385 at once", 16385, 1, ZTI_RF_BOX, ZTI_WM_CLAMP, false},
        {"box halves of 16384 rows each", 32768, 2, ZTI_RF_BOX, ZTI_WM_CLAMP, true},
        {"kaiser level 11 of 16385 rows", 16385, 8, ZTI_RF_KAISER, ZTI_WM_CLAMP, true},
        {"kaiser level 12 of 16385 rows", 16385, 4, ZTI_RF_KAISER, ZTI_WM_CLAMP, false},
        {"mirror like clamp", 16385, 8, ZTI_RF_KAISER, ZTI_WM_MIRROR, true},
        {"wrap holds the top rows to the end", 16385, 8192, ZTI_RF_KAISER, ZTI_WM_WRAP, false},
        {"box windows do not wrap at level 1", 16385, 8192, ZTI_RF_BOX, ZTI_WM_WRAP, true},
        {"tent level 13 of 20000 rows", 20000, 2, ZTI_RF_TENT, ZTI_WM_CLAMP, true},
        {"tent level 14 of 20000 rows", 20000, 1, ZTI_RF_TENT, ZTI_WM_CLAMP, false},
        {"lanczos64 level 7 of 20000 rows", 20000, 156, ZTI_RF_LANCZOS64, ZTI_WM_CLAMP, true},
        {"lanczos64 level 8 of 20000 rows", 20000, 78, ZTI_RF_LANCZOS64, ZTI_WM_CLAMP, false},
        {"one row fewer", 65537, 65536, ZTI_RF_KAISER, ZTI_WM_CLAMP, true},
        {"one row more, wrapped", 16385, 16386, ZTI_RF_KAISER, ZTI_WM_WRAP, false},
    };
    const float value = 0.5f;
    for (const WindowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CResampler::CanResampleRows(c.sourceHeight, c.destinationHeight, c.filter, c.wrap, 1.0f),
                  c.fits);
        CVectorPoD<float> outputRow;
        ASSERT_EQ(outputRow.Resize(1), 1u);
        CResampler resampler;
        const ZTSTD_ERRORS result =
            resampler.Init(1, c.sourceHeight, 1, c.destinationHeight, c.wrap, 0.0f, 1.0f,
                           ResampleFilterNames[c.filter], nullptr, nullptr, 1.0f, 1.0f, &outputRow);
        ASSERT_EQ(result, c.fits ? ZTSTD_E_SUCCESS : ZTSTD_E_NOTSUPPORTED);
        if (!c.fits)
            continue;
        uint32_t rows = 0;
        for (uint32_t y = 0; y < c.sourceHeight; ++y)
        {
            ASSERT_EQ(resampler.PutLine(&value), 1u) << "source row " << y;
            while (resampler.GetLine() != nullptr)
                ++rows;
        }
        EXPECT_EQ(rows, c.destinationHeight);
    }
}

// The exact rule: the vertical list built and walked.
bool WalkFits(uint32_t sourceHeight, uint32_t destinationHeight, int32_t filter, ZTI_WRAP_MODES wrap,
              uint32_t slots)
{
    const ResampleFilter& chosen = ResampleFilters[filter];
    CContribList* list = CResampler::MakeContribList(sourceHeight, destinationHeight, wrap, chosen.kernel,
                                                     chosen.support, 1.0f);
    uint32_t peak = 0;
    const bool fits =
        list != nullptr && CResampler::FindPeakRowsHeld(*list, sourceHeight, peak) && peak <= slots;
    delete list;
    return fits;
}

// The decision before decoding, which looks at a few windows only, gives what
// the walk of the whole vertical list gives, for every filter and edge mode
// (7 acts as clamp) over heights just above a window of 64 slots and
// destinations at each mip level and where the windows span about 64 rows.
TEST(Resampler, RowWindowDecisionAgreesWithTheWalk)
{
    constexpr uint32_t kSlots = 64;
    const uint32_t heights[] = {65, 66, 97, 128, 129, 191, 256, 300, 383, 512, 517};
    uint32_t cases = 0, fitting = 0;
    for (int32_t filter = 0; filter < int32_t(ZTI_RESAMPLE_FILTER_COUNT); ++filter)
    {
        const double support = ResampleFilters[filter].support;
        for (int32_t wrap : {0, 1, 2, 7})
        {
            for (uint32_t n : heights)
            {
                std::vector<uint32_t> destinations;
                for (uint32_t k = 0; k < 12; ++k)
                    destinations.push_back(std::max(n >> k, 1u));
                // Destinations whose windows span about the slots.
                const double edge = n * 2.0 * support / kSlots;
                for (int32_t d = -3; d <= 3; ++d)
                {
                    if (edge + d >= 1.0)
                        destinations.push_back(uint32_t(edge + d));
                }
                destinations.push_back(n + 1);
                for (uint32_t m : destinations)
                {
                    const ZTI_WRAP_MODES mode = static_cast<ZTI_WRAP_MODES>(wrap);
                    const bool walk = WalkFits(n, m, filter, mode, kSlots);
                    ASSERT_EQ(CResampler::CanResampleRows(n, m, filter, mode, 1.0f, kSlots), walk)
                        << ResampleFilterNames[filter] << " wrap " << wrap << ": " << n << " to " << m;
                    ++cases;
                    fitting += walk;
                }
            }
        }
    }
    // Both answers come up often.
    EXPECT_GT(fitting, cases / 5);
    EXPECT_LT(fitting, cases - cases / 5);
}

// With the real slots, Init and the decision agree at the heights around
// them: every filter and edge mode from 16,383, 16,384 and 16,385 rows to
// level 1 and to the mip levels around the one whose window spans the slots.
TEST(Resampler, InitAndTheDecisionAgreeAroundTheSlots)
{
    for (int32_t filter = 0; filter < int32_t(ZTI_RESAMPLE_FILTER_COUNT); ++filter)
    {
        const uint32_t edge = uint32_t(
            std::lround(std::log2(CResampler::kScanSlots / (2.0 * ResampleFilters[filter].support))));
        for (int32_t wrap : {ZTI_WM_CLAMP, ZTI_WM_WRAP, ZTI_WM_MIRROR})
        {
            for (uint32_t n : {16383u, 16384u, 16385u})
            {
                for (uint32_t k : {1u, edge - 1, edge, edge + 1})
                {
                    const uint32_t m = std::max(n >> k, 1u);
                    const ZTI_WRAP_MODES mode = static_cast<ZTI_WRAP_MODES>(wrap);
                    CVectorPoD<float> outputRow;
                    ASSERT_EQ(outputRow.Resize(1), 1u);
                    CResampler resampler;
                    const ZTSTD_ERRORS result =
                        resampler.Init(1, n, 1, m, mode, 0.0f, 1.0f, ResampleFilterNames[filter], nullptr,
                                       nullptr, 1.0f, 1.0f, &outputRow);
                    ASSERT_TRUE(result == ZTSTD_E_SUCCESS || result == ZTSTD_E_NOTSUPPORTED);
                    EXPECT_EQ(CResampler::CanResampleRows(n, m, filter, mode, 1.0f),
                              result == ZTSTD_E_SUCCESS)
                        << ResampleFilterNames[filter] << " wrap " << wrap << ": " << n << " to " << m;
                    if (n <= CResampler::kScanSlots)
                    {
                        EXPECT_EQ(result, ZTSTD_E_SUCCESS);
                    }
                }
            }
        }
    }
}

// A caller that does not take the rows that are ready still runs out of slots.
TEST(Resampler, RowsNotTakenFillTheScanSlots)
{
    CVectorPoD<float> outputRow;
    ASSERT_EQ(outputRow.Resize(1), 1u);
    CResampler resampler;
    ASSERT_EQ(resampler.Init(1, 32768, 1, 16384, ZTI_WM_CLAMP, 0.0f, 1.0f, "box", nullptr, nullptr, 1.0f,
                             1.0f, &outputRow),
              ZTSTD_E_SUCCESS);
    const float value = 0.5f;
    for (uint32_t y = 0; y < CResampler::kScanSlots; ++y)
        ASSERT_EQ(resampler.PutLine(&value), 1u);
    EXPECT_EQ(resampler.PutLine(&value), 0u);
}

// Resizes that Init would refuse for other reasons are refused too, without
// building anything for them.
TEST(Resampler, CanResampleRowsRefusesWhatInitRefuses)
{
    EXPECT_FALSE(CResampler::CanResampleRows(100, 10, ZTI_RESAMPLE_FILTER_COUNT, ZTI_WM_CLAMP, 1.0f));
    EXPECT_FALSE(CResampler::CanResampleRows(100, 10, -1, ZTI_WM_CLAMP, 1.0f));
    EXPECT_FALSE(CResampler::CanResampleRows(0, 10, ZTI_RF_BOX, ZTI_WM_CLAMP, 1.0f));
    EXPECT_FALSE(CResampler::CanResampleRows(100, 0, ZTI_RF_BOX, ZTI_WM_CLAMP, 1.0f));
    EXPECT_FALSE(CResampler::CanResampleRows(100, 10, ZTI_RF_BOX, ZTI_WM_CLAMP, 0.0f));
    EXPECT_FALSE(CResampler::CanResampleRows(100, 0x20000000u, ZTI_RF_BOX, ZTI_WM_CLAMP, 1.0f));
    EXPECT_TRUE(CResampler::CanResampleRows(100, 10, ZTI_RF_LANCZOS64, ZTI_WM_WRAP, 1.0f));
}

// Freed slots are reused, so a tall image needs row memory for the filter
// window only, not for every source row.
TEST(Resampler, SlotMemoryFollowsTheWindow)
{
    const uint32_t width = 64, height = 8192;
    const std::vector<float> source = RandomImage(width, height, 3);
    for (uint32_t destinationHeight : {4096u, 8192u, 12000u})
    {
        CVectorPoD<float> outputRow;
        ASSERT_EQ(outputRow.Resize(width), 1u);
        CResampler resampler;
        ASSERT_EQ(resampler.Init(width, height, width, destinationHeight, ZTI_WM_CLAMP, 0.0f, 1.0f,
                                 "lanczos3", nullptr, nullptr, 1.0f, 1.0f, &outputRow),
                  ZTSTD_E_SUCCESS);
        RunResampler(resampler, source, width, height, width, destinationHeight);
        EXPECT_LE(resampler.GetSlotStorageBytes(), 64u * width * sizeof(float)) << destinationHeight;
        EXPECT_GT(resampler.GetSlotStorageBytes(), 0u);
    }
}

// Rows of 16 MiB (a million RGBA pixels) fill a chunk of slot rows with
// four, so a vertical Lanczos3 halving holds its rows in several chunks: every
// sample (the rows are kept at their width, one weight of 1 each) comes out
// as the same column resized alone, in one chunk.
TEST(Resampler, SlotRowsInSeveralChunksResampleAsInOne)
{
    constexpr uint32_t kChannels = 4, kHeight = 32;
    const uint32_t wide = uint32_t(CResampler::kSlotChunkBytes / sizeof(float) / kChannels / 4);
    const std::vector<float> column = RandomImage(1, kHeight, 11);
    // Resizes rows of width pixels whose samples all hold column's value;
    // keeps every row's sampled values and the storage its slots took.
    const auto resize = [&](uint32_t width, uint64_t& slotBytes)
    {
        const uint32_t floats = width * kChannels;
        CVectorPoD<float> outputRow;
        EXPECT_EQ(outputRow.Resize(floats), 1u);
        CResampler resampler;
        EXPECT_EQ(resampler.Init(width, kHeight, width, kHeight / 2, ZTI_WM_CLAMP, 0.0f, 1.0f, "lanczos3",
                                 nullptr, nullptr, 1.0f, 1.0f, &outputRow, kChannels),
                  ZTSTD_E_SUCCESS);
        std::vector<std::vector<float>> result;
        std::vector<float> row(floats);
        for (uint32_t y = 0; y < kHeight; ++y)
        {
            std::fill(row.begin(), row.end(), column[y]);
            EXPECT_EQ(resampler.PutLine(row.data()), 1u) << "row " << y;
            while (CVectorPoD<float>* out = resampler.GetLine())
            {
                std::vector<float> kept;
                for (uint32_t i = 0; i < floats; i += 65537)
                    kept.push_back((*out)[i]);
                kept.push_back((*out)[floats - 1]);
                result.push_back(kept);
            }
        }
        slotBytes = resampler.GetSlotStorageBytes();
        return result;
    };
    uint64_t narrowBytes = 0, wideBytes = 0;
    const std::vector<std::vector<float>> expected = resize(1, narrowBytes);
    const std::vector<std::vector<float>> result = resize(wide, wideBytes);
    EXPECT_GT(wideBytes, 2 * CResampler::kSlotChunkBytes);
    ASSERT_EQ(expected.size(), kHeight / 2);
    ASSERT_EQ(result.size(), kHeight / 2);
    for (uint32_t y = 0; y < kHeight / 2; ++y)
    {
        for (float value : result[y])
            ASSERT_EQ(value, expected[y][0]) << "row " << y;
    }
}

// Level 12 of a 16,384 x 16,384 RGBA image: every one of the 16,384 source
// rows is held at once. The pass order chosen by the operation counts (which
// wrap in 32 bits there) would hold rows of source width, 4 GiB for all of
// them, beyond what one buffer holds; the horizontal pass goes first instead
// and the rows held are 4 pixels wide.
TEST(Resampler, EveryRowOfAWideImageIsHeldAtDestinationWidth)
{
    constexpr uint32_t kSide = CResampler::kScanSlots, kLevel = 4, kChannels = 4;
    const std::vector<float> row(size_t(kSide) * kChannels, 0.25f);
    CVectorPoD<float> outputRow;
    ASSERT_EQ(outputRow.Resize(kLevel * kChannels), 1u);
    CResampler resampler;
    ASSERT_EQ(resampler.Init(kSide, kSide, kLevel, kLevel, ZTI_WM_CLAMP, 0.0f, 1.0f, "kaiser", nullptr,
                             nullptr, 1.0f, 1.0f, &outputRow, kChannels),
              ZTSTD_E_SUCCESS);
    uint32_t rows = 0;
    for (uint32_t y = 0; y < kSide; ++y)
    {
        ASSERT_EQ(resampler.PutLine(row.data()), 1u) << "source row " << y;
        for (CVectorPoD<float>* out = resampler.GetLine(); out != nullptr; out = resampler.GetLine(), ++rows)
        {
            for (float value : *out)
                ASSERT_NEAR(value, 0.25f, 1e-5f);
        }
    }
    EXPECT_EQ(rows, kLevel);
    EXPECT_LE(resampler.GetSlotStorageBytes(), uint64_t(kSide) * kLevel * kChannels * sizeof(float));
}

// Positions past 65536 keep their full value: each output sample of a
// 70000-sample ramp is the mean of its own block.
TEST(Resampler, LongAxesMapToTheRightSamples)
{
    const uint32_t width = 70000;
    std::vector<float> source(width);
    for (uint32_t x = 0; x < width; ++x)
        source[x] = (float)(x / 10000) / 8.0f;
    CVectorPoD<float> outputRow;
    ASSERT_EQ(outputRow.Resize(7), 1u);
    CResampler resampler;
    ASSERT_EQ(resampler.Init(width, 1, 7, 1, ZTI_WM_CLAMP, 0.0f, 1.0f, "box", nullptr, nullptr, 1.0f, 1.0f,
                             &outputRow),
              ZTSTD_E_SUCCESS);
    const std::vector<float> result = RunResampler(resampler, source, width, 1, 7, 1);
    ASSERT_EQ(result.size(), 7u);
    for (uint32_t x = 0; x < 7; ++x)
        EXPECT_NEAR(result[x], (float)x / 8.0f, 2e-4f) << x;
    const ContribRow& last = resampler.GetContribListX()->m_Rows[6];
    EXPECT_EQ(last.first[last.count - 1].position, width - 1);
}

TEST(Resampler, ClampsToTheRangeUnlessItIsEmpty)
{
    const float source[] = {NAN, -1.0f, 2.0f, 0.25f};
    struct Case
    {
        float low, high;
        float expected[4];
    };
    const Case cases[] = {
        {0.0f, 1.0f, {0.0f, 0.0f, 1.0f, 0.25f}},
        {0.0f, INFINITY, {0.0f, 0.0f, 2.0f, 0.25f}},
        {0.5f, 0.5f, {NAN, -1.0f, 2.0f, 0.25f}},
    };
    for (const Case& c : cases)
    {
        CVectorPoD<float> outputRow;
        ASSERT_EQ(outputRow.Resize(4), 1u);
        CResampler resampler;
        ASSERT_EQ(resampler.Init(4, 1, 4, 1, ZTI_WM_CLAMP, c.low, c.high, "box", nullptr, nullptr, 1.0f, 1.0f,
                                 &outputRow),
                  ZTSTD_E_SUCCESS);
        ASSERT_EQ(resampler.PutLine(source), 1u);
        CVectorPoD<float>* row = resampler.GetLine();
        ASSERT_NE(row, nullptr);
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan((*row)[i]));
            else
                EXPECT_EQ((*row)[i], c.expected[i]) << "low " << c.low << " high " << c.high << " at " << i;
        }
    }
}

TEST(Resampler, RefusesSizesOfZeroUnknownFiltersAndBadScales)
{
    struct Case
    {
        uint32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight;
        const char* filter;
        float scaleX, scaleY;
    };
    const Case cases[] = {
        {0, 4, 2, 2, "box", 1.0f, 1.0f},     {4, 0, 2, 2, "box", 1.0f, 1.0f},
        {4, 4, 0, 2, "box", 1.0f, 1.0f},     {4, 4, 2, 0, "box", 1.0f, 1.0f},
        {4, 4, 2, 2, "nearest", 1.0f, 1.0f}, {4, 4, 2, 2, "Box", 1.0f, 1.0f},
        {4, 4, 2, 2, "box", 0.0f, 1.0f},     {4, 4, 2, 2, "box", 1.0f, NAN},
        {4, 4, 2, 2, "box", -1.0f, -1.0f},   {4, 4, 2, 2, "box", INFINITY, 1.0f},
    };
    for (const Case& c : cases)
    {
        for (int32_t wrap : {ZTI_WM_CLAMP, ZTI_WM_WRAP, ZTI_WM_MIRROR})
        {
            CVectorPoD<float> outputRow;
            ASSERT_EQ(outputRow.Resize(4), 1u);
            CResampler resampler;
            EXPECT_EQ(resampler.Init(c.sourceWidth, c.sourceHeight, c.destinationWidth, c.destinationHeight,
                                     (ZTI_WRAP_MODES)wrap, 0.0f, 1.0f, c.filter, nullptr, nullptr, c.scaleX,
                                     c.scaleY, &outputRow),
                      ZTSTD_E_INTERNALERROR)
                << c.sourceWidth << "x" << c.sourceHeight << "->" << c.destinationWidth << "x"
                << c.destinationHeight << " " << c.filter;
            const float value = 0.5f;
            EXPECT_EQ(resampler.PutLine(&value), 0u);
            EXPECT_EQ(resampler.GetLine(), nullptr);
        }
    }
    for (int32_t wrap : {ZTI_WM_CLAMP, ZTI_WM_WRAP, ZTI_WM_MIRROR})
    {
        EXPECT_EQ(CResampler::MakeContribList(0, 4, (ZTI_WRAP_MODES)wrap, BoxFilter, 0.5f, 1.0f), nullptr);
        EXPECT_EQ(CResampler::MakeContribList(4, 0, (ZTI_WRAP_MODES)wrap, BoxFilter, 0.5f, 1.0f), nullptr);
    }
}

// Two windows of 2^31 + 1 entries each: the pool size is counted in 64 bits and
// refused before any memory is taken, instead of wrapping to a tiny pool.
TEST(Resampler, RefusesPoolsBeyondThe32BitCount)
{
    EXPECT_EQ(CResampler::MakeContribList(1u << 25, 2, ZTI_WM_CLAMP, Lanczos64Filter, 64.0f, 1.0f), nullptr);
}

// Every per-sample and per-row record stays within 32-bit byte counts: 16
// bytes of contributor row per destination sample, 4 of row count per source
// row, 4 per value of a source or output row. Init refuses the rest before
// it builds anything.
TEST(Resampler, SizesBeyondTheBufferLimitsAreRefused)
{
    struct Case
    {
        uint32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight, channels;
        bool fits;
    };
    const uint32_t rowLimit = 0xFFFFFFFFu / 16; // destination samples of one axis
    const Case cases[] = {
        {1, 1, rowLimit, 1, 1, true},    {1, 1, rowLimit + 1, 1, 1, false}, {1, 1, 1, rowLimit + 1, 1, false},
        {1, 0x3FFFFFFF, 1, 1, 1, true},  {1, 0x40000000, 1, 1, 1, false},   {0x3FFFFFFF, 1, 1, 1, 1, true},
        {0x40000000, 1, 1, 1, 1, false}, {0x10000000, 1, 1, 1, 4, false},   {0x0FFFFFFF, 1, 1, 1, 4, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CResampler::FitsLimits(c.sourceWidth, c.sourceHeight, c.destinationWidth,
                                         c.destinationHeight, c.channels),
                  c.fits)
            << c.sourceWidth << "x" << c.sourceHeight << "->" << c.destinationWidth << "x"
            << c.destinationHeight << " channels " << c.channels;
    }
    CVectorPoD<float> outputRow;
    ASSERT_EQ(outputRow.Resize(1), 1u);
    CResampler resampler;
    EXPECT_EQ(resampler.Init(1, 1, rowLimit + 1, 1, ZTI_WM_CLAMP, 0.0f, 1.0f, "box", nullptr, nullptr, 1.0f,
                             1.0f, &outputRow),
              ZTSTD_E_INTERNALERROR);
    EXPECT_EQ(resampler.GetContribListX(), nullptr);
}

// A borrowed list made for other sizes would index outside the rows.
TEST(Resampler, RefusesBorrowedListsOfOtherSizes)
{
    CVectorPoD<float> outputRow;
    ASSERT_EQ(outputRow.Resize(4), 1u);
    CResampler owner;
    ASSERT_EQ(
        owner.Init(8, 8, 4, 4, ZTI_WM_CLAMP, 0.0f, 1.0f, "box", nullptr, nullptr, 1.0f, 1.0f, &outputRow),
        ZTSTD_E_SUCCESS);
    CResampler shorter;
    EXPECT_EQ(shorter.Init(8, 6, 4, 4, ZTI_WM_CLAMP, 0.0f, 1.0f, "box", owner.GetContribListX(),
                           owner.GetContribListY(), 1.0f, 1.0f, &outputRow),
              ZTSTD_E_INTERNALERROR);
    CResampler narrower;
    EXPECT_EQ(narrower.Init(6, 8, 4, 4, ZTI_WM_CLAMP, 0.0f, 1.0f, "box", owner.GetContribListX(),
                            owner.GetContribListY(), 1.0f, 1.0f, &outputRow),
              ZTSTD_E_INTERNALERROR);
}

// The vertical sum works in register-sized pieces; every element must still be
// the product of the first row plus each further product in order.
TEST(Resampler, WeightedRowSumKeepsTheOrderOfEveryElement)
{
    for (uint32_t n = 0; n <= 21; ++n)
    {
        for (uint32_t count : {1u, 2u, 5u, 13u})
        {
            std::vector<std::vector<float>> rows;
            std::vector<const float*> sources;
            std::vector<float> weights;
            for (uint32_t j = 0; j < count; ++j)
            {
                rows.push_back(RandomImage(n, 1, n * 31 + j));
                weights.push_back(0.3f - 0.17f * (float)j);
            }
            for (const std::vector<float>& row : rows)
                sources.push_back(row.data());
            std::vector<float> sum(n + 1, -7.0f);
            CResampler::WeightedRowSum(sum.data(), sources.data(), weights.data(), count, n);
            for (uint32_t i = 0; i < n; ++i)
            {
                float expected = weights[0] * rows[0][i];
                for (uint32_t j = 1; j < count; ++j)
                    expected = weights[j] * rows[j][i] + expected;
                EXPECT_EQ(sum[i], expected) << "n " << n << " count " << count << " at " << i;
            }
            EXPECT_EQ(sum[n], -7.0f) << "nothing written past n";
        }
    }
}

// Four channels interleaved in one resampler give exactly the values of one
// resampler per channel, in both pass orders and with a clamp range per channel.
TEST(Resampler, InterleavedChannelsEqualSeparateResamplers)
{
    const ResizeCase cases[] = {
        {19, 13, 7, 5, ZTI_RF_KAISER, ZTI_WM_CLAMP},
        {6, 9, 17, 20, ZTI_RF_LANCZOS3, ZTI_WM_MIRROR},
        {10, 10, 3, 3, ZTI_RF_CATROM, ZTI_WM_WRAP},
    };
    const float highs[4] = {1.0f, INFINITY, 1.0f, 0.0f};
    for (const ResizeCase& c : cases)
    {
        for (uint32_t channels = 1; channels <= 4; ++channels)
        {
            std::vector<float> planes[4];
            std::vector<float> interleaved((size_t)c.sourceWidth * c.sourceHeight * channels);
            for (uint32_t l = 0; l < channels; ++l)
            {
                planes[l] = RandomImage(c.sourceWidth, c.sourceHeight, 40 + l);
                for (float& v : planes[l])
                    v = v * 3.0f - 1.0f;
                for (size_t i = 0; i < planes[l].size(); ++i)
                    interleaved[i * channels + l] = planes[l][i];
            }
            CVectorPoD<float> outputRow;
            ASSERT_EQ(outputRow.Resize(c.destinationWidth * channels), 1u);
            CResampler together;
            ASSERT_EQ(together.Init(c.sourceWidth, c.sourceHeight, c.destinationWidth, c.destinationHeight,
                                    (ZTI_WRAP_MODES)c.wrap, 0.0f, 1.0f, ResampleFilterNames[c.filter],
                                    nullptr, nullptr, 1.0f, 1.0f, &outputRow, channels),
                      ZTSTD_E_SUCCESS);
            for (uint32_t l = 0; l < channels; ++l)
                together.SetChannelRange(l, 0.0f, highs[l]);
            const std::vector<float> joint =
                RunResampler(together, interleaved, c.sourceWidth * channels, c.sourceHeight,
                             c.destinationWidth * channels, c.destinationHeight);
            for (uint32_t l = 0; l < channels; ++l)
            {
                CVectorPoD<float> singleRow;
                ASSERT_EQ(singleRow.Resize(c.destinationWidth), 1u);
                CResampler alone;
                ASSERT_EQ(alone.Init(c.sourceWidth, c.sourceHeight, c.destinationWidth, c.destinationHeight,
                                     (ZTI_WRAP_MODES)c.wrap, 0.0f, highs[l], ResampleFilterNames[c.filter],
                                     nullptr, nullptr, 1.0f, 1.0f, &singleRow),
                          ZTSTD_E_SUCCESS);
                const std::vector<float> single = RunResampler(
                    alone, planes[l], c.sourceWidth, c.sourceHeight, c.destinationWidth, c.destinationHeight);
                ASSERT_EQ(single.size() * channels, joint.size());
                for (size_t i = 0; i < single.size(); ++i)
                {
                    const float value = joint[i * channels + l];
                    EXPECT_TRUE(value == single[i] || (std::isnan(value) && std::isnan(single[i])))
                        << ResampleFilterNames[c.filter] << " channels " << channels << " lane " << l
                        << " at " << i << ": " << value << " vs " << single[i];
                }
            }
        }
    }
}

} // namespace
