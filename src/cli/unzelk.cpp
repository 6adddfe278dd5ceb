// unzelk: lists, checks, prints and extracts the entries of a zelk archive.
// The archive is untrusted: nothing is used before the reader has checked
// it, and every name is checked before a file is made from it.
#include "tools/selection/entry_selection.hpp"
#include "tools/extraction/extraction_ahead.hpp"
#include "tools/pipeline/helper_lanes.hpp"
#include "tools/pipeline/processors.hpp"
#include "cli/common/progress_meter.hpp"
#include "util/file_status.hpp"
#include "tools/names/extraction_names.hpp"
#include "tools/extraction/extraction_plan.hpp"
#include "cli/common/fatal.hpp"
#include "util/file_io.hpp"
#include "tools/files/file_system.hpp"
#include "util/message_text.hpp"
#include "cli/common/program_support.hpp"
#include "cli/common/signals.hpp"
#include "zelk/archive_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <getopt.h>
#include <cstdio>
#include <memory>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifndef ZELK_VERSION
#define ZELK_VERSION "unknown"
#endif

namespace {

using namespace zelk;

void print_usage(std::FILE* stream)
{
    std::fputs("usage: unzelk [-o|-n] [-q] [-d DIR] [-x PATTERN] ARCHIVE [NAME...]\n"
               "       unzelk -l [-x PATTERN] ARCHIVE [NAME...]\n"
               "       unzelk -t ARCHIVE...\n"
               "       unzelk -p [-x PATTERN] ARCHIVE NAME...\n"
               "       unzelk --compare [-d DIR] [-x PATTERN] ARCHIVE [NAME...]\n",
               stream);
}

void print_help()
{
    print_usage(stdout);
    std::printf("\n"
                "Extracts the entries of a zelk archive, every one or those named, into the\n"
                "current directory or DIR. Names are found whatever their letter case; a NAME\n"
                "with * (any run of characters) or ? (any one character) is a pattern, and\n"
                "takes every entry it matches. Each file appears under its name only once it\n"
                "is complete. ARCHIVE \"-\" is standard input, which may be a pipe.\n"
                "\n"
                "  -l, --list          list the entries (those named): size, offset and name\n"
                "  -t, --test          check each ARCHIVE and say \"ok\" or what is wrong\n"
                "  -p, --print         write the named entries' bytes to standard output\n"
                "      --compare       compare the entries with the files of the current\n"
                "                      directory or DIR: missing, other size, other bytes\n"
                "  -o, --overwrite     overwrite existing files\n"
                "  -n, --no-overwrite  leave existing files alone and name them\n"
                "  -q, --quiet         no \"extracting\" lines, no status line\n"
                "  -d, --directory=DIR extract into DIR, made with its parents if missing\n"
                "  -x, --exclude=PATTERN\n"
                "                      leave out the entries PATTERN matches, in every mode\n"
                "                      (may be given more than once)\n"
                "  -h, --help          show this help and exit\n"
                "      --version       show the version and exit\n"
                "  --                  end of options: the next argument is ARCHIVE\n"
                "\n"
                "Options may be grouped (-od DIR) and DIR attached (-dDIR, --directory=DIR).\n");
}

enum class run_mode { extract, list, test, print, compare };

struct run_settings {
    run_mode mode = run_mode::extract;
    bool overwrite = false;
    bool keep_existing = false;
    bool quiet = false;
    std::optional<std::string> directory;
    std::string archive_path;
    // Entry names, or with -t the further archives.
    std::vector<std::string> names;
    std::vector<std::string> excluded;
};

// "-" as ARCHIVE: standard input.
constexpr std::string_view standard_input_name = "-";

// Names as each stream shows them: escaped on a terminal, as they are
// elsewhere.  Set once the standard streams are sure to be open.
std::optional<name_display> shown_out;
std::optional<name_display> shown_err;

std::string on_out(std::string_view name) { return (*shown_out)(name); }
std::string on_err(std::string_view name) { return (*shown_err)(name); }
// An entry's name, whose backslash separates nothing, even on Windows.
std::string entry_on_out(std::string_view name) { return shown_out->name(name); }
std::string entry_on_err(std::string_view name) { return shown_err->name(name); }

struct opened_archive {
    std::string path;
    archive_reader reader;
};

// Standard input as an archive.  One that cannot be read at any offset (a
// pipe) is copied first to a temporary file, as far as an archive can reach,
// so that every mode works on it.
result<archive_reader> open_standard_input()
{
    std::optional<standard_input> in = take_standard_input();
    if (!in)
        return make_fault(fault_kind::cannot_open, "cannot open standard input: " + error_text(errno), {}, errno);
    if (!in->regular) {
        std::optional<scratch_file> copy = create_scratch_file();
        if (!copy)
            return make_fault(fault_kind::cannot_open, "cannot make a temporary file: " + error_text(errno), {}, errno);
        // The largest archive: every offset and the directory below 4 GiB.
        constexpr std::uint64_t longest = std::uint64_t{0xffffffff} + entry_size * directory_capacity;
        std::vector<unsigned char> block(256 * 1024);
        std::uint64_t copied = 0;
        for (;;) {
            const read_outcome got = in->file.read_some(block.data(), block.size());
            if (got.failed)
                return make_fault(fault_kind::input_output, "cannot read standard input: " +
                                      error_text(got.system_error), {}, got.system_error);
            if (got.count == 0)
                break;
            copied += got.count;
            if (copied > longest)
                return make_fault(fault_kind::too_large, "too large: no archive is this long");
            if (!copy->writing.write_all(block.data(), got.count)) {
                const int error = errno;
                return make_fault(fault_kind::input_output, "cannot keep standard input: " + error_text(error), {},
                                  error);
            }
        }
        in = standard_input{std::move(copy->reading), true};
        // The writing end goes; the reading one keeps the bytes.
    }
    auto file = std::make_shared<input_file>(std::move(in->file));
    const std::optional<std::uint64_t> length = file->length();
    if (!length)
        return make_fault(fault_kind::input_output, "cannot tell its length: " + error_text(errno), {}, errno);
    return archive_reader::open(*length, [file](std::uint64_t offset, unsigned char* into, std::size_t count) {
        return file->read_at(offset, into, count);
    });
}

result<opened_archive> open_archive(const std::string& path)
{
    result<archive_reader> reader =
        path == standard_input_name ? open_standard_input() : archive_reader::open(path_of_name(path));
    if (!reader)
        return std::move(reader).error();
    return opened_archive{path, std::move(*reader)};
}

opened_archive open_archive_or_die(const std::string& path)
{
    result<opened_archive> archive = open_archive(path);
    if (!archive)
        fatal_on_stderr("unzelk: %s: %s\n", on_err(path).c_str(), archive.error().what.c_str());
    return std::move(*archive);
}

std::string name_of(const dir_entry& entry) { return std::string(name_in_field(entry.name)); }

// The entries chosen, found before anything is written, so that a misspelt
// name costs nothing.
std::vector<const dir_entry*> select_or_die(const opened_archive& archive, const run_settings& settings, bool once)
{
    result<std::vector<const dir_entry*>> selected =
        select_entries(archive.reader, settings.names, settings.excluded, once);
    if (!selected)
        fatal_on_stderr("unzelk: %s: %s '%s'\n", on_err(archive.path).c_str(), selected.error().what.c_str(),
                        entry_on_err(selected.error().name).c_str());
    return std::move(*selected);
}

enum class copy_outcome { done, read_failed, write_failed };

copy_outcome copy_entry(const opened_archive& archive, const dir_entry& entry,
                        const std::function<bool(const unsigned char*, std::size_t)>& write)
{
    bool written = true;
    const result<void> copied = archive.reader.read(entry, [&](std::span<const unsigned char> bytes) {
        written = write(bytes.data(), bytes.size());
        return written;
    });
    if (copied)
        return copy_outcome::done;
    return written ? copy_outcome::read_failed : copy_outcome::write_failed;
}

// The archive was checked, so an entry that cannot be read whole means the
// file changed or the disk failed since.
[[noreturn]] void fail_reading(const opened_archive& archive, const dir_entry& entry)
{
    fatal_on_stderr("unzelk: %s: cannot read entry '%s'\n", on_err(archive.path).c_str(),
                    entry_on_err(name_of(entry)).c_str());
}

// `value` right-aligned in a field of 10, as "%10u" puts it.
void append_field(std::string& line, std::uint32_t value)
{
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    line.append(10 - count, ' ');
    while (count > 0)
        line += digits[--count];
}

int list(const opened_archive& archive, const run_settings& settings)
{
    const std::vector<const dir_entry*> selected = select_or_die(archive, settings, true);
    std::printf("%10s %10s  %s\n", "size", "offset", "name");
    std::uint64_t total = 0;
    // The lines of a directory of thousands are put together here, a block
    // at a time: formatting each with printf cost more than the rest of
    // the listing.
    std::string lines;
    for (const dir_entry* entry : selected) {
        append_field(lines, entry->size);
        lines += ' ';
        append_field(lines, entry->offset);
        lines += "  ";
        lines += entry_on_out(name_in_field(entry->name));
        lines += '\n';
        if (lines.size() >= 64 * 1024) {
            std::fwrite(lines.data(), 1, lines.size(), stdout);
            lines.clear();
        }
        total += entry->size;
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    const std::size_t count = selected.size();
    std::printf("%10llu %10s  %zu %s\n", static_cast<unsigned long long>(total), "", count,
                count == 1 ? "entry" : "entries");
    return 0;
}

void report_test(const opened_archive& archive)
{
    const std::string path = on_err(archive.path);
    for (const std::string& warning : archive.reader.warnings())
        std::fprintf(stderr, "unzelk: %s: %s\n", path.c_str(), warning.c_str());
    for (const dir_entry& entry : archive.reader.entries())
        if (const std::optional<std::string_view> refusal = extraction_refusal(name_of(entry)))
            std::fprintf(stderr, "unzelk: %s: warning: entry '%s' cannot be extracted here: %.*s\n", path.c_str(),
                         entry_on_err(name_of(entry)).c_str(), static_cast<int>(refusal->size()), refusal->data());
    std::printf("%s: ok\n", on_out(archive.path).c_str());
}

// Each archive in turn: one line for each, and status 1 if any is not sound.
int test(const run_settings& settings)
{
    std::vector<std::string> paths = {settings.archive_path};
    paths.insert(paths.end(), settings.names.begin(), settings.names.end());
    int status = 0;
    for (const std::string& path : paths) {
        result<opened_archive> archive = open_archive(path);
        if (!archive) {
            std::fprintf(stderr, "unzelk: %s: %s\n", on_err(path).c_str(), archive.error().what.c_str());
            status = 1;
            continue;
        }
        report_test(*archive);
    }
    return status;
}

int print(const opened_archive& archive, const run_settings& settings)
{
    set_binary_standard_output();
    for (const dir_entry* entry : select_or_die(archive, settings, false)) {
        int write_error = 0;
        const copy_outcome outcome = copy_entry(archive, *entry, [&](const unsigned char* bytes, std::size_t count) {
            if (std::fwrite(bytes, 1, count, stdout) == count)
                return true;
            write_error = errno;
            return false;
        });
        if (outcome == copy_outcome::read_failed)
            fail_reading(archive, *entry);
        if (outcome == copy_outcome::write_failed)
            fatal_on_stderr("unzelk: %s\n", standard_output_error(write_error).c_str());
    }
    return 0;
}

// Where the files go, and how their paths are shown: DIR and the name.
struct extraction_target {
    target_directory directory;
    std::string shown_prefix;
};

// The entry is written where no one sees it and takes its name only once
// it is complete, so that no failure, signal or crash leaves a partial file
// under an entry's name; the "extracting" line follows.
// The status line of the run, taken away before any other line.
progress_meter* meter_in_use = nullptr;

void wipe_meter()
{
    if (meter_in_use != nullptr)
        meter_in_use->wipe();
}

// `made` is the file written ahead for the entry, if one was.
void extract_entry(const opened_archive& archive, const dir_entry& entry, const run_settings& settings,
                   const extraction_target& target, std::optional<unseen_file> made = std::nullopt)
{
    const std::string name = name_of(entry);
    const std::string path = target.shown_prefix + name;
    const auto leave_alone = [&] {
        wipe_meter();
        std::fprintf(stderr, "unzelk: %s: already exists, left alone\n", on_err(path).c_str());
    };
    fs_failure failure;
    if (settings.keep_existing) {
        const std::optional<bool> taken = target.directory.holds(name, failure);
        if (!taken)
            fatal_on_stderr("unzelk: %s: cannot tell whether it exists: %s\n", on_err(path).c_str(),
                            failure.reason.c_str());
        if (*taken)
            return leave_alone();
    }

    const bool written_ahead = made.has_value();
    std::optional<unseen_file> file = written_ahead ? std::move(made) : target.directory.create_unseen(name, failure);
    if (!file)
        fatal_on_stderr("unzelk: %s: cannot create: %s\n", on_err(path).c_str(), failure.reason.c_str());
    // Room set aside spares the file system's reckoning for each block; for
    // files of a block or less it costs more than it saves.
    if (!written_ahead && entry.size > archive_reader::block_size)
        file->output().reserve(entry.size);
    if (written_ahead && meter_in_use != nullptr)
        meter_in_use->advance(entry.size);
    const copy_outcome outcome =
        written_ahead ? copy_outcome::done
                      : copy_entry(archive, entry, [&](const unsigned char* bytes, std::size_t count) {
                            if (meter_in_use != nullptr)
                                meter_in_use->advance(count);
                            return file->write_all(bytes, count);
                        });
    if (outcome != copy_outcome::done) {
        // Removed before the exit, which runs no destructors.
        file.reset();
        if (outcome == copy_outcome::read_failed)
            fail_reading(archive, entry);
        fatal_on_stderr("unzelk: %s: error writing\n", on_err(path).c_str());
    }
    if (!target.directory.publish(std::move(*file), name, settings.overwrite, failure)) {
        if (failure.write_failed)
            fatal_on_stderr("unzelk: %s: error writing\n", on_err(path).c_str());
        if (failure.already_exists && settings.keep_existing)
            return leave_alone();
        if (failure.already_exists)
            fatal_on_stderr("unzelk: %s: already exists, not overwritten without -o\n", on_err(path).c_str());
        fatal_on_stderr("unzelk: %s: cannot create: %s\n", on_err(path).c_str(), failure.reason.c_str());
    }
    if (!settings.quiet) {
        // The extracting lines share the terminal with the status line.
        static const bool lines_on_the_terminal = platform::is_terminal(stdout);
        if (lines_on_the_terminal)
            wipe_meter();
        std::printf("extracting '%s'\n", on_out(path).c_str());
    }
}

extraction_target open_target_or_die(const run_settings& settings)
{
    fs_failure failure;
    if (!settings.directory) {
        std::optional<target_directory> here = target_directory::open(".", failure);
        if (!here)
            fatal_on_stderr("unzelk: cannot open the current directory: %s\n", failure.reason.c_str());
        return {std::move(*here), ""};
    }
    const std::string& path = *settings.directory;
    if (const std::optional<std::string_view> refusal = platform::directory_refusal(path))
        fatal_on_stderr("unzelk: %s: cannot use the directory: %.*s\n", on_err(path).c_str(),
                        static_cast<int>(refusal->size()), refusal->data());
    if (!make_directories(path, failure))
        fatal_on_stderr("unzelk: %s: cannot make the directory: %s\n", on_err(path).c_str(), failure.reason.c_str());
    std::optional<target_directory> directory = target_directory::open(path, failure);
    if (!directory)
        fatal_on_stderr("unzelk: %s: cannot open the directory: %s\n", on_err(path).c_str(), failure.reason.c_str());
    return {std::move(*directory), platform::shown_prefix(path)};
}

std::vector<std::string> names_of(const std::vector<const dir_entry*>& selected)
{
    std::vector<std::string> names;
    for (const dir_entry* entry : selected)
        names.push_back(name_of(*entry));
    return names;
}

// What no single name shows: two entries that reach one file, an entry that
// reaches another file by its alias, an entry that would replace the
// archive.  Refused before the first file is made, as a bad name is.
[[noreturn]] void refuse_conflict(const opened_archive& archive, const extraction_conflict& conflict,
                                  const std::string& shown_prefix)
{
    std::string reason;
    switch (conflict.kind) {
    case conflict_kind::same_name_here:
        reason = "the file system here takes it and entry '" + entry_on_err(conflict.other) + "' for one name";
        break;
    case conflict_kind::another_file_s_alias:
        reason = "it is the short name of '" + on_err(shown_prefix + conflict.other) + "', which it would reach";
        break;
    case conflict_kind::archive_being_read:
        reason = "it would replace the archive being read";
        break;
    }
    fatal_on_stderr("unzelk: %s: refusing to extract entry '%s': %s; nothing was extracted, "
                    "leave it out with -x to extract the others\n",
                    on_err(archive.path).c_str(), entry_on_err(conflict.entry).c_str(), reason.c_str());
}

void refuse_file_conflicts_or_die(const opened_archive& archive, const std::vector<const dir_entry*>& selected,
                                  const run_settings& settings, const extraction_target& target)
{
    // With -n the archive is an existing file like any other, left alone.
    std::optional<file_identity> archive_identity;
    if (!settings.keep_existing) {
        if (archive.path == standard_input_name)
            archive_identity = identity_of_standard_stream(0);
        else if (const std::optional<input_file> file = input_file::open_regular(archive.path))
            archive_identity = file->identity_when_opened();
    }
    if (const std::optional<extraction_conflict> conflict =
            find_file_conflict(target.directory, names_of(selected), archive_identity, spread_over_helpers()))
        refuse_conflict(archive, *conflict, target.shown_prefix);
}

int extract(const opened_archive& archive, const run_settings& settings)
{
    const std::vector<const dir_entry*> selected = select_or_die(archive, settings, true);
    // Every name is judged before the first file is made, so that a crafted
    // archive gets nothing written at all.
    for (const dir_entry* entry : selected) {
        const std::string name = name_of(*entry);
        if (const std::optional<std::string_view> refusal = extraction_refusal(name))
            fatal_on_stderr("unzelk: %s: refusing to extract entry '%s': %.*s; nothing was extracted, "
                            "leave it out with -x to extract the others\n",
                            on_err(archive.path).c_str(), entry_on_err(name).c_str(), static_cast<int>(refusal->size()),
                            refusal->data());
    }
    if (const std::optional<extraction_conflict> conflict = find_name_conflict(names_of(selected)))
        refuse_conflict(archive, *conflict, {});
    const extraction_target target = open_target_or_die(settings);
    refuse_file_conflicts_or_die(archive, selected, settings, target);
    std::uint64_t total = 0;
    for (const dir_entry* entry : selected)
        total += entry->size;
    progress_meter meter(total, !settings.quiet);
    meter_in_use = &meter;
    before_fatal_messages(wipe_meter);
    // Two entries of one name cannot both become files: the first is taken,
    // and the run ends in failure, since not every entry came out.
    std::set<std::string_view> extracted;
    std::vector<const dir_entry*> first_of_names;
    for (const dir_entry* entry : selected)
        if (extracted.insert(name_in_field(entry->name)).second)
            first_of_names.push_back(entry);
    extracted.clear();
    // Files made and written ahead, published here in the archive's order.
    std::optional<extraction_ahead> ahead;
    if (const unsigned threads =
            extraction_threads(first_of_names.size(), processors_for_threads(), forced_thread_count()))
        ahead.emplace(archive.reader, target.directory, first_of_names, threads);
    std::size_t next_made = 0;
    int status = 0;
    for (const dir_entry* entry : selected) {
        if (!extracted.insert(name_in_field(entry->name)).second) {
            wipe_meter();
            std::fprintf(stderr, "unzelk: %s: entry '%s' occurs more than once; only the first was extracted\n",
                         on_err(archive.path).c_str(), entry_on_err(name_of(*entry)).c_str());
            status = 1;
            continue;
        }
        extract_entry(archive, *entry, settings, target, ahead ? ahead->take(next_made) : std::nullopt);
        if (ahead)
            ahead->release(next_made);
        ++next_made;
    }
    meter.wipe();
    meter_in_use = nullptr;
    return status;
}

// Whether the file at `path` holds exactly the entry's bytes.  Both are read
// once, a block at a time, and compared block by block.
enum class comparison { same, missing, other_size, other_bytes, unreadable };

comparison compare_entry(const opened_archive& archive, const dir_entry& entry, const std::string& path,
                         std::string& reason)
{
    open_failure why;
    std::optional<input_file> file = input_file::open_regular(path, &why);
    if (!file) {
        if (why.not_regular.empty() && why.system_error == ENOENT)
            return comparison::missing;
        reason = why.not_regular.empty() ? error_text(why.system_error) : why.not_regular;
        return comparison::unreadable;
    }
    if (file->length() != std::optional<std::uint64_t>(entry.size))
        return comparison::other_size;
    std::vector<unsigned char> theirs;
    bool differs = false;
    bool read_failed = false;
    const result<void> read = archive.reader.read(entry, [&](std::span<const unsigned char> ours) {
        theirs.resize(ours.size());
        std::size_t got = 0;
        while (got < ours.size()) {
            const read_outcome more = file->read_some(theirs.data() + got, ours.size() - got);
            if (more.failed || more.count == 0) {
                read_failed = more.failed;
                differs = !more.failed;
                reason = more.failed ? error_text(more.system_error) : std::string();
                return false;
            }
            got += more.count;
        }
        differs = !std::equal(ours.begin(), ours.end(), theirs.begin());
        return !differs;
    });
    if (read_failed)
        return comparison::unreadable;
    if (differs)
        return comparison::other_bytes;
    if (!read)
        fail_reading(archive, entry);
    return comparison::same;
}

int compare(const opened_archive& archive, const run_settings& settings)
{
    const std::vector<const dir_entry*> selected = select_or_die(archive, settings, true);
    const std::string prefix = settings.directory ? platform::shown_prefix(*settings.directory) : std::string();
    std::size_t same = 0;
    std::size_t differ = 0;
    std::size_t missing = 0;
    for (const dir_entry* entry : selected) {
        const std::string shown = on_out(prefix) + entry_on_out(name_of(*entry));
        std::string reason;
        switch (compare_entry(archive, *entry, platform::exact_path(settings.directory.value_or(""), name_of(*entry)),
                              reason)) {
        case comparison::same:
            ++same;
            break;
        case comparison::missing:
            ++missing;
            std::printf("missing: %s\n", shown.c_str());
            break;
        case comparison::other_size:
            ++differ;
            std::printf("size differs: %s\n", shown.c_str());
            break;
        case comparison::other_bytes:
            ++differ;
            std::printf("differs: %s\n", shown.c_str());
            break;
        case comparison::unreadable:
            ++differ;
            std::printf("cannot read: %s: %s\n", shown.c_str(), reason.c_str());
            break;
        }
    }
    std::printf("%zu %s: %zu the same, %zu different, %zu missing\n", selected.size(),
                selected.size() == 1 ? "entry" : "entries", same, differ, missing);
    return differ + missing == 0 ? 0 : 1;
}

int run(const run_settings& settings)
{
    if (settings.mode == run_mode::test)
        return test(settings);
    const opened_archive archive = open_archive_or_die(settings.archive_path);
    switch (settings.mode) {
    case run_mode::list:
        return list(archive, settings);
    case run_mode::print:
        return print(archive, settings);
    case run_mode::compare:
        return compare(archive, settings);
    case run_mode::test:
    case run_mode::extract:
        break;
    }
    return extract(archive, settings);
}

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "unzelk: %s\n", message.c_str());
    print_usage(stderr);
    return 1;
}

