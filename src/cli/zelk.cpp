// zelk: packs the files that wildcard patterns select into one archive.
#include "platform/directory_search.hpp"
#include "platform/extraction_names.hpp"
#include "cli/fatal.hpp"
#include "core/printf_format.hpp"
#include "cli/program_support.hpp"
#include "cli/signals.hpp"
#include "zelk/archive_writer.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <numeric>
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
                "Every pattern is listed before anything is written: a directory that\n"
                "cannot be searched, more than 10,000 files or 4 GiB of data end the run\n"
                "with the archive holding only its 12-byte placeholder header. Warnings\n"
                "on standard error name a pattern that selects no file, files that are\n"
                "stored under one name (the same after folding letter case and cutting\n"
                "to 28 bytes; a lookup finds the first), and names that unzelk would not\n"
                "extract here.\n"
                "\n"
                "Options come before <outfile>:\n"
                "  -q, --quiet  print no progress lines; errors are still printed\n"
                "  --unique     refuse files that would be stored under one name\n"
                "  -h, --help   show this help and exit\n"
                "  --version    show the version and exit\n"
                "  --           end of options: the next argument is <outfile>\n");
}

struct run_settings {
    std::string archive_path;
    std::vector<std::string_view> input_patterns;
    bool quiet = false;
    bool unique = false;
};

// A name as standard output shows it: escaped on a terminal only.
std::string shown(std::string_view name)
{
    static const name_display display(stdout);
    return display(name);
}

// The same on standard error, for the warnings.
std::string warned(std::string_view name)
{
    static const name_display display(stderr);
    return display(name);
}

// The archive file, written through the unbuffered file layer (the writer
// does its own buffering).  It remembers the length of a block it could not
// write, which zelk's message names.
class archive_file_sink : public archive_sink {
public:
    explicit archive_file_sink(output_file opened) : file(std::move(opened)) {}

    result<void> append(std::span<const unsigned char> bytes) override
    {
        if (!file.write_all(bytes.data(), bytes.size()))
            return refused(bytes.size());
        archive_length += bytes.size();
        return {};
    }
    result<void> overwrite_start(std::span<const unsigned char> bytes) override
    {
        if (!file.write_at_start(bytes.data(), bytes.size()))
            return refused(bytes.size());
        return {};
    }
    // A write that failed only now is a failure of the whole archive.
    result<void> close() override
    {
        if (!file.close())
            return refused(archive_length);
        return {};
    }

    // The length of the block that the system refused, once it has.
    std::uint64_t refused_length = 0;

private:
    result<void> refused(std::uint64_t length)
    {
        const int error = errno;
        refused_length = length;
        return make_fault(fault_kind::input_output, "cannot write: " + error_text(error), {}, error);
    }

    output_file file;
    std::uint64_t archive_length = 0;
};

// The archive's sink, for the length that a write fault names.
const archive_file_sink* archive_in_use = nullptr;

