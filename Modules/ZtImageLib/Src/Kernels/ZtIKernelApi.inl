// Declarations of one compiled version of the kernels. Deliberately without
// an include guard: it is included once inside each per-version namespace
// (ztkernel::sse2, ztkernel::sse41), by that version's unit and by
// ZtIKernelVersions.h for callers and tests.
//
// Every operation works on a group of four blocks, one per lane, under an
// execution mask: lanes that are off keep their outputs unchanged. Values
// returned for lanes that are off are meaningless.
//
// The quantisers read all four channels of every endpoint, also when only
// three are estimated: callers zero each endpoint and qep array per
// candidate so the fourth channel is never read uninitialised.

// --- BC7 tables -------------------------------------------------------------
extern const uint32_t g_Bc7PartitionMap[128];
extern const uint32_t g_Bc7SubsetMasks[128];
extern const uint32_t g_Bc7Anchors[128];
extern const int32_t g_Bc7IndexWeights2[4];
extern const int32_t g_Bc7IndexWeights3[8];
extern const int32_t g_Bc7IndexWeights4[16];

// How a mode stores its endpoints and indices. Modes 4 and 5 hold a colour
// part and a scalar (alpha) part; the second index set is the scalar one
// unless mode 4's index selection swaps them.
enum Bc7Pbits : int32_t
{
    kBc7NoPbit,
    kBc7PbitPerEndpoint,
    kBc7PbitPerSubset,
};
struct Bc7ModeLayout
{
    int32_t subsets;
    int32_t partitionBits;      // 0 for the one-subset modes
    int32_t indexBits;          // the first index set
    int32_t secondIndexBits;    // modes 4 and 5; 0 elsewhere
    int32_t endpointBits;       // stored bits of a colour endpoint value, p-bit not counted
    int32_t scalarEndpointBits; // modes 4 and 5; 0 elsewhere
    int32_t channels;           // channels of a colour endpoint
    Bc7Pbits pbits;
};
extern const Bc7ModeLayout g_Bc7Modes[8];

// --- Endpoint estimation and partition ranking --------------------------------
// Pixels are [channel][pixel] samples; masks select pixels by bit p.
void ComputeSubsetAxis(LaneF axis[4], LaneF mean[4], const LaneF pixels[4][16], LaneI subsetMask,
                       int channelCount, LaneMask execMask);
void FitAxisEndpoints(LaneF endpoints[8], const LaneF pixels[4][16], LaneI subsetMask, int channelCount,
                      LaneMask execMask);
void ComputePixelMoments(PixelMoments* moments, const LaneF pixels[4][16], LaneI pixelMask, int channelCount,
                         LaneMask execMask);
LaneF EstimateLineFitError(LaneF covariance[10], int channelCount, LaneMask execMask);
LaneF EstimatePartitionError(const LaneF pixels[4][16], LaneI subset0Mask, const PixelMoments* blockMoments,
                             int channelCount);
void RankPartitions(const LaneF pixels[4][16], int channelCount, int partitionCount, int keepCount,
                    LaneI* keys, LaneMask execMask);
void PartialSortKeys(LaneI* keys, int total, int count, LaneMask execMask);

// --- BC7 endpoint and index quantisation --------------------------------------
void QuantizeEndpointsPbit(LaneI qep[8], const LaneF endpoints[8], int mode, int channelCount,
                           LaneMask execMask);
void QuantizeEndpointsSharedPbit(LaneI qep[8], const LaneF endpoints[8], LaneMask execMask);
void QuantizeEndpoints(LaneI* qep, const LaneF* endpoints, int mode, int channelCount, LaneMask execMask);
void DequantizeEndpoints(LaneF* endpoints, const LaneI* qep, int mode, LaneMask execMask);
LaneF QuantizeIndices(LaneI qblock[2], const LaneF pixels[4][16], int bits, const LaneF* endpoints,
                      LaneI partitionWord, int channelCount, LaneMask execMask);
void RefineEndpointsLeastSquares(LaneF endpoints[8], const LaneF pixels[4][16], int bits,
                                 const LaneI qblock[2], LaneI subsetMask, int channelCount,
                                 LaneMask execMask);

// --- Block packing and the BC6H back end -----------------------------------------
#include "ZtIKernelPackApi.inl"

#include "ZtIBc6hApi.inl"

// --- The encoders' block loops ---------------------------------------------------
#include "ZtIBc7EncodeApi.inl"

#include "ZtIBc6hEncodeApi.inl"

#include "ZtIBc1Bc3EncodeApi.inl"
