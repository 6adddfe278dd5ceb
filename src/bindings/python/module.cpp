// SPDX-License-Identifier: Zlib
// zelk._zelk: the compiled part of the Python package, a thin layer over the
// library's reader and writer and the platform layer's extraction files.
// Python objects are touched only with the GIL held; reads, writes and
// extraction run without it, on buffers made before it was released.
#include "bindings/python/extraction.hpp"
#include "bindings/python/file_system_turn.hpp"
#include "bindings/python/packing.hpp"
#include "bindings/python/python_errors.hpp"
#include "tools/names/extraction_names.hpp"
#include "tools/publication/archive_publication.hpp"
#include "tools/selection/file_selection.hpp"

#include "util/file_io.hpp"
#include "util/message_text.hpp"
#include "zelk/archive_reader.hpp"
#include "zelk/archive_writer.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace py = pybind11;

namespace zelk::python {

namespace {

// A buffer of a Python object, held (and so kept from being resized) for as
// long as this lives.  Made and dropped with the GIL held.
class held_buffer {
public:
    held_buffer(py::handle object, bool writable)
    {
        if (PyObject_GetBuffer(object.ptr(), &view, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    held_buffer(const held_buffer&) = delete;
    held_buffer& operator=(const held_buffer&) = delete;
    ~held_buffer() { PyBuffer_Release(&view); }

    std::span<unsigned char> bytes() const
    {
        return {static_cast<unsigned char*>(view.buf), static_cast<std::size_t>(view.len)};
    }

private:
    Py_buffer view{};
};

// Stored names are bytes.  As text they are UTF-8, with the bytes that are
// not decoded as lone surrogates, as os.fsdecode does, so that every name
// goes back to the same bytes.
py::str name_text(std::string_view name)
{
    PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (text == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// A name asked for, as bytes: a view of a str's own UTF-8 or of a bytes
// object, or a copy for a str whose surrogates stand for bytes that are not
// UTF-8.  Lives no longer than the object it was made from.
class asked_name {
public:
    explicit asked_name(py::handle name)
    {
        if (PyBytes_Check(name.ptr())) {
            view = {PyBytes_AS_STRING(name.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(name.ptr()))};
            return;
        }
        if (!PyUnicode_Check(name.ptr()))
            throw py::type_error("a name is str or bytes");
        Py_ssize_t length = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &length)) {
            view = {utf8, static_cast<std::size_t>(length)};
            return;
        }
        PyErr_Clear();
        copy = name_bytes(name);
        view = copy;
    }
    asked_name(const asked_name&) = delete;
    asked_name& operator=(const asked_name&) = delete;

    std::string_view bytes() const { return view; }

    static std::string name_bytes(py::handle name);

private:
    std::string copy;
    std::string_view view;
};

std::string name_bytes(py::handle name) { return asked_name::name_bytes(name); }

std::string asked_name::name_bytes(py::handle name)
{
    if (PyBytes_Check(name.ptr()))
        return std::string(PyBytes_AS_STRING(name.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(name.ptr())));
    if (!PyUnicode_Check(name.ptr()))
        throw py::type_error("a name is str or bytes");
    PyObject* bytes = PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogateescape");
    if (bytes == nullptr)
        throw py::error_already_set();
    const py::bytes held = py::reinterpret_steal<py::bytes>(bytes);
    return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

// A path as the system takes it: str, bytes or os.PathLike, encoded as
// open() encodes it.
std::string path_bytes(py::handle path)
{
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
    return std::string(encoded);
}

// The library calls a directory no regular file, which the system did not
// refuse; Python's own open() calls it IsADirectoryError, and so does this.
int errno_for_opening(const fault& failure, const std::string& path)
{
    struct stat status {};
    if (failure.kind == fault_kind::cannot_open && failure.system_error == 0 && ::stat(path.c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode))
        return EISDIR;
    return 0;
}

// What an archive object shares with its entries and their streams: the
// reader, and what keeps its bytes alive when they are in memory.  Dropped
// with the GIL held, so that the buffer can be released.
struct archive_state {
    std::optional<held_buffer> memory;
    std::optional<archive_reader> reader;
    // The archive's file, where it is one, which no entry may replace.
    std::optional<file_identity> file;
};

using shared_state = std::shared_ptr<const archive_state>;

// One directory entry.  It knows its archive, without keeping it alive, so
// that it is read as itself even where its name occurs more than once.
struct entry_object {
    py::str name;
    dir_entry record;
    std::weak_ptr<const archive_state> archive;
};

bool same_archive(const std::weak_ptr<const archive_state>& one, const std::weak_ptr<const archive_state>& other)
{
    return !one.owner_before(other) && !other.owner_before(one);
}

class entry_stream;

class archive_object {
public:
    archive_object(shared_state opened_state, py::object given)
        : state(std::move(opened_state)), source(std::move(given))
    {
    }

    const shared_state& opened() const
    {
        if (!state)
            throw py::value_error("the archive is closed");
        return state;
    }

    const archive_reader& reader() const { return *opened()->reader; }

    py::list names() const
    {
        const std::span<const dir_entry> entries = reader().entries();
        py::list list(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            list[i] = name_text(name_in_field(entries[i].name));
        return list;
    }

    py::list entries() const
    {
        const shared_state& archive = opened();
        const std::span<const dir_entry> entries = reader().entries();
        py::list list(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            list[i] = py::cast(entry_object{name_text(name_in_field(entries[i].name)), entries[i], archive});
        return list;
    }

    std::size_t size() const { return reader().entries().size(); }

    // The entry an Entry of this archive stands for, or the first of a name.
    const dir_entry* lookup(py::handle which) const
    {
        const archive_reader& archive = reader();
        if (!PyUnicode_Check(which.ptr()) && !PyBytes_Check(which.ptr()) && py::isinstance<entry_object>(which)) {
            const entry_object& entry = which.cast<const entry_object&>();
            if (!same_archive(entry.archive, state))
                return nullptr;
            for (const dir_entry& candidate : archive.find_all(name_in_field(entry.record.name)))
                if (candidate.offset == entry.record.offset && candidate.size == entry.record.size)
                    return &candidate;
            return nullptr;
        }
        const asked_name name(which);
        return archive.find(name.bytes());
    }

    const dir_entry& entry_for(py::handle which) const
    {
        const dir_entry* entry = lookup(which);
        if (entry == nullptr)
            throw py::key_error(py::repr(which).cast<std::string>() + " is not in the archive");
        return *entry;
    }

    bool contains(py::handle which) const { return lookup(which) != nullptr; }

    py::bytes read(py::handle which) const
    {
        const shared_state held = opened();
        const dir_entry& entry = entry_for(which);
        PyObject* made = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(entry.size));
        if (made == nullptr)
            throw py::error_already_set();
        const py::bytes bytes = py::reinterpret_steal<py::bytes>(made);
        const std::span<unsigned char> into(reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(made)), entry.size);
        result<void> done;
        {
            const py::gil_scoped_release unlocked;
            done = held->reader->read_part(entry, 0, into);
        }
        if (!done)
            raise_fault(done.error(), source);
        return bytes;
    }

    py::object open(py::handle which) const;

    py::object extract(py::handle which, py::object path, bool overwrite) const
    {
        // Held for the whole call: the path's __fspath__ is Python code,
        // which may close the archive and would take the entry with it.
        const shared_state held = opened();
        const dir_entry* entry = &entry_for(which);
        run_extraction({&entry, 1}, path, overwrite);
        // The file's path in the kind of the path given, str or bytes.
        const py::module_ os = py::module_::import("os");
        const py::object directory = os.attr("fspath")(path);
        const std::string_view name = name_in_field(entry->name);
        return os.attr("path").attr("join")(directory, py::isinstance<py::bytes>(directory)
                                                           ? py::object(py::bytes(name.data(), name.size()))
                                                           : py::object(name_text(name)));
    }

    void extractall(py::object path, py::object members, bool overwrite) const
    {
        std::vector<const dir_entry*> selected;
        if (members.is_none()) {
            for (const dir_entry& entry : reader().entries())
                selected.push_back(&entry);
        } else {
            // Found before anything is written, so that a misspelt name costs
            // nothing; an entry named twice is taken once.
            std::set<const dir_entry*> taken;
            for (const py::handle member : members)
                if (const dir_entry* entry = &entry_for(member); taken.insert(entry).second)
                    selected.push_back(entry);
        }
        run_extraction(selected, path, overwrite);
    }

    void close() { state.reset(); }
    bool closed() const { return !state; }
    py::list warnings() const
    {
        py::list list;
        for (const std::string& warning : reader().warnings())
            list.append(name_text(warning));
        return list;
    }
    std::uint64_t length() const { return reader().length(); }
    const py::object& given_source() const { return source; }

private:
    void run_extraction(std::span<const dir_entry* const> selected, py::object path, bool overwrite) const
    {
        const shared_state held = opened();
        const std::string directory = path_bytes(path);
        std::optional<extraction_failure> failed;
        {
            const py::gil_scoped_release unlocked;
            failed = extract_entries(*held->reader, selected, directory, overwrite, held->file);
        }
        if (!failed)
            return;
        const py::object filename = failed->path.empty() ? py::object(py::none())
                                                         : py::module_::import("os").attr("fsdecode")(
                                                               py::bytes(failed->path));
        raise_error(failed->kind, failed->message, failed->system_error, filename);
    }

    shared_state state;
    py::object source;
};

// One entry's bytes as a raw stream: read in ranges at a position of its
// own, never held whole.  The package wraps it in an io.RawIOBase.
class entry_stream {
public:
    entry_stream(shared_state archive, const dir_entry& record, py::object given)
        : state(std::move(archive)), entry(record), source(std::move(given))
    {
    }

    std::size_t readinto(py::handle buffer)
    {
        const held_buffer into(buffer, true);
        const std::uint64_t left = position < entry.size ? entry.size - position : 0;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, into.bytes().size()));
        if (count == 0)
            return 0;
        const shared_state held = state;
        result<void> done;
        {
            const py::gil_scoped_release unlocked;
            done = held->reader->read_part(entry, position, into.bytes().first(count));
        }
        if (!done)
            raise_fault(done.error(), source);
        position += count;
        return count;
    }

    std::uint64_t seek(std::int64_t offset, int whence)
    {
        std::int64_t base = 0;
        if (whence == 1)
            base = static_cast<std::int64_t>(position);
        else if (whence == 2)
            base = static_cast<std::int64_t>(entry.size);
        else if (whence != 0)
            throw py::value_error("whence is 0, 1 or 2");
        std::int64_t target = 0;
        if (__builtin_add_overflow(base, offset, &target))
            throw py::value_error("seek position out of range");
        if (target < 0)
            throw py::value_error("negative seek position " + std::to_string(target));
        position = static_cast<std::uint64_t>(target);
        return position;
    }

    std::uint64_t tell() const { return position; }
    std::uint32_t size() const { return entry.size; }
    py::str name() const { return name_text(name_in_field(entry.name)); }

private:
    shared_state state;
    dir_entry entry;
    std::uint64_t position = 0;
    py::object source;
};

py::object archive_object::open(py::handle which) const
{
    // A copy, not a reference to this object's own: the import below may
    // run Python code that closes the archive.
    const shared_state held = opened();
    const dir_entry& entry = entry_for(which);
    const py::object make = py::module_::import("zelk._zelk").attr("_entry_file");
    return make(entry_stream(held, entry, source));
}

archive_object open_path(py::object path)
{
    const std::string bytes = path_bytes(path);
    auto state = std::make_shared<archive_state>();
    std::optional<result<archive_reader>> opened;
    {
        const py::gil_scoped_release unlocked;
        // The library reads the file it checked through its descriptor, and
        // says why a file cannot be read.
        opened.emplace(archive_reader::open(path_of_name(bytes)));
    }
    if (!*opened)
        raise_reading_fault(opened->error(), path, errno_for_opening(opened->error(), bytes));
    state->reader.emplace(std::move(**opened));
    if (const std::optional<input_file> file = input_file::open_regular(bytes))
        state->file = file->identity_when_opened();
    return archive_object(std::move(state), path);
}

archive_object open_bytes(py::object data)
{
    auto state = std::make_shared<archive_state>();
    state->memory.emplace(data, false);
    std::optional<result<archive_reader>> opened;
    {
        const py::gil_scoped_release unlocked;
        opened.emplace(archive_reader::open_memory(state->memory->bytes()));
    }
    if (!*opened)
        raise_reading_fault(opened->error(), py::none());
    state->reader.emplace(std::move(**opened));
    return archive_object(std::move(state), py::none());
}

// Writes one archive.  Calls from several threads are taken one at a time;
// the library refuses, and leaves the archive as it was, a name that no
// archive may store, an input that cannot be opened and an entry past the
// format's limits.
class writer_object {
public:
    writer_object(py::object given, bool unique_names) : path(std::move(given)), unique(unique_names)
    {
        const std::string bytes = path_bytes(path);
        std::optional<result<held_publication>> begun;
        {
            const py::gil_scoped_release unlocked;
            begun.emplace(begin_unseen(bytes));
        }
        if (!*begun)
            raise_fault(begun->error(), path);
        publication = std::move(**begun);
        writer.emplace(std::make_unique<archive_file_sink>(publication->file()));
        if (const fault* failed = writer->first_fault())
            raise_fault(*failed, path);
    }

    void add_bytes(py::handle name, py::handle data)
    {
        const std::string stored = name_bytes(name);
        const held_buffer bytes(data, false);
        name_claim claim(*this, stored);
        std::optional<fault> failed;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> one_at_a_time(lock);
            failed = outcome([&](archive_writer& w) { return w.add_bytes(stored, bytes.bytes()); });
        }
        if (failed)
            raise_fault(*failed, py::none());
        claim.keep();
    }

    void add_file(py::object file, py::object name)
    {
        const std::string file_path = path_bytes(file);
        const std::size_t slash = file_path.rfind('/');
        const std::string stored =
            name.is_none() ? file_path.substr(slash == std::string::npos ? 0 : slash + 1) : name_bytes(name);
        name_claim claim(*this, stored);
        std::optional<fault> failed;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> one_at_a_time(lock);
            failed = outcome([&](archive_writer& w) { return w.add_file(stored, path_of_name(file_path)); });
        }
        if (failed)
            raise_fault(*failed, file, errno_for_opening(*failed, file_path));
        claim.keep();
    }