// Reads the options through getopt_long: letters may be grouped ("-oq"),
// -d and -x take the rest of their group ("-dDIR") or the next argument, and
// long options take theirs after '=' or as the next argument.  Options end
// at ARCHIVE.  Returns the exit status when the run ends here, with `next`
// at the archive.
std::optional<int> read_options(int argc, char** argv, int& next, run_settings& settings)
{
    enum long_only { compare_option = 256, version_option };
    static const option options[] = {
        {"list", no_argument, nullptr, 'l'},
        {"test", no_argument, nullptr, 't'},
        {"print", no_argument, nullptr, 'p'},
        {"compare", no_argument, nullptr, compare_option},
        {"overwrite", no_argument, nullptr, 'o'},
        {"no-overwrite", no_argument, nullptr, 'n'},
        {"quiet", no_argument, nullptr, 'q'},
        {"directory", required_argument, nullptr, 'd'},
        {"exclude", required_argument, nullptr, 'x'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version_option},
        {nullptr, 0, nullptr, 0},
    };
    std::optional<run_mode> chosen_mode;
    const auto choose = [&](run_mode mode) -> std::optional<int> {
        if (chosen_mode && *chosen_mode != mode)
            return usage_error(mode == run_mode::compare || *chosen_mode == run_mode::compare
                                   ? "--compare, -l, -t and -p exclude each other"
                                   : "-l, -t and -p exclude each other");
        chosen_mode = mode;
        return std::nullopt;
    };
    // '+': options end at ARCHIVE; ':': a missing argument is told apart.
    opterr = 0;
    for (int letter = 0; (letter = getopt_long(argc, argv, "+:ltponqd:x:h", options, nullptr)) != -1;) {
        std::optional<int> refused;
        switch (letter) {
        case 'l':
            refused = choose(run_mode::list);
            break;
        case 't':
            refused = choose(run_mode::test);
            break;
        case 'p':
            refused = choose(run_mode::print);
            break;
        case compare_option:
            refused = choose(run_mode::compare);
            break;
        case 'o':
            settings.overwrite = true;
            break;
        case 'n':
            settings.keep_existing = true;
            break;
        case 'q':
            settings.quiet = true;
            break;
        case 'd':
            // An empty DIR would put "/" before every name.
            if (*optarg == '\0')
                return usage_error("-d needs a directory");
            settings.directory = optarg;
            break;
        case 'x':
            settings.excluded.emplace_back(optarg);
            break;
        case 'h':
            print_help();
            return 0;
        case version_option:
            std::printf("unzelk %s\n", ZELK_VERSION);
            return 0;
        case ':':
            return usage_error(optopt == 'x' ? "-x needs a pattern" : "-d needs a directory");
        default:
            // A short option is named alone; a long one as it was typed.
            return usage_error("unknown option [" +
                               (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1]) +
                               "]");
        }
        if (refused)
            return refused;
    }
    next = optind;
    settings.mode = chosen_mode.value_or(run_mode::extract);
    return std::nullopt;
}

