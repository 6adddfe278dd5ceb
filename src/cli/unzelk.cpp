// SPDX-License-Identifier: Zlib
// unzelk: lists, checks, prints and extracts the entries of a zelk archive.
// The archive is untrusted: nothing is used before the reader has checked
// it, and every name is checked before a file is made from it.
#include "cli/common/fatal.hpp"
#include "cli/common/program_support.hpp"
#include "cli/common/progress_meter.hpp"
#include "cli/common/signals.hpp"
#include "core/archive_encoding.hpp"
#include "tools/extraction/extraction.hpp"
#include "tools/files/file_system.hpp"
#include "tools/names/extraction_names.hpp"
#include "tools/pipeline/helper_lanes.hpp"
#include "tools/selection/directory_search.hpp"
#include "tools/selection/entry_selection.hpp"
#include "tools/selection/file_selection.hpp"
#include "util/file_io.hpp"
#include "util/file_status.hpp"
#include "util/message_text.hpp"
#include "zelk/archive_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <getopt.h>
#include <cstdio>
#include <memory>
#include <functional>
#include <map>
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
                "      --compare       compare each entry with the file of the current\n"
                "                      directory or DIR that it was packed from, or extracted\n"
                "                      to: missing, other size, other bytes\n"
                "  -o, --overwrite     overwrite existing files\n"
                "  -n, --no-overwrite  leave existing files alone and name them\n"
                "  -q, --quiet         no \"extracting\" lines, no status line\n"
                "  -d, --directory=DIR extract into DIR, made with its parents if missing\n"
                "  -x, --exclude=PATTERN\n"
                "                      leave out the entries PATTERN matches, in every mode\n"
                "                      (may be given more than once)\n"
                "  -h, --help          show this help and exit\n"
                "      --version       show the version and exit\n"
                "  --                  end of options: what follows is ARCHIVE and NAMEs\n"
                "\n"
                "Options may be grouped (-od DIR) and DIR attached (-dDIR, --directory=DIR),\n"
                "and may follow ARCHIVE and NAMEs (unzelk a.zelk -d DIR): a NAME that begins\n"
                "with - comes after -- (unzelk a.zelk -- -notes.txt).\n");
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

// Whether the reader refuses an archive by its header alone, whatever follows.
bool refused_by_its_header(const header_bytes& bytes)
{
    const archive_header header = decode_header(bytes);
    return header.magic != archive_magic || (header.dir_offset == 0 && header.entry_count == 0) ||
           header.entry_count > directory_capacity || header.dir_offset < data_area_start;
}

// Copies the archive on a stream into `copy`, as far as its header says the
// archive goes, and gives the stream's length.  A stream that is no archive
// is left after its first 12 bytes; bytes past the directory are counted,
// never kept.  So no stream can fill the temporary's disk.
result<std::uint64_t> copy_streamed_archive(input_file& stream, output_file& copy, input_file& copied)
{
    // The largest archive: every offset and the directory below 4 GiB.
    constexpr std::uint64_t longest = std::uint64_t{0xffffffff} + entry_size * directory_capacity;
    std::vector<unsigned char> block(256 * 1024);
    std::uint64_t streamed = 0;
    // How much of the stream the copy keeps: the header, until it is read.
    std::uint64_t kept_length = header_size;
    bool header_read = false;
    for (;;) {
        const read_outcome got = stream.read_some(block.data(), block.size());
        if (got.failed)
            return make_fault(fault_kind::input_output, "cannot read standard input: " + error_text(got.system_error),
                              {}, got.system_error);
        if (got.count == 0)
            return streamed;
        const std::uint64_t block_start = streamed;
        streamed += got.count;
        if (streamed > longest)
            return make_fault(fault_kind::too_large, "too large: no archive is this long");
        // The part of this block that falls within what is kept.
        const auto keep_from = [&](std::uint64_t from) -> result<void> {
            if (from >= kept_length || from >= streamed)
                return {};
            const std::uint64_t until = std::min(kept_length, streamed);
            if (!copy.write_all(block.data() + (from - block_start), static_cast<std::size_t>(until - from))) {
                const int error = errno;
                return make_fault(fault_kind::input_output, "cannot keep standard input: " + error_text(error), {},
                                  error);
            }
            return {};
        };
        if (result<void> kept = keep_from(block_start); !kept)
            return std::move(kept).error();
        if (header_read || streamed < header_size)
            continue;
        header_read = true;
        header_bytes bytes{};
        if (copied.read_at(0, bytes.data(), bytes.size()).count != bytes.size())
            return make_fault(fault_kind::input_output, "cannot keep standard input: " + error_text(EIO), {}, EIO);
        if (refused_by_its_header(bytes))
            return header_size;
        const archive_header header = decode_header(bytes);
        kept_length = std::uint64_t{header.dir_offset} + std::uint64_t{entry_size} * header.entry_count;
        if (result<void> kept = keep_from(std::max(block_start, std::uint64_t{header_size})); !kept)
            return std::move(kept).error();
    }
}