// The documented message of a fault, on standard output, and status 1.
[[noreturn]] void fail(const fault& failure)
{
    const std::uint64_t refused_length = archive_in_use != nullptr ? archive_in_use->refused_length : 0;
    switch (failure.kind) {
    case fault_kind::cannot_create:
        fatal("cant create [%s]\n", shown(failure.name).c_str());
    case fault_kind::cannot_open:
        fatal("cant open [%s]\n", shown(failure.name).c_str());
    case fault_kind::size_changed:
        fatal("expected %llu got %llu", static_cast<unsigned long long>(failure.expected_size),
              static_cast<unsigned long long>(failure.copied_size));
    case fault_kind::too_many_entries:
        fatal("too many files [%s]\n", shown(failure.name).c_str());
    case fault_kind::too_large:
        fatal("too large [%s]\n", shown(failure.name).c_str());
    case fault_kind::input_output:
        if (!failure.name.empty())
            fatal("cant read [%s]\n", shown(failure.name).c_str());
        // A long may have 32 bits, and an archive may be longer than it can say.
        fatal("error writing %ld bytes",
              static_cast<long>(std::min<std::uint64_t>(refused_length, std::numeric_limits<long>::max())));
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

void warn(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

void warn(const char* format, ...)
{
    std::fputs("zelk: warning: ", stderr);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

// Where the matches of one pattern are opened: in the directory that the
// search listed, still open, or else by the pattern's directory part.
struct match_source {
    std::string open_prefix;
    std::shared_ptr<const file_descriptor> directory;
};

// One selected file.  Its name lies in the selection's block of names, so
// that a selection of thousands costs a few dozen bytes a file.
struct selected_file {
    std::uint64_t size = 0;
    file_identity identity;
    // A selection stops at one file past the capacity, so its names stay
    // far below 4 GiB.
    std::uint32_t name_at = 0;
    std::uint32_t name_length = 0;
    std::uint32_t source = 0;
};

// Every file that the patterns select, in adding order, listed whole before
// any is added, so that the limits and the names can be checked first.
struct selection {
    std::string names;
    std::vector<selected_file> files;
    std::vector<match_source> sources;
    // More than the directory can hold: one past its capacity is enough
    // to name in the refusal, so the listing keeps no more.
    bool overflowed = false;

    std::string_view name_of(const selected_file& file) const
    {
        return std::string_view(names).substr(file.name_at, file.name_length);
    }
    std::string_view name_of(std::size_t index) const { return name_of(files[index]); }

    void add(const search_match& match, bool new_pattern)
    {
        const std::string_view prefix =
            std::string_view(match.open_path).substr(0, match.open_path.size() - match.name.size());
        // The patterns of one directory (a shell's expansion, often) share
        // one source.
        if (new_pattern && (sources.empty() || sources.back().open_prefix != prefix))
            sources.push_back({std::string(prefix), match.directory});
        files.push_back({match.size, match.identity, static_cast<std::uint32_t>(names.size()),
                         static_cast<std::uint32_t>(match.name.size()), static_cast<std::uint32_t>(sources.size() - 1)});
        names += match.name;
    }

    void remove_last()
    {
        names.resize(files.back().name_at);
        files.pop_back();
    }
};

// Searches every pattern in turn and lists what each selects.  Only regular
// files are read: a directory is not packed, and a FIFO or device could block
// the run for ever.
selection list_selection(const run_settings& settings, const std::optional<file_identity>& archive_identity)
{
    selection chosen;
    // With several patterns (the shell's expansion of one, often) a file may
    // be selected twice; it is added once.
    const bool may_repeat = settings.input_patterns.size() > 1;
    // Indices of the selection, by identity and name: no copy of either.
    const auto same_file_first = [&chosen](std::size_t left, std::size_t right) {
        const selected_file& a = chosen.files[left];
        const selected_file& b = chosen.files[right];
        return a.identity != b.identity ? a.identity < b.identity : chosen.name_of(a) < chosen.name_of(b);
    };
    std::set<std::size_t, decltype(same_file_first)> already_selected(same_file_first);

    for (const std::string_view pattern : settings.input_patterns) {
        bool matched_a_file = false;
        bool new_pattern = true;
        const result<void> searched = search_directory(pattern, [&](const search_match& match) {
            if (match.kind != match_kind::regular_file)
                return;
            matched_a_file = true;
            // Compared by identity, not by name, the archive is recognised
            // under any path or link that leads to it.
            if (archive_identity && match.identity == *archive_identity)
                return;
            if (chosen.overflowed)
                return;
            chosen.add(match, new_pattern);
            if (may_repeat && !already_selected.insert(chosen.files.size() - 1).second) {
                chosen.remove_last();
                return;
            }
            new_pattern = false;
            chosen.overflowed = chosen.files.size() > directory_capacity;
        });
        // The fault is the pattern's as typed, which is what the user can act on.
        if (!searched)
            fatal("cant search [%s]\n", shown(pattern).c_str());
        if (!matched_a_file)
            warn("no file matches [%s]\n", warned(pattern).c_str());
    }
    return chosen;
}

// The file-by-file limits, checked for the whole selection in adding order:
// the first file that could not be added is named.
void check_limits(const selection& chosen)
{
    std::uint64_t data_end = data_area_start;
    for (std::size_t i = 0; i < chosen.files.size(); ++i) {
        value_or_fail(room_for(i, data_end, chosen.name_of(i), chosen.files[i].size));
        data_end += chosen.files[i].size;
    }
}

std::string stored_name(std::string_view name) { return std::string(name_in_field(make_name_field(name))); }

// Groups of files stored under one name, each in adding order, the groups in
// the order of their first files.  A lookup by name finds the first of a
// group: the directory's sort is stable.
std::vector<std::vector<std::size_t>> name_collisions(const selection& chosen)
{
    const auto cut = [&](std::size_t index) { return chosen.name_of(index).substr(0, name_width); };
    std::vector<std::size_t> order(chosen.files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t left, std::size_t right) { return compare_names_nocase(cut(left), cut(right)) < 0; });

    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < order.size();) {
        std::size_t end = i + 1;
        while (end < order.size() && compare_names_nocase(cut(order[i]), cut(order[end])) == 0)
            ++end;
        if (end - i > 1)
            groups.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i),
                                order.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

void check_names(const selection& chosen, bool unique)
{
    const std::vector<std::vector<std::size_t>> groups = name_collisions(chosen);
    if (unique && !groups.empty()) {
        // The first file in adding order whose name is taken already.
        std::size_t later = chosen.files.size();
        for (const std::vector<std::size_t>& group : groups)
            later = std::min(later, group[1]);
        fatal("duplicate name [%s]\n", shown(chosen.name_of(later)).c_str());
    }

    for (const selected_file& file : chosen.files) {
        const std::string_view name = chosen.name_of(file);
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

void add_selected_file(archive_writer& writer, const selection& chosen, const selected_file& file,
                       const std::optional<file_identity>& archive_identity)
{
    const std::string name(chosen.name_of(file));
    const match_source& source = chosen.sources[file.source];
    std::optional<input_file> input = input_file::open_regular_in(
        source.directory.get(), name, source.directory ? std::string() : source.open_prefix + name);
    // The name may lead elsewhere now than when it was listed; to the archive
    // itself at worst, which would be read for as long as it grows.
    const std::optional<file_identity>& opened = input ? input->identity_when_opened() : std::nullopt;
    const bool listed_identity_known = file.identity != file_identity{};
    if (!input || (opened && ((archive_identity && *opened == *archive_identity) ||
                              (listed_identity_known && *opened != file.identity)))) {
        fail(writer.stop(make_fault(fault_kind::cannot_open, "cannot open", name)));
    }
    value_or_fail(writer.add_input(
        name, [&](unsigned char* into, std::size_t capacity) { return input->read_some(into, capacity); }, file.size));
}

int run(const run_settings& settings)
{
    std::optional<output_file> archive_file = output_file::create(settings.archive_path);
    if (!archive_file)
        fatal("cant create [%s]\n", shown(settings.archive_path).c_str());
    const std::optional<file_identity> archive_identity = archive_file->identity();

    // The placeholder reaches the file here, before the first line of output,
    // so that a run stopped at any later point leaves an archive that readers
    // call incomplete.
    auto sink = std::make_unique<archive_file_sink>(std::move(*archive_file));
    archive_in_use = sink.get();
    archive_writer writer(std::move(sink));
    if (const fault* failed = writer.first_fault())
        fail(*failed);

    const selection chosen = list_selection(settings, archive_identity);
    check_limits(chosen);
    check_names(chosen, settings.unique);
    for (const selected_file& file : chosen.files) {
        if (!settings.quiet)
            std::printf("adding '%s'\n", shown(chosen.name_of(file)).c_str());
        add_selected_file(writer, chosen, file, archive_identity);
    }
    value_or_fail(writer.finish());
    return 0;
}

int zelk_main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "zelk";
    run_settings settings;
    int first_operand = 1;
    for (; first_operand < argc; ++first_operand) {
        const std::string_view option = argv[first_operand];
        if (option == "--") {
            ++first_operand;
            break;
        }
        // "-" alone names a file.
        if (option.size() < 2 || option[0] != '-')
            break;
        if (option == "-h" || option == "--help") {
            print_help(program);
            return 0;
        }
        if (option == "--version") {
            std::printf("zelk %s\n", ZELK_VERSION);
            return 0;
        }
        if (option == "-q" || option == "--quiet") {
            settings.quiet = true;
        } else if (option == "--unique") {
            settings.unique = true;
        } else {
            std::printf("unknown option [%s]\n", shown(argv[first_operand]).c_str());
            print_usage(program);
            return 1;
        }
    }
    if (argc <= first_operand) {
        print_usage(program);
        return 1;
    }

    settings.archive_path = argv[first_operand];
    settings.input_patterns.assign(argv + first_operand + 1, argv + argc);
    if (settings.input_patterns.empty())
        settings.input_patterns.push_back(default_pattern);

    // Progress lines that could not be written are a failure too.
    return status_after_flushing_standard_output(run(settings), "zelk");
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, so that the archive cannot become a standard stream.
    if (!ensure_standard_descriptors())
        return 1;
    remove_temporary_when_ended();
    return run_or_report_out_of_memory([&] { return zelk_main(argc, argv); }, stdout, "out of memory\n");
}
