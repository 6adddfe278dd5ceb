// SPDX-License-Identifier: Zlib
// Writes an archive to memory from entries that the input describes, through
// every way the writer takes bytes, then reads it back.  The expectation is
// worked out here from the format's own rules, and the archive is read by the
// tests' own decoder as well as by the reader: every accepted entry must come
// back byte for byte under its lower-cased name cut to 28 bytes, in a sorted
// directory, with the data in adding order; a refused entry must leave the
// writer as it was, so that the archive is the one written without that call;
// and an input that breaks its word must stop the writer with the data so far
// under the placeholder header, which no reader takes for an archive.
//
// The input is a list of operations, each:
//   op byte   the low three bits choose the call (see `call` below);
//             0x40: the data follows in the input, else it is patterned;
//             0x20: the size may pass 511 bytes, which most need not;
//             0x98 all set: the size is counted in KiB, to cross a block
//   name      a length byte (mod 40, so past the 28 of the field), the bytes
//   size      two bytes, little-endian
//   data      `size` bytes, when the op says so (fewer at the input's end)
//   step      one byte: how much an input delivers in one call, or where a
//             broken one breaks
#include "archive_image.hpp"
#include "core/held_bytes.hpp"
#include "zelk/archive_reader.hpp"
#include "zelk/archive_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace zelk;

// Enough to cross a block, little enough for many runs a second.
constexpr std::size_t most_data = archive_writer::block_size + 256 * 1024;

enum class call { bytes, held_bytes, input, keep_held, short_input, long_input, failing_input, input_in_large_steps };

class input_reader {
public:
    input_reader(const std::uint8_t* data, std::size_t size) : at(data), end(data + size) {}
    bool done() const { return at == end; }
    std::uint8_t byte() { return at == end ? 0 : *at++; }
    std::string bytes(std::size_t count)
    {
        const std::size_t taken = std::min<std::size_t>(count, static_cast<std::size_t>(end - at));
        std::string out(reinterpret_cast<const char*>(at), taken);
        at += taken;
        return out;
    }

private:
    const std::uint8_t* at;
    const std::uint8_t* end;
};

struct operation {
    call kind = call::bytes;
    std::string name;
    std::string data;
    std::size_t step = 1;
};

// Bytes that differ from entry to entry and along each one, so that data
// put in the wrong place cannot match.
std::string patterned(std::size_t length, std::uint32_t seed)
{
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>((i >> 8) ^ (i * 7) ^ (seed * 97 + 1));
    return out;
}

std::vector<operation> operations_of(const std::uint8_t* data, std::size_t size)
{
    input_reader in(data, size);
    std::vector<operation> operations;
    std::size_t data_total = 0;
    while (!in.done()) {
        const std::uint8_t op = in.byte();
        operation next;
        next.kind = static_cast<call>(op & 7);
        next.name = in.bytes(in.byte() % 40);
        std::size_t length = in.byte();
        length |= std::size_t{in.byte()} << 8;
        if ((op & 0x98) == 0x98)
            length = length % 2048 * 1024;
        else if ((op & 0x20) == 0)
            length %= 512;
        length = std::min(length, most_data - data_total);
        data_total += length;
        next.data = (op & 0x40) != 0 ? in.bytes(length) : patterned(length, static_cast<std::uint32_t>(operations.size()));
        next.step = std::size_t{in.byte()} + 1;
        operations.push_back(std::move(next));
    }
    return operations;
}

// What the format makes of a name, worked out from its rules alone.
std::string field_of(const std::string& name)
{
    std::string field = name.substr(0, 28);
    for (char& byte : field)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
    return field;
}

bool storable(const std::string& name)
{
    const std::string field = field_of(name);
    return name.find('\0') == std::string::npos && !field.empty() && field != "." && field != ".." &&
           field.find('/') == std::string::npos;
}

[[noreturn]] void broken() { std::abort(); }

void expect(bool holds)
{
    if (!holds)
        broken();
}

