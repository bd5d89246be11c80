// The BC6H back end of the kernel body: endpoint quantisation into a mode's
// precision and window, and block packing. Included inside the per-version
// namespace after the bit writer (ZtIKernelPack.inl), whose helpers the
// packing takes.
#include "ZtIBc6hQuantize.inl"

#include "ZtIBc6hPack.inl"
