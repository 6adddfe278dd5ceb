// unzelk: lists, checks, prints and extracts the entries of a zelk archive.
// The archive is untrusted: nothing is used before the reader has checked
// it, and every name is checked before a file is made from it.
#include "cli/entry_selection.hpp"
#include "platform/extraction_names.hpp"
#include "cli/fatal.hpp"
#include "platform/file_io.hpp"
#include "platform/file_system.hpp"
#include "core/message_text.hpp"
#include "cli/program_support.hpp"
#include "cli/signals.hpp"
#include "zelk/archive_reader.hpp"

#include <cstdio>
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
    std::fputs("usage: unzelk [-o|-n] [-q] [-d DIR] ARCHIVE [NAME...]\n"
               "       unzelk -l ARCHIVE\n"
               "       unzelk -t ARCHIVE\n"
               "       unzelk -p ARCHIVE NAME...\n",
               stream);
}

void print_help()
{
    print_usage(stdout);
    std::printf("\n"
                "Extracts the entries of a zelk archive, every one or those named, into the\n"
                "current directory or DIR. Names are found whatever their letter case; a NAME\n"
                "with * (any run of bytes) or ? (one byte) is a pattern, and takes every entry\n"
                "it matches. Each file appears under its name only once it is complete.\n"
                "\n"
                "  -l          list the entries: size, offset and name\n"
                "  -t          check the archive and say \"ok\" or what is wrong\n"
                "  -p          write the named entries' bytes to standard output\n"
                "  -o          overwrite existing files\n"
                "  -n          never overwrite: leave existing files alone and name them\n"
                "  -q          quiet: no \"extracting\" lines\n"
                "  -d DIR      extract into DIR, made with its parents if missing\n"
                "  -h, --help  show this help and exit\n"
                "  --version   show the version and exit\n"
                "  --          end of options: the next argument is ARCHIVE\n"
                "\n"
                "Options may be grouped (-od DIR) and DIR attached (-dDIR).\n");
}

enum class run_mode { extract, list, test, print };

struct run_settings {
    run_mode mode = run_mode::extract;
    bool overwrite = false;
    bool keep_existing = false;
    bool quiet = false;
    std::optional<std::string> directory;
    std::string archive_path;
    std::vector<std::string> names;
};

// Names as each stream shows them: escaped on a terminal, as they are
// elsewhere.  Set once the standard streams are sure to be open.
std::optional<name_display> shown_out;
std::optional<name_display> shown_err;

std::string on_out(std::string_view name) { return (*shown_out)(name); }
std::string on_err(std::string_view name) { return (*shown_err)(name); }

struct opened_archive {
    std::string path;
    archive_reader reader;
};

opened_archive open_archive_or_die(const std::string& path)
{
    result<archive_reader> reader = archive_reader::open(path_of_name(path));
    if (!reader)
        fatal_on_stderr("unzelk: %s: %s\n", on_err(path).c_str(), reader.error().what.c_str());
    return {path, std::move(*reader)};
}

std::string name_of(const dir_entry& entry) { return std::string(name_in_field(entry.name)); }

// The entries chosen, found before anything is written, so that a misspelt
// name costs nothing.
std::vector<const dir_entry*> select_or_die(const opened_archive& archive, const std::vector<std::string>& names,
                                            bool once)
{
    result<std::vector<const dir_entry*>> selected = select_entries(archive.reader, names, once);
    if (!selected)
        fatal_on_stderr("unzelk: %s: %s '%s'\n", on_err(archive.path).c_str(), selected.error().what.c_str(),
                        on_err(selected.error().name).c_str());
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
                    on_err(name_of(entry)).c_str());
}

