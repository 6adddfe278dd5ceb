// SPDX-License-Identifier: Zlib
// What the page's JavaScript calls, through embind: the reader, the writer
// and the programs' rules for names, so that the page decodes and encodes
// nothing of the format itself.  The page reads an archive a slice at a time
// (Blob.slice, or a Range request): it asks here where the directory lies,
// hands over the header and the directory, which the reader checks whole as
// unzelk -t does, and then reads each entry's bytes where the checked
// directory says they are.
#include "core/archive_encoding.hpp"
#include "tools/names/extraction_names.hpp"
#include "tools/selection/entry_selection.hpp"
#include "tools/selection/file_selection.hpp"
#include "util/control_characters.hpp"
#include "util/message_text.hpp"
#include "zelk/archive_format.hpp"
#include "zelk/archive_reader.hpp"
#include "zelk/archive_writer.hpp"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

using emscripten::val;

// JavaScript's numbers hold every length up to 2^53 exactly; an archive's
// length and offsets stay far below that.
std::uint64_t as_length(double length) { return length > 0 ? static_cast<std::uint64_t>(length) : 0; }

// Whether every byte of `name` belongs to a valid UTF-8 character.
bool is_utf8(std::string_view name)
{
    for (std::size_t at = 0; at < name.size();) {
        const character one = character_at(name, at);
        if (one.length == 1 && static_cast<unsigned char>(name[at]) >= 0x80)
            return false;
        at += one.length;
    }
    return true;
}

// A name as unzelk shows it on a terminal (control characters, the
// bidirectional ones, the invisible ones and backslashes as \xNN), and also
// every byte that starts no UTF-8 character, which a terminal shows as it
// can but a page only as U+FFFD, so that two such names would look alike.
std::string shown_name(std::string_view name)
{
    const std::string printable = printable_name(name);
    if (is_utf8(printable))
        return printable;
    std::string shown;
    for (std::size_t at = 0; at < printable.size();) {
        const character one = character_at(printable, at);
        const auto byte = static_cast<unsigned char>(printable[at]);
        if (one.length == 1 && byte >= 0x80)
            shown += text("\\x%02x", byte);
        else
            shown.append(printable, at, one.length);
        at += one.length;
    }
    return shown;
}

val fault_object(const fault& failure)
{
    val object = val::object();
    object.set("kind", std::string(kind_name(failure.kind)));
    object.set("message", failure.message);
    return object;
}

// Where the directory that `first` (the archive's first bytes) describes
// lies, for the page to read it: nothing when the header could not describe
// one that lies inside the file, which the reader then refuses by the header
// alone, with its own message.  The count is bounded before the page reads
// anything for it, as the reader bounds it.
val directory_span(const std::string& first, double file_length)
{
    val span = val::object();
    span.set("offset", 0);
    span.set("length", 0);
    if (first.size() < header_size)
        return span;
    header_bytes bytes{};
    std::memcpy(bytes.data(), first.data(), header_size);
    const archive_header header = decode_header(bytes);
    const std::uint64_t length = std::uint64_t{entry_size} * header.entry_count;
    if (header.magic == archive_magic && header.entry_count <= directory_capacity &&
        header.dir_offset >= data_area_start && header.dir_offset + length <= as_length(file_length)) {
        span.set("offset", static_cast<double>(header.dir_offset));
        span.set("length", static_cast<double>(length));
    }
    return span;
}

// An archive opened from its header and directory, which the page read.
class web_archive {
public:
    web_archive(const std::string& first, double file_length, const std::string& directory, double directory_at)
    {
        const auto header_part = std::make_shared<const std::string>(first);
        const auto directory_part = std::make_shared<const std::string>(directory);
        const std::uint64_t directory_start = as_length(directory_at);
        // Serves the two parts the page read; any other range is one the
        // page was never asked for, and reads as the end of the file.
        auto read_at = [header_part, directory_part, directory_start](std::uint64_t offset, unsigned char* into,
                                                                      std::size_t length) {
            for (const auto& [part, start] : {std::pair{header_part, std::uint64_t{0}},
                                              std::pair{directory_part, directory_start}}) {
                if (offset >= start && offset + length <= start + part->size()) {
                    std::memcpy(into, part->data() + (offset - start), length);
                    return read_outcome{length};
                }
            }
            return read_outcome{};
        };
        result<archive_reader> opened = archive_reader::open(as_length(file_length), std::move(read_at));
        if (opened)
            reader.emplace(std::move(*opened));
        else
            failure = std::move(opened).error();
    }

