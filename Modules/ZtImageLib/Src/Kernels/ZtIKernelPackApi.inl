// Declarations of the block bit writer and the BC7 packers of one compiled
// version of the kernels (included by ZtIKernelApi.inl inside the version's
// namespace). Takes only the lane types of ZtIKernelTypes.h.
//
// A packing buffer is five 32-bit words per block: bits 0..127 are the
// finished block (word 0 first, each word least significant bit first);
// word 4 only catches bits that run past bit 127 while the anchor indices
// still have their full width. The bit position is shared by the four lanes.

// One mode 4 or 5 candidate of the BC7 search, kept per block.
struct Bc7Mode45Candidate
{
    LaneI
        colourEndpoints[8]; // endpoint 0 channels 0..3, endpoint 1 channels 0..3; channel 3 is never written
    LaneI colourIndices[2]; // 4-bit fields, pixel p at bits 4 * (p mod 8) of word p / 8
    LaneI scalarEndpoints[2]; // endpoints 0 and 1 of the scalar (alpha) channel
    LaneI scalarIndices[2];
    LaneI rotation;       // channel exchanged with alpha (0 red, 1 green, 2 blue) or 3 for none
    LaneI indexSelection; // mode 4: 1 when the colour indices are the 3-bit set
};

// Appends the low bitCount (1..32) bits of value at the position and
// advances it. Asserts that value fits in bitCount bits in every lane that is on.
void PutBits(LaneI buffer[5], int32_t& position, int bitCount, LaneI value, LaneMask execMask);

// Appends the 16 indices of qblock, pixel 0 with one bit less; pixel p is
// written inverted (2^indexBits - 1 - index) where bit p of invertMask is set.
void PutIndices(LaneI buffer[5], int32_t& position, const LaneI qblock[2], int indexBits, LaneI invertMask,
                LaneMask execMask);

// Removes the top bit of the subset-1 and subset-2 anchor indices that
// PutIndices wrote at full width. The mode selects the layout: three subsets
// for modes 0 and 2, else two; 3-bit indices for modes 0 and 1, else 2-bit.
void DropAnchorBits(LaneI buffer[5], int mode, LaneI partition, LaneMask execMask);

// Swaps the two endpoints (count values each) and inverts all 16 indices
// where pixel 0's index has its top bit set.
void FixAnchorIndex(LaneI* qep, int count, LaneI qblock[2], int indexBits, LaneMask execMask);

// The same rule for every subset of a partition (index into the BC7
// partition tables, 0..127): swaps the endpoints of each subset whose anchor
// index has its top bit set and returns the pixels to be written inverted.
LaneI FixPartitionAnchors(LaneI* qep, const LaneI qblock[2], int mode, LaneI partition, LaneMask execMask);

// The BC7 packers. They overwrite the whole five-word block of every lane
// that is on and may reorder the endpoints and indices they are given.
void PackBc7Partitioned(LaneI block[5], LaneI* qep, const LaneI qblock[2], LaneI partition, int mode,
                        LaneMask execMask);
void PackBc7Mode45(LaneI block[5], const Bc7Mode45Candidate* candidate, int mode, LaneMask execMask);
void PackBc7Mode6(LaneI block[5], LaneI qep[8], LaneI qblock[2], LaneMask execMask);