int list(const opened_archive& archive)
{
    std::printf("%10s %10s  %s\n", "size", "offset", "name");
    std::uint64_t total = 0;
    for (const dir_entry& entry : archive.reader.entries()) {
        std::printf("%10u %10u  %s\n", entry.size, entry.offset, on_out(name_of(entry)).c_str());
        total += entry.size;
    }
    const std::size_t count = archive.reader.entries().size();
    std::printf("%10llu %10s  %zu %s\n", static_cast<unsigned long long>(total), "", count,
                count == 1 ? "entry" : "entries");
    return 0;
}

int test(const opened_archive& archive)
{
    const std::string path = on_err(archive.path);
    for (const std::string& warning : archive.reader.warnings())
        std::fprintf(stderr, "unzelk: %s: %s\n", path.c_str(), warning.c_str());
    for (const dir_entry& entry : archive.reader.entries())
        if (const std::optional<std::string_view> refusal = extraction_refusal(name_of(entry)))
            std::fprintf(stderr, "unzelk: %s: warning: entry '%s' cannot be extracted here: %.*s\n", path.c_str(),
                         on_err(name_of(entry)).c_str(), static_cast<int>(refusal->size()), refusal->data());
    std::printf("%s: ok\n", on_out(archive.path).c_str());
    return 0;
}

