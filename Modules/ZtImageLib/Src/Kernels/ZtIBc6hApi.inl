// Declarations of the BC6H back end of one compiled version of the kernels
// (included by ZtIKernelApi.inl inside the version's namespace): the working
// record of the BC6H search, endpoint quantisation into a mode's precision
// and value window, and the bit-exact packing of the 14 modes of the
// unsigned format (modes 0..13 here are the published modes 1..14). Takes
// Bc6hSettings and the lane types of ZtIKernelTypes.h.

// Working record of the BC6H search for one group of four blocks.
struct Bc6hBlockState
{
    // Samples [channel][pixel], channel 3 always 0: the half-float bit
    // pattern scaled by 64/31. First, so the shared BC7 operations can read
    // the samples through the record.
    LaneF pixels[4][16];
    LaneF bestError;   // error of the block in bestData; +infinity before the first encoding
    LaneI bestData[5]; // finished block: words 0..3 the 128 bits, word 4 the bit writer's overflow
    LaneF channelMin[3];
    LaneF channelMax[3];
    LaneF maxSpan;        // largest of the three channel ranges
    LaneI maxSpanChannel; // channel (0..2) of maxSpan
    LaneI mode;           // BC6H mode (0..13) of the candidate being evaluated
    LaneI endpointBits;   // endpoint precision of that mode
    LaneI quantBounds[8]; // lowest allowed quantised R, G, B at 0..2, highest at 4..6; 3 and 7 unused
    Bc6hSettings settings;
};

// Brings subsets x 8 endpoint values to the precision endpointBits of each
// block, clamps channels 0..2 into quantBounds, and replaces the float
// endpoints by the values a decoder unquantises them to. The fourth channel
// is quantised too (and never packed): callers zero it per candidate.
void QuantizeBc6hEndpoints(const Bc6hBlockState* state, LaneI* qep, LaneF* endpoints, int subsets,
                           LaneMask execMask);

// The header of each block's mode (0..13, per lane) as four words of 5, 30,
// 30 and 12 bits: block bits 0..4, 5..34, 35..64 and 65..76. Asserts that
// every delta fits the mode.
void PackBc6hModeBits(LaneI packed[4], const LaneI* qep, LaneI mode, LaneMask execMask);

// Finished blocks of the two-subset modes 0..9 (qep: 16 values, partition
// 0..31) and of the one-subset modes 10..13 (qep: 8 values). Both overwrite
// all five words of data in the lanes that are on and may swap the
// endpoints (and invert the indices) they are given.
void PackBc6hTwoSubset(LaneI data[5], LaneI qep[16], const LaneI qblock[2], LaneI partition, LaneI mode,
                       LaneMask execMask);
void PackBc6hOneSubset(LaneI data[5], LaneI qep[8], LaneI qblock[2], LaneI mode, LaneMask execMask);
