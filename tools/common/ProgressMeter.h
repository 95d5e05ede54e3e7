// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of a long step on a terminal: one line on standard error, rewritten in
// place (\r) at most four times a second, with the count done, the rate and the time
// left ("orva-mkimage: 1,200,000 of 8,000,000 entries written, 9,000/s, 12 min 35 s
// left"). A meter made without a stream writes nothing, so callers need not check
// whether progress is wanted (a terminal, no --quiet).
//
// Order: Phase() any number of times; Start() then Update() as work is done; Finish()
// ends the line, leaving the last text on screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orva::mkimage
{
// The line for `done` of `total` things (`what`: "entries written") after `elapsed`:
// the count, and once a rate can be told, the rate and the time left.
std::string ProgressText(std::uint64_t done, std::uint64_t total, const std::string& what,
                         std::chrono::duration<double> elapsed);

class ProgressMeter
{
public:
    using Clock = std::chrono::steady_clock;

    // `out` null: silent. `prefix` starts every line ("orva-mkimage: ").
    ProgressMeter(std::FILE* out, std::string prefix);
    ~ProgressMeter();

    // Shows a step that has no count ("reading the list").
    void Phase(const std::string& text);
    // Begins counting `total` things described by `what`.
    void Start(std::uint64_t total, std::string what);
    // `done` things are done; redraws when a quarter second has passed since the last
    // time, and always at the last one.
    void Update(std::uint64_t done);
    // Ends the line (a line end after the last text).
    void Finish();

private:
    void Show(const std::string& text);

    std::FILE* m_out;
    std::string m_prefix;
    std::string m_what;
    std::uint64_t m_total = 0;
    Clock::time_point m_start;
    Clock::time_point m_shown;
    bool m_open = false; // a line is on screen without its line end
};
} // namespace orva::mkimage
