#include "platform/win32/LargeBlocks.h"

#include <malloc.h>

namespace {

// Smaller than a 640 x 480 bitmap and than a 1280 x 720 picture in 4:2:0; far above the packets
// and the rows that are allocated often.
constexpr int kMappedApartBytes = 512 * 1024;

} // namespace

void MapLargeBlocksApart()
{
    // Where the allocator refuses, blocks are only kept longer than needed.
    mallopt(M_MMAP_THRESHOLD, kMappedApartBytes);
    mallopt(M_TRIM_THRESHOLD, kMappedApartBytes);
}