// Standard input as an archive.  One that cannot be read at any offset (a
// pipe) is copied first to a temporary file, as far as the archive goes, so
// that every mode works on it.
result<archive_reader> open_standard_input()
{
    std::optional<standard_input> in = take_standard_input();
    if (!in)
        return make_fault(fault_kind::cannot_open, "cannot open standard input: " + error_text(errno), {}, errno);
    std::optional<std::uint64_t> length;
    if (!in->regular) {
        std::optional<scratch_file> copy = create_scratch_file();
        if (!copy)
            return make_fault(fault_kind::cannot_open, "cannot make a temporary file: " + error_text(errno), {}, errno);
        result<std::uint64_t> streamed = copy_streamed_archive(in->file, copy->writing, copy->reading);
        if (!streamed)
            return std::move(streamed).error();
        length = *streamed;
        // The writing end goes; the reading one keeps the bytes.
        in = standard_input{std::move(copy->reading), true};
    }
    auto file = std::make_shared<input_file>(std::move(in->file));
    if (!length)
        length = file->length();
    if (!length)
        return make_fault(fault_kind::input_output, "cannot tell its length: " + error_text(errno), {}, errno);
    // Of a stream, the reader is told its whole length, to judge it by, and
    // reads none of the bytes past the directory, which were not kept.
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
[[noreturn]] void fail_reading(const opened_archive& archive, std::string_view entry_name)
{
    fatal_on_stderr("unzelk: %s: cannot read entry '%s'\n", on_err(archive.path).c_str(),
                    entry_on_err(entry_name).c_str());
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
            fail_reading(archive, name_of(*entry));
        if (outcome == copy_outcome::write_failed)
            fatal_on_stderr("unzelk: %s\n", standard_output_error(write_error).c_str());
    }
    return 0;
}

// The status line of the run, taken away before any other line.
progress_meter* meter_in_use = nullptr;

void wipe_meter()
{
    if (meter_in_use != nullptr)
        meter_in_use->wipe();
}

// What unzelk says as the files come out: an "extracting" line once each
// has its name, and the status line meanwhile.
class extraction_report : public extraction_events {
public:
    extraction_report(const opened_archive& from, const run_settings& asked) : archive(from), settings(asked)
    {
    }
    ~extraction_report() override { meter_in_use = nullptr; }

    void starting(std::uint64_t total_bytes) override
    {
        meter.emplace(total_bytes, !settings.quiet);
        meter_in_use = &*meter;
    }
    void advanced(std::uint64_t count) override { meter->advance(count); }
    void extracted(const std::string& path) override
    {
        if (settings.quiet)
            return;
        // The extracting lines share the terminal with the status line.
        static const bool lines_on_the_terminal = platform::is_terminal(stdout);
        if (lines_on_the_terminal)
            wipe_meter();
        std::printf("extracting '%s'\n", on_out(path).c_str());
    }
    void left_alone(const std::string& path) override
    {
        wipe_meter();
        std::fprintf(stderr, "unzelk: %s: already exists, left alone\n", on_err(path).c_str());
    }
    // Not every entry came out, so the run ends in failure.
    void repeated(const dir_entry& entry) override
    {
        wipe_meter();
        std::fprintf(stderr, "unzelk: %s: entry '%s' occurs more than once; only the first was extracted\n",
                     on_err(archive.path).c_str(), entry_on_err(name_of(entry)).c_str());
        status = 1;
    }

    int status = 0;

private:
    const opened_archive& archive;
    const run_settings& settings;
    std::optional<progress_meter> meter;
};