    std::uint64_t finish()
    {
        std::optional<fault> failed;
        std::uint64_t length = 0;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> one_at_a_time(lock);
            if (unpublished) {
                failed = unpublished;
            } else if (!writer) {
                failed = discarded();
            } else if (result<std::uint64_t> written = writer->finish(); !written) {
                failed = std::move(written).error();
            } else if (result<void> published = publish(); !published) {
                // The writer is done; its archive will never have the name.
                unpublished = std::move(published).error();
                failed = unpublished;
            } else {
                length = *written;
            }
            // Whatever the outcome, leaving a with-block does not try again.
            finished = true;
        }
        if (failed)
            raise_fault(*failed, path);
        return length;
    }

    // Drops the archive: nothing appears under its name.
    void discard()
    {
        const py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> one_at_a_time(lock);
        writer.reset();
        publication.reset();
        finished = true;
    }

    bool exit(py::handle type)
    {
        if (!type.is_none())
            discard();
        else if (!finished)
            finish();
        return false;
    }

    std::size_t entry_count()
    {
        const std::lock_guard<std::mutex> one_at_a_time(lock);
        return writer ? writer->entry_count() : 0;
    }

    const py::object& given_path() const { return path; }

private:
    static fault discarded() { return make_fault(fault_kind::misuse, "the archive was discarded"); }

