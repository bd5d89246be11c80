// BC6H encoder: the block loop, mode trials and subset searches: declarations (per-version).
//
// The encoder writes unsigned BC6H blocks from a surface whose red, green and
// blue hold half-float bit patterns as float numbers. Every operation works on
// one group of four blocks held in a Bc6hBlockState (ZtIBc6hApi.inl), under
// an execution mask.

// Encodes every 4x4 block of the surface (sides multiples of 4) into 16-byte
// blocks, row-major, at `output`. Samples that are not non-negative finite
// half patterns are first made so: negative values (patterns 0x8000 and up),
// not-a-number patterns and floats that are not numbers become 0, infinity
// the largest finite half. A fast-skip threshold outside 0..32 is taken as
// the nearest of them.
void EncodeBc6hBlocks(const KernelSurface* surface, uint8_t* output, const Bc6hSettings* settings);

// Scales the samples by 64/31 and fills channelMin, channelMax, maxSpan and
// maxSpanChannel (ties go to the lowest channel).
void SetupBc6hBlock(Bc6hBlockState* state, LaneMask execMask);

// What a group's searches compute from its pixels alone (the partition
// ranking, the axis-fit endpoints of each ranked partition and of the whole
// block) is the same in every mode: the mode trials of one group share it
// through this record, each part worked out on first use. A record starts
// with nothing worked out.
constexpr int kBc6hPartitions = 32;
struct Bc6hSharedFits
{
    bool ranked = false;
    int fittedCandidates = 0; // leading ranked candidates whose fits are held
    bool wholeBlockFitted = false;
    LaneI keys[kBc6hPartitions];
    LaneF candidateFits[kBc6hPartitions][16]; // axis-fit endpoints of ranked candidate i
    LaneF wholeBlockFit[8];
};

// The span test of one mode (0..13; modes 3, 4, 7 and 8 stop the program):
// the blocks with margin * maxSpan <= the mode's span take the mode, its
// precision and its value window; with `encode` they are also searched in it.
void TestBc6hMode(Bc6hBlockState* state, Bc6hSharedFits* fits, int mode, bool encode, float margin,
                  LaneMask execMask);

// The window of modes 2 and 6: `span` wide on two channels, twice as wide on
// the channel of each block that gets the wider delta.
void FitBc6hModeEndpoints(Bc6hBlockState* state, float span, LaneI widerChannel, LaneMask execMask);

// The two-subset search in each block's current mode: ranks the 32
// partitions and encodes the fastSkipThreshold best-ranked ones.
void EncodeBc6hTwoSubset(Bc6hBlockState* state, Bc6hSharedFits* fits, LaneMask execMask);

// Encodes the first `count` ranked partitions (keys as RankPartitions gives
// them, candidateFits[i] the axis-fit endpoints of key i), refines the best
// and packs it where it beats the block's best.
void EncodeBc6hCandidates(Bc6hBlockState* state, const LaneI* keys, const LaneF (*candidateFits)[16],
                          int count, LaneMask execMask);

// The fast encoding of one partition (0..31 per lane) from its axis-fit
// endpoints: quantised into the window, and 3-bit indices. Returns the error.
LaneF EstimateBc6hPartition(const Bc6hBlockState* state, LaneI qep[16], LaneI qblock[2], const LaneF fit[16],
                            LaneI partition, LaneMask execMask);

// The one-subset encoding in each block's current mode, with refinement,
// packed where it beats the block's best.
void EncodeBc6hOneSubset(Bc6hBlockState* state, Bc6hSharedFits* fits, LaneMask execMask);
