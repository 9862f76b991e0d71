// A file in memory that the readers open by path, so every input goes
// through the same FileStream calls as a file on disk.
#ifndef TESRAP_FUZZ_MEMFILE_H
#define TESRAP_FUZZ_MEMFILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

class FuzzMemFile
{
public:
    FuzzMemFile()
    {
        m_fd = ::memfd_create("tesrap-fuzz", 0);
        if (m_fd < 0)
            std::abort();
        const std::string p = "/proc/self/fd/" + std::to_string(m_fd);
        m_path.assign(p.begin(), p.end());
    }

    // Replaces the contents with the input bytes.
    void fill(const std::uint8_t *data, std::size_t size)
    {
        if (::ftruncate(m_fd, 0) != 0)
            std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(m_fd, data + done, size - done, off_t(done));
            if (n <= 0)
                std::abort();
            done += std::size_t(n);
        }
    }

    const std::wstring &path() const { return m_path; }

private:
    int m_fd = -1;
    std::wstring m_path;
};

#endif // TESRAP_FUZZ_MEMFILE_H
