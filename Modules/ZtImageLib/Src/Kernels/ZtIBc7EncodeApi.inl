// Declarations of the BC7 encoder of one compiled version of the kernels
// (included by ZtIKernelApi.inl inside the version's namespace): the block
// loop, the search over partitioned candidates (modes 0, 1, 2, 3 and 7) and
// the searches of the one-subset modes 4, 5 and 6. Takes the records of
// ZtIKernelTypes.h and Bc7Mode45Candidate (ZtIKernelPackApi.inl).

// Encodes every whole 4x4 block of the surface (width and height multiples
// of 4) into 16-byte BC7 blocks, row by row, width / 4 blocks per row. A
// surface less than 4 pixels high writes nothing.
void EncodeBc7Blocks(const KernelSurface* surface, uint8_t* output, const Bc7Settings* settings);

// Runs every enabled mode search on the samples and settings already in the
// state: sets opaqueError, starts from bestError = +infinity and an all-zero
// block, and leaves the best block found and its total error. Settings out
// of range are taken at their nearest usable value (ranked-partition counts
// 0..64, rotations from channel 0 up; a channel count other than 3 as 4).
void EncodeBc7Group(Bc7BlockState* state, LaneMask execMask);

// --- Partitioned modes 0, 1, 2, 3 and 7 ---------------------------------------------
// Fits each of `count` candidates (partition number in the low 6 bits of
// each entry, per lane), refines the best and packs it where its total beats
// the state's best error.
void EncodeBc7Candidates(Bc7BlockState* state, int mode, const LaneI* candidates, int count,
                         LaneMask execMask);

// The fast fit of one candidate (partition 0..127 per lane): endpoints on each
// subset's axis, quantised, and the indices chosen against them. Returns the
// candidate's error.
LaneF FitQuantizeAndScorePartition(LaneI qep[kBc7MaxEndpointValues], LaneI qblock[2],
                                   const LaneF pixels[4][16], LaneI partition, int mode, LaneMask execMask);

// Modes 1 and 3, and mode 7, over the two-subset partitions ranked by their
// estimated error.
void EncodeBc7Mode13(Bc7BlockState* state, LaneMask execMask);
void EncodeBc7Mode7(Bc7BlockState* state, LaneMask execMask);

// --- One-subset modes 4, 5 and 6 ------------------------------------------------------
// Least-squares endpoints (clamped to 0..255) of a scalar channel for the
// given indices.
void RefineChannelLeastSquares(LaneF endpoints[2], const LaneF values[16], int indexBits,
                               const LaneI qblock[2], LaneMask execMask);

// Chooses each pixel's index between the dequantised scalar endpoints and
// returns the unweighted squared error.
LaneF QuantizeChannelIndices(LaneI qblock[2], const LaneF values[16], int indexBits, const LaneF endpoints[2],
                             LaneMask execMask);

// The whole fit of a scalar channel, refinement included; returns its error.
LaneF FitChannelEndpoints(const Bc7BlockState* state, LaneI qblock[2], LaneI qep[2], const LaneF values[16],
                          int indexBits, int endpointBits, LaneMask execMask);

// Evaluates one mode 4 or 5 candidate (rotation 0..3, index selection 0 or 1)
// and keeps it where its total is strictly below the best error.
void EncodeBc7Mode45Candidate(const Bc7BlockState* state, Bc7Mode45Candidate* best, LaneF* bestError,
                              int mode, int rotation, int indexSelection, LaneMask execMask);

void EncodeBc7Mode45(Bc7BlockState* state, LaneMask execMask);
void EncodeBc7Mode6(Bc7BlockState* state, LaneMask execMask);