int print(const opened_archive& archive, const std::vector<std::string>& names)
{
    set_binary_standard_output();
    for (const dir_entry* entry : select_or_die(archive, names, false)) {
        const copy_outcome outcome = copy_entry(archive, *entry, [](const unsigned char* bytes, std::size_t count) {
            return std::fwrite(bytes, 1, count, stdout) == count;
        });
        if (outcome == copy_outcome::read_failed)
            fail_reading(archive, *entry);
        if (outcome == copy_outcome::write_failed)
            fatal_on_stderr("unzelk: error writing standard output\n");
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
void extract_entry(const opened_archive& archive, const dir_entry& entry, const run_settings& settings,
                   const extraction_target& target)
{
    const std::string name = name_of(entry);
    const std::string path = target.shown_prefix + name;
    const auto leave_alone = [&] {
        std::fprintf(stderr, "unzelk: %s: already exists, left alone\n", on_err(path).c_str());
    };
    if (settings.keep_existing && target.directory.holds(name))
        return leave_alone();

    fs_failure failure;
    std::optional<unseen_file> file = target.directory.create_unseen(name, failure);
    if (!file)
        fatal_on_stderr("unzelk: %s: cannot create: %s\n", on_err(path).c_str(), failure.reason.c_str());
    const copy_outcome outcome = copy_entry(archive, entry, [&](const unsigned char* bytes, std::size_t count) {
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
    if (!settings.quiet)
        std::printf("extracting '%s'\n", on_out(path).c_str());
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
    if (!make_directories(path, failure))
        fatal_on_stderr("unzelk: %s: cannot make the directory: %s\n", on_err(path).c_str(), failure.reason.c_str());
    std::optional<target_directory> directory = target_directory::open(path, failure);
    if (!directory)
        fatal_on_stderr("unzelk: %s: cannot open the directory: %s\n", on_err(path).c_str(), failure.reason.c_str());
    return {std::move(*directory), path.back() == '/' ? path : path + "/"};
}

int extract(const opened_archive& archive, const run_settings& settings)
{
    const std::vector<const dir_entry*> selected = select_or_die(archive, settings.names, true);
    // Every name is judged before the first file is made, so that a crafted
    // archive gets nothing written at all.
    for (const dir_entry* entry : selected) {
        const std::string name = name_of(*entry);
        if (const std::optional<std::string_view> refusal = extraction_refusal(name))
            fatal_on_stderr("unzelk: %s: refusing to extract entry '%s': %.*s; nothing was extracted, "
                            "name the other entries to extract them\n",
                            on_err(archive.path).c_str(), on_err(name).c_str(), static_cast<int>(refusal->size()),
                            refusal->data());
    }
    const extraction_target target = open_target_or_die(settings);
    // Two entries of one name cannot both become files: the first is taken,
    // and the run ends in failure, since not every entry came out.
    std::set<std::string_view> extracted;
    int status = 0;
    for (const dir_entry* entry : selected) {
        if (!extracted.insert(name_in_field(entry->name)).second) {
            std::fprintf(stderr, "unzelk: %s: entry '%s' occurs more than once; only the first was extracted\n",
                         on_err(archive.path).c_str(), on_err(name_of(*entry)).c_str());
            status = 1;
            continue;
        }
        extract_entry(archive, *entry, settings, target);
    }
    return status;
}

int run(const run_settings& settings)
{
    const opened_archive archive = open_archive_or_die(settings.archive_path);
    switch (settings.mode) {
    case run_mode::list:
        return list(archive);
    case run_mode::test:
        return test(archive);
    case run_mode::print:
        return print(archive, settings.names);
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

std::optional<run_mode> mode_option(char letter)
{
    if (letter == 'l')
        return run_mode::list;
    if (letter == 't')
        return run_mode::test;
    if (letter == 'p')
        return run_mode::print;
    return std::nullopt;
}

// Reads the options in the POSIX way: letters may be grouped ("-oq"), and
// -d takes the rest of its group ("-dDIR") or else the next argument.
// Returns the exit status when the run ends here, with `next` at the archive.
std::optional<int> read_options(int argc, char** argv, int& next, run_settings& settings)
{
    std::optional<run_mode> chosen_mode;
    for (; next < argc; ++next) {
        const std::string_view argument = argv[next];
        if (argument == "--") {
            ++next;
            break;
        }
        if (argument.size() < 2 || argument[0] != '-')
            break;
        if (argument == "-h" || argument == "--help") {
            print_help();
            return 0;
        }
        if (argument == "--version") {
            std::printf("unzelk %s\n", ZELK_VERSION);
            return 0;
        }
        if (argument[1] == '-')
            return usage_error("unknown option [" + std::string(argument) + "]");
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const char letter = argument[at];
            if (const std::optional<run_mode> mode = mode_option(letter)) {
                if (chosen_mode && *chosen_mode != *mode)
                    return usage_error("-l, -t and -p exclude each other");
                chosen_mode = mode;
            } else if (letter == 'o') {
                settings.overwrite = true;
            } else if (letter == 'n') {
                settings.keep_existing = true;
            } else if (letter == 'q') {
                settings.quiet = true;
            } else if (letter == 'd') {
                std::string_view directory = argument.substr(at + 1);
                if (directory.empty() && ++next < argc)
                    directory = argv[next];
                // An empty DIR would put "/" before every name.
                if (directory.empty())
                    return usage_error("-d needs a directory");
                settings.directory = std::string(directory);
                break;
            } else {
                return usage_error("unknown option [-" + std::string(1, letter) + "]");
            }
        }
    }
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
        return *status;
    if (next == argc)
        return usage_error("no archive named");
    settings.archive_path = argv[next];
    settings.names.assign(argv + next + 1, argv + argc);

    const bool extracting = settings.mode == run_mode::extract;
    if (!extracting && (settings.overwrite || settings.directory))
        return usage_error("-o and -d apply to extraction only");
    if (!extracting && settings.keep_existing)
        return usage_error("-n applies to extraction only");
    if (settings.overwrite && settings.keep_existing)
        return usage_error("-n and -o exclude each other");
    if ((settings.mode == run_mode::list || settings.mode == run_mode::test) && !settings.names.empty())
        return usage_error("-l and -t take the archive alone");
    if (settings.mode == run_mode::print && settings.names.empty())
        return usage_error("-p needs the names of entries");

    return status_after_flushing_standard_output(run(settings), "unzelk");
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, so that no file can become a standard stream.
    if (!ensure_standard_descriptors())
        return 1;
    remove_temporary_when_ended();
    report_writes_past_the_size_limit();
    return run_or_report_out_of_memory([&] { return unzelk_main(argc, argv); }, stderr, "unzelk: out of memory\n");
}
