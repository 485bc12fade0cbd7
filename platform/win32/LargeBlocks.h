// LargeBlocks: how the process's allocator treats blocks of a picture's size. By default glibc
// raises the size it maps apart to that of each large block freed, so a picture buffer freed once
// is afterwards carved from an arena, which keeps its pages when it is freed again. A capture that
// takes one picture every few seconds lets its buffers go between pictures; mapped apart, they go
// back to the system at once.
//
// Threads: the main thread, at the start, before other threads exist.
#pragma once

// Blocks from half a megabyte up are mapped apart and returned to the system when freed.
void MapLargeBlocksApart();