    bool ok() const { return reader.has_value(); }
    val fault() const { return failure ? fault_object(*failure) : val::null(); }

    unsigned count() const { return reader ? static_cast<unsigned>(reader->entries().size()) : 0; }

    // Every entry's name as shown, one a line: a shown name holds no line
    // break, since it is escaped.
    std::string shown_names() const
    {
        std::string names;
        if (reader)
            for (const dir_entry& entry : reader->entries()) {
                names += shown_name(name_in_field(entry.name));
                names += '\n';
            }
        return names;
    }

    // The stored name of one entry, for a file or a download to be named by;
    // null when it is not UTF-8, which no name in the browser can spell.
    val stored_name(unsigned index) const
    {
        const std::string_view name = name_in_field(entry(index).name);
        return is_utf8(name) ? val(std::string(name)) : val::null();
    }

    std::string shown_name_of(unsigned index) const { return shown_name(name_in_field(entry(index).name)); }

    // Offset and size of every entry, in turn, in a view of memory here that
    // the page copies at once.
    val places()
    {
        place_table.clear();
        if (reader)
            for (const dir_entry& entry : reader->entries()) {
                place_table.push_back(entry.offset);
                place_table.push_back(entry.size);
            }
        return val(emscripten::typed_memory_view(place_table.size(), place_table.data()));
    }

    std::string warnings() const
    {
        std::string all;
        if (reader)
            for (const std::string& warning : reader->warnings())
                all += warning + "\n";
        return all;
    }

    // The entries that `pattern` chooses as unzelk's NAME operand does: a
    // name with '*' or '?' is a pattern matched without regard to letter
    // case, any other a name looked up as stored (cut and folded); an empty
    // one chooses every entry.  Directory order, as indices.
    val select(const std::string& pattern)
    {
        val chosen = val::object();
        if (!reader)
            return chosen;
        const std::vector<std::string> names = pattern.empty() ? std::vector<std::string>{}
                                                               : std::vector<std::string>{pattern};
        const result<std::vector<const dir_entry*>> selected = select_entries(*reader, names, {}, true);
        if (!selected) {
            chosen.set("message", selected.error().what + " '" + shown_name(pattern) + "'");
            return chosen;
        }
        index_table.clear();
        for (const dir_entry* one : *selected)
            index_table.push_back(static_cast<std::uint32_t>(one - reader->entries().data()));
        std::sort(index_table.begin(), index_table.end());
        chosen.set("indices", val(emscripten::typed_memory_view(index_table.size(), index_table.data())));
        return chosen;
    }

    // Judges the entries to be written into a folder, before any is made,
    // by unzelk's rules: the first that must not become a file here refuses
    // them all, with unzelk's reason; of a name that repeats, the first
    // entry comes out and the others are named.
    val extraction_plan(const val& chosen) const
    {
        const std::vector<std::uint32_t> indices = emscripten::convertJSArrayToNumberVector<std::uint32_t>(chosen);
        val plan = val::object();
        val files = val::array();
        val repeated = val::array();
        std::set<std::string, std::less<>> taken;
        for (const std::uint32_t index : indices) {
            const std::string_view name = name_in_field(entry(index).name);
            std::optional<std::string_view> refusal = extraction_refusal(name);
            if (!refusal && !is_utf8(name))
                refusal = "it is not UTF-8, so the browser cannot name a file by it";
            if (refusal) {
                plan.set("refusal", "refusing to extract entry '" + shown_name(name) + "': " + std::string(*refusal) +
                                        "; nothing was extracted, leave it out to extract the others");
                return plan;
            }
            if (!taken.emplace(name).second) {
                repeated.call<void>("push", "entry '" + shown_name(name) +
                                                "' occurs more than once; only the first was extracted");
                continue;
            }
            val file = val::object();
            file.set("index", index);
            file.set("name", std::string(name));
            files.call<void>("push", file);
        }
        plan.set("files", files);
        plan.set("repeated", repeated);
        return plan;
    }

private:
    const dir_entry& entry(unsigned index) const
    {
        static const dir_entry none{};
        return reader && index < reader->entries().size() ? reader->entries()[index] : none;
    }

