// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of a long step on a terminal: one line on standard error, rewritten in
// place (\r) at most four times a second, with the count done, the rate and the time
// left ("orva-mkimage: 1,200,000 of 8,000,000 entries written, 9,000/s, 12 min 35 s
// left"), or the count and the rate where the total is not known ("orva-search:
// 1,200,000 entries read, 900,000/s"). A meter made without a stream writes nothing, so
// callers need not check whether progress is wanted (ProgressStream).
//
// Order: Phase() any number of times; Start() then Update() as work is done; Finish()
// ends the line, leaving the last text on screen.
//
// Grouped(8000000) is "8,000,000", as the counts are written.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orva::tools
{
// Where a tool's progress goes: standard error when it is a terminal and `quiet` is not
// asked for; null (no progress) otherwise: a person watching wants it, a log file or a
// pipe does not.
std::FILE* ProgressStream(bool quiet);

std::string Grouped(std::uint64_t value);

// The line for `done` of `total` things (`what`: "entries written") after `elapsed`:
// the count, and once a rate can be told, the rate and the time left. A `total` of 0 is
// not known: the count and the rate only.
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
    // Begins counting `total` things (0: not known) described by `what`.
    void Start(std::uint64_t total, std::string what);
    // `done` things are done; redraws when a quarter second has passed since the last
    // time, and always at the last one of a known total.
    void Update(std::uint64_t done);
    // Ends the line (a line end after the last text).
    void Finish();
    // Shows `done` whenever the last redraw was, then ends the line: the count a step
    // ended with, where its total was not known.
    void Finish(std::uint64_t done);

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
} // namespace orva::tools