int unzelk_main(int argc, char** argv)
{
    shown_out.emplace(stdout);
    shown_err.emplace(stderr);
    run_settings settings;
    int next = 1;
    if (const std::optional<int> status = read_options(argc, argv, next, settings))
        return status_after_flushing_standard_output(*status, "unzelk");
    if (next == argc)
        return usage_error("no archive named");
    settings.archive_path = argv[next];
    settings.names.assign(argv + next + 1, argv + argc);

    const bool extracting = settings.mode == run_mode::extract;
    if (!extracting && (settings.overwrite || (settings.directory && settings.mode != run_mode::compare)))
        return usage_error("-o and -d apply to extraction only");
    if (!extracting && settings.keep_existing)
        return usage_error("-n applies to extraction only");
    if (settings.overwrite && settings.keep_existing)
        return usage_error("-n and -o exclude each other");
    if (settings.mode == run_mode::test && !settings.excluded.empty())
        return usage_error("-t checks whole archives, and takes no -x");
    if (settings.mode == run_mode::print && settings.names.empty())
        return usage_error("-p needs the names of entries");

    return status_after_flushing_standard_output(run(settings), "unzelk");
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, so that no file can become a standard stream.
    // What is written to a closed standard output is lost, and the run says
    // so in the end, as cat does.
    if (!ensure_standard_descriptors(closed_output::failing))
        return 1;
    remove_temporary_when_ended();
    report_writes_past_the_size_limit();
    return run_or_report_out_of_memory([&] { return unzelk_main(argc, argv); }, stderr, "unzelk: out of memory\n");
}