    std::optional<archive_reader> reader;
    std::optional<zelk::fault> failure;
    std::vector<std::uint32_t> place_table;
    std::vector<std::uint32_t> index_table;
};

// Hands the writer's bytes to the page as they come, a block at a time,
// which keeps them in Blobs rather than in this module's memory; the header
// written last overwrites the page's copy of the first bytes.
class page_sink : public archive_sink {
public:
    page_sink(val append_to, val overwrite_with)
        : on_append(std::move(append_to)), on_overwrite(std::move(overwrite_with))
    {
    }
    result<void> append(std::span<const unsigned char> bytes) override
    {
        on_append(val(emscripten::typed_memory_view(bytes.size(), bytes.data())));
        return {};
    }
    result<void> overwrite_start(std::span<const unsigned char> bytes) override
    {
        on_overwrite(val(emscripten::typed_memory_view(bytes.size(), bytes.data())));
        return {};
    }
    result<void> close() override { return {}; }

private:
    val on_append;
    val on_overwrite;
};

// A set of files to pack as zelk packs a directory's: the page names them
// and their sizes, this puts them in zelk's order and says what zelk would
// warn of or refuse, and then writes them through the writer in that order.
class web_packer {
public:
    void add_file(const std::string& name, double size)
    {
        given.push_back({name, as_length(size)});
    }
    void add_subdirectory(const std::string& name) { subdirectories.push_back(name); }

    // The files in adding order (as indices into those given), and zelk's
    // warnings and refusal for them, before a byte is written.
    val plan()
    {
        // zelk lists a directory and adds its files in ascending order of
        // their names' bytes, compared unsigned as char_traits does.
        order.resize(given.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t left, std::size_t right) { return given[left].name < given[right].name; });
        chosen = selection{};
        for (const std::size_t index : order) {
            search_match match;
            match.name = given[index].name;
            match.open_path = given[index].name;
            match.size = given[index].size;
            chosen.add(match, chosen.files.empty());
        }

        val planned = val::object();
        val adding = val::array();
        for (const std::size_t index : order)
            adding.call<void>("push", static_cast<unsigned>(index));
        planned.set("order", adding);
        if (result<void> room = check_limits(chosen); !room) {
            const char* line = room.error().kind == fault_kind::too_many_entries ? "too many files" : "too large";
            planned.set("refusal", std::string(line) + " [" + shown_name(room.error().name) + "]: " +
                                       room.error().what);
        }
        planned.set("warnings", warnings());
        return planned;
    }

    // Starts the archive; the page gets its bytes through the two callbacks.
    void begin(val append_to, val overwrite_with)
    {
        writer.emplace(std::make_unique<page_sink>(std::move(append_to), std::move(overwrite_with)));
    }

    // Room for the bytes of the next files, which the page fills in place
    // at once: the view lasts until memory here next grows.
    val staging(double length)
    {
        staged.resize(static_cast<std::size_t>(as_length(length)));
        return val(emscripten::typed_memory_view(staged.size(), staged.data()));
    }

    // Adds the file given at `index`, its bytes staged from `at` on, or says
    // why not, as the writer words it.
    std::string add_staged(unsigned index, double at)
    {
        if (!writer || index >= given.size())
            return "the archive was not begun";
        const std::uint64_t start = as_length(at);
        // The limits were checked with the sizes the files had when listed.
        if (start > staged.size() || given[index].size > staged.size() - start)
            return text("expected %llu got %llu", static_cast<unsigned long long>(given[index].size),
                        static_cast<unsigned long long>(staged.size() - std::min<std::uint64_t>(start, staged.size())));
        const result<void> added =
            writer->add_bytes(given[index].name, {staged.data() + start, static_cast<std::size_t>(given[index].size)});
        return added ? std::string() : added.error().message;
    }

    std::string finish()
    {
        if (!writer)
            return "the archive was not begun";
        const result<std::uint64_t> length = writer->finish();
        writer.reset();
        staged = {};
        return length ? std::string() : length.error().message;
    }

