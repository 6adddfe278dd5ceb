// unzelk: lists, checks, prints and extracts the entries of a zelk archive.
// The archive is untrusted: nothing is used before the reader has checked
// it, and every name is checked before a file is made from it.
#include "extraction_names.hpp"
#include "fatal.hpp"
#include "file_io.hpp"
#include "file_system.hpp"
#include "message_text.hpp"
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
// Used unless the build defines ZELK_VERSION itself; it must be a string literal or char pointer,
// as --version prints it with %s.
#define ZELK_VERSION "unknown"
#endif

namespace {

using namespace zelk;

// The stream is a parameter because the same text goes to standard output for --help and to
// standard error after a usage mistake.
void print_usage(std::FILE* stream)
{
    std::fputs("usage: unzelk [-o] [-d DIR] ARCHIVE [NAME...]\n"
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
                "current directory or DIR. Names are found whatever their letter case.\n"
                "\n"
                "  -l          list the entries: size, offset and name\n"
                "  -t          check the archive and say \"ok\" or what is wrong\n"
                "  -p          write the named entries' bytes to standard output\n"
                "  -o          overwrite existing files\n"
                "  -d DIR      extract into DIR, made if missing\n"
                "  -h, --help  show this help and exit\n"
                "  --version   show the version and exit\n"
                "  --          end of options: the next argument is ARCHIVE\n");
}

enum class run_mode { extract, list, test, print };

// Filled by main from the command line. Empty names mean the whole archive when extracting; main
// refuses them for -p before run is called.
struct run_settings {
    run_mode mode = run_mode::extract;
    bool overwrite = false;
    std::optional<std::string> directory;
    std::string archive_path;
    std::vector<std::string> names;
};

struct opened_archive {
    std::string path;
    archive_reader reader;
};

// The path is kept beside the reader because later failure messages begin with it. fatal_on_stderr
// does not return, so the reader is taken out of the result only when opening succeeded.
opened_archive open_archive_or_die(const std::string& path)
{
    result<archive_reader> reader = archive_reader::open(path);
    if (!reader)
        fatal_on_stderr("unzelk: %s: %s\n", path.c_str(), reader.error().message.c_str());
    return {path, std::move(*reader)};
}

std::string name_of(const dir_entry& entry) { return std::string(name_in_field(entry.name)); }

// Every entry, or the named ones in the order named; all are found before
// anything is written, so that a misspelt name costs nothing.
std::vector<const dir_entry*> select_or_die(const opened_archive& archive, const std::vector<std::string>& names)
{
    // The entries are pointed to, not copied, so the pointers must not outlive the archive; run
    // holds it until the chosen mode has finished.
    std::vector<const dir_entry*> selected;
    if (names.empty()) {
        for (const dir_entry& entry : archive.reader.entries())
            selected.push_back(&entry);
        return selected;
    }
    // A name given twice is selected twice: with -p its bytes are written twice, while extract
    // skips the second and returns 1.
    for (const std::string& name : names) {
        const dir_entry* entry = archive.reader.find(name);
        if (entry == nullptr)
            fatal_on_stderr("unzelk: %s: no entry '%s'\n", archive.path.c_str(), printable_name(name).c_str());
        selected.push_back(entry);
    }
    return selected;
}

enum class copy_outcome { done, read_failed, write_failed };

// Passes the entry's bytes from the reader to `write` piece by piece, and tells which side failed
// so that the caller can blame either the archive or the output.
copy_outcome copy_entry(const opened_archive& archive, const dir_entry& entry,
                        const std::function<bool(const unsigned char*, std::size_t)>& write)
{
    // Starts as true so that a read failing before the first piece arrives counts as read_failed,
    // not write_failed.
    bool written = true;
    const result<void> copied = archive.reader.read(entry, [&](std::span<const unsigned char> bytes) {
        written = write(bytes.data(), bytes.size());
        return written;
    });
    // The read's own result is looked at first, so this relies on read() failing once the callback
    // has returned false; `written` then only tells the two failures apart.
    if (copied)
        return copy_outcome::done;
    return written ? copy_outcome::read_failed : copy_outcome::write_failed;
}

// The archive was checked, so an entry that cannot be read whole means the
// file changed or the disk failed since.
[[noreturn]] void fail_reading(const opened_archive& archive, const dir_entry& entry)
{
    fatal_on_stderr("unzelk: %s: cannot read entry '%s'\n", archive.path.c_str(),
                    printable_name(name_of(entry)).c_str());
}

int list(const opened_archive& archive)
{
    std::printf("%10s %10s  %s\n", "size", "offset", "name");
    // The sum is 64 bits wide because sizes of single entries are printed as plain unsigned: two
    // entries of 3,000,000,000 bytes make 6,000,000,000, past the 4,294,967,295 that 32 bits hold.
    std::uint64_t total = 0;
    for (const dir_entry& entry : archive.reader.entries()) {
        std::printf("%10u %10u  %s\n", entry.size, entry.offset, printable_name(name_of(entry)).c_str());
        total += entry.size;
    }
    const std::size_t count = archive.reader.entries().size();
    std::printf("%10llu %10s  %zu %s\n", static_cast<unsigned long long>(total), "", count,
                count == 1 ? "entry" : "entries");
    return 0;
}

// The check itself happened when the archive was opened, and a failure there ended the program.
// What is left are the reader's warnings, which go to standard error and leave the status at 0.
int test(const opened_archive& archive)
{
    for (const std::string& warning : archive.reader.warnings())
        std::fprintf(stderr, "unzelk: %s: %s\n", archive.path.c_str(), warning.c_str());
    std::printf("%s: ok\n", archive.path.c_str());
    return 0;
}

int print(const opened_archive& archive, const std::vector<std::string>& names)
{
    // Must come before the first byte is written: in text mode, Windows would turn each byte 0A
    // into 0D 0A and so corrupt binary entries.
    set_binary_standard_output();
    for (const dir_entry* entry : select_or_die(archive, names)) {
        const copy_outcome outcome = copy_entry(archive, *entry, [](const unsigned char* bytes, std::size_t count) {
            // A short count is a failed write. A full count may still be sitting in stdio's
            // buffer, which is why main flushes and checks stdout at the end.
            return std::fwrite(bytes, 1, count, stdout) == count;
        });
        if (outcome == copy_outcome::read_failed)
            fail_reading(archive, *entry);
        if (outcome == copy_outcome::write_failed)
            fatal_on_stderr("unzelk: error writing standard output\n");
    }
    return 0;
}

// Writes the entry to `out`, a new file at `written_path`, and closes it.  On
// failure the file is removed, so that no half-written file is left behind.
void write_entry_or_die(const opened_archive& archive, const dir_entry& entry, output_file& out,
                        const std::string& written_path, const std::string& target)
{
    const copy_outcome outcome = copy_entry(archive, entry, [&](const unsigned char* bytes, std::size_t count) {
        return out.write_all(bytes, count);
    });
    // A failure the system reports only on closing is a failed write too.
    const bool closed = out.close();
    if (outcome == copy_outcome::done && closed)
        return;
    // This is written_path, not target: under -o it names the temporary file, so the old target
    // survives a failure. It comes after close because Windows commonly refuses to remove a file
    // that is still open.
    remove_file(written_path);
    if (outcome == copy_outcome::read_failed)
        fail_reading(archive, entry);
    fatal_on_stderr("unzelk: %s: error writing\n", printable_name(target).c_str());
}

// Without -o the target itself is created and must not exist yet; with -o the bytes go to a
// temporary file that then replaces the target. The name must already have passed
// extraction_refusal, which extract sees to.
void extract_entry(const opened_archive& archive, const dir_entry& entry, const run_settings& settings)
{
    const std::string name = name_of(entry);
    // DIR "out" and entry "a.txt" give "out/a.txt", and "out/" gets no second slash. Without -d
    // the target is the bare name, relative to the current directory.
    std::string target = settings.directory.value_or("");
    if (!target.empty() && target.back() != '/')
        target += '/';
    target += name;
    const std::string shown = printable_name(target);
    fs_failure failure;

    if (!settings.overwrite) {
        // Creation and the test for an existing file are one call, so no separate look beforehand
        // decides whether the name is free.
        std::optional<output_file> out = create_new_file(target, failure);
        if (!out && failure.already_exists)
            fatal_on_stderr("unzelk: %s: already exists, not overwritten without -o\n", shown.c_str());
        if (!out)
            fatal_on_stderr("unzelk: %s: cannot create: %s\n", shown.c_str(), failure.reason.c_str());
        std::printf("extracting '%s'\n", shown.c_str());
        write_entry_or_die(archive, entry, *out, target, target);
        return;
    }

    // The old file stays whole until the new one is complete and takes its
    // place in one step.
    std::string temporary;
    std::optional<output_file> out = create_file_beside(target, temporary, failure);
    if (!out)
        fatal_on_stderr("unzelk: %s: cannot create a file beside it: %s\n", shown.c_str(), failure.reason.c_str());
    std::printf("extracting '%s'\n", shown.c_str());
    write_entry_or_die(archive, entry, *out, temporary, target);
    // The new file is already closed here, since write_entry_or_die closes it before returning. If
    // the replacement fails, the temporary file is removed and the run ends.
    if (!replace_file(temporary, target, failure)) {
        remove_file(temporary);
        fatal_on_stderr("unzelk: %s: cannot replace: %s\n", shown.c_str(), failure.reason.c_str());
    }
}

// Works in a fixed order: find the entries, judge their names, make DIR, then write. A misspelt or
// refused name therefore ends the run before even the directory is made.
int extract(const opened_archive& archive, const run_settings& settings)
{
    const std::vector<const dir_entry*> selected = select_or_die(archive, settings.names);
    // Every name is judged before the first file is made, so that a crafted
    // archive gets nothing written at all.
    for (const dir_entry* entry : selected) {
        const std::string name = name_of(*entry);
        // The refusal is a string_view, which need not end in a zero byte, so it is printed by
        // length with %.*s.
        if (const std::optional<std::string_view> refusal = extraction_refusal(name))
            fatal_on_stderr("unzelk: %s: refusing to extract entry '%s': %.*s; nothing was extracted, "
                            "name the other entries to extract them\n",
                            archive.path.c_str(), printable_name(name).c_str(), static_cast<int>(refusal->size()),
                            refusal->data());
    }
    if (settings.directory) {
        fs_failure failure;
        if (!make_directory(*settings.directory, failure))
            fatal_on_stderr("unzelk: %s: cannot make the directory: %s\n",
                            printable_name(*settings.directory).c_str(), failure.reason.c_str());
    }
    // Two entries of one name cannot both become files: the first is taken,
    // and the run ends in failure, since not every entry came out.
    std::set<std::string_view> extracted;
    int status = 0;
    for (const dir_entry* entry : selected) {
        // insert reports false in `second` when the name is already in the set. The set holds
        // views, not copies, so the names they refer to must stay in place while the loop runs.
        if (!extracted.insert(name_in_field(entry->name)).second) {
            std::fprintf(stderr, "unzelk: %s: entry '%s' occurs more than once; only the first was extracted\n",
                         archive.path.c_str(), printable_name(name_of(*entry)).c_str());
            status = 1;
            continue;
        }
        extract_entry(archive, *entry, settings);
    }
    return status;
}

// The archive lives in this function so that it outlasts the entry pointers used by print and
// extract. Extraction follows the switch, so that each path returns a status.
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

// Returns the exit status 1, so that main can report a mistake and leave in one statement.
int usage_error(const std::string& message)
{
    std::fprintf(stderr, "unzelk: %s\n", message.c_str());
    print_usage(stderr);
    return 1;
}

std::optional<run_mode> mode_option(std::string_view argument)
{
    if (argument == "-l")
        return run_mode::list;
    if (argument == "-t")
        return run_mode::test;
    if (argument == "-p")
        return run_mode::print;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    run_settings settings;
    // Kept apart from settings.mode, whose default could not tell "no mode given" from a choice:
    // "-l -l" is accepted, "-l -t" is refused.
    std::optional<run_mode> chosen_mode;
    int next = 1;
    for (; next < argc; ++next) {
        const std::string_view argument = argv[next];
        if (argument == "--") {
            ++next;
            break;
        }
        // The first argument that is no option ends the options, and a lone "-" counts as such. In
        // "unzelk a.zelk -l" the "-l" is therefore an entry's name.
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
        if (const std::optional<run_mode> mode = mode_option(argument)) {
            if (chosen_mode && *chosen_mode != *mode)
                return usage_error("-l, -t and -p exclude each other");
            chosen_mode = mode;
        } else if (argument == "-o") {
            settings.overwrite = true;
        } else if (argument == "-d") {
            // An empty DIR would put "/" before every name.
            if (++next == argc || *argv[next] == '\0')
                return usage_error("-d needs a directory");
            settings.directory = argv[next];
        } else {
            return usage_error("unknown option [" + std::string(argument) + "]");
        }
    }
    // Reached with next at argc when there are no arguments, or when options or "--" come last.
    if (next == argc)
        return usage_error("no archive named");
    settings.mode = chosen_mode.value_or(run_mode::extract);
    settings.archive_path = argv[next];
    // For "unzelk -p x a b", argc is 5 and next is 2, so the names are argv[3] and argv[4]. With
    // nothing after the archive the range is empty.
    settings.names.assign(argv + next + 1, argv + argc);

    const bool extracting = settings.mode == run_mode::extract;
    // Checked after the loop because options come in any order: in "-o -l" the mode is not yet
    // known when -o is read.
    if (!extracting && (settings.overwrite || settings.directory))
        return usage_error("-o and -d apply to extraction only");
    if ((settings.mode == run_mode::list || settings.mode == run_mode::test) && !settings.names.empty())
        return usage_error("-l and -t take the archive alone");
    if (settings.mode == run_mode::print && settings.names.empty())
        return usage_error("-p needs the names of entries");

    const int status = run(settings);
    // Output is buffered, so a full disk may show only at this flush; ferror also catches earlier
    // printf calls whose results were not looked at. Either one turns a successful status into 1.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("unzelk: error writing standard output\n", stderr);
        return 1;
    }
    return status;
}