// What no single name shows: two entries that reach one file, an entry that
// reaches another file by its alias, an entry that would replace the
// archive.
std::string conflict_reason(const extraction_conflict& conflict, const std::string& shown_prefix)
{
    switch (conflict.kind) {
    case conflict_kind::same_name_here:
        return "the file system here takes it and entry '" + entry_on_err(conflict.other) + "' for one name";
    case conflict_kind::another_file_s_alias:
        return "it is the short name of '" + on_err(shown_prefix + conflict.other) + "', which it would reach";
    case conflict_kind::archive_being_read:
        return "it would replace the archive being read";
    }
    return {};
}

// The line of the fault that ended an extraction, and status 1.
[[noreturn]] void fail_extracting(const opened_archive& archive, const run_settings& settings,
                                  const extraction_fault& failure)
{
    wipe_meter();
    const std::string path = on_err(failure.path);
    const char* reason = failure.reason.c_str();
    switch (failure.kind) {
    case extraction_fault_kind::refused_name:
    case extraction_fault_kind::conflict:
        fatal_on_stderr("unzelk: %s: refusing to extract entry '%s': %s; nothing was extracted, "
                        "leave it out with -x to extract the others\n",
                        on_err(archive.path).c_str(), entry_on_err(failure.entry).c_str(),
                        failure.kind == extraction_fault_kind::refused_name
                            ? reason
                            : conflict_reason(failure.conflict,
                                              settings.directory ? platform::shown_prefix(*settings.directory) : "")
                                  .c_str());
    case extraction_fault_kind::unusable_directory:
        fatal_on_stderr("unzelk: %s: cannot use the directory: %s\n", path.c_str(), reason);
    case extraction_fault_kind::cannot_make_directory:
        fatal_on_stderr("unzelk: %s: cannot make the directory: %s\n", path.c_str(), reason);
    case extraction_fault_kind::cannot_open_directory:
        if (failure.path.empty())
            fatal_on_stderr("unzelk: cannot open the current directory: %s\n", reason);
        fatal_on_stderr("unzelk: %s: cannot open the directory: %s\n", path.c_str(), reason);
    case extraction_fault_kind::cannot_tell_whether_exists:
        fatal_on_stderr("unzelk: %s: cannot tell whether it exists: %s\n", path.c_str(), reason);
    case extraction_fault_kind::cannot_create:
        fatal_on_stderr("unzelk: %s: cannot create: %s\n", path.c_str(), reason);
    case extraction_fault_kind::already_exists:
        fatal_on_stderr("unzelk: %s: already exists, not overwritten without -o\n", path.c_str());
    case extraction_fault_kind::cannot_write:
        fatal_on_stderr("unzelk: %s: error writing: %s\n", path.c_str(), reason);
    case extraction_fault_kind::cannot_read:
        fail_reading(archive, failure.entry);
    }
    fatal_on_stderr("unzelk: %s: %s\n", path.c_str(), reason);
}

// Who the archive being read is, where the system tells.
std::optional<file_identity> identity_of(const opened_archive& archive)
{
    if (archive.path == standard_input_name)
        return identity_of_standard_stream(0);
    if (const std::optional<input_file> file = input_file::open_regular(archive.path))
        return file->identity_when_opened();
    return std::nullopt;
}

int extract(const opened_archive& archive, const run_settings& settings)
{
    const std::vector<const dir_entry*> selected = select_or_die(archive, settings, true);
    extraction_settings how;
    how.directory = settings.directory;
    how.overwrite = settings.overwrite;
    how.keep_existing = settings.keep_existing;
    // With -n the archive is an existing file like any other, left alone.
    if (!settings.keep_existing)
        how.archive = identity_of(archive);
    how.write_ahead = true;
    how.examine = spread_over_helpers();
    extraction_report report(archive, settings);
    if (const std::optional<extraction_fault> failed = extract_entries(archive.reader, selected, how, report))
        fail_extracting(archive, settings, *failed);
    wipe_meter();
    return report.status;
}

// The regular files of the tree, as zelk's search lists them, grouped by the
// name each would be stored under, each group in the search's order, which
// is zelk's adding order.  Only the names that `wanted` holds are kept, so
// that a large directory costs no more than its entries.
using tree_files = std::map<std::string, std::vector<search_match>, std::less<>>;

