// SPDX-License-Identifier: Zlib
#include "cli/common/progress_meter.hpp"

#include "cli/common/program_support.hpp"

#include <algorithm>
#include <string>

namespace zelk {

namespace {

constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto between_updates = std::chrono::milliseconds(100);

std::string amount(double bytes)
{
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    // Stops at GiB, so 1536 becomes "1.5 KiB" while 2048 GiB stays "2048.0 GiB".
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

}  // namespace

std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds)
{
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    // An empty total counts as finished, which also avoids dividing by zero. The division
    // truncates, so 999 of 1000 shows 99% and 100% waits for the last byte.
    const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
    std::string line = amount(static_cast<double>(done)) + " of " + amount(static_cast<double>(total)) + ", " +
                       std::to_string(percent) + "%, " + amount(rate) + "/s";
    // A zero rate would divide by zero, and finished work has no time left. With 36 MiB to go at 6
    // MiB/s this adds "6 s left".
    if (rate > 0 && done < total)
        line += ", " + std::to_string(static_cast<unsigned long long>(static_cast<double>(total - done) / rate)) +
                " s left";
    return line;
}

progress_meter::progress_meter(std::uint64_t total_bytes, bool enabled)
    : total(total_bytes), active(enabled && platform::is_terminal(stderr)), started(std::chrono::steady_clock::now()),
      last_shown(started)
{
}

progress_meter::~progress_meter() { wipe(); }

void progress_meter::advance(std::uint64_t bytes)
{
    // Counted before either early return, so the next line shown includes the bytes of calls that
    // printed nothing.
    done += bytes;
    if (!active)
        return;
    const auto now = std::chrono::steady_clock::now();
    // last_shown begins equal to started, so the quiet second alone decides the first line and the
    // shorter interval spaces the later ones.
    if (now - started < quiet_start || now - last_shown < between_updates)
        return;
    show(now);
}

void progress_meter::show(std::chrono::steady_clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - started).count();
    const std::string line = progress_text(done, total, seconds);
    // Padded over what the last one left, then back to the line's start.
    std::fprintf(stderr, "\r%-*s\r", static_cast<int>(std::max(line.size(), shown_width)), line.c_str());
    std::fflush(stderr);
    // The text's own width, without padding: a 36-character line after one of 40 is padded to 40,
    // and the next needs to cover only 36.
    shown_width = line.size();
    showing = true;
    last_shown = now;
}

void progress_meter::wipe()
{
    // Keeps an inactive meter silent, and lets the destructor follow an explicit wipe without
    // printing again.
    if (!showing)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_width), "");
    std::fflush(stderr);
    showing = false;
}

}  // namespace zelk