    result<void> publish() { return python::publish(*publication); }

    // A stored name taken for an entry on its way in, given back should the
    // entry be refused.  Taken before the GIL is let go, so that two threads
    // cannot both find a name free; a name that is taken already is refused
    // (unique) or warned of before any byte is written, so that a warning
    // that a filter makes an exception refuses the entry too.
    class name_claim {
    public:
        name_claim(writer_object& owner, const std::string& name) : writer(owner)
        {
            // A name that no archive may store is the library's to refuse.
            if (stored_name_refusal(name))
                return;
            stored = stored_name(name);
            std::optional<std::string> earlier;
            {
                const std::lock_guard<std::mutex> names(writer.names_lock);
                const auto [at, inserted] = writer.names_taken.try_emplace(stored, name);
                if (inserted)
                    claimed = true;
                else
                    earlier = at->second;
            }
            if (!earlier)
                return;
            if (writer.unique)
                raise_error("name_taken",
                            "'" + printable_name(name) + "' is stored under the same name as '" +
                                printable_name(*earlier) + "', '" + printable_name(stored) + "'",
                            0, py::none());
            py::module_::import("zelk._zelk").attr("_warn_stored_alike")(
                py::make_tuple(name_text(*earlier), name_text(name)), name_text(stored));
        }
        name_claim(const name_claim&) = delete;
        name_claim& operator=(const name_claim&) = delete;
        ~name_claim()
        {
            if (!claimed)
                return;
            const std::lock_guard<std::mutex> names(writer.names_lock);
            writer.names_taken.erase(stored);
        }
        void keep() { claimed = false; }

