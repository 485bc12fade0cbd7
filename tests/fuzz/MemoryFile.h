// MemoryFile: a fuzzer's input as a file in memory, for the code that reads files by descriptor
// or by name (/proc/self/fd/N).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// A descriptor (owned by the caller) of a file that holds exactly the size bytes at data. Ends the
// program when the kernel gives none: that is no finding of the target's.
inline int MemoryFileOf(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("asf", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (size_t written = 0; written < size;) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            std::abort();
        written += static_cast<size_t>(n);
    }
    return fd;
}
