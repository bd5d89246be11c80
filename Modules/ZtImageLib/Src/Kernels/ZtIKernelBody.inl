// The body of the kernels, compiled once per instruction-set version. The
// including unit opens the version's namespace, includes the intrinsic
// headers it may use and then this file, so every helper defined below is
// private to that version. Only plain records and intrinsics are used here:
// no standard-library templates, whose out-of-line copies the linker could
// share between the two versions.

#include "ZtIKernelApi.inl"

#include "ZtIKernelLanes.inl"

#include "ZtIKernelGroups.inl"

#include "ZtIBc7Tables.inl"

#include "ZtIBc7Estimate.inl"

#include "ZtIBc7Quantize.inl"

// The bit writer and BC7 packers first, then the BC6H back end built on the
// writer.
#include "ZtIKernelPack.inl"

#include "ZtIBc6h.inl"

// The encoders' searches, built on everything above.
#include "ZtIBc7Encode.inl"

#include "ZtIBc6hEncode.inl"

#include "ZtIBc1Bc3Encode.inl"