    private:
        writer_object& writer;
        std::string stored;
        bool claimed = false;
    };

    template <typename adding>
    std::optional<fault> outcome(const adding& add_entry)
    {
        if (!writer)
            return discarded();
        if (result<void> added = add_entry(*writer); !added)
            return std::move(added).error();
        return std::nullopt;
    }

    py::object path;
    const bool unique;
    std::mutex lock;
    // The stored names of the entries added, each with the name it was first
    // given; touched under its own lock, never while Python is called.
    std::mutex names_lock;
    std::map<std::string, std::string> names_taken;
    // Written unseen and named by the tools' publication.  Declared first,
    // so that the writer over its sink goes first.
    held_publication publication;
    std::optional<archive_writer> writer;
    std::optional<fault> unpublished;
    bool finished = false;
};

// What zelk.pack listed and checked, for the package to warn of and write.
class pack_plan {
public:
    pack_plan(py::object output_given, py::handle patterns, py::handle excluded) : output(std::move(output_given))
    {
        const std::string output_path = path_bytes(output);
        for (const py::handle pattern : patterns)
            listed_patterns.push_back(name_bytes(pattern));
        std::vector<std::string> exclusions;
        for (const py::handle exclusion : excluded)
            exclusions.push_back(name_bytes(exclusion));
        std::optional<result<pack_listing>> made;
        {
            const py::gil_scoped_release unlocked;
            made.emplace(list_pack(listed_patterns, exclusions, output_path));
        }
        if (!*made) {
            const fault& failure = made->error();
            raise_fault(failure, failure.name.empty() ? py::object(py::none())
                                                      : py::object(py::module_::import("os").attr("fsdecode")(
                                                            py::bytes(failure.name))));
        }
        listing = std::move(**made);
    }