// The archive being read is passed over, as zelk passes over the archive it
// writes.  A directory that cannot be listed (one that may be searched but
// not read, or none at all) gives no files: each entry is then looked for
// by its own name alone, and found missing where there is nothing.
tree_files list_tree(const std::optional<std::string>& directory, const std::set<std::string, std::less<>>& wanted,
                     const std::optional<file_identity>& archive_identity)
{
    tree_files tree;
    const std::string pattern = (directory ? platform::shown_prefix(*directory) : std::string()) + "*";
    const result<void> listed = search_directory(pattern, [&](const search_match& match) {
        if (match.kind != match_kind::regular_file || (archive_identity && match.identity == *archive_identity))
            return;
        std::string stored = stored_name(match.name);
        if (wanted.contains(stored))
            tree[std::move(stored)].push_back(match);
    }, spread_over_helpers());
    if (!listed)
        return {};
    return tree;
}

// The file of the tree that `entry` stands for: the one zelk would have
// stored under its name.  A file spelt as the entry is named, as unzelk
// extracts it, comes before the files whose names only fold and cut to it,
// so that an extracted copy compares clean even where the directory also
// holds the file it was packed from.  A name the archive holds more than
// once is a tree's collision: its entries, in directory order (zelk's adding
// order), stand for the colliding files in the search's order, the exact
// spelling among them by its place.  None for an entry past them, or one
// whose name no listed file is stored as: it is then looked for by its own
// name, as unzelk would have extracted it.
const search_match* tree_file_of(const opened_archive& archive, const dir_entry& entry, const tree_files& tree)
{
    const std::string name = name_of(entry);
    const auto group = tree.find(stored_name(name));
    if (group == tree.end())
        return nullptr;
    const std::vector<search_match>& files = group->second;
    const std::span<const dir_entry> namesakes = archive.reader.find_all(name);
    if (namesakes.size() <= 1) {
        const auto exact = std::find_if(files.begin(), files.end(), [&](const search_match& file) {
            return file.name == name;
        });
        return exact != files.end() ? &*exact : &files.front();
    }
    const auto place = static_cast<std::size_t>(&entry - namesakes.data());
    return place < files.size() ? &files[place] : nullptr;
}

// Whether the file holds exactly the entry's bytes.  Both are read once, a
// block at a time, and compared block by block.
enum class comparison { same, missing, other_size, other_bytes, unreadable };

comparison compare_entry(const opened_archive& archive, const dir_entry& entry, std::optional<input_file> file,
                         const open_failure& why, std::string& reason)
{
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
        fail_reading(archive, name_of(entry));
    return comparison::same;
}

// Each entry against the file of the tree it stands for, named as the tree
// spells it.  Files that the archive lacks are not counted, as with tar's.
int compare(const opened_archive& archive, const run_settings& settings)
{
    const std::vector<const dir_entry*> selected = select_or_die(archive, settings, true);
    std::set<std::string, std::less<>> wanted;
    for (const dir_entry* entry : selected)
        wanted.insert(stored_name(name_of(*entry)));
    const tree_files tree = list_tree(settings.directory, wanted, identity_of(archive));
    const std::string prefix = settings.directory ? platform::shown_prefix(*settings.directory) : std::string();
    std::size_t same = 0;
    std::size_t differ = 0;
    std::size_t missing = 0;
    for (const dir_entry* entry : selected) {
        const search_match* file = tree_file_of(archive, *entry, tree);
        open_failure why;
        std::optional<input_file> opened =
            file != nullptr
                ? input_file::open_regular_in(file->directory.get(), file->name,
                                              file->directory ? std::string() : file->open_path, &why)
                : input_file::open_regular(platform::exact_path(settings.directory.value_or(""), name_of(*entry)),
                                           &why);
        const std::string shown = on_out(prefix) + entry_on_out(file != nullptr ? file->name : name_of(*entry));
        std::string reason;
        switch (compare_entry(archive, *entry, std::move(opened), why, reason)) {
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
// long options take theirs after '=' or as the next argument.  Options may
// follow the operands ("unzelk a.zelk -d out"), which getopt_long moves
// after them, the GNU way, both glibc's and MinGW's, unless POSIXLY_CORRECT
// is set; "--" ends the options, for an archive or a name that begins with
// '-'.  Returns the exit status when the run ends here, with `next` at the
// archive.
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
    // ':': a missing argument is told apart.
    opterr = 0;
    for (int letter = 0; (letter = getopt_long(argc, argv, ":ltponqd:x:h", options, nullptr)) != -1;) {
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

    int status = 0;
    try {
        status = run(settings);
    } catch (const run_failed&) {
        // The failure has been told: what standard output still holds goes
        // out without a second word, as it would at the process's end.
        std::fflush(stdout);
        return 1;
    }
    return status_after_flushing_standard_output(status, "unzelk");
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
