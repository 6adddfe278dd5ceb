// SPDX-License-Identifier: Zlib
// zelk: packs the files that wildcard patterns select into one archive.
#include "tools/pipeline/helper_lanes.hpp"
#include "tools/publication/archive_publication.hpp"
#include "tools/publication/old_file_release.hpp"
#include "tools/pipeline/processors.hpp"
#include "cli/common/fatal.hpp"
#include "cli/common/program_support.hpp"
#include "cli/common/progress_meter.hpp"
#include "tools/pipeline/read_ahead.hpp"
#include "cli/common/signals.hpp"
#include "tools/selection/file_selection.hpp"
#include "util/message_text.hpp"
#include "util/printf_format.hpp"
#include "tools/names/extraction_names.hpp"
#include "util/file_status.hpp"
#include "tools/files/file_system.hpp"
#include "zelk/archive_writer.hpp"

#include <algorithm>
#include <getopt.h>
#include <filesystem>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <numeric>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef ZELK_VERSION
#define ZELK_VERSION "unknown"
#endif

namespace {

using namespace zelk;

constexpr std::string_view default_pattern = "*.*";

void print_usage(const char* program) { std::printf("usage: %s <outfile> [infiles]\n", program); }

void print_help(const char* program)
{
    print_usage(program);
    std::printf("\n"
                "Packs the files that the patterns [infiles] select into the archive <outfile>.\n"
                "Without a pattern, every file of the current directory is packed. In a\n"
                "pattern, '*' matches any run of characters and '?' any one character;\n"
                "its directory part is taken literally. Subdirectories, special files\n"
                "and the archive itself are passed over.\n"
                "\n"
                "Every pattern is listed before anything is written: a directory that\n"
                "cannot be searched, an unreadable file, more than 10,000 files or 4 GiB\n"
                "of data end the run at once. The archive is written unseen and takes its\n"
                "name only when complete, so a failed run leaves the old <outfile> as it\n"
                "was. An <outfile> that exists and is not an archive is not replaced\n"
                "without --force; \"-\" writes the archive to standard output. Warnings\n"
                "on standard error name a pattern that selects no file, names cut to 28\n"
                "bytes, files that are stored under one name (the same after folding\n"
                "letter case and cutting; a lookup finds the first), names that\n"
                "unzelk would not extract here, and subdirectories that a wildcard\n"
                "passed over.\n"
                "\n"
                "Options come before <outfile>; short ones may be grouped (-qn):\n"
                "  -q, --quiet  print no progress lines; errors are still printed\n"
                "  -n, --dry-run\n"
                "               list, check and print the progress lines, but write\n"
                "               and touch no archive\n"
                "  -x, --exclude=PATTERN\n"
                "               pass over the files whose names PATTERN matches, before\n"
                "               any check (may be given more than once)\n"
                "  -C, --directory=DIR\n"
                "               list and read the files in DIR, as if zelk had been\n"
                "               started there; <outfile>, -T and --depfile files stay\n"
                "               where zelk was started\n"
                "  -T, --files-from=FILE\n"
                "               select the names that FILE lists, one a line, each taken\n"
                "               literally (no wildcards), after the patterns; \"-\" reads\n"
                "               standard input (may be given more than once); with only\n"
                "               -T, no pattern is added\n"
                "  --null       the -T names end with a NUL byte, not a line break\n"
                "  --depfile=FILE\n"
                "               once the archive has its name, write a Make rule to FILE:\n"
                "               the archive depends on every file packed and every\n"
                "               directory a wildcard listed\n"
                "  --must-match fail, before anything is written, when a pattern or -T\n"
                "               name selects no file\n"
                "  --unique     refuse files that would be stored under one name\n"
                "  --force      replace <outfile> even when it is not a zelk archive\n"
                "  -h, --help   show this help and exit\n"
                "  --version    show the version and exit\n"
                "  --           end of options: the next argument is <outfile>\n");
}

struct run_settings {
    std::string archive_path;
    std::vector<std::string_view> input_patterns;
    // -C: where the files are listed and read, as if zelk had started there.
    std::string base_directory;
    // -T: lists of names taken literally, after the patterns; --null.
    std::vector<std::string> name_lists;
    bool null_separated = false;
    std::optional<std::string> depfile;
    bool must_match = false;
    bool quiet = false;
    bool unique = false;
    bool force = false;
    // The listing, the checks and the progress lines, with nothing written.
    bool dry_run = false;
    // Files whose names these patterns match are passed over before any check.
    std::vector<std::string> excluded;
};

// "-" as <outfile>: the archive goes to standard output, so the progress
// lines and messages go to standard error.
constexpr std::string_view standard_output_name = "-";

// Where the progress lines and failure lines go.
std::FILE* messages = stdout;

// A name as the messages' stream shows it: escaped on a terminal only.
std::string shown(std::string_view name)
{
    static const name_display on_stdout(stdout);
    static const name_display on_stderr(stderr);
    return messages == stdout ? on_stdout(name) : on_stderr(name);
}

// The same on standard error, for the warnings and reasons.
std::string warned(std::string_view name)
{
    static const name_display display(stderr);
    return display(name);
}

// The status line, if one may be showing, which a failure line replaces.
progress_meter* meter_in_use = nullptr;

void say(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

void say(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    errno = 0;
    std::vfprintf(messages, format, arguments);
    va_end(arguments);
    // The Windows runtime's printf counts the bytes that it failed to write.
    if (messages == stdout && std::ferror(stdout))
        standard_output_write_failed();
}

// The line that names the failure, then on standard error the reason, and
// status 1.
[[noreturn]] void fail_with(const std::string& line, std::string_view name, const std::string& reason)
{
    if (meter_in_use != nullptr)
        meter_in_use->wipe();
    say("%s", line.c_str());
    // Two of the lines end without a line break, as they always have; the
    // reason must not run on after one where both go to standard error.
    if (messages == stderr && !line.ends_with('\n'))
        say("\n");
    std::fflush(messages);
    std::fprintf(stderr, "zelk: %s: %s\n", warned(name).c_str(), reason.c_str());
    throw run_failed{};
}

std::string bracketed(const char* what, std::string_view name) { return std::string(what) + " [" + shown(name) + "]\n"; }

// The system's words for a fault, or the fault's own.
std::string reason_of(const fault& failure)
{
    if (failure.system_error != 0)
        return error_text(failure.system_error);
    return failure.what;
}

// The documented line of a fault, with its reason, and status 1.
[[noreturn]] void fail(const fault& failure, const std::string& archive_name, const archive_file_sink* sink = nullptr)
{
    switch (failure.kind) {
    case fault_kind::cannot_create:
        fail_with(bracketed("cant create", failure.name), failure.name, reason_of(failure));
    case fault_kind::cannot_open:
        fail_with(bracketed("cant open", failure.name), failure.name, reason_of(failure));
    case fault_kind::size_changed:
        fail_with(text("expected %llu got %llu", static_cast<unsigned long long>(failure.expected_size),
                       static_cast<unsigned long long>(failure.copied_size)),
                  failure.name, "the file changed size while it was read");
    case fault_kind::too_many_entries:
        fail_with(bracketed("too many files", failure.name), failure.name, failure.what);
    case fault_kind::too_large:
        fail_with(bracketed("too large", failure.name), failure.name, failure.what);
    case fault_kind::input_output:
        if (!failure.name.empty())
            fail_with(bracketed("cant read", failure.name), failure.name, reason_of(failure));
        // A long may have 32 bits, and an archive may be longer than it can say.
        fail_with(text("error writing %ld bytes",
                       static_cast<long>(std::min<std::uint64_t>(sink != nullptr ? sink->refused_length() : 0,
                                                                 std::numeric_limits<long>::max()))),
                  archive_name, reason_of(failure));
    default:
        fail_with(failure.message + "\n", failure.name.empty() ? archive_name : failure.name, failure.what);
    }
}

void warn(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

void warn(const char* format, ...)
{
    std::fputs("zelk: warning: ", stderr);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

// What the run knows of the output before it writes anything.
struct output_plan {
    bool to_standard_output = false;
    std::string shown_name;     // as typed
    path_status existing;       // what is there now, links followed
};

[[noreturn]] void refuse_output(const std::string& name, const std::string& reason)
{
    fail_with(bracketed("cant create", name), name, reason);
}

// Every refusal that needs no byte written: an output that is not a regular
// file, that is standard output or error, or that holds something other than
// an archive.
output_plan plan_output(const run_settings& settings)
{
    output_plan plan;
    plan.shown_name = settings.archive_path;
    if (settings.archive_path == standard_output_name) {
        plan.to_standard_output = true;
        // Standard output is the archive's alone.
        messages = stderr;
        if (standard_output_was_closed())
            refuse_output(plan.shown_name, "standard output is closed");
        if (is_terminal_descriptor(1))
            refuse_output(plan.shown_name, "standard output is a terminal; redirect it to a file or a pipe");
        return plan;
    }
    plan.existing = status_of(settings.archive_path);
    if (plan.existing.error != 0)
        refuse_output(plan.shown_name, error_text(plan.existing.error));
    if (plan.existing.exists) {
        if (!plan.existing.regular)
            refuse_output(plan.shown_name, plan.existing.not_regular + "; only a regular file can be replaced by "
                                                                       "an archive (- writes it to standard output)");
        // The progress lines would land in the archive.
        for (const auto& [descriptor, stream] : {std::pair{1, "standard output"}, std::pair{2, "standard error"}})
            if (identity_of_standard_stream(descriptor) == plan.existing.identity)
                refuse_output(plan.shown_name, std::string("it is ") + stream + ", where zelk writes its messages");
        if (!settings.force && plan.existing.size > 0) {
            open_failure why;
            std::optional<input_file> old = input_file::open_regular(settings.archive_path, &why);
            if (!old)
                refuse_output(plan.shown_name, "cannot tell whether it is an archive: " +
                                                   (why.not_regular.empty() ? error_text(why.system_error)
                                                                            : why.not_regular));
            std::array<unsigned char, magic_width> magic{};
            const read_outcome got = old->read_at(0, magic.data(), magic.size());
            if (got.count != magic.size() || magic != archive_magic)
                refuse_output(plan.shown_name, "it exists and is not a zelk archive; --force replaces it");
        }
    }
    return plan;
}

void warn_of(const selection& chosen, bool unique)
{
    for (const std::string_view pattern : chosen.unmatched_patterns)
        warn("no file matches [%s]\n", warned(pattern).c_str());
    for (const std::string_view pattern : chosen.unused_exclusions)
        warn("no file matches the exclusion [%s]\n", warned(pattern).c_str());
    if (const std::string line =
            passed_over_warning(chosen.passed_over_directories, [](std::string_view name) { return warned(name); });
        !line.empty())
        warn("%s\n", line.c_str());
    for (const std::string_view pattern : chosen.directory_patterns) {
        std::string_view directory = pattern;
        while (directory.size() > 1 && directory.back() == '/')
            directory.remove_suffix(1);
        warn("[%s] is a directory, whose files are not selected; [%s/*] selects them\n", warned(pattern).c_str(),
             warned(directory).c_str());
    }

    const std::vector<std::vector<std::size_t>> groups = name_collisions(chosen);
    if (unique)
        if (const std::optional<std::size_t> later = first_repeated_name(groups)) {
            const std::string_view name = chosen.name_of(*later);
            fail_with(bracketed("duplicate name", name), name,
                      "stored under the same name as an earlier file, '" + warned(stored_name(name)) + "'");
        }

    for (const selected_file& file : chosen.files) {
        const std::string_view name = chosen.name_of(file);
        if (const name_cut cut = cut_of(name); cut.cut)
            warn("'%s' is stored as '%s', cut to %zu bytes%s\n", warned(name).c_str(), warned(stored_name(name)).c_str(),
                 name_width, cut.splits_character ? ", in the middle of a character" : "");
        if (const std::optional<std::string_view> refusal = extraction_refusal(stored_name(name)))
            warn("unzelk on this system will not extract '%s': %.*s\n", warned(name).c_str(),
                 static_cast<int>(refusal->size()), refusal->data());
    }
    for (const std::vector<std::size_t>& group : groups) {
        std::string members;
        for (const std::size_t index : group)
            members += (members.empty() ? "'" : ", '") + warned(chosen.name_of(index)) + "'";
        warn("%s are stored under one name, '%s'; a lookup finds only '%s'\n", members.c_str(),
             warned(stored_name(chosen.name_of(group[0]))).c_str(), warned(chosen.name_of(group[0])).c_str());
    }
}

void add_selected_file(archive_writer& writer, const selection& chosen, std::size_t index,
                       const std::optional<file_identity>& archive_identity, const std::string& archive_name,
                       const archive_file_sink& sink, progress_meter& meter)
{
    const selected_file& file = chosen.files[index];
    const std::string name(chosen.name_of(file));
    open_failure why;
    std::optional<input_file> input = chosen.open_file(index, &why);
    if (!input)
        fail(writer.stop(make_fault(fault_kind::cannot_open,
                                    why.not_regular.empty() ? error_text(why.system_error) : why.not_regular, name,
                                    why.system_error)),
             archive_name);
    // The name may lead elsewhere now than when it was listed; to the archive
    // itself at worst, which would be read for as long as it grows.
    const std::optional<file_identity>& opened = input->identity_when_opened();
    const bool listed_identity_known = file.identity != file_identity{};
    if (opened && ((archive_identity && *opened == *archive_identity) ||
                   (listed_identity_known && *opened != file.identity)))
        fail(writer.stop(make_fault(fault_kind::cannot_open, "it is no longer the file that was listed", name)),
             archive_name);
    input->lease_for_copying();
    if (result<void> added = writer.add_input(
            name,
            [&](unsigned char* into, std::size_t capacity) {
                const read_outcome got = input->read_some(into, capacity);
                meter.advance(got.count);
                return got;
            },
            file.size);
        !added)
        fail(added.error(), archive_name, &sink);
    // A file rewritten in place keeps its size.
    const read_consistency read = input->consistency_since_opened();
    if (read == read_consistency::whole)
        return;
    (void)writer.stop(make_fault(fault_kind::size_changed, consistency_text(read), name));
    if (read == read_consistency::changed)
        fail_with(bracketed("changed while read", name), name, "the file changed while it was read");
    fail_with(bracketed("open for writing", name), name,
              "another program has the file open for writing, so it may have been changing as it was read");
}

// Where the archive is built: unseen beside its name, so that nothing
// appears under the name before it is whole; in place where that directory
// refuses a new file; in a scratch file for standard output.
std::unique_ptr<archive_publication> start_archive(const output_plan& plan)
{
    result<std::unique_ptr<archive_publication>> begun =
        plan.to_standard_output ? archive_publication::begin_scratch()
                                : archive_publication::begin(plan.shown_name, {plan.existing, true, true});
    if (!begun)
        refuse_output(plan.shown_name, plan.to_standard_output ? begun.error().what : reason_of(begun.error()));
    if (const std::optional<file_owner>& old = (*begun)->owner_not_kept())
        warn("cannot keep the owner and group of [%s] (%u:%u); the new archive is the caller's, without set-user-ID "
             "or set-group-ID bits\n",
             warned(plan.shown_name).c_str(), old->user, old->group);
    if ((*begun)->in_place())
        warn("cannot make a temporary beside [%s] (%s); writing it in place, so a failure leaves it incomplete\n",
             warned(plan.shown_name).c_str(), (*begun)->unseen_refusal().c_str());
    return std::move(*begun);
}

// Copies the finished scratch archive to standard output.
void copy_to_standard_output(archive_publication& made, std::uint64_t length)
{
    set_binary_standard_output();
    std::vector<unsigned char> block(archive_writer::block_size);
    for (std::uint64_t at = 0; at < length;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - at));
        const read_outcome got = made.scratch_reading().read_at(at, block.data(), wanted);
        if (got.failed || got.count != wanted)
            fail_with("error writing " + std::to_string(length) + " bytes", "-",
                      got.failed ? error_text(got.system_error) : "the temporary archive ended early");
        if (std::fwrite(block.data(), 1, wanted, stdout) != wanted || std::fflush(stdout) != 0) {
            const int error = errno;
            standard_output_failure_is_told();
            fail_with(text("error writing %zu bytes", wanted), "-", error_text(error));
        }
        at += wanted;
    }
}

// The bytes of a list of names (-T), "-" for standard input, or the
// failure, before anything is written.
std::string read_name_list_or_fail(const std::string& list_name)
{
    std::optional<input_file> in;
    open_failure why;
    if (list_name == "-") {
        std::optional<standard_input> taken = take_standard_input();
        if (!taken)
            why.system_error = errno;
        else
            in.emplace(std::move(taken->file));
    } else {
        in = input_file::open_regular(list_name, &why);
    }
    if (!in)
        fail_with(bracketed("cant open", list_name), list_name,
                  why.not_regular.empty() ? error_text(why.system_error) : why.not_regular);
    std::string bytes;
    std::array<unsigned char, 65536> block{};
    for (;;) {
        const read_outcome got = in->read_some(block.data(), block.size());
        if (got.failed)
            fail_with(bracketed("cant open", list_name), list_name, error_text(got.system_error));
        if (got.count == 0)
            return bytes;
        bytes.append(reinterpret_cast<const char*>(block.data()), got.count);
    }
}

// The depfile, once the archive has its name; a failure here leaves the
// new archive in place, and says so.
void write_depfile_or_fail(const std::string& depfile, const std::string& archive_name, const selection& chosen)
{
    const std::string written = "; the archive [" + warned(archive_name) + "] was written";
    const std::optional<std::string> rule = make_rule(archive_name, chosen);
    if (!rule)
        fail_with(bracketed("cant create", depfile), depfile,
                  "a name holds a line break, which a depfile cannot hold" + written);
    std::optional<output_file> made = output_file::create(depfile);
    if (!made)
        fail_with(bracketed("cant create", depfile), depfile, error_text(errno) + written);
    if (!made->write_all(reinterpret_cast<const unsigned char*>(rule->data()), rule->size()) || !made->close())
        fail_with(bracketed("cant create", depfile), depfile, error_text(errno) + written);
    // The rule names the directories listed, which the archive's own name
    // and the depfile have just changed there; dated after both, the
    // archive is up to date until an input or a listed directory changes.
    std::error_code ignored;
    const std::u8string utf8_name(archive_name.begin(), archive_name.end());
    std::filesystem::last_write_time(std::filesystem::path(utf8_name),
                                     std::filesystem::file_time_type::clock::now(), ignored);
}

int run(const run_settings& settings)
{
    const output_plan plan = plan_output(settings);

    // Everything that the listing can tell fails before anything is made,
    // so that a failed run leaves the old archive as it was.
    const std::optional<file_identity> old_archive =
        plan.existing.exists ? std::optional<file_identity>(plan.existing.identity) : std::nullopt;
    const std::optional<std::string> archive_location =
        plan.to_standard_output ? std::nullopt : location_of(final_target(settings.archive_path));
    if (!settings.base_directory.empty()) {
        // "DIR/." is looked up through DIR, so that one that may not be
        // searched is refused here too, not only one that is missing.
        const path_status entered = status_of(in_base_directory(settings.base_directory, "."));
        const int error = entered.error != 0 ? entered.error : entered.exists ? 0 : ENOENT;
        if (error != 0)
            fail_with(bracketed("cant search", settings.base_directory), settings.base_directory, error_text(error));
    }
    // The names of the lists stay alive for the selection, which views them.
    std::vector<std::string> listed_names;
    std::vector<selection_input> inputs;
    for (const std::string_view pattern : settings.input_patterns)
        inputs.push_back({pattern, false});
    for (const std::string& list_name : settings.name_lists) {
        const name_list list = split_name_list(read_name_list_or_fail(list_name), settings.null_separated);
        if (list.empty_names != 0)
            warn("[%s] holds %zu empty %s, passed over\n", warned(list_name).c_str(), list.empty_names,
                 list.empty_names == 1 ? "name" : "names");
        if (list.names_with_nul != 0)
            warn("[%s] holds %zu %s with a NUL byte, passed over; --null reads names that NULs end\n",
                 warned(list_name).c_str(), list.names_with_nul, list.names_with_nul == 1 ? "line" : "lines");
        listed_names.insert(listed_names.end(), list.names.begin(), list.names.end());
    }
    if (settings.input_patterns.empty() && settings.name_lists.empty())
        inputs.push_back({default_pattern, false});
    for (const std::string& name : listed_names)
        inputs.push_back({name, true});

    // Looked at once, at the start: what the system runs elsewhere then
    // decides the threads of both the listing and the reading.
    const std::optional<double> load = threads_running_elsewhere();
    result<selection> listed = list_selection(
        inputs, settings.excluded, settings.base_directory, old_archive,
        [&](const search_match& match) {
            return archive_location && location_of(final_target(match.open_path)) == archive_location;
        },
        spread_over_helpers(listing_helpers(processors_for_threads(), forced_thread_count(), load)));
    if (!listed)
        fail_with(bracketed("cant search", listed.error().name), listed.error().name, reason_of(listed.error()));
    const selection& chosen = *listed;
    if (settings.must_match) {
        const std::vector<std::string_view>& empty =
            chosen.unmatched_patterns.empty() ? chosen.directory_patterns : chosen.unmatched_patterns;
        if (!empty.empty())
            fail_with(bracketed("no file matches", empty.front()), empty.front(),
                      "it selects no file, and --must-match asks that each select one");
    }
    if (result<void> room = check_limits(chosen); !room)
        fail(room.error(), plan.shown_name);
    if (result<void> readable = check_readable(chosen); !readable)
        fail(readable.error(), plan.shown_name);
    warn_of(chosen, settings.unique);
    if (settings.dry_run) {
        if (!settings.quiet)
            for (const selected_file& file : chosen.files)
                say("adding '%s'\n", shown(chosen.name_of(file)).c_str());
        return 0;
    }

    std::uint64_t total = 0;
    for (const selected_file& file : chosen.files)
        total += file.size;

    const std::unique_ptr<archive_publication> made = start_archive(plan);
    // The listing tells the archive's length, unless a file changes, which
    // fails the run.  Not in place: room set aside past the end of a run
    // that failed there would stay with the file.
    if (!made->in_place())
        made->file().reserve(data_area_start + total + entry_size * chosen.files.size());
    const std::optional<file_identity> archive_identity = made->file().identity();
    auto sink = std::make_unique<archive_file_sink>(made->file());
    const archive_file_sink* const sink_in_use = sink.get();
    archive_writer writer(std::move(sink));
    if (const fault* failed = writer.first_fault())
        fail(*failed, plan.shown_name, sink_in_use);

    progress_meter meter(total, !settings.quiet);
    meter_in_use = &meter;
    // The progress lines share the terminal with the status line.
    const bool lines_on_the_terminal = platform::is_terminal(messages);
    // Files read ahead come in the archive's order, checked as the writer
    // would have checked them; the rest it reads itself.
    std::optional<read_ahead> readers;
    if (const unsigned threads =
            reader_threads(chosen, processors_for_threads(), forced_thread_count(), load))
        readers.emplace(chosen, archive_identity, threads);
    for (std::size_t index = 0; index < chosen.files.size(); ++index) {
        const selected_file& file = chosen.files[index];
        if (!settings.quiet) {
            if (lines_on_the_terminal)
                meter.wipe();
            say("adding '%s'\n", shown(chosen.name_of(file)).c_str());
        }
        if (const std::optional<result<void>> added = readers ? readers->add_from_slot(writer, index) : std::nullopt) {
            if (!*added)
                fail(added->error(), plan.shown_name, sink_in_use);
            meter.advance(file.size);
        } else {
            add_selected_file(writer, chosen, index, archive_identity, plan.shown_name, *sink_in_use, meter);
        }
    }
    meter.wipe();
    meter_in_use = nullptr;
    const result<std::uint64_t> length = writer.finish();
    readers.reset();
    if (!length)
        fail(length.error(), plan.shown_name, sink_in_use);
    // Progress lines that could not be told fail the run, before the archive
    // takes its name: a failed run leaves the old archive as it was.
    if (!plan.to_standard_output && status_after_flushing_standard_output(0, "zelk") != 0)
        throw run_failed{};

    if (plan.to_standard_output) {
        copy_to_standard_output(*made, *length);
        return 0;
    }
    // The old archive's blocks are freed when its last descriptor closes,
    // not in the rename that replaces it.
    std::optional<old_file_release> old_archive_file;
    if (!made->in_place())
        old_archive_file.emplace(made->directory_path() == "." ? made->name() : made->directory_path() + made->name(),
                                 plan.existing.identity, plan.existing.exists ? plan.existing.size : 0);
    if (const result<void> published = made->publish(); !published) {
        if (published.error().kind == fault_kind::input_output)
            fail_with(text("error writing %llu bytes", static_cast<unsigned long long>(*length)), plan.shown_name,
                      reason_of(published.error()));
        refuse_output(plan.shown_name, reason_of(published.error()));
    }
    if (old_archive_file)
        old_archive_file->let_go();
    if (settings.depfile)
        write_depfile_or_fail(*settings.depfile, plan.shown_name, chosen);
    return 0;
}

int zelk_main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "zelk";
    run_settings settings;
    enum long_only {
        unique_option = 256,
        force_option,
        version_option,
        null_option,
        depfile_option,
        must_match_option,
    };
    static const option options[] = {
        {"quiet", no_argument, nullptr, 'q'},
        {"dry-run", no_argument, nullptr, 'n'},
        {"exclude", required_argument, nullptr, 'x'},
        {"unique", no_argument, nullptr, unique_option},
        {"force", no_argument, nullptr, force_option},
        {"directory", required_argument, nullptr, 'C'},
        {"files-from", required_argument, nullptr, 'T'},
        {"null", no_argument, nullptr, null_option},
        {"depfile", required_argument, nullptr, depfile_option},
        {"must-match", no_argument, nullptr, must_match_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version_option},
        {nullptr, 0, nullptr, 0},
    };
    // '+': options end at <outfile>, so that every argument after it is a
    // pattern, even one that begins with '-'.  Unknown options are worded
    // here, on standard output with the usage line.
    opterr = 0;
    for (int letter = 0; (letter = getopt_long(argc, argv, "+qnx:hC:T:", options, nullptr)) != -1;) {
        switch (letter) {
        case 'q':
            settings.quiet = true;
            break;
        case 'n':
            settings.dry_run = true;
            break;
        case 'x':
            settings.excluded.emplace_back(optarg);
            break;
        case unique_option:
            settings.unique = true;
            break;
        case force_option:
            settings.force = true;
            break;
        case 'C':
            // A second -C is taken from the first, as a second cd would be.
            settings.base_directory = in_base_directory(settings.base_directory, optarg);
            break;
        case 'T':
            settings.name_lists.emplace_back(optarg);
            break;
        case null_option:
            settings.null_separated = true;
            break;
        case depfile_option:
            settings.depfile = optarg;
            break;
        case must_match_option:
            settings.must_match = true;
            break;
        case 'h':
            print_help(program);
            return 0;
        case version_option:
            std::printf("zelk %s\n", ZELK_VERSION);
            return 0;
        default: {
            // A short option is named alone; a long one as it was typed.
            const std::string unknown = optopt != 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt)
                                                                     : argv[optind - 1];
            if (optopt == 'x')
                std::printf("option [-x] needs a pattern\n");
            else if (optopt == 'C')
                std::printf("option [-C] needs a directory\n");
            else if (optopt == 'T')
                std::printf("option [-T] needs a file\n");
            else if (optopt == depfile_option)
                std::printf("option [--depfile] needs a file\n");
            else
                std::printf("unknown option [%s]\n", shown(unknown).c_str());
            print_usage(program);
            return 1;
        }
        }
    }
    const int first_operand = optind;
    if (argc <= first_operand) {
        print_usage(program);
        return 1;
    }

    settings.archive_path = argv[first_operand];
    settings.input_patterns.assign(argv + first_operand + 1, argv + argc);
    if (settings.depfile && settings.archive_path == standard_output_name) {
        std::printf("option [--depfile] needs a named <outfile>, not -\n");
        print_usage(program);
        return 1;
    }

    const int status = status_of_run([&] { return run(settings); });
    // Progress lines that could not be written are a failure too.
    return status_after_flushing_standard_output(status, "zelk");
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, so that the archive cannot become a standard stream.
    if (!ensure_standard_descriptors())
        return 1;
    remove_temporary_when_ended();
    report_writes_past_the_size_limit();
    return run_or_report_out_of_memory([&] { return zelk_main(argc, argv); }, stdout, "out of memory\n");
}