    // The subdirectories that a wildcard passed over, in byte order, as zelk
    // names them.
    py::list passed_over_directories() const
    {
        std::vector<std::string> passed = listing.chosen.passed_over_directories;
        std::sort(passed.begin(), passed.end());
        py::list list;
        for (const std::string& directory : passed)
            list.append(py::bytes(directory));
        return list;
    }

    // (kind, index): "unmatched" and "directory" index the patterns,
    // "unused_exclusion" the exclusions.
    py::list pattern_warnings() const
    {
        py::list list;
        for (const auto& [kind, indices] : {std::pair{"unmatched", &listing.unmatched_patterns},
                                            std::pair{"unused_exclusion", &listing.unused_exclusions},
                                            std::pair{"directory", &listing.directory_patterns}})
            for (const std::size_t index : *indices)
                list.append(py::make_tuple(kind, index));
        return list;
    }

    // The first file whose stored name an earlier one has taken, and that
    // earlier file, or None.
    py::object repeated_name() const
    {
        const std::optional<std::size_t> later = first_repeated_name(listing.collisions);
        if (!later)
            return py::none();
        for (const std::vector<std::size_t>& group : listing.collisions)
            for (std::size_t i = 1; i < group.size(); ++i)
                if (group[i] == *later)
                    return py::make_tuple(name_of(*later), name_of(group[0]),
                                          name_text(stored_name(listing.chosen.name_of(*later))));
        return py::none();
    }

    // In zelk's order: ("cut", name, stored, splits a character) and
    // ("unextractable", name, stored, why) file by file, then
    // ("stored_alike", names, stored) for each group of one stored name.
    py::list name_warnings() const
    {
        py::list list;
        const selection& chosen = listing.chosen;
        for (std::size_t index = 0; index < chosen.files.size(); ++index) {
            const std::string_view name = chosen.name_of(index);
            const std::string stored = stored_name(name);
            if (const name_cut cut = cut_of(name); cut.cut)
                list.append(py::make_tuple("cut", name_of(index), name_text(stored), cut.splits_character));
            if (const std::optional<std::string_view> refusal = extraction_refusal(stored))
                list.append(py::make_tuple("unextractable", name_of(index), name_text(stored), name_text(*refusal)));
        }
        for (const std::vector<std::size_t>& group : listing.collisions) {
            py::list names;
            for (const std::size_t index : group)
                names.append(name_of(index));
            list.append(py::make_tuple("stored_alike", py::tuple(names),
                                       name_text(stored_name(chosen.name_of(group[0])))));
        }
        return list;
    }

