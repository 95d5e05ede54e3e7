// SPDX-License-Identifier: GPL-3.0-or-later
// ScopedTimeZone: sets TZ for the life of the object and restores it, for tests of what
// is shown or matched in local time. POSIX zone strings ("CET-1CEST,M3.5.0,M10.5.0/3")
// need no zone database.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orva::platform::testing
{
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        m_old ? setenv("TZ", m_old->c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};
} // namespace orva::platform::testing
