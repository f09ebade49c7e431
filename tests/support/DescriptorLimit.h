#pragma once

#include <dirent.h>
#include <sys/resource.h>

namespace kivo::test {

// Lowers the number of descriptors the process may open (the soft limit, as
// `ulimit -n` would) while it lives, and puts the previous one back after.
// Process-wide, so keep the span short.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t descriptors)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = descriptors;
        m_active = descriptors <= m_previous.rlim_max && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    ~DescriptorLimit()
    {
        if (m_active)
            ::setrlimit(RLIMIT_NOFILE, &m_previous);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool isActive() const { return m_active; }

    // Descriptors the process holds now, as /proc/self/fd lists them; -1
    // when it cannot be read (no descriptor left to read it with, say).
    static int openDescriptors()
    {
        DIR* folder = ::opendir("/proc/self/fd");
        if (!folder)
            return -1;
        int count = 0;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(folder);
        // Less the one reading the folder.
        return count - 1;
    }

private:
    rlimit m_previous{};
    bool m_active = false;
};

} // namespace kivo::test