    // Where each file was opened, in adding order.
    py::list paths() const
    {
        py::list list;
        for (std::size_t index = 0; index < listing.chosen.files.size(); ++index) {
            const std::string path = listing.path_of(index);
            list.append(py::bytes(path.data(), path.size()));
        }
        return list;
    }

    std::uint64_t write()
    {
        const std::string output_path = path_bytes(output);
        std::optional<result<std::uint64_t>> written;
        {
            const py::gil_scoped_release unlocked;
            written.emplace(write_pack(listing, output_path));
        }
        if (!*written) {
            const fault& failure = written->error();
            if (failure.name.empty())
                raise_fault(failure, output);
            raise_fault(failure, py::module_::import("os").attr("fsdecode")(py::bytes(failure.name)));
        }
        return **written;
    }

private:
    py::str name_of(std::size_t index) const { return name_text(listing.chosen.name_of(index)); }

    py::object output;
    std::vector<std::string> listed_patterns;
    pack_listing listing;
};

std::string entry_repr(const entry_object& entry)
{
    return "<zelk.Entry " + py::repr(entry.name).cast<std::string>() + " offset=" +
           std::to_string(entry.record.offset) + " size=" + std::to_string(entry.record.size) + ">";
}

}  // namespace

}  // namespace zelk::python

using namespace zelk::python;

