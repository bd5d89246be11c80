// BC6H encoder: the block loop, mode trials and subset searches: declarations (per-version).
