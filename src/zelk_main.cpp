// zelk: packs the files that wildcard patterns select into one archive.
#include "archive_file_sink.hpp"
#include "directory_search.hpp"
#include "fatal.hpp"
#include "program_support.hpp"
#include "zelk/archive_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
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
                "  -h, --help  show this help and exit\n"
                "  --version   show the version and exit\n"
                "  --          end of options: the next argument is <outfile>\n");
}

struct run_settings {
    std::string archive_path;
    std::vector<std::string_view> input_patterns;
};

// A name as standard output shows it: escaped on a terminal only.
std::string shown(std::string_view name)
{
    static const name_display display(stdout);
    return display(name);
}

// The documented message of a fault, on standard output, and status 1.
[[noreturn]] void fail(const fault& failure)
{
    switch (failure.kind) {
    case fault_kind::cannot_create:
        fatal("cant create [%s]\n", shown(failure.name).c_str());
    case fault_kind::cannot_open:
        fatal("cant open [%s]\n", shown(failure.name).c_str());
    case fault_kind::size_changed:
        fatal("expected %llu got %llu", static_cast<unsigned long long>(failure.expected_size),
              static_cast<unsigned long long>(failure.copied_size));
    case fault_kind::input_output:
        // A long may have 32 bits, and an archive may be longer than it can say.
        fatal("error writing %ld bytes",
              static_cast<long>(std::min<std::uint64_t>(failure.block_length, std::numeric_limits<long>::max())));
    default:
        fatal("%s\n", failure.message.c_str());
    }
}

template <typename T>
T value_or_fail(result<T> outcome)
{
    if (!outcome)
        fail(outcome.error());
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome);
}

// Searches every pattern in turn and adds what each selects.  Only regular
// files are read: a directory is not packed, and a FIFO or device could block
// the run for ever.
void add_matching_files(const run_settings& settings, archive_writer& writer,
                        const std::optional<file_identity>& archive_identity)
{
    // With several patterns (the shell's expansion of one, often) a file may
    // be selected twice; it is added once.
    const bool may_repeat = settings.input_patterns.size() > 1;
    std::set<std::pair<file_identity, std::string>> already_added;

    for (const std::string_view pattern : settings.input_patterns) {
        const result<void> searched = search_directory(pattern, [&](const search_match& match) {
            if (match.kind != match_kind::regular_file)
                return;
            // Compared by identity, not by name, the archive is recognised
            // under any path or link that leads to it.
            if (archive_identity && match.identity == *archive_identity)
                return;
            if (may_repeat && !already_added.emplace(match.identity, match.name).second)
                return;
            value_or_fail(writer.check_room(match.name, match.size));
            std::printf("adding '%s'\n", shown(match.name).c_str());
            value_or_fail(writer.add_file(match.name, path_of_name(match.open_path), match.size));
        });
        // A search that cannot run is a failure, not an empty selection.
        if (!searched)
            fatal("cant search [%.*s]\n", static_cast<int>(pattern.size()), pattern.data());
    }
}

int run(const run_settings& settings)
{
    std::optional<output_file> archive_file = output_file::create(settings.archive_path);
    if (!archive_file)
        fatal("cant create [%s]\n", shown(settings.archive_path).c_str());
    const std::optional<file_identity> archive_identity = archive_file->identity();

    archive_writer writer(make_file_sink(std::move(*archive_file)));
    if (const fault* failed = writer.first_fault())
        fail(*failed);
    add_matching_files(settings, writer, archive_identity);
    value_or_fail(writer.finish());
    return 0;
}

int zelk_main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "zelk";
    int first_operand = 1;
    if (argc > 1) {
        const std::string_view first = argv[1];
        if (first == "-h" || first == "--help") {
            print_help(program);
            return 0;
        }
        if (first == "--version") {
            std::printf("zelk %s\n", ZELK_VERSION);
            return 0;
        }
        if (first == "--") {
            first_operand = 2;
        } else if (first.size() > 1 && first[0] == '-') {
            std::printf("unknown option [%s]\n", argv[1]);
            print_usage(program);
            return 1;
        }
    }
    if (argc <= first_operand) {
        print_usage(program);
        return 1;
    }

    run_settings settings;
    settings.archive_path = argv[first_operand];
    settings.input_patterns.assign(argv + first_operand + 1, argv + argc);
    if (settings.input_patterns.empty())
        settings.input_patterns.push_back(default_pattern);

    const int status = run(settings);
    // Progress lines that could not be written are a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("zelk: error writing standard output\n", stderr);
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, so that the archive cannot become a standard stream.
    if (!ensure_standard_descriptors())
        return 1;
    return run_or_report_out_of_memory([&] { return zelk_main(argc, argv); }, stdout, "out of memory\n");
}