private:
    // In zelk's words and order: the subdirectories passed over, then for
    // each file a cut name and a name that unzelk would refuse, then the
    // names stored alike.
    val warnings() const
    {
        val all = val::array();
        if (const std::string line =
                passed_over_warning(subdirectories, [](std::string_view name) { return shown_name(name); });
            !line.empty())
            all.call<void>("push", line);
        for (const selected_file& file : chosen.files) {
            const std::string_view name = chosen.name_of(file);
            if (const name_cut cut = cut_of(name); cut.cut)
                all.call<void>("push", "'" + shown_name(name) + "' is stored as '" + shown_name(stored_name(name)) +
                                           text("', cut to %zu bytes", name_width) +
                                           (cut.splits_character ? ", in the middle of a character" : ""));
            if (const std::optional<std::string_view> refusal = extraction_refusal(stored_name(name)))
                all.call<void>("push", "unzelk on this system will not extract '" + shown_name(name) +
                                           "': " + std::string(*refusal));
        }
        for (const std::vector<std::size_t>& group : name_collisions(chosen)) {
            std::string members;
            for (const std::size_t index : group)
                members += (members.empty() ? "'" : ", '") + shown_name(chosen.name_of(index)) + "'";
            all.call<void>("push", members + " are stored under one name, '" +
                                       shown_name(stored_name(chosen.name_of(group[0]))) + "'; a lookup finds only '" +
                                       shown_name(chosen.name_of(group[0])) + "'");
        }
        return all;
    }

    struct given_file {
        std::string name;
        std::uint64_t size = 0;
    };
    std::vector<given_file> given;
    std::vector<std::string> subdirectories;
    std::vector<std::size_t> order;
    selection chosen;
    std::optional<archive_writer> writer;
    std::vector<unsigned char> staged;
};

}  // namespace
}  // namespace zelk

EMSCRIPTEN_BINDINGS(zelk_web)
{
    using namespace emscripten;
    // What the page reads first: the header, and at most this much of the
    // archive's end, where the directory lies.
    constant("header_size", static_cast<double>(zelk::header_size));
    constant("largest_directory", static_cast<double>(zelk::directory_capacity * zelk::entry_size));
    function("directory_span", &zelk::directory_span);
    function("shown_name", +[](const std::string& name) { return zelk::shown_name(name); });
    // The name a file is stored under, as shown.
    function("shown_stored_name", +[](const std::string& name) { return zelk::shown_name(zelk::stored_name(name)); });
    class_<zelk::web_archive>("web_archive")
        .constructor<const std::string&, double, const std::string&, double>()
        .function("ok", &zelk::web_archive::ok)
        .function("fault", &zelk::web_archive::fault)
        .function("count", &zelk::web_archive::count)
        .function("shown_names", &zelk::web_archive::shown_names)
        .function("stored_name", &zelk::web_archive::stored_name)
        .function("shown_name", &zelk::web_archive::shown_name_of)
        .function("places", &zelk::web_archive::places)
        .function("warnings", &zelk::web_archive::warnings)
        .function("select", &zelk::web_archive::select)
        .function("extraction_plan", &zelk::web_archive::extraction_plan);
    class_<zelk::web_packer>("web_packer")
        .constructor<>()
        .function("add_file", &zelk::web_packer::add_file)
        .function("add_subdirectory", &zelk::web_packer::add_subdirectory)
        .function("plan", &zelk::web_packer::plan)
        .function("begin", &zelk::web_packer::begin)
        .function("staging", &zelk::web_packer::staging)
        .function("add_staged", &zelk::web_packer::add_staged)
        .function("finish", &zelk::web_packer::finish);
}
