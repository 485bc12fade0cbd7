// ThreadName: the name a thread of the capture shows in ps -L, top -H and a debugger
// ("tw-read", "tw-decode", "tw-write-2", ...), so a stalled or busy thread can be told apart.
#pragma once

// The calling thread; the kernel keeps the first 15 bytes of name.
void NameThisThread(const char* name);