PYBIND11_MODULE(_zelk, m)
{
    remember_module(m);
    m.doc() = "The compiled part of the zelk package; use the package itself.";
    m.attr("__version__") = ZELK_PACKAGE_VERSION;

    py::class_<entry_object>(m, "Entry", "One directory entry: its stored name, offset and size.")
        .def_property_readonly("name", [](const entry_object& e) { return e.name; }, "The stored name, as text.")
        .def_property_readonly("offset", [](const entry_object& e) { return e.record.offset; },
                               "Where its bytes start, counted from the archive's start.")
        .def_property_readonly("size", [](const entry_object& e) { return e.record.size; }, "Its length in bytes.")
        .def("__repr__", &entry_repr)
        .def("__eq__",
             [](const entry_object& e, py::handle other) {
                 if (!py::isinstance<entry_object>(other))
                     return false;
                 const entry_object& o = other.cast<const entry_object&>();
                 return same_archive(e.archive, o.archive) && e.record.offset == o.record.offset &&
                        e.record.size == o.record.size && e.record.name == o.record.name;
             })
        .def("__hash__", [](const entry_object& e) {
            return py::hash(py::make_tuple(e.name, e.record.offset, e.record.size));
        });

    py::class_<entry_stream>(m, "_EntryStream")
        .def("readinto", &entry_stream::readinto, py::arg("buffer"))
        .def("seek", &entry_stream::seek, py::arg("offset"), py::arg("whence") = 0)
        .def("tell", &entry_stream::tell)
        .def_property_readonly("size", &entry_stream::size)
        .def_property_readonly("name", &entry_stream::name);

    py::class_<archive_object>(m, "Archive", R"(An archive opened for reading, checked whole when it was opened.

Every method may be called from several threads at once, and reads run
without the GIL; each stream that open() returns belongs to one thread at a
time.  A stream keeps the archive's data alive after close().)")
        .def("names", &archive_object::names, "The stored names, in directory order.")
        .def("entries", &archive_object::entries, "The entries, in directory order.")
        .def("__len__", &archive_object::size)
        .def("__iter__", [](const archive_object& a) { return py::iter(a.entries()); })
        .def("__contains__", &archive_object::contains, py::arg("name"))
        .def("read", &archive_object::read, py::arg("name"),
             "The bytes of the entry `name` (str, bytes or an Entry).  A name is found as the\n"
             "format's lookup finds it, ASCII letter case ignored and cut to 28 bytes, the\n"
             "first of its entries where it occurs more than once; KeyError when there is none.")
        .def("open", &archive_object::open, py::arg("name"),
             "A binary file object, readable and seekable, over the entry's bytes.")
        .def("extract", &archive_object::extract, py::arg("name"), py::arg("path") = ".", py::kw_only(),
             py::arg("overwrite") = false,
             "Extracts one entry into the directory `path`, as extractall() does; gives the file's path.")
        .def("extractall", &archive_object::extractall, py::arg("path") = ".", py::arg("members") = py::none(),
             py::kw_only(), py::arg("overwrite") = false,
             "Extracts every entry, or the members named, into the directory `path`, by unzelk's\n"
             "rules: every name judged before anything is written (InvalidName), the directory\n"
             "made with its parents, each file written unseen and named only once complete, no\n"
             "link written through, no file replaced unless `overwrite`.")
        .def_property_readonly("warnings", &archive_object::warnings,
                               "What is legal but worth saying, such as names that occur more than once.")
        .def_property_readonly("length", &archive_object::length, "The archive's length in bytes.")
        .def_property_readonly("closed", &archive_object::closed)
        .def("close", &archive_object::close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](archive_object& a, py::args) {
            a.close();
            return false;
        })
        .def("__repr__", [](const archive_object& a) {
            return "<zelk.Archive " + py::repr(a.given_source()).cast<std::string>() +
                   (a.closed() ? " closed>" : " " + std::to_string(a.size()) + " entries>");
        });

    py::class_<pack_plan>(m, "_PackPlan")
        .def(py::init<py::object, py::handle, py::handle>(), py::arg("output"), py::arg("patterns"),
             py::arg("excluded"))
        .def("pattern_warnings", &pack_plan::pattern_warnings)
        .def("passed_over_directories", &pack_plan::passed_over_directories)
        .def("repeated_name", &pack_plan::repeated_name)
        .def("name_warnings", &pack_plan::name_warnings)
        .def("paths", &pack_plan::paths)
        .def("write", &pack_plan::write);

    // For `python -m zelk`, which shows names to a terminal, and warns of
    // those that extraction here refuses, as the programs do.
    m.def(
        "_printable_name", [](py::handle name) { return py::bytes(zelk::printable_name(name_bytes(name))); },
        py::arg("name"));
    m.def(
        "_extraction_refusal",
        [](py::handle name) -> py::object {
            const std::optional<std::string_view> refusal = zelk::extraction_refusal(name_bytes(name));
            return refusal ? py::object(name_text(*refusal)) : py::object(py::none());
        },
        py::arg("name"));
    m.def("open", &open_path, py::arg("path"), "Opens the archive file at `path`, checking it whole.");
    m.def("open_bytes", &open_bytes, py::arg("data"),
          "Opens an archive held in a bytes-like object, which is kept alive and unresized meanwhile.");

    py::class_<writer_object>(m, "Writer", R"(Writes one archive at `path`, which appears only once finish() succeeds.

A context manager: leaving the block finishes the archive, and an exception
leaves no file under the name.  Calls from several threads are taken one at
a time, without the GIL.)")
        .def(py::init<py::object, bool>(), py::arg("path"), py::kw_only(), py::arg("unique") = false,
             "With `unique`, an entry whose stored name (cut to 28 bytes, ASCII letters folded)\n"
             "an earlier entry has taken is refused with InvalidName, kind \"name_taken\";\n"
             "without it, such an entry is added after a zelk.NameWarning.")
        .def("add_bytes", &writer_object::add_bytes, py::arg("name"), py::arg("data"),
             "Adds an entry `name` holding the bytes of any bytes-like object.")
        .def("add_file", &writer_object::add_file, py::arg("path"), py::arg("name") = py::none(),
             "Adds the regular file at `path`, under its own name unless `name` is given.")
        .def("finish", &writer_object::finish, "Writes the directory, publishes the archive and gives its length.")
        .def("discard", &writer_object::discard, "Drops the archive: nothing appears under its name.")
        .def_property_readonly("entry_count", &writer_object::entry_count)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](writer_object& w, py::handle type, py::handle, py::handle) { return w.exit(type); })
        .def("__repr__", [](const writer_object& w) {
            return "<zelk.Writer " + py::repr(w.given_path()).cast<std::string>() + ">";
        });
}