std::span<const unsigned char> span_of(const std::string& bytes)
{
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// What an input has to give: its data, and for a long one more after it.
std::string source_of(const operation& op)
{
    return op.kind == call::long_input ? op.data + std::string(op.step, 'x') : op.data;
}

bool breaks(const operation& op)
{
    switch (op.kind) {
    case call::short_input: return !op.data.empty();
    case call::long_input: return true;
    case call::failing_input: return op.step - 1 < op.data.size();
    default: return false;
    }
}

// An input that hands over its data at most `step` bytes a call, or breaks
// as asked: ends `step` bytes early, fails after `step` - 1 bytes, or
// delivers `step` bytes more, as fast as it is asked to (a long input read
// in pieces may rightly pass for whole, when a piece that falls short of
// what was asked for ends at the promised size).
read_some_function input_of(const operation& op, const std::string& source)
{
    std::size_t good = source.size();
    std::size_t step = op.kind == call::input_in_large_steps ? op.step * 4096 : op.step;
    if (op.kind == call::short_input)
        good -= std::min(good, op.step);
    if (op.kind == call::failing_input && breaks(op))
        good = op.step - 1;
    if (op.kind == call::long_input)
        step = source.size();
    auto delivered = std::make_shared<std::size_t>(0);
    const bool fails = op.kind == call::failing_input && breaks(op);
    return [&source, good, step, fails, delivered](unsigned char* into, std::size_t capacity) -> read_outcome {
        if (*delivered >= good)
            return {0, fails, fails ? EIO : 0};
        const std::size_t count = std::min({step, capacity, good - *delivered});
        std::memcpy(into, source.data() + *delivered, count);
        *delivered += count;
        return {count};
    };
}

struct expected_entry {
    std::string field;
    std::uint32_t offset;
    std::string data;
};

void check_complete(const std::vector<unsigned char>& written, const std::vector<expected_entry>& expected,
                    std::uint64_t length)
{
    const std::string bytes(written.begin(), written.end());
    expect(length == bytes.size());
    const std::optional<zelk_test::archive_image> image = zelk_test::decode_archive(bytes);
    expect(image.has_value());
    expect(image->entries.size() == expected.size());
    // Equal fields may come in any order, so the entries are compared as sets.
    using key = std::tuple<std::string, std::uint32_t, std::uint32_t>;
    std::vector<key> wanted;
    for (const expected_entry& entry : expected)
        wanted.emplace_back(entry.field, entry.offset, static_cast<std::uint32_t>(entry.data.size()));
    std::vector<key> found;
    for (const zelk_test::image_entry& entry : image->entries)
        found.emplace_back(entry.name(), entry.offset, entry.size);
    std::sort(wanted.begin(), wanted.end());
    std::sort(found.begin(), found.end());
    expect(wanted == found);
    std::uint32_t data_end = 12;
    for (const expected_entry& entry : expected) {
        expect(bytes.compare(entry.offset, entry.data.size(), entry.data) == 0);
        data_end = entry.offset + static_cast<std::uint32_t>(entry.data.size());
    }
    expect(image->dir_offset == data_end);

    const result<archive_reader> reader = archive_reader::open_memory(written);
    expect(reader.has_value());
    expect(reader->entries().size() == image->entries.size());
    for (std::size_t i = 0; i < image->entries.size(); ++i) {
        const dir_entry& entry = reader->entries()[i];
        const zelk_test::image_entry& decoded = image->entries[i];
        expect(name_in_field(entry.name) == decoded.name() && entry.offset == decoded.offset &&
               entry.size == decoded.size);
        const result<std::vector<unsigned char>> data = reader->read(entry);
        expect(data.has_value() && std::string(data->begin(), data->end()) == image->data_of(decoded));
        const dir_entry* first = reader->find(decoded.name());
        expect(first != nullptr && name_in_field(first->name) == decoded.name());
    }
}

// A stopped writer's archive: the placeholder, then a prefix of the bytes
// that went in, and nothing a reader accepts.
void check_stopped(const std::vector<unsigned char>& written, const std::string& stream)
{
    const std::string bytes(written.begin(), written.end());
    expect(bytes.size() >= 12 && bytes.compare(0, 12, std::string("ZELK") + std::string(8, '\0')) == 0);
    expect(bytes.size() - 12 <= stream.size() && stream.compare(0, bytes.size() - 12, bytes, 12) == 0);
    expect(!zelk_test::decode_archive(bytes).has_value());
    const result<archive_reader> reader = archive_reader::open_memory(written);
    expect(!reader.has_value() && reader.error().kind == fault_kind::incomplete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<operation> operations = operations_of(data, size);
    std::vector<unsigned char> written;
    std::vector<unsigned char> written_again;
    archive_writer writer(std::make_unique<memory_sink>(written));
    // The same entries with no refused call among them, all from memory.
    archive_writer plain(std::make_unique<memory_sink>(written_again));
    expect(writer.first_fault() == nullptr);

    std::vector<expected_entry> expected;
    std::string stream;  // every byte that went in, in order
    std::uint32_t data_end = 12;
    // What add_held_bytes holds lives here; once the writer lets go of it, it
    // is overwritten, so that a byte still needed would show up wrong.
    std::deque<std::string> held;
    const auto scribble_over_held = [&held] {
        for (std::string& bytes : held)
            std::fill(bytes.begin(), bytes.end(), '\xa5');
    };
    std::optional<fault> stopped;

    for (const operation& op : operations) {
        if (op.kind == call::keep_held) {
            keep_held_bytes(writer);
            expect(bytes_held(writer) == 0);
            scribble_over_held();
            continue;
        }
        const std::size_t entries_before = writer.entry_count();
        const std::uint64_t written_before = length_written(writer);
        const std::size_t held_before = bytes_held(writer);
        result<void> added = make_fault(fault_kind::misuse, "not called");
        const std::string source = source_of(op);
        switch (op.kind) {
        case call::bytes:
            added = writer.add_bytes(op.name, span_of(op.data));
            break;
        case call::held_bytes:
            held.push_back(op.data);
            added = add_held_bytes(writer, op.name, span_of(held.back()));
            break;
        default:
            added = writer.add_input(op.name, input_of(op, source), op.data.size());
            break;
        }
        if (bytes_held(writer) == 0)
            scribble_over_held();

        if (!storable(op.name)) {
            expect(!added && added.error().kind == fault_kind::invalid_name);
            expect(writer.first_fault() == nullptr && writer.entry_count() == entries_before &&
                   length_written(writer) == written_before && bytes_held(writer) == held_before);
            continue;
        }
        if (breaks(op)) {
            expect(!added);
            const fault_kind kind = op.kind == call::failing_input ? fault_kind::input_output : fault_kind::size_changed;
            expect(added.error().kind == kind && writer.first_fault() != nullptr && writer.first_fault()->kind == kind);
            expect(bytes_held(writer) == 0);
            stopped = added.error();
            stream += source;  // what it had delivered is at most this, and is a prefix of it
            break;
        }
        expect(added.has_value() && writer.first_fault() == nullptr && writer.entry_count() == entries_before + 1);
        expect(plain.add_bytes(op.name, span_of(op.data)).has_value());
        expected.push_back({field_of(op.name), data_end, op.data});
        data_end += static_cast<std::uint32_t>(op.data.size());
        stream += op.data;
    }

    const result<std::uint64_t> finished = writer.finish();
    scribble_over_held();
    if (stopped) {
        expect(!finished && finished.error().kind == stopped->kind);
        // Every later call gives the same fault back.
        const result<void> again = writer.add_bytes("after", {});
        expect(!again && again.error().kind == stopped->kind);
        check_stopped(written, stream);
        return 0;
    }
    expect(finished.has_value() && bytes_held(writer) == 0);
    check_complete(written, expected, *finished);
    const result<std::uint64_t> plain_finished = plain.finish();
    expect(plain_finished.has_value() && written_again == written);
    return 0;
}
