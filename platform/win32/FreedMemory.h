// FreedMemory: the pages of blocks freed, given back to the system. glibc keeps a freed block of a
// picture's size in its arenas for the next allocation; a capture that takes one picture every
// few seconds lets its buffers go between pictures and gives their pages back this way, without
// making every allocation of that size map pages afresh.
//
// Threads: any thread; it takes the allocator's locks for a moment.
#pragma once

void ReturnFreedMemory();
