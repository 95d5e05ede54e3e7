// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressMeter.h"

#include <cmath>
#include <unistd.h>

namespace orva::tools
{
namespace
{
// 250 ms: at most four redraws a second.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// Before this, the rate is mostly start-up cost and the time left would jump about.
constexpr double kFirstEstimateSeconds = 1.0;

// "42 s", "12 min 05 s", "2 h 03 min".
std::string Duration(std::uint64_t seconds)
{
    char text[32];
    // Seconds are dropped past an hour: 3725 s is "1 h 02 min", 725 s is "12 min 05 s".
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%llu min %02llu s", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu h %02llu min", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60));
    return text;
}
} // namespace

std::string Grouped(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    // Commas go in from the right: "1234567" gets one at 4 ("1234,567"), then at 1 ("1,234,567");
    // at 0 or below the loop stops, so "123" is unchanged.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

std::FILE* ProgressStream(bool quiet)
{
    return !quiet && ::isatty(STDERR_FILENO) ? stderr : nullptr;
}

std::string ProgressText(std::uint64_t done, std::uint64_t total, const std::string& what,
                         std::chrono::duration<double> elapsed)
{
    std::string text = Grouped(done) + (total != 0 ? " of " + Grouped(total) : "") + " " + what;
    const double seconds = elapsed.count();
    // Within the first second, or with nothing done, only the count is shown; done == 0 would make
    // the rate 0 and the time left a division by zero.
    if (seconds < kFirstEstimateSeconds || done == 0)
        return text;
    const double rate = done / seconds;
    text += ", " + Grouped(static_cast<std::uint64_t>(std::llround(rate))) + "/s";
    if (total == 0)
        return text;
    // Example: 1,200,000 of 8,000,000 after 2 s is 600,000/s, and ceil(6,800,000 / 600,000) = 12
    // gives "12 s left"; at or past the total, the elapsed time is shown instead.
    if (done < total)
        text += ", " + Duration(static_cast<std::uint64_t>(std::ceil((total - done) / rate))) + " left";
    else
        text += ", in " + Duration(static_cast<std::uint64_t>(std::llround(seconds)));
    return text;
}

ProgressMeter::ProgressMeter(std::FILE* out, std::string prefix) : m_out(out), m_prefix(std::move(prefix))
{
}

ProgressMeter::~ProgressMeter()
{
    Finish();
}

void ProgressMeter::Phase(const std::string& text)
{
    Show(text);
}

void ProgressMeter::Start(std::uint64_t total, std::string what)
{
    m_total = total;
    m_what = std::move(what);
    m_start = Clock::now();
    m_shown = m_start;
    // m_shown = m_start, so the first Update draws only once a quarter second has passed, unless
    // it reaches the total.
    Show(ProgressText(0, m_total, m_what, {}));
}

void ProgressMeter::Update(std::uint64_t done)
{
    if (m_out == nullptr)
        return;
    const Clock::time_point now = Clock::now();
    const bool last = m_total != 0 && done >= m_total;
    // The interval is skipped for the last count of a known total, so the finished count is always
    // drawn.
    if (now - m_shown < kRedrawInterval && !last)
        return;
    m_shown = now;
    Show(ProgressText(done, m_total, m_what, now - m_start));
}

void ProgressMeter::Finish()
{
    // m_open keeps the line end single: the destructor after an explicit Finish() writes nothing
    // more.
    if (m_out != nullptr && m_open)
        std::fputc('\n', m_out);
    m_open = false;
}

void ProgressMeter::Finish(std::uint64_t done)
{
    // Draws regardless of the interval.
    m_shown = Clock::now();
    Show(ProgressText(done, m_total, m_what, m_shown - m_start));
    Finish();
}

void ProgressMeter::Show(const std::string& text)
{
    if (m_out == nullptr)
        return;
    // Back to the line's start, the text, then clear what a longer text left behind.
    std::fprintf(m_out, "\r%s%s\033[K", m_prefix.c_str(), text.c_str());
    // Flushed so the rewritten line appears at once on a buffered stream.
    std::fflush(m_out);
    m_open = true;
}
} // namespace orva::tools
